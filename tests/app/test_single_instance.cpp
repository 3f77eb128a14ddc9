// The program itself, started as real processes: one instance per user and executable. The socket's
// private folder, and what the running instance accepts from a connection.

#include "app/app_identity.h"
#include "app/single_instance.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct stat statOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// Exit codes of the peer process below.
enum PeerExit { PeerClosedByServer = 0, PeerCannotConnect = 2, PeerCannotWrite = 3 };

// A process (forked, running as uid/gid) that connects to the socket at path, hands over text with
// its terminating zero and reads until the server closes the connection. Returns its pid.
pid_t startPeer(const QString& path, uid_t uid, gid_t gid, const QByteArray& text) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const QByteArray message = text + '\0';
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child: only system calls from here on.
    ::alarm(20);
    if (gid != ::getgid() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0))
        ::_exit(PeerCannotConnect);
    if (uid != ::getuid() && ::setuid(uid) != 0)
        ::_exit(PeerCannotConnect);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(PeerCannotConnect);
    if (::write(fd, message.constData(), size_t(message.size())) != message.size())
        ::_exit(PeerCannotWrite);
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::_exit(PeerClosedByServer);
}

// How a stand-in for the running instance (below) treats a connection.
enum class ServerManner { Acknowledges, ClosesWithoutAnswer, NeverAnswers };

// A process (forked) listening on path that takes one connection and, after the arguments' end,
// acknowledges as the program does, closes as a program of an older version does, or - its main
// thread stuck - never answers. Returns its pid once it listens, or -1.
pid_t startStandIn(const QString& path, ServerManner manner) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The child: only system calls from here on. It listens itself, so that the connection
        // names its pid.
        ::alarm(30);
        ::close(ready[0]);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(server, 4) != 0)
            ::_exit(1);
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
        if (manner == ServerManner::NeverAnswers)
            for (;;)
                ::pause();
        const int fd = ::accept(server, nullptr, nullptr);
        char c = 1;
        while (c != '\0' && ::read(fd, &c, 1) == 1) {
        }
        if (manner == ServerManner::Acknowledges) [[maybe_unused]]
            const ssize_t m = ::write(fd, "\x06", 1);
        ::close(fd);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const bool listening = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!listening) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Runs the event loop until the process ends; its wait status, or -1.
int waitWhileServing(pid_t pid) {
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (clock.elapsed() < 30000) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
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
        // The window stores the two defaults of its title while it is created, each with a save of
        // its own, in no fixed order.
        QTRY_VERIFY_WITH_TIMEOUT(readText(cfg).contains(QStringLiteral("代工厂.名称=Kelvaro")) &&
                                     readText(cfg).contains(QStringLiteral("代工厂.代码=QV")),
                                 30000);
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

    // A running program whose window thread is stuck (stopped here) still holds the name; a later
    // start waits for its acknowledgement, logs why it cannot go on and shows it in an error box
    // instead of becoming a second station. (The box waits for an operator, who is not here: the
    // exit code after it is looked at with the upgrade probe, whose prompter does not wait.)
    void laterStartEndsWhenTheRunningProgramIsStuck() {
        const QString key = SingleInstance::keyFor(QFileInfo(m_exe).completeBaseName());
        QVERIFY(!SingleInstance::isRunning(key));
        QProcess first;
        startProgram(first, {});
        QTRY_VERIFY_WITH_TIMEOUT(SingleInstance::isRunning(key), 30000);
        const pid_t stuck = pid_t(first.processId());
        QCOMPARE(::kill(stuck, SIGSTOP), 0);

        const QString logFile = userFolder() + QStringLiteral("/Tubrika.log");
        const QString started = QStringLiteral(">>>程序开始运行");
        const qsizetype startsBefore = readText(logFile).count(started);
        const QString expected = QStringLiteral("[ERROR] ") +
                                 SingleInstance::NotAnsweringText
                                     .arg(QFileInfo(m_exe).completeBaseName(), QString::number(stuck),
                                          QString::number(SingleInstance::AcknowledgeTimeoutMs / 1000))
                                     .replace(QLatin1Char('\n'), QLatin1Char(' '));
        QProcess second;
        startProgram(second, {QStringLiteral("-no-print")});
        // The line is written just before the box opens.
        QTRY_VERIFY_WITH_TIMEOUT(readText(logFile).contains(expected), 30000);
        QCOMPARE(second.state(), QProcess::Running); // its box waits
        // No second station: it never got as far as its window, nor took the name.
        QCOMPARE(readText(logFile).count(started), startsBefore);
        QVERIFY(QFileInfo(key).exists());
        second.kill();
        QVERIFY(second.waitForFinished(30000));

        // Once it runs again it ends as usual.
        QCOMPARE(::kill(stuck, SIGCONT), 0);
        ::kill(stuck, SIGTERM);
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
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

    // The socket sits in a folder only this user can reach: the session's runtime folder when it is
    // private, else a folder of the program's own in the temporary folder, checked for owner and rights.
    void socketLivesInAPrivateFolder_data() {
        QTest::addColumn<QString>("runtime"); // "private", "open" or "" (unset)
        QTest::addColumn<QString>(
            "ownFolder"); // what is found at <tmp>/tubrika-<uid>: "", "open", "link", "foreign"
        QTest::addColumn<QString>("expected"); // "runtime", "own" or "" (no folder: the program runs alone)
        QTest::newRow("private runtime folder") << "private"
                                                << ""
                                                << "runtime";
        QTest::newRow("runtime folder open to others") << "open"
                                                       << ""
                                                       << "own";
        QTest::newRow("no runtime folder") << ""
                                           << ""
                                           << "own";
        QTest::newRow("own folder left open is closed") << ""
                                                        << "open"
                                                        << "own";
        QTest::newRow("own folder replaced by a link") << ""
                                                       << "link"
                                                       << "";
        QTest::newRow("own folder of another user") << ""
                                                    << "foreign"
                                                    << "";
    }
    void socketLivesInAPrivateFolder() {
        QFETCH(QString, runtime);
        QFETCH(QString, ownFolder);
        QFETCH(QString, expected);
        if (ownFolder == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir tmp;
        QTemporaryDir runtimeDir;
        QVERIFY(QFile::setPermissions(runtimeDir.path(), runtime == QLatin1String("open")
                                                             ? QFile::Permissions(0x7755)
                                                             : QFile::Permissions(0x7700)));
        const QString own = tmp.filePath(QStringLiteral("tubrika-%1").arg(::geteuid()));
        QTemporaryDir elsewhere;
        if (ownFolder == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere.path(), own));
        else if (!ownFolder.isEmpty())
            QVERIFY(QDir().mkdir(own, QFile::Permissions(0x7777)));
        if (ownFolder == QLatin1String("open"))
            QVERIFY(::chmod(QFile::encodeName(own).constData(), 0777) == 0);
        if (ownFolder == QLatin1String("foreign"))
            QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);

        ScopedEnv tmpdir("TMPDIR", tmp.path());
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.isEmpty() ? QString() : runtimeDir.path());
        const QString folder = expected == QLatin1String("runtime") ? runtimeDir.path()
                               : expected == QLatin1String("own")   ? own
                                                                    : QString();
        QCOMPARE(SingleInstance::socketFolder(), folder);
        const QString key = SingleInstance::keyFor(QStringLiteral("Tubrika"));
        SingleInstance instance(key);
        QCOMPARE(instance.start({}), SingleInstance::Role::Server);
        if (folder.isEmpty()) {
            // Nowhere private to listen: the program runs alone and never hands its arguments to
            // whatever answers at a guessable place.
            QVERIFY(key.isEmpty());
            QVERIFY(!instance.isServer());
            QVERIFY(QDir(elsewhere.path()).isEmpty());
            return;
        }
        QCOMPARE(QFileInfo(key).path(), folder);
        const struct stat dir = statOf(folder);
        QVERIFY(S_ISDIR(dir.st_mode));
        QCOMPARE(dir.st_uid, ::geteuid());
        QCOMPARE(dir.st_mode & 0777, mode_t(0700));
        const struct stat socket = statOf(key);
        QVERIFY(S_ISSOCK(socket.st_mode));
        QCOMPARE(socket.st_mode & 0777, mode_t(0700));
        // The upgrade hand-off asks whether a program holds the key.
        QVERIFY(SingleInstance::isRunning(key));
        QVERIFY(!SingleInstance::isRunning(SingleInstance::keyFor(QStringLiteral("Tubrika-other"))));
    }

    // The peer's user is checked at the socket itself, so even a socket whose file rights do not hold
    // (some systems ignore them; here they are opened up on purpose) takes no arguments from another user.
    void anotherUsersStartIsRefused_data() {
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("same user") << false;
        QTest::newRow("another user") << true;
    }
    void anotherUsersStartIsRefused() {
        QFETCH(bool, asNobody);
        if (asNobody && ::geteuid() != 0)
            QSKIP("changing to another user needs root");
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7755)));
        const QString key = dir.filePath(QStringLiteral("instance"));
        SingleInstance running(key);
        QCOMPARE(running.start({}), SingleInstance::Role::Server);
        QVERIFY(::chmod(QFile::encodeName(key).constData(), 0777) == 0);
        QSignalSpy told(&running, &SingleInstance::secondInstance);

        const pid_t peer = startPeer(key, asNobody ? nobody->pw_uid : ::getuid(),
                                     asNobody ? nobody->pw_gid : ::getgid(), "-bind\n机台 8001");
        QVERIFY(peer > 0);
        const int status = waitWhileServing(peer);
        QVERIFY2(WIFEXITED(status), qPrintable(QString::number(status)));
        // Either way the connection was made and the server ended it; another user's may be ended
        // before its text is even written.
        if (asNobody && WEXITSTATUS(status) == int(PeerCannotWrite))
            QCOMPARE(told.count(), 0);
        else
            QCOMPARE(WEXITSTATUS(status), int(PeerClosedByServer));
        QCoreApplication::processEvents();
        if (asNobody) {
            QCOMPARE(told.count(), 0);
        } else {
            QCOMPARE(told.count(), 1);
            QCOMPARE(told.first().first().toStringList(), QStringList({"-bind", "机台 8001"}));
        }
        QCOMPARE(running.connectionCount(), 0);
    }

    // A connection that sends more than the arguments can be is dropped once the limit is passed;
    // the server never holds more than the limit for it.
    void oversizedArgumentsAreDropped() {
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("instance"));
        SingleInstance running(key);
        QCOMPARE(running.start({}), SingleInstance::Role::Server);
        QSignalSpy told(&running, &SingleInstance::secondInstance);
        QLocalSocket sender;
        sender.connectToServer(key);
        QVERIFY(sender.waitForConnected(5000));
        const QByteArray chunk(64 * 1024, 'x');
        qsizetype sent = 0;
        qsizetype mostHeld = 0;
        QElapsedTimer clock;
        clock.start();
        while (sender.state() == QLocalSocket::ConnectedState && clock.elapsed() < 30000) {
            if (sent < 64 * 1024 * 1024 && sender.bytesToWrite() < 4 * chunk.size())
                sent += sender.write(chunk);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            mostHeld = std::max(mostHeld, running.bufferedBytes());
        }
        QCOMPARE(sender.state(), QLocalSocket::UnconnectedState);
        QVERIFY(sent > SingleInstance::MaxArgumentBytes);
        QVERIFY2(mostHeld <= SingleInstance::MaxArgumentBytes + 1, qPrintable(QString::number(mostHeld)));
        QCOMPARE(running.bufferedBytes(), qsizetype(0));
        QCOMPARE(running.connectionCount(), 0);
        QCOMPARE(told.count(), 0);
    }

    // A connection that hands over nothing, or a piece without the end, is dropped after the deadline.
    void silentConnectionIsDropped_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("arguments without their end") << QByteArray("-bind");
    }
    void silentConnectionIsDropped() {
        QFETCH(QByteArray, sent);
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("instance"));
        SingleInstance running(key);
        running.setHandOverDeadlineMs(200);
        QCOMPARE(running.start({}), SingleInstance::Role::Server);
        QSignalSpy told(&running, &SingleInstance::secondInstance);
        QLocalSocket sender;
        sender.connectToServer(key);
        QVERIFY(sender.waitForConnected(5000));
        if (!sent.isEmpty()) {
            sender.write(sent);
            QVERIFY(sender.waitForBytesWritten(5000));
        }
        // Only the server ends this connection.
        QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(running.connectionCount(), 0);
        QCOMPARE(told.count(), 0);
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
        // b waits for a's acknowledgement, which a gives from this thread's event loop.
        std::atomic<SingleInstance::Role> role{SingleInstance::Role::Server};
        std::atomic<bool> done{false};
        std::thread later([&] {
            role = b.start({QStringLiteral("x")});
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        later.join();
        QCOMPARE(role.load(), SingleInstance::Role::Client);
        QTRY_COMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toStringList(), QStringList{QStringLiteral("x")});
        QVERIFY(a.isServer());
        QVERIFY(!b.isServer());
    }

    // The later start waits for the running instance's answer: one that acknowledges, or closes
    // without a word as an older version does, has taken the arguments; one that stays silent is
    // stuck, and the later start says so, with its process id, and is to end.
    void laterStartWaitsForTheAnswer_data() {
        QTest::addColumn<int>("manner");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("acknowledges") << int(ServerManner::Acknowledges) << true;
        QTest::newRow("older version closes without answer")
            << int(ServerManner::ClosesWithoutAnswer) << true;
        QTest::newRow("main thread stuck") << int(ServerManner::NeverAnswers) << false;
    }
    void laterStartWaitsForTheAnswer() {
        QFETCH(int, manner);
        QFETCH(bool, handedOver);
        const SingleInstance::Role expected =
            handedOver ? SingleInstance::Role::Client : SingleInstance::Role::NotAnswering;
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("instance"));
        const pid_t standIn = startStandIn(key, ServerManner(manner));
        QVERIFY(standIn > 0);
        ScriptedPrompter prompts;
        const LogMark log;
        SingleInstance later(key);
        const SingleInstance::Role role = later.start({QStringLiteral("-bind"), QStringLiteral("机台 8001")});
        if (ServerManner(manner) == ServerManner::NeverAnswers)
            ::kill(standIn, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(standIn, &status, 0), standIn);
        QCOMPARE(role, expected);
        QVERIFY(!later.isServer());
        if (handedOver) {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
            QVERIFY(prompts.shown().isEmpty());
            QVERIFY2(!log.text().contains(QStringLiteral("[ERROR]")), qPrintable(log.text()));
            return;
        }
        const QString text = SingleInstance::NotAnsweringText.arg(
            AppIdentity::executableBaseName(), QString::number(standIn),
            QString::number(SingleInstance::AcknowledgeTimeoutMs / 1000));
        QCOMPARE(prompts.messages(), QStringList{text});
        QCOMPARE(prompts.shown().first().kind, Prompter::Kind::Error);
        QVERIFY2(log.text().contains(QStringLiteral("[ERROR] ") +
                                     QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))),
                 qPrintable(log.text()));
    }

    // Released, the name is free at once: a new start listens without waiting, and the released one
    // no longer takes connections nor removes the new one's socket when it goes.
    void releaseGivesTheNameUp() {
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("instance"));
        auto first = std::make_unique<SingleInstance>(key);
        QCOMPARE(first->start({}), SingleInstance::Role::Server);
        // A start in the middle of handing over when the name is given up is cut off.
        QLocalSocket sender;
        sender.connectToServer(key);
        QVERIFY(sender.waitForConnected(5000));
        sender.write("-bind");
        QVERIFY(sender.waitForBytesWritten(5000));
        QTRY_COMPARE(first->connectionCount(), 1);

        first->release();
        QVERIFY(!first->isServer());
        QCOMPARE(first->connectionCount(), 0);
        QVERIFY(!QFile::exists(key));
        QVERIFY(!SingleInstance::isRunning(key));
        QTRY_COMPARE(sender.state(), QLocalSocket::UnconnectedState);
        first->release(); // a second time changes nothing

        SingleInstance next(key);
        QCOMPARE(next.start({}), SingleInstance::Role::Server);
        QVERIFY(next.isServer());
        first.reset();
        QVERIFY(SingleInstance::isRunning(key));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
