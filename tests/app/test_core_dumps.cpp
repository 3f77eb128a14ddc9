// A crash of the program writes no core file: its memory holds the database passwords. The wait
// status tells whether the system dumped the core (WCOREDUMP), whatever its core_pattern says.

#include "app/process_protection.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Core files as large as the system allows: what a shell with "ulimit -c unlimited" hands down.
void allowCoreFiles() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
}

// Waits for the process; its wait status, or -1 after killing it when it does not end in time.
int waitFor(pid_t pid, int timeoutMs) {
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        QTest::qWait(20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// A child of this test that crashes in folder, with or without the program's protection.
int crashChild(const QString& folder, bool protect) {
    const QByteArray dir = QFile::encodeName(folder);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.constData()) != 0)
            ::_exit(2);
        allowCoreFiles();
        if (protect && !protectProcessMemory())
            ::_exit(3);
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    return pid < 0 ? -1 : waitFor(pid, 60000);
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestCoreDumps : public QObject {
    Q_OBJECT
    bool m_systemDumps = false;

private slots:
    // Without the protection this system does write a core of a crashing child; otherwise the checks
    // below could not tell anything.
    void initTestCase() {
        QTemporaryDir dir;
        const int status = crashChild(dir.path(), false);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV, qPrintable(QString::number(status)));
        m_systemDumps = WCOREDUMP(status);
    }

    void protectedProcessDumpsNoCore() {
        if (!m_systemDumps)
            QSKIP("this system writes no core files (core size limit or core_pattern)");
        QTemporaryDir dir;
        const int status = crashChild(dir.path(), true);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV, qPrintable(QString::number(status)));
        QVERIFY(!WCOREDUMP(status));
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // In a child, so that this test keeps its own limits: no core size at all, and not dumpable.
    void protectionMarksTheProcess() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            allowCoreFiles();
            if (!protectProcessMemory())
                ::_exit(1);
            struct rlimit limit {};
            if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0)
                ::_exit(2);
            ::_exit(::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 3);
        }
        QVERIFY(pid > 0);
        const int status = waitFor(pid, 30000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // The program itself: started with core files allowed, crashed once its window is up.
    void programDumpsNoCore() {
        if (!m_systemDumps)
            QSKIP("this system writes no core files (core size limit or core_pattern)");
        const QString exe = qEnvironmentVariable("TUBRIKA_EXE");
        QVERIFY2(QFile::exists(exe), qPrintable(exe));
        QTemporaryDir home;
        QTemporaryDir cwd;
        // Option files that lead nowhere: the program runs on, showing the connection error.
        const QString nowhere = home.filePath(QStringLiteral("nowhere.cnf"));
        QFile cnf(nowhere);
        QVERIFY(cnf.open(QIODevice::WriteOnly));
        cnf.write("[tubrika-erp]\nhost=127.0.0.1\nport=1\n[tubrika-softlib]\nhost=127.0.0.1\nport=1\n");
        cnf.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TUBRIKA_ERP_CNF"), nowhere);
        env.insert(QStringLiteral("TUBRIKA_SOFTLIB_CNF"), nowhere);
        // Under AddressSanitizer: the signal must end the program as it would without it, and the
        // core size limit stays the program's own business.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":handle_segv=0:disable_coredump=0"));
        std::vector<QByteArray> envBytes;
        for (const QString& entry : env.toStringList())
            envBytes.push_back(entry.toLocal8Bit());
        std::vector<char*> envp;
        for (QByteArray& entry : envBytes)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        QByteArray program = QFile::encodeName(exe);
        char* argv[] = {program.data(), nullptr};
        const QByteArray dir = QFile::encodeName(cwd.path());

        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.constData()) != 0)
                ::_exit(2);
            allowCoreFiles();
            ::execve(program.constData(), argv, envp.data());
            ::_exit(3);
        }
        QVERIFY(pid > 0);
        const QString log =
            home.filePath(QStringLiteral(".local/share/Zemrath特种纤维有限公司/Tubrika/Tubrika.log"));
        QTRY_VERIFY_WITH_TIMEOUT(readText(log).contains(QStringLiteral(">>>程序开始运行")), 30000);
        QVERIFY(::kill(pid, SIGSEGV) == 0);
        const int status = waitFor(pid, 60000);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV, qPrintable(QString::number(status)));
        QVERIFY(!WCOREDUMP(status));
        QVERIFY(QDir(cwd.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCoreDumps)
#include "test_core_dumps.moc"
