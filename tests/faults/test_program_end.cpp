// The program itself, as a process, against a private ERP server that goes silent (SIGSTOP): closing
// it by SIGTERM ends the process with the server silent after connecting and while the connect
// hangs, the log ends with the closing line, and a start right after the end becomes the running
// station instead of handing its arguments to the one that is ending.

#include "app/app_identity.h"
#include "tests/faults/private_mariadb.h"
#include "tests/support/private_cups.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestProgramEnd : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateMariaDb> m_server;
    int m_homes = 0;
    QString m_home;

    // A fresh per-user world for the program: its data folder with settings that skip the first-run
    // dialogs, its runtime folder, and an option file with the given connect time-out.
    QString newHome(int connectTimeout) {
        m_home = m_dir.filePath(QStringLiteral("home-%1").arg(++m_homes));
        const QString folder = userFolder();
        QDir().mkpath(folder);
        QDir().mkpath(m_home + QStringLiteral("/run"));
        QFile::setPermissions(m_home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile source(m_server->programOptionFile());
        if (!source.open(QIODevice::ReadOnly))
            return QStringLiteral("no option file");
        QFile cnf(folder + QStringLiteral("/erp.cnf"));
        if (!cnf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write erp.cnf");
        cnf.write(source.readAll() + QStringLiteral("connect-timeout=%1\n").arg(connectTimeout).toUtf8());
        cnf.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return QString();
    }
    QString userFolder() const {
        return m_home + QStringLiteral("/.local/share/") + AppIdentity::VendorName + QLatin1Char('/') +
               AppIdentity::ApplicationName;
    }
    QString log() const { return readText(userFolder() + QStringLiteral("/Tubrika.log")); }

    std::unique_ptr<QProcess> startProgram(const QString& cupsServer = QString()) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("TUBRIKA_ERP_CNF"));
        env.remove(QStringLiteral("TUBRIKA_SOFTLIB_CNF"));
        p->setProcessEnvironment(env);
        p->setProgram(qEnvironmentVariable("TUBRIKA_EXE"));
        if (cupsServer.isEmpty()) {
            p->setArguments({QStringLiteral("-no-print")});
        } else {
            env.insert(QStringLiteral("CUPS_SERVER"), cupsServer);
            p->setProcessEnvironment(env);
        }
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start();
        return p->waitForStarted(10000) ? std::move(p) : nullptr;
    }

    // Connections of the program's account at the server (the station's and the batch loader's).
    int programSessions() const {
        return m_server
            ->valueAsRoot(QStringLiteral("vivizi"),
                          QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'tubrika'"))
            .toInt();
    }

    // SIGTERM, then the process must end by itself; its exit code.
    int terminate(QProcess& p) {
        ::kill(pid_t(p.processId()), SIGTERM);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("TUBRIKA_EXE"), "TUBRIKA_EXE is not set");
        m_server = std::make_unique<PrivateMariaDb>(m_dir.filePath(QStringLiteral("server")));
        const QString error = m_server->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanup() { m_server->wakeUp(); }

    // Connected, then the server goes silent: the end does not wait for it, and a start right after
    // becomes the station.
    void silentAfterConnecting() {
        QVERIFY(newHome(5).isEmpty());
        auto program = startProgram();
        QVERIFY(program);
        QVERIFY(QTest::qWaitFor([&] { return programSessions() >= 2; }, 20000));
        QVERIFY(m_server->silence().isEmpty());
        QTest::qWait(300);
        QCOMPARE(terminate(*program), 0);
        QVERIFY2(log().contains(QStringLiteral("<<<程序结束运行")), qPrintable(log().right(2000)));

        auto again = startProgram();
        QVERIFY(again);
        // A start that handed its arguments over would end at once; this one runs.
        QVERIFY(QTest::qWaitFor([&] { return log().count(QStringLiteral(">>>程序开始运行")) == 2; }, 10000));
        QVERIFY(!again->waitForFinished(1000));
        QCOMPARE(terminate(*again), 0);
    }

    // The server silent from the start: the connect hangs (a time-out of 60 s) when SIGTERM comes.
    void connectHanging() {
        QVERIFY(newHome(60).isEmpty());
        QVERIFY(m_server->silence().isEmpty());
        auto program = startProgram();
        QVERIFY(program);
        QVERIFY(QTest::qWaitFor([&] { return log().contains(QStringLiteral(">>>程序开始运行")); }, 10000));
        QTest::qWait(500);
        QCOMPARE(terminate(*program), 0);
        QVERIFY2(log().contains(QStringLiteral("<<<程序结束运行")), qPrintable(log().right(2000)));
    }

    // The print service silent from the start (a hung scheduler: libcups waits a minute per request):
    // the preview's printer description waits on the print worker, and the end does not wait for it.
    void printServiceSilent() {
        PrivateCups cups(m_dir.filePath(QStringLiteral("cups")));
        QVERIFY2(cups.start(), qPrintable(cups.error()));
        QVERIFY(newHome(5).isEmpty());
        QFile cfg(userFolder() + QStringLiteral("/Tubrika.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("打印设置.打印机=TubrikaLabel\n打印设置.标签纸.名称=Zemrath内标签纸 100x40\n"
                                 "称重设置.通信.串口=/dev/null\n")
                      .toUtf8());
        cfg.close();
        QVERIFY2(cups.pause(), qPrintable(cups.error()));
        auto program = startProgram(cups.server());
        QVERIFY(program);
        QVERIFY(QTest::qWaitFor([&] { return programSessions() >= 2; }, 20000));
        QTest::qWait(500);
        const int rc = terminate(*program);
        cups.resume();
        QCOMPARE(rc, 0);
        QVERIFY2(log().contains(QStringLiteral("<<<程序结束运行")), qPrintable(log().right(2000)));
        // It was inside the print service when the end came.
        QVERIFY2(log().contains(QStringLiteral("打印服务的工作线程")), qPrintable(log().right(2000)));
    }
};

QTEST_MAIN(TestProgramEnd)
#include "test_program_end.moc"
