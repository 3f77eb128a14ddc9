/*
 * Runs a private MariaDB server through a shell script and steers its process with signals. The
 * pid and the port are read from files in the server's folder at every call, so they follow a
 * restart without any cached copy. Two flags carry state between calls: whether a stop is still
 * owed, and whether the server is frozen; the destructor acts on both. SQL goes through the
 * command-line client as root, in a process of its own for each call.
 */
#include "tests/faults/private_mariadb.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace {

// A file that can't be read gives an empty string, which the callers' number conversions turn into
// 0.
QString readValue(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. The pid > 0 check
// matters because kill() with 0 addresses the caller's own process group, and 0 is what a missing
// pid file yields.
bool processAlive(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Every thread of the process stopped or gone ("T", or "Z"/"X" for one that ended, in
// /proc/<pid>/task/<tid>/stat after the command name in parentheses, which may itself hold spaces and
// parentheses).
bool allThreadsStopped(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        const QString stat = readValue(tasks.filePath(id + QStringLiteral("/stat")));
        // The last parenthesis ends the name: "812 (a (b) c) T 1" gives "T". A thread that
        // vanished since the listing gives an empty state and counts as not stopped, so the caller
        // polls again.
        const qsizetype end = stat.lastIndexOf(QLatin1Char(')'));
        const QString state = end < 0 ? QString() : stat.mid(end + 1).trimmed().left(1);
        if (state != QLatin1String("T") && state != QLatin1String("Z") && state != QLatin1String("X"))
            return false;
    }
    return true;
}

} // namespace

PrivateMariaDb::PrivateMariaDb(const QString& folder) : m_folder(folder) {}

PrivateMariaDb::~PrivateMariaDb() {
    if (m_silenced)
        wakeUp();
    if (m_started)
        stop();
}

QString PrivateMariaDb::script(const QString& command) const {
    QString source = TestEnv::sourceDir();
    if (source.isEmpty())
        source = QStringLiteral(".");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(source + QStringLiteral("/scripts/services/mariadb.sh"), {command, m_folder});
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("mariadb.sh %1 failed: %2").arg(command, QString::fromUtf8(p.readAll()));
    return QString();
}

QString PrivateMariaDb::start() {
    const QString error = script(QStringLiteral("start"));
    m_started = error.isEmpty();
    return error;
}

QString PrivateMariaDb::restart() {
    const QString error = script(QStringLiteral("restart"));
    // A failed restart leaves the flag as it was, so a server started earlier still gets its stop
    // from the destructor.
    if (error.isEmpty())
        m_started = true;
    return error;
}

QString PrivateMariaDb::stop() {
    // Cleared before the script runs, so the destructor doesn't stop a second time even if this
    // attempt fails.
    m_started = false;
    return script(QStringLiteral("stop"));
}

qint64 PrivateMariaDb::serverPid() const {
    return readValue(m_folder + QStringLiteral("/data/mysqld.pid")).toLongLong();
}

QString PrivateMariaDb::silence() {
    const qint64 pid = serverPid();
    if (!processAlive(pid) || ::kill(pid_t(pid), SIGSTOP) != 0)
        return QStringLiteral("SIGSTOP of the server %1 failed").arg(pid);
    // Set before the wait, so that the destructor also wakes a server whose threads didn't stop in
    // time.
    m_silenced = true;
    // kill() returns before the threads have stopped: on a busy machine a connection thread was seen
    // to answer two more pings. Silent means every thread stopped.
    QElapsedTimer t;
    t.start();
    while (!allThreadsStopped(pid)) {
        if (t.elapsed() > 10000)
            return QStringLiteral("the server %1 did not stop within 10 s of SIGSTOP").arg(pid);
        QThread::msleep(2);
    }
    return QString();
}

QString PrivateMariaDb::wakeUp() {
    const qint64 pid = serverPid();
    if (!processAlive(pid) || ::kill(pid_t(pid), SIGCONT) != 0)
        return QStringLiteral("SIGCONT of the server %1 failed").arg(pid);
    m_silenced = false;
    return QString();
}

QString PrivateMariaDb::killHard() {
    const qint64 pid = serverPid();
    if (!processAlive(pid))
        return QStringLiteral("no server process to kill");
    if (::kill(pid_t(pid), SIGKILL) != 0)
        return QStringLiteral("kill -9 %1 failed").arg(pid);
    QElapsedTimer t;
    t.start();
    // Signal delivery doesn't wait for the process to end, hence the polling on the pid read
    // before the kill.
    while (processAlive(pid)) {
        if (t.elapsed() > 10000)
            return QStringLiteral("server %1 outlived kill -9").arg(pid);
        QThread::msleep(20);
    }
    return QString();
}

bool PrivateMariaDb::running() const {
    return processAlive(serverPid());
}

int PrivateMariaDb::port() const {
    return readValue(m_folder + QStringLiteral("/port")).toInt();
}

QString PrivateMariaDb::programOptionFile() const {
    return m_folder + QStringLiteral("/erp.cnf");
}

QString PrivateMariaDb::rootOptionFile() const {
    return m_folder + QStringLiteral("/root.cnf");
}

QString PrivateMariaDb::runAsRoot(const QString& database, const QString& sql) const {
    QProcess p;
    p.start(QStringLiteral("mariadb"), {QStringLiteral("--defaults-file=") + rootOptionFile(), database});
    if (!p.waitForStarted())
        return QStringLiteral("mariadb client did not start");
    p.write(sql.toUtf8());
    // End of input tells the client that the SQL is complete; without it the client would wait for
    // more until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return QStringLiteral("mariadb client did not finish");
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromUtf8(p.readAllStandardError());
    return QString();
}

QString PrivateMariaDb::valueAsRoot(const QString& database, const QString& sql) const {
    QProcess p;
    p.start(QStringLiteral("mariadb"),
            {QStringLiteral("--defaults-file=") + rootOptionFile(), QStringLiteral("-N"),
             QStringLiteral("-B"), database, QStringLiteral("-e"), sql});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    // With -N and -B the output has no header and tabs between columns: "Threads_running\t7\n"
    // gives "7".
    return QString::fromUtf8(p.readAllStandardOutput())
        .section(QLatin1Char('\n'), 0, 0)
        .section(QLatin1Char('\t'), -1);
}

QString PrivateMariaDb::writeRootOptionFile(const QString& path, const QString& database) const {
    QString password;
    for (const QString& line : readValue(rootOptionFile()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("password=")))
            password = line.mid(9).trimmed();
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner)) {
        // Password and database are filled in by one arg() call, so a "%3" inside the password
        // stays as it is.
        f.write(
            QStringLiteral("[tubrika-erp]\nhost=127.0.0.1\nport=%1\nuser=root\npassword=%2\ndatabase=%3\n")
                .arg(port())
                .arg(password, database)
                .toUtf8());
        f.close();
    }
    return path;
}
