/*
 * Drives the print settings dialog as a user would and checks what it shows, what it stores and
 * what the preview and a print run read afterwards. A case writes settings with resetSettings,
 * opens a TdlgPrintSettings and waits until waitingForService turns false, because the answers of
 * the print service arrive after the dialog exists. It then works the controls by object name and
 * compares texts, configuration keys or painted pixels. Choosing another printer calls for a new
 * wait before its papers are read. Configuration and printer descriptions are shared between
 * cases, so a case sets up what it relies on.
 */
#include "label/print_settings.h"

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "label/label_sheet.h"
#include "label/print_worker.h"
#include "label/printer_descriptions.h"
#include "tests/label/coarse_queue.h"
#include "tests/support/cups_env.h"
#include "tests/support/private_queue.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

using TestEnv::resetSettings;
using TestEnv::Settings;

// Reads the file itself instead of asking AppConfig for values, which shows that they have really
// been written. Line ends are not translated, so \r\n can be searched for. A file that cannot be
// opened gives an empty text, and a search for a key in it then fails.
QString savedSettings() {
    QFile f(AppConfig().FileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString printerQueue() {
    return TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("printer"));
}
QString stoppedQueue() {
    return TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("stopped_printer"));
}

const QString Paper100x40 = QStringLiteral("Zemrath内标签纸 100x40");
const QString Paper100x19 = QStringLiteral("Zemrath内标签纸 100x19");

// Object name and widget type must both match. The function returns a value, so QVERIFY with its
// plain return cannot be used in it; qFatal ends the whole program instead of handing a null
// pointer to the caller.
template <typename T> T* control(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Compares red, green and blue only. A QColor built from a QRgb ignores its alpha and rgb()
// reports an opaque one, so the alpha of a grabbed pixel has no say.
bool sameColour(QRgb a, QColor b) {
    return QColor(a).rgb() == b.rgb();
}

} // namespace

class TestPrintSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "the cups fixture has not started");
        QVERIFY(!printerQueue().isEmpty());
        // Several cases switch from the first queue to the stopped one, so this suite cannot start
        // without both names.
        QVERIFY(!stoppedQueue().isEmpty());
    }
    // A dialog closed before its answers came leaves them to the worker; the next test's own use of
    // the printers waits for it.
    void cleanup() { QTRY_VERIFY(printWorker().idle()); }

    void controlsAndCaptions() {
        resetSettings();
        TdlgPrintSettings dlg;
        // The dialog is not shown in this case, yet the printers get listed: asking the print
        // service does not depend on show().
        QTRY_VERIFY(!dlg.waitingForService());
        for (const char* name :
             {"cbxPrinters", "lbPrinterDPI", "cbxPapers", "lbPaperSize", "seLabelCols", "seLabelRows",
              "edGapH", "edGapV", "edOffX", "edOffY", "pbView", "bbtOK", "bbtCancel"})
            QVERIFY2(dlg.findChild<QWidget*>(QString::fromLatin1(name)), name);
        QCOMPARE(control<QPushButton>(&dlg, "bbtOK")->text(), QStringLiteral("确定(&O)"));
        QCOMPARE(control<QPushButton>(&dlg, "bbtCancel")->text(), QStringLiteral("取消"));
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelCols")->minimum(), 1);
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelRows")->minimum(), 1);
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelCols")->value(), 4);
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelRows")->value(), 2);
        // In a dialog that was not shown the gap and offset fields still hold "0"; freshSettings
        // finds "0.0" in them after show().
        QCOMPARE(control<QLineEdit>(&dlg, "edGapH")->text(), QStringLiteral("0"));
        QCOMPARE(control<QLineEdit>(&dlg, "edOffY")->text(), QStringLiteral("0"));
        const QStringList printers = [&] {
            QStringList out;
            auto* box = control<QComboBox>(&dlg, "cbxPrinters");
            for (int i = 0; i < box->count(); ++i)
                out << box->itemText(i);
            return out;
        }();
        // Other queues may be installed besides these, so the two are looked for and the list is
        // not compared as a whole.
        QVERIFY(printers.contains(printerQueue()));
        QVERIFY(printers.contains(stoppedQueue()));
        bool captionsFound = false;
        for (QLabel* l : dlg.findChildren<QLabel*>())
            captionsFound |= l->text() == QStringLiteral("选择打印机");
        QVERIFY(captionsFound);
    }

    void freshSettings() {
        resetSettings();
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        // Index -1 means that nothing is chosen. With fresh settings the dialog must not pick the
        // first printer by itself, and OK stays disabled as long as there is neither printer nor
        // paper to store.
        QCOMPARE(control<QComboBox>(&dlg, "cbxPrinters")->currentIndex(), -1);
        QCOMPARE(control<QLabel>(&dlg, "lbPrinterDPI")->text(), QStringLiteral("打印精度：<尚未选择打印机>"));
        QCOMPARE(control<QComboBox>(&dlg, "cbxPapers")->currentIndex(), -1);
        QCOMPARE(control<QLabel>(&dlg, "lbPaperSize")->text(), QStringLiteral("纸张大小："));
        QVERIFY(!control<QPushButton>(&dlg, "bbtOK")->isEnabled());
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelCols")->value(), 4);
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelRows")->value(), 2);
        // Opening the dialog stores "0.0" for each missing gap and offset at once.
        for (const char* name : {"edGapH", "edGapV", "edOffX", "edOffY"})
            QCOMPARE(control<QLineEdit>(&dlg, name)->text(), QStringLiteral("0.0"));
        // Nothing has been clicked up to here, so whatever the file holds was put there by opening
        // the dialog.
        const QString saved = savedSettings();
        for (const QString& key :
             {LabelSheetKeys::GapH, LabelSheetKeys::GapV, LabelSheetKeys::OffsetX, LabelSheetKeys::OffsetY})
            QVERIFY2(saved.contains(key + QStringLiteral("=0.0\r\n")), qPrintable(key));
    }

    // A printer that is no longer installed (or whose name changed) is not chosen.
    void storedPrinterMissing() {
        // Lowering the name gives one that differs from an installed queue in capitals only, so a
        // lookup that ignored case would select the printer. Without a printer the paper list
        // stays empty as well, and the stored paper name is not offered.
        resetSettings(
            {{LabelSheetKeys::Printer, printerQueue().toLower()}, {LabelSheetKeys::PaperName, Paper100x40}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        QCOMPARE(control<QComboBox>(&dlg, "cbxPrinters")->currentIndex(), -1);
        QCOMPARE(control<QLabel>(&dlg, "lbPrinterDPI")->text(), QStringLiteral("打印精度：<尚未选择打印机>"));
        QCOMPARE(control<QComboBox>(&dlg, "cbxPapers")->count(), 0);
        QCOMPARE(dlg.paperName(), QString());
        QVERIFY(!control<QPushButton>(&dlg, "bbtOK")->isEnabled());
    }

    void opensOnStoredSettings() {
        // The blanks around the printer name must not hinder the lookup: the queue is selected
        // below under its plain name.
        resetSettings({{LabelSheetKeys::Printer, QStringLiteral("  ") + printerQueue() + QStringLiteral(" ")},
                       {LabelSheetKeys::PaperName, Paper100x19},
                       {LabelSheetKeys::Columns, "3"},
                       {LabelSheetKeys::Rows, "1"},
                       {LabelSheetKeys::GapH, "2.0"},
                       {LabelSheetKeys::GapV, "1.5"},
                       {LabelSheetKeys::OffsetX, "-0.5"},
                       {LabelSheetKeys::OffsetY, "abc"}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        QCOMPARE(control<QComboBox>(&dlg, "cbxPrinters")->currentText(), printerQueue());
        QCOMPARE(control<QLabel>(&dlg, "lbPrinterDPI")->text(), QStringLiteral("打印精度：203dpi"));
        QCOMPARE(control<QComboBox>(&dlg, "cbxPapers")->currentText(), Paper100x19);
        QCOMPARE(dlg.paperName(), Paper100x19);
        // The size is the bound paper's and not the nominal 100 x 19 mm: 798 dots at 203 dpi are
        // 99.85 mm and 152 dots are 19.02 mm, both cut to tenths.
        QCOMPARE(dlg.paperWidth(), 99.8);
        QCOMPARE(dlg.paperHeight(), 19.0);
        QCOMPARE(control<QLabel>(&dlg, "lbPaperSize")->text(),
                 QStringLiteral("纸张大小：99.8毫米宽 x 19.0毫米高"));
        QVERIFY(control<QPushButton>(&dlg, "bbtOK")->isEnabled());
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelCols")->value(), 3);
        QCOMPARE(control<QSpinBox>(&dlg, "seLabelRows")->value(), 1);
        QCOMPARE(control<QLineEdit>(&dlg, "edGapH")->text(), QStringLiteral("2.0"));
        QCOMPARE(control<QLineEdit>(&dlg, "edGapV")->text(), QStringLiteral("1.5"));
        QCOMPARE(control<QLineEdit>(&dlg, "edOffX")->text(), QStringLiteral("-0.5"));
        // Stored gap and offset texts are displayed as they are, even one that is not a number.
        // Such a text is replaced only when OK stores the fields.
        QCOMPARE(control<QLineEdit>(&dlg, "edOffY")->text(), QStringLiteral("abc"));
    }

    // The dialog shows the resolution a print run draws at, and says when the labels cannot be
    // printed at it: a driver reporting 20 dpi, or so many rows that a QR module is under a dot.
    void warnsOfAnUnusableResolution() {
        // Declared ahead of the dialog, the queue object is destroyed after it. The queue itself
        // has to exist before the dialog asks for the list of printers, or findText below would
        // not find it.
        PrivateQueue coarse(QStringLiteral("TubrikaCoarseSettings"));
        QVERIFY(createCoarseQueue(coarse));
        resetSettings({{LabelSheetKeys::Printer, printerQueue()},
                       {LabelSheetKeys::PaperName, Paper100x40},
                       {LabelSheetKeys::Columns, "3"},
                       {LabelSheetKeys::Rows, "2"}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        auto* warning = control<QLabel>(&dlg, "lbResolutionWarning");
        auto* rows = control<QSpinBox>(&dlg, "seLabelRows");
        QCOMPARE(control<QLabel>(&dlg, "lbPrinterDPI")->text(), QStringLiteral("打印精度：203dpi"));
        // isHidden tells whether the label itself has been hidden, which is the state the dialog
        // switches here.
        QVERIFY(warning->isHidden());

        // 20 rows of 2 mm labels on 40 mm paper leave no room for a symbol.
        rows->setValue(20);
        // No wait is needed after setValue: printer and paper are known already, only the grid has
        // changed, and the warning is brought up to date on the spot.
        QVERIFY(!warning->isHidden());
        QVERIFY2(warning->text().startsWith(
                     QStringLiteral("不能打印标签：打印机\"%1\"的打印精度是203dpi，").arg(printerQueue())) &&
                     warning->text().contains(QStringLiteral("二维码的一个模块小于一个打印点")),
                 qPrintable(warning->text()));
        // Back at 2 rows a label is 20 mm high again and the warning has to go away without the
        // dialog being reopened.
        rows->setValue(2);
        QVERIFY(warning->isHidden());

        auto* printers = control<QComboBox>(&dlg, "cbxPrinters");
        printers->setCurrentIndex(printers->findText(coarse.name));
        // Another printer means new questions to the print service. Until they are answered, paper
        // and resolution cannot be relied on to be those of the new printer.
        QTRY_VERIFY(!dlg.waitingForService());
        QCOMPARE(control<QComboBox>(&dlg, "cbxPapers")->currentText(), Paper100x40);
        QCOMPARE(control<QLabel>(&dlg, "lbPrinterDPI")->text(), QStringLiteral("打印精度：20dpi"));
        QVERIFY(!warning->isHidden());
        QCOMPARE(warning->text(), QStringLiteral("不能打印标签：") + coarseQueueRefusal(coarse.name));
    }

    void paperNotOfferedThenPrinterChanged() {
        resetSettings({{LabelSheetKeys::Printer, printerQueue()},
                       {LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x50")}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        auto* printers = control<QComboBox>(&dlg, "cbxPrinters");
        auto* papers = control<QComboBox>(&dlg, "cbxPapers");
        QCOMPARE(printers->currentText(), printerQueue());
        QVERIFY(papers->count() >= 3);
        // A stored paper that the queue lacks is not replaced by another while the dialog opens.
        // The name is then empty, the width 0 and OK disabled until the user picks one.
        QCOMPARE(papers->currentIndex(), -1);
        QCOMPARE(dlg.paperName(), QString());
        // QCOMPARE on doubles allows a relative difference, so against 0.0 it passes for an exact
        // zero only.
        QCOMPARE(dlg.paperWidth(), 0.0);
        QVERIFY(!control<QPushButton>(&dlg, "bbtOK")->isEnabled());

        // The first paper of the queue is not a label paper; the first label paper is chosen.
        QCOMPARE(papers->itemText(0), QStringLiteral("4 x 6 英寸"));
        // Choosing a printer by hand does select a paper, unlike the opening above that left the
        // paper open.
        printers->setCurrentIndex(printers->findText(stoppedQueue()));
        QTRY_VERIFY(!dlg.waitingForService());
        QCOMPARE(papers->currentText(), Paper100x40);
        QCOMPARE(dlg.paperName(), Paper100x40);
        QCOMPARE(control<QLabel>(&dlg, "lbPaperSize")->text(),
                 QStringLiteral("纸张大小：99.8毫米宽 x 39.9毫米高"));
        QVERIFY(control<QPushButton>(&dlg, "bbtOK")->isEnabled());
    }

    void paperChoice() {
        resetSettings({{LabelSheetKeys::Printer, printerQueue()}, {LabelSheetKeys::PaperName, Paper100x40}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        auto* papers = control<QComboBox>(&dlg, "cbxPapers");
        // Papers other than the label forms stay open to choice by hand, though they are not
        // picked automatically.
        papers->setCurrentIndex(papers->findText(QStringLiteral("4 x 6 英寸")));
        // 4 x 6 inches: 288 x 432 pt, 812 x 1218 dots at 203 dpi.
        QCOMPARE(control<QLabel>(&dlg, "lbPaperSize")->text(),
                 QStringLiteral("纸张大小：101.6毫米宽 x 152.4毫米高"));
        // Clearing the choice has to empty the size text and disable OK at once, so that a printer
        // cannot be stored without a paper.
        papers->setCurrentIndex(-1);
        QCOMPARE(control<QLabel>(&dlg, "lbPaperSize")->text(), QStringLiteral("纸张大小："));
        QVERIFY(!control<QPushButton>(&dlg, "bbtOK")->isEnabled());
    }

    void okWritesSettings() {
        resetSettings({{LabelSheetKeys::Printer, printerQueue()}, {LabelSheetKeys::PaperName, Paper100x19}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        control<QSpinBox>(&dlg, "seLabelCols")->setValue(3);
        control<QSpinBox>(&dlg, "seLabelRows")->setValue(1);
        // The texts cover the ways a field is stored with one decimal. " 1.26 " loses its blanks
        // and becomes 1.3, so it is rounded and not cut; "abc" becomes 0.0; "-2" keeps its sign
        // and becomes -2.0; "3.14159" becomes 3.1.
        control<QLineEdit>(&dlg, "edGapH")->setText(QStringLiteral(" 1.26 "));
        control<QLineEdit>(&dlg, "edGapV")->setText(QStringLiteral("abc"));
        control<QLineEdit>(&dlg, "edOffX")->setText(QStringLiteral("-2"));
        control<QLineEdit>(&dlg, "edOffY")->setText(QStringLiteral("3.14159"));
        QTest::mouseClick(control<QPushButton>(&dlg, "bbtOK"), Qt::LeftButton);
        // result() is an int and QCOMPARE wants two values of one type, hence the cast.
        QCOMPARE(dlg.result(), int(QDialog::Accepted));

        TAppConfig& cfg = AppConfig();
        QCOMPARE(cfg.GetValue(LabelSheetKeys::Printer), printerQueue());
        QCOMPARE(cfg.GetValue(LabelSheetKeys::PaperName), Paper100x19);
        // The user does not type these two: they are the size of the chosen paper. A sheet that
        // finds no printer later is laid out from them.
        QCOMPARE(cfg.GetValue(LabelSheetKeys::PaperWidth), QStringLiteral("99.8"));
        QCOMPARE(cfg.GetValue(LabelSheetKeys::PaperHeight), QStringLiteral("19.0"));
        QCOMPARE(cfg.GetValue(LabelSheetKeys::Columns), QStringLiteral("3"));
        QCOMPARE(cfg.GetValue(LabelSheetKeys::Rows), QStringLiteral("1"));
        QCOMPARE(cfg.GetValue(LabelSheetKeys::GapH), QStringLiteral("1.3"));
        QCOMPARE(cfg.GetValue(LabelSheetKeys::GapV), QStringLiteral("0.0"));
        QCOMPARE(cfg.GetValue(LabelSheetKeys::OffsetX), QStringLiteral("-2.0"));
        QCOMPARE(cfg.GetValue(LabelSheetKeys::OffsetY), QStringLiteral("3.1"));

        // The next reload of the sheet takes them.
        LabelSheet sheet;
        // Reading the settings back through a print run's own load closes the circle. The
        // rectangle comes from the bound paper, 798 x 152 dots; converting the stored 99.8 x 19.0
        // mm would give 797 x 151.
        QPrinter printer(QPrinter::HighResolution);
        QVERIFY(loadLabelSheet(sheet, printer, true));
        QCOMPARE(sheet.columns(), 3);
        QCOMPARE(sheet.rows(), 1);
        QCOMPARE(sheet.GapH, 1.3f);
        QCOMPARE(sheet.OffsetX, -2.0f);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 798, 152));
    }

    void cancelWritesNothing() {
        resetSettings({{LabelSheetKeys::Printer, printerQueue()}, {LabelSheetKeys::PaperName, Paper100x19}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        // Taken after the dialog has opened, because opening fills in the missing gap and offset
        // keys. A copy made earlier would differ even if Cancel wrote nothing.
        const QStringList before = AppConfig().lines();
        auto* printers = control<QComboBox>(&dlg, "cbxPrinters");
        printers->setCurrentIndex(printers->findText(stoppedQueue()));
        control<QSpinBox>(&dlg, "seLabelCols")->setValue(7);
        control<QLineEdit>(&dlg, "edGapH")->setText(QStringLiteral("9"));
        // There is no wait for the newly chosen printer here. Cancelling while its answers are
        // outstanding has to work, and cleanup lets the worker finish them.
        QTest::mouseClick(control<QPushButton>(&dlg, "bbtCancel"), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(AppConfig().lines(), before);
    }

    // The preview keeps what it knows of a printer and paper while the dialog is cancelled, and
    // learns afresh once the settings are saved.
    void cancelKeepsPrinterDescriptionsOkDropsThem() {
        dropPrinterDescriptions();
        PrivateQueue queue(QStringLiteral("TubrikaSettingsTest"));
        QVERIFY(queue.create());
        // The stored size tells the two sources apart: the paper's description gives 798 x 319
        // dots, the fallback to 50 x 40 mm gives 399 x 319.
        const Settings described = {{LabelSheetKeys::Printer, queue.name},
                                    {LabelSheetKeys::PaperName, Paper100x40},
                                    {LabelSheetKeys::PaperWidth, "50"},
                                    {LabelSheetKeys::PaperHeight, "40"}};
        resetSettings(described);
        LabelSheet sheet;
        loadPreviewSheet(sheet);
        QTRY_VERIFY(sheetPrinterDescribed(sheet));
        loadPreviewSheet(sheet);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 798, 319));
        // From here on the service cannot describe this printer again, so a width of 798 dots can
        // only come from what was kept.
        QVERIFY(queue.remove());

        // The lambda returns nothing, as the plain return inside QTRY_VERIFY requires. The stored
        // queue no longer exists, so the dialog has no printer to open on; an installed one is
        // picked and its papers awaited to make OK clickable.
        auto runDialog = [](const char* button) {
            TdlgPrintSettings dlg;
            dlg.show();
            QTRY_VERIFY(!dlg.waitingForService());
            auto* printers = control<QComboBox>(&dlg, "cbxPrinters");
            printers->setCurrentIndex(printers->findText(printerQueue()));
            QTRY_VERIFY(!dlg.waitingForService());
            QTest::mouseClick(control<QPushButton>(&dlg, button), Qt::LeftButton);
        };
        runDialog("bbtCancel");
        // After Cancel the settings still name the removed queue, so this load asks for the very
        // printer and paper described before.
        loadPreviewSheet(sheet);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 798, 319));

        runDialog("bbtOK");
        QCOMPARE(AppConfig().GetValue(LabelSheetKeys::Printer), printerQueue());
        // OK has stored the other queue. The removed one is put back into the settings, so that
        // the preview is asked about the same printer and paper as before and only the dropped
        // description makes the difference.
        resetSettings(described);
        loadPreviewSheet(sheet);
        QTRY_VERIFY(sheetPrinterDescribed(sheet));
        loadPreviewSheet(sheet);
        QCOMPARE(sheet.DPI, 203);
        QCOMPARE(sheet.PaperRect, QRect(0, 0, 399, 319));
    }

    // The view fits into 500 x 300 pixels and has a border of 20 on each side, hence the 40 in the
    // sums. The ratio a is that of the paper with 1.2 mm added left and right and 2 mm above and
    // below: (99.8 + 2.4) / (39.9 + 4) for 100x40.
    void viewFitsPaper_data() {
        QTest::addColumn<QString>("paper");
        QTest::addColumn<QRect>("geometry");
        // 100x40 prints 99.8 x 39.9 mm: a = 102.2 / 43.9 = 2.328 > (500-40)/(300-40) = 1.769,
        // so the height shrinks to trunc(460 / a) + 40 = 237, centred on (250, 150).
        QTest::newRow("100x40") << Paper100x40 << QRect(0, 32, 500, 237);
        // 4 x 6 inches is 101.6 x 152.4 mm: a = 104 / 156.4 = 0.665 < 1.769, so the width
        // shrinks to trunc(260 * a) + 40 = 212.
        QTest::newRow("4 x 6") << QStringLiteral("4 x 6 英寸") << QRect(144, 0, 212, 300);
        // No paper: a = 102.4 / 34 = 3.012: height trunc(460 / a) + 40 = 192.
        QTest::newRow("no paper") << QString() << QRect(0, 54, 500, 192);
    }
    void viewFitsPaper() {
        QFETCH(QString, paper);
        QFETCH(QRect, geometry);
        // An empty paper name leaves the paper unchosen. The view then takes the proportions of
        // 100 x 30 mm, so that a is (100 + 2.4) / (30 + 4).
        resetSettings({{LabelSheetKeys::Printer, printerQueue()}, {LabelSheetKeys::PaperName, paper}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        QCOMPARE(control<QWidget>(&dlg, "pbView")->geometry(), geometry);
        // A resize of the window restores the same fit.
        dlg.resize(dlg.width() + 50, dlg.height() + 30);
        // The same rectangle is expected to the pixel: the 50 x 30 pixels added to the window do
        // not enlarge or move the view.
        QCOMPARE(control<QWidget>(&dlg, "pbView")->geometry(), geometry);
    }

    void viewSchematic() {
        resetSettings({{LabelSheetKeys::Printer, printerQueue()},
                       {LabelSheetKeys::PaperName, Paper100x40},
                       {LabelSheetKeys::Columns, "3"},
                       {LabelSheetKeys::Rows, "2"}});
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        auto* view = control<QWidget>(&dlg, "pbView");
        const QImage img = view->grab().toImage();
        dlg.grab().save("/tmp/dlg.png");
        // grab() renders at the device pixel ratio, so this size holds for a ratio of 1. The pixel
        // coordinates below rely on that as well.
        QCOMPARE(img.size(), QSize(500, 237));
        // Silver is 0xC0 in each channel. White drawn over it with exclusive-or gives 0xFF ^ 0xC0
        // = 0x3F, the dark grey looked for further down, while over the black border it stays 0xFF
        // and so white.
        const QColor silver(0xC0, 0xC0, 0xC0);
        // Field F = (20, 20), 460 x 197; paper margins trunc(460 * 1.2 / 102.2) = 5 and
        // trunc(197 * 2 / 43.9) = 8: P = (25, 28), 450 x 181, right edge 475, bottom 209.
        QVERIFY(sameColour(img.pixel(5, 230), Qt::black));
        QVERIFY(sameColour(img.pixel(21, 100), silver));
        QVERIFY(sameColour(img.pixel(25, 100), Qt::blue));
        // The outline lies inside P, so its last pixel is one less than the edge: 25 + 450 - 1 =
        // 474 across and 28 + 181 - 1 = 208 down.
        QVERIFY(sameColour(img.pixel(474, 100), Qt::blue));
        QVERIFY(sameColour(img.pixel(100, 28), Qt::blue));
        QVERIFY(sameColour(img.pixel(100, 208), Qt::blue));
        QVERIFY(sameColour(img.pixel(50, 50), Qt::white));
        // Column lines at 25 + round(450 / 3) = 175 and 25 + 300 = 325; the row line at
        // 28 + 91 = 119 (181 / 2 = 90.5 rounds up).
        QVERIFY(sameColour(img.pixel(175, 60), silver));
        QVERIFY(sameColour(img.pixel(325, 150), silver));
        QVERIFY(sameColour(img.pixel(60, 119), silver));
        QVERIFY(sameColour(img.pixel(174, 60), Qt::white));
        // Cutting 90.5 instead of rounding it up would put the row line on this pixel, so white
        // here pins the rounding as well as the width of the line.
        QVERIFY(sameColour(img.pixel(60, 118), Qt::white));
        // Dimension lines, white on the black border: extension lines at x = 25 and x = 475 above P,
        // y = 28 and y = 209 left of P, and the measuring lines at y = 10 and x = 10.
        QVERIFY(sameColour(img.pixel(25, 3), Qt::white));
        QVERIFY(sameColour(img.pixel(475, 3), Qt::white));
        QVERIFY(sameColour(img.pixel(3, 28), Qt::white));
        QVERIFY(sameColour(img.pixel(3, 209), Qt::white));
        QVERIFY(sameColour(img.pixel(35, 10), Qt::white));
        QVERIFY(sameColour(img.pixel(10, 33), Qt::white));
        // Where an extension line crosses the silver field, exclusive-or makes it dark grey.
        QVERIFY(sameColour(img.pixel(25, 22), QColor(0x3F, 0x3F, 0x3F)));

        // More columns redraw the grid: 450 / 4 = 112.5 rounds to 113.
        control<QSpinBox>(&dlg, "seLabelCols")->setValue(4);
        const QImage four = view->grab().toImage();
        QVERIFY(sameColour(four.pixel(25 + 113, 60), silver));
        // With 3 columns this pixel lay on a line. Finding it white shows that the old grid is
        // gone and not painted over; the first two lines are now at 138 and 250.
        QVERIFY(sameColour(four.pixel(175, 60), Qt::white));
    }

    void viewWithoutPaper() {
        resetSettings();
        TdlgPrintSettings dlg;
        dlg.show();
        QTRY_VERIFY(!dlg.waitingForService());
        const QImage img = control<QWidget>(&dlg, "pbView")->grab().toImage();
        const QColor silver(0xC0, 0xC0, 0xC0);
        QVERIFY(sameColour(img.pixel(5, 5), Qt::black));
        // Without a paper the middle of the field stays plain silver, with no white sheet painted
        // there.
        QVERIFY(sameColour(img.pixel(img.width() / 2, img.height() / 2), silver));
        // This is the last pixel of the field. The black border takes up the 20 pixels after it,
        // which start at width - 20 and height - 20.
        QVERIFY(sameColour(img.pixel(img.width() - 21, img.height() - 21), silver));
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestPrintSettings)
#include "test_print_settings.moc"
