// The program itself, started as real processes: one instance per user and executable.

#include "app/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QString m_exe = qEnvironmentVariable("TUBRIKA_EXE");

    QString userFolder() const {
        return m_home.filePath(QStringLiteral(".local/share/Zemrath特种纤维有限公司/Tubrika"));
    }

    void startProgram(QProcess& p, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(m_exe, args);
        QVERIFY2(p.waitForStarted(5000), qPrintable(p.errorString()));
    }

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(m_exe), qPrintable(m_exe)); }

    void secondStartHandsOverAndEnds() {
        QProcess first;
        startProgram(first, {});
        const QString cfg = userFolder() + QStringLiteral("/Tubrika.cfg");
        // The window stores the two defaults of its title while it is created.
        QTRY_VERIFY_WITH_TIMEOUT(readText(cfg).contains(QStringLiteral("代工厂.名称=Kelvaro")), 30000);
        // Other settings with their defaults (the label sheet's) may be stored beside them.
        const QStringList lines = readText(cfg).split(QStringLiteral("\r\n"));
        QVERIFY(lines.contains(QStringLiteral("代工厂.代码=QV")));
        QVERIFY(lines.contains(QStringLiteral("代工厂.名称=Kelvaro")));

        QProcess second;
        QElapsedTimer clock;
        clock.start();
        startProgram(second, {QStringLiteral("-no-print"), QStringLiteral("--bind=1")});
        QVERIFY(second.waitForFinished(30000));
        qInfo("second start ended after %lld ms", clock.elapsed());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // Ending the first instance saves and writes the log's closing line.
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        const QString log = readText(userFolder() + QStringLiteral("/Tubrika.log"));
        QVERIFY2(
            log.endsWith(QStringLiteral("[INFO] <<<程序结束运行 ") + QFileInfo(m_exe).absoluteFilePath()),
            qPrintable(log));
    }

    void runningInstanceIsToldOfTheSecondStart() {
        // This test plays the running instance under the program's key.
        SingleInstance running(SingleInstance::keyFor(QFileInfo(m_exe).completeBaseName()));
        QCOMPARE(running.start({}), SingleInstance::Role::Server);
        QSignalSpy told(&running, &SingleInstance::secondInstance);
        QProcess second;
        startProgram(second, {QStringLiteral("-bind"), QStringLiteral("机台 8001")});
        QTRY_COMPARE_WITH_TIMEOUT(told.count(), 1, 30000);
        QCOMPARE(told.first().first().toStringList(), QStringList({"-bind", "机台 8001"}));
        // The event loop above may already have seen it end.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }

    void keyDependsOnTheExecutableName() {
        QVERIFY(SingleInstance::keyFor(QStringLiteral("Tubrika")) !=
                SingleInstance::keyFor(QStringLiteral("Tubrika2")));
        SingleInstance a(SingleInstance::keyFor(QStringLiteral("copy-a")));
        SingleInstance b(SingleInstance::keyFor(QStringLiteral("copy-a")));
        SingleInstance c(SingleInstance::keyFor(QStringLiteral("copy-b")));
        QCOMPARE(a.start({}), SingleInstance::Role::Server);
        QCOMPARE(c.start({}), SingleInstance::Role::Server);
        QSignalSpy told(&a, &SingleInstance::secondInstance);
        // b connects synchronously; a hears of it once the event loop runs.
        QCOMPARE(b.start({QStringLiteral("x")}), SingleInstance::Role::Client);
        QTRY_COMPARE(told.count(), 1);
        QVERIFY(a.isServer());
        QVERIFY(!b.isServer());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
