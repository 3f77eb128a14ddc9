#include "devices/comm_utils.h"
#include "devices/scale_serial_port.h"
#include "tests/support/test_env.h"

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
        const QStringList links =
            devices.entryList({QStringLiteral("com*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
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

    // A port the test links itself (COM9 to one end of a pty pair of the host) is checked by the
    // scan's thread, opened on the open's thread and read on the reader thread, as the program does.
    void aPortLinkedByTheTestIsCheckedOpenedAndRead() {
        const QString prefix = qEnvironmentVariable("WINEPREFIX");
        QByteArray out;
        QByteArray err;
        const QString start =
            QStringLiteral("d=$(mktemp -d) && cd \"$d\" && "
                           "(socat pty,raw,echo=0,link=a pty,raw,echo=0,link=b </dev/null >/dev/null 2>&1 & "
                           "echo $! >pid) && "
                           "for i in $(seq 50); do [ -e a ] && [ -e b ] && break; sleep 0.1; done && "
                           "ln -sfn \"$d/a\" \"$1/dosdevices/com9\" && echo \"$d\"");
        QCOMPARE(TestEnv::runHost(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), start, QStringLiteral("sh"), prefix}, {}, &out,
                                  &err),
                 0);
        const QString dir = QString::fromUtf8(out).trimmed();
        QVERIFY2(!dir.isEmpty(), err.constData());
        const auto cleanUp = qScopeGuard([&] {
            TestEnv::runHost(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("kill $(cat \"$2/pid\"); rm -rf \"$2\" \"$1/dosdevices/com9\""),
                              QStringLiteral("sh"), prefix, dir});
        });
        // Not in the system's list: Wine's mount manager did not make it.
        qputenv(TQtSerialBackend::ExtraPortsVariable, "COM9");
        const auto unset = qScopeGuard([] { qunsetenv(TQtSerialBackend::ExtraPortsVariable); });

        TComPortScan scan;
        QSignalSpy finished(&scan, &TComPortScan::finished);
        scan.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 3 * TComPortScan::AnswerMs);
        QCOMPARE(scan.entries(), QStringList{QStringLiteral("COM9")});

        TCommParams params;
        params.PortName = QStringLiteral("COM9");
        TCommThread* thread = nullptr;
        QByteArray received;
        TSerialDevice* port = OpenComPort(params, thread, [&received](TCommThread* sender) {
            uint8_t block[TCommThread::ReadBlock];
            const uint32_t n = sender->Read(block, sizeof block);
            received.append(reinterpret_cast<const char*>(block), int(n));
        });
        QVERIFY(port);
        QCOMPARE(TestEnv::runHost(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QStringLiteral("printf 'ST,GS,+00120.0g' >\"$1/b\""),
                                   QStringLiteral("sh"), dir}),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("ST,GS,+00120.0g"), 5000);
        CloseComPort(port, thread);
    }
};

QTEST_GUILESS_MAIN(TestWinePorts)
#include "test_wine_ports.moc"
