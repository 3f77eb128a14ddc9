// The preview and the print settings while the print service does not answer: a scheduler of this
// test's own, stopped with SIGSTOP as a hung one is. libcups then waits a minute per request; the
// window's thread must not be the one waiting.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "label/label_preview.h"
#include "label/print_settings.h"
#include "label/print_worker.h"
#include "label/printer_descriptions.h"
#include "tests/support/private_cups.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Paper100x40 = QStringLiteral("Zemrath内标签纸 100x40");

template <typename T> T* control(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Counts the paints of a widget.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestSilentPrintService : public QObject {
    Q_OBJECT
    PrivateCups& m_cups;

    QString printer() const { return m_cups.value(QStringLiteral("printer")); }

public:
    explicit TestSilentPrintService(PrivateCups& cups) : m_cups(cups) {}

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY(!printer().isEmpty());
    }

    void cleanup() {
        // The scheduler goes on whatever the test did; the worker's questions then end.
        if (m_cups.paused())
            QVERIFY2(m_cups.resume(), qPrintable(m_cups.error()));
        QTRY_VERIFY_WITH_TIMEOUT(printWorker().idle(), 20000);
        QCoreApplication::processEvents();
    }

    // The preview paints at once with the paper size of the settings at 203 dpi, and with the
    // printer's own geometry once the service answers.
    void previewPaintsWhileTheServiceIsStopped() {
        TestEnv::resetSettings({{LabelSheetKeys::Printer, printer()},
                                {LabelSheetKeys::PaperName, Paper100x40},
                                {LabelSheetKeys::PaperWidth, "50"},
                                {LabelSheetKeys::PaperHeight, "40"}});
        dropPrinterDescriptions();
        TLabelPreview preview;
        LabelSheet painted;
        preview.setSheetSource([&painted] { return painted = TLabelPreview::previewSheet(); });
        preview.setLabels(QVector<TInsideLabelContent>(6));
        preview.resize(800, 600);
        PaintCount count(preview.paintBox());

        QVERIFY2(m_cups.pause(), qPrintable(m_cups.error()));
        {
            ResumeCupsLater fence(m_cups);
            preview.show();
            QVERIFY(QTest::qWaitForWindowExposed(&preview));
            preview.paintBox()->repaint();
            QVERIFY(!fence.fired());
            QVERIFY(m_cups.paused());
        }
        QVERIFY(count.paints > 0);
        QCOMPARE(painted.DPI, 203);
        QCOMPARE(painted.PaperRect, QRect(0, 0, 399, 319));
        QVERIFY(!sheetPrinterDescribed(painted));

        count.paints = 0;
        QVERIFY2(m_cups.resume(), qPrintable(m_cups.error()));
        QTRY_VERIFY(sheetPrinterDescribed(painted));
        // The description's arrival paints the preview again, with the printer's 100 x 40 mm paper.
        QTRY_VERIFY(count.paints > 0);
        QCOMPARE(painted.DPI, 203);
        QCOMPARE(painted.PaperRect, QRect(0, 0, 798, 319));
    }

    // The dialog opens at once and waits for its lists with the controls that need them disabled;
    // Cancel changes nothing, and the answer that comes after the dialog is gone goes nowhere.
    void dialogOpensAndCancelsWhileTheServiceIsStopped() {
        TestEnv::resetSettings(
            {{LabelSheetKeys::Printer, printer()}, {LabelSheetKeys::PaperName, Paper100x40}});
        QVERIFY2(m_cups.pause(), qPrintable(m_cups.error()));
        {
            ResumeCupsLater fence(m_cups);
            TdlgPrintSettings dlg;
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QVERIFY(!fence.fired());
            QVERIFY(m_cups.paused());

            auto* printers = control<QComboBox>(&dlg, "cbxPrinters");
            QVERIFY(dlg.waitingForService());
            QVERIFY(!printers->isEnabled());
            QCOMPARE(printers->placeholderText(), QStringLiteral("正在读取打印机列表……"));
            QVERIFY(!control<QComboBox>(&dlg, "cbxPapers")->isEnabled());
            QVERIFY(!control<QPushButton>(&dlg, "bbtOK")->isEnabled());
            const QStringList before = AppConfig().lines();
            auto* cancel = control<QPushButton>(&dlg, "bbtCancel");
            QVERIFY(cancel->isEnabled());
            QTest::mouseClick(cancel, Qt::LeftButton);
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QVERIFY(dlg.isHidden());
            QCOMPARE(AppConfig().lines(), before);
            QVERIFY(!fence.fired());
        }
        QVERIFY2(m_cups.resume(), qPrintable(m_cups.error()));
        QTRY_VERIFY(printWorker().idle());
        QCoreApplication::processEvents();
    }

    // A service silent for longer than the window waits is said so; when it answers after all, the
    // lists fill with the stored choice.
    void dialogSaysTheServiceIsSilentThenFills() {
        TestEnv::resetSettings(
            {{LabelSheetKeys::Printer, printer()}, {LabelSheetKeys::PaperName, Paper100x40}});
        QVERIFY2(m_cups.pause(), qPrintable(m_cups.error()));
        TdlgPrintSettings dlg;
        dlg.show();
        auto* note = control<QLabel>(&dlg, "lbPrintService");
        QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), TPrintWorker::SilenceMs + 5000);
        QVERIFY2(note->text().startsWith(QStringLiteral("打印服务没有回应")), qPrintable(note->text()));
        QVERIFY(m_cups.paused());
        QVERIFY(control<QPushButton>(&dlg, "bbtCancel")->isEnabled());

        QVERIFY2(m_cups.resume(), qPrintable(m_cups.error()));
        QTRY_VERIFY(!dlg.waitingForService());
        QVERIFY(!note->isVisible());
        QCOMPARE(control<QComboBox>(&dlg, "cbxPrinters")->currentText(), printer());
        QCOMPARE(control<QLabel>(&dlg, "lbPrinterDPI")->text(), QStringLiteral("打印精度：203dpi"));
        QCOMPARE(control<QComboBox>(&dlg, "cbxPapers")->currentText(), Paper100x40);
        QCOMPARE(dlg.paperWidth(), 99.8);
        QVERIFY(control<QPushButton>(&dlg, "bbtOK")->isEnabled());

        // Another printer chosen while the service is stopped waits for its papers in the same way.
        QVERIFY2(m_cups.pause(), qPrintable(m_cups.error()));
        auto* papers = control<QComboBox>(&dlg, "cbxPapers");
        {
            ResumeCupsLater fence(m_cups);
            auto* printers = control<QComboBox>(&dlg, "cbxPrinters");
            printers->setCurrentIndex(printers->findText(m_cups.value(QStringLiteral("stopped_printer"))));
            QVERIFY(!fence.fired());
            QVERIFY(m_cups.paused());
            QVERIFY(dlg.waitingForService());
            QVERIFY(!papers->isEnabled());
            QCOMPARE(papers->placeholderText(), QStringLiteral("正在读取纸张列表……"));
            QVERIFY(!control<QPushButton>(&dlg, "bbtOK")->isEnabled());
        }
        QVERIFY2(m_cups.resume(), qPrintable(m_cups.error()));
        QTRY_VERIFY(!dlg.waitingForService());
        QVERIFY(papers->isEnabled());
        QCOMPARE(papers->currentText(), Paper100x40);
        QVERIFY(control<QPushButton>(&dlg, "bbtOK")->isEnabled());
    }
};

TUBRIKA_PRIVATE_CUPS_TEST_MAIN(TestSilentPrintService, QApplication)

#include "test_silent_print_service.moc"
