#include "devices/comm_utils.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

// The Wine prefix the Windows tests run in leads no COM port to a device of the host: Wine links
// COMn to the host's serial devices on its own, and scripts/wine-run.sh removes those links.
class TestWinePorts : public QObject {
    Q_OBJECT

private slots:
    void noComPortIsLinkedToTheHost() {
        const QString prefix = qEnvironmentVariable("WINEPREFIX");
        QVERIFY2(!prefix.isEmpty(), "not started through scripts/wine-run.sh");
        // Drive Z: is the host's root.
        const QDir devices(QStringLiteral("Z:") + prefix + QStringLiteral("/dosdevices"));
        QVERIFY2(devices.exists(), qPrintable(devices.path()));
        const QStringList links = devices.entryList({QStringLiteral("com*")},
                                                    QDir::AllEntries | QDir::System | QDir::Hidden);
        QVERIFY2(links.isEmpty(), qPrintable(links.join(QLatin1Char(' '))));
    }

    // The weighing settings' scan, as the program runs it, finds no port that answers.
    void thePortScanFindsNoPort() {
        TComPortScan scan;
        QSignalSpy finished(&scan, &TComPortScan::finished);
        scan.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 3 * TComPortScan::AnswerMs);
        QVERIFY(!scan.listFailed());
        QCOMPARE(scan.entries(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestWinePorts)
#include "test_wine_ports.moc"
