// The start of the main window while the print service does not answer (a scheduler of this test's
// own, stopped with SIGSTOP): the window connects and a fresh workstation's print settings open,
// without the window's thread waiting for the service.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "devices/scale_config.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "label/print_worker.h"
#include "label/printer_descriptions.h"
#include "tests/station/test_main_support.h"
#include "tests/support/private_cups.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace MainWindowTest;

class TestMainSilentPrint : public QObject {
    Q_OBJECT
    PrivateCups& m_cups;
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;

public:
    explicit TestMainSilentPrint(PrivateCups& cups) : m_cups(cups) {}

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        m_dm = std::make_unique<TfmDM>();
        const QString error = useFixtureDatabase(QStringLiteral("tubrika_main_silent_print"), m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanup() {
        if (m_cups.paused())
            QVERIFY2(m_cups.resume(), qPrintable(m_cups.error()));
        QTRY_VERIFY_WITH_TIMEOUT(printWorker().idle(), 20000);
        QCoreApplication::processEvents();
    }

    // No printer set yet: the first activation opens the print settings, and the window is ready,
    // while the service is still stopped. Its preview then learns the printer chosen meanwhile.
    void freshStationStartsWhileTheServiceIsStopped() {
        dropPrinterDescriptions();
        QVERIFY2(m_cups.pause(), qPrintable(m_cups.error()));
        ModalWatch watch;
        std::unique_ptr<TfmMain> window;
        {
            ResumeCupsLater fence(m_cups);
            window = readyWindow({}, {{ScaleConfig::PortKey, QStringLiteral("/dev/null")}});
            QVERIFY(window);
            QTRY_COMPARE(watch.seen.size(), 1);
            QVERIFY(!fence.fired());
            QVERIFY(m_cups.paused());
        }
        QVERIFY(watch.seen.first().startsWith(QStringLiteral("TdlgPrintSettings ")));
        QVERIFY(window->isEnabled());

        // A printer set while the service is stopped: the preview paints with the settings' paper.
        AppConfig().SetValue(LabelSheetKeys::Printer, m_cups.value(QStringLiteral("printer")));
        AppConfig().SetValue(LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40"));
        AppConfig().SetValue(LabelSheetKeys::PaperWidth, QStringLiteral("50"));
        AppConfig().SetValue(LabelSheetKeys::PaperHeight, QStringLiteral("40"));
        {
            ResumeCupsLater fence(m_cups);
            window->preview()->refresh();
            window->preview()->paintBox()->repaint();
            QVERIFY(!fence.fired());
            QVERIFY(m_cups.paused());
        }
        QCOMPARE(TLabelPreview::previewSheet().PaperRect, QRect(0, 0, 399, 319));
        QVERIFY2(m_cups.resume(), qPrintable(m_cups.error()));
        QTRY_COMPARE(TLabelPreview::previewSheet().PaperRect, QRect(0, 0, 798, 319));
        window->close();
    }
};

TUBRIKA_PRIVATE_CUPS_TEST_MAIN(TestMainSilentPrint, QApplication)

#include "test_main_silent_print.moc"
