#pragma once

#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/types.h>
#include <thread>

// A CUPS scheduler of one test's own, started by scripts/services/cups.sh in a folder of the test, for
// what the shared "cups" fixture must not go through: its job history kept (the fixture keeps none),
// the scheduler killed in the middle of a job and started again. It has the fixture's two queues
// (TubrikaLabel, and TubrikaLabelStopped disabled). libcups reads its server once per thread:
// start() comes before the first call into libcups. Stopped when destroyed.
class PrivateCups {
public:
    explicit PrivateCups(const QString& folder) : m_folder(folder) {}
    ~PrivateCups() { stop(); }

    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Starts it and points this process and the programs it starts at it. Completed and cancelled
    // jobs stay in its job history, as they do by default in the system's scheduler.
    bool start() {
        if (!run(QStringLiteral("start")))
            return false;
        qputenv("CUPS_SERVER", "localhost:" + value(QStringLiteral("port")).toUtf8());
        qputenv("CUPS_STATEDIR", value(QStringLiteral("statedir")).toLocal8Bit());
        return true;
    }
    // Ends the scheduler at once, as a crash would; its spool and queues stay for restart().
    bool kill(int signal = SIGKILL) {
        const qint64 pid = value(QStringLiteral("cupsd.pid")).toLongLong();
        if (pid <= 0 || ::kill(pid_t(pid), signal) != 0)
            return fail(QStringLiteral("no scheduler to end"));
        QElapsedTimer t;
        t.start();
        while (::kill(pid_t(pid), 0) == 0) {
            if (t.elapsed() > 10000)
                return fail(QStringLiteral("the scheduler did not end"));
            QThread::msleep(20);
        }
        return true;
    }
    // Stops the scheduler as a hung one is (SIGSTOP): its port stays open, requests get no answer.
    bool pause() { return signal(SIGSTOP, 'T'); }
    // Lets a paused scheduler go on (SIGCONT); the requests sent meanwhile are answered.
    bool resume() { return signal(SIGCONT, 'S'); }
    bool paused() const { return state() == 'T'; }
    // Starts the scheduler again on its port, spool and queues.
    bool restart() { return launch(); }
    bool stop() { return run(QStringLiteral("stop")); }

    // A value cups.sh left in the folder (port, printer, output, statedir, ...).
    QString value(const QString& key) const {
        QFile f(QDir(m_folder).filePath(key));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed() : QString();
    }
    QString server() const { return QStringLiteral("localhost:") + value(QStringLiteral("port")); }
    QString error() const { return m_error; }

private:
    // The process state letter of /proc/<pid>/stat (R, S, T, ...), 0 when there is none.
    char state() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(value(QStringLiteral("cupsd.pid"))));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // The name in parentheses may hold blanks: the state follows the last ')'.
        const qsizetype end = text.lastIndexOf(')');
        return end >= 0 && end + 2 < text.size() ? text.at(end + 2) : 0;
    }

    // Sends signal and waits for the scheduler to leave (T) or enter (anything else) the stopped state.
    bool signal(int sig, char wanted) {
        const qint64 pid = value(QStringLiteral("cupsd.pid")).toLongLong();
        if (pid <= 0 || ::kill(pid_t(pid), sig) != 0)
            return fail(QStringLiteral("no scheduler to signal"));
        QElapsedTimer t;
        t.start();
        while ((state() == 'T') != (wanted == 'T')) {
            if (t.elapsed() > 10000)
                return fail(QStringLiteral("the scheduler did not change its state"));
            QThread::msleep(5);
        }
        return true;
    }

    bool fail(const QString& error) {
        m_error = error;
        return false;
    }

    bool run(const QString& action) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(TestEnv::sourceDir() + QStringLiteral("/scripts/services/cups.sh"), {action, m_folder});
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(QStringLiteral("cups.sh %1: %2").arg(action, QString::fromLocal8Bit(p.readAll())));
        return true;
    }

    bool setConfig(const QString& from, const QString& to) {
        QFile f(QDir(m_folder).filePath(QStringLiteral("cupsd.conf")));
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("no cupsd.conf"));
        QByteArray text = f.readAll();
        f.close();
        if (!text.contains(from.toUtf8()))
            return fail(QStringLiteral("cupsd.conf has no ") + from);
        text.replace(from.toUtf8(), to.toUtf8());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            return fail(QStringLiteral("cupsd.conf cannot be written"));
        return true;
    }

    // As cups.sh starts it, with its pid where cups.sh stop looks for it.
    bool launch() {
        const QDir dir(m_folder);
        qint64 pid = 0;
        // Not on the test's own output: a scheduler left by a crashed test would hold it open, and
        // with it the test runner.
        QProcess cupsd;
        cupsd.setProgram(QStringLiteral("cupsd"));
        cupsd.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), dir.filePath(QStringLiteral("cupsd.conf")),
                            QStringLiteral("-s"), dir.filePath(QStringLiteral("cups-files.conf"))});
        cupsd.setStandardOutputFile(QProcess::nullDevice());
        cupsd.setStandardErrorFile(QProcess::nullDevice());
        if (!cupsd.startDetached(&pid))
            return fail(QStringLiteral("cupsd cannot be started"));
        QFile pidFile(dir.filePath(QStringLiteral("cupsd.pid")));
        if (!pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("cupsd.pid cannot be written"));
        pidFile.write(QByteArray::number(pid) + '\n');
        pidFile.close();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            QProcess p;
            p.start(QStringLiteral("lpstat"), {QStringLiteral("-h"), server(), QStringLiteral("-r")});
            if (p.waitForFinished(5000) && p.readAllStandardOutput().contains("is running"))
                return true;
            QThread::msleep(50);
        }
        return fail(QStringLiteral("cupsd does not answer"));
    }

    QString m_folder;
    QString m_error;
};

// Lets the scheduler go on after a while if the test has not: a window thread stuck in libcups
// then comes back, and the test sees that it came back only because the service did.
class ResumeCupsLater {
public:
    explicit ResumeCupsLater(PrivateCups& cups) : m_cups(cups) {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> hold(m_lock);
            if (!m_done.wait_for(hold, std::chrono::seconds(20), [this] { return m_cancelled; })) {
                m_fired = true;
                m_cups.resume();
            }
        });
    }
    ~ResumeCupsLater() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_cancelled = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool fired() const { return m_fired; }

private:
    PrivateCups& m_cups;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_cancelled = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

// QTEST_MAIN for a test object that takes a scheduler of its own (its constructor takes the
// PrivateCups), started before the application object and the print worker: libcups reads its
// server once per thread.
#define TUBRIKA_PRIVATE_CUPS_TEST_MAIN(TestObject, Application)                                              \
    int main(int argc, char** argv) {                                                                        \
        QTemporaryDir folder;                                                                                \
        PrivateCups cups(folder.filePath(QStringLiteral("cups")));                                           \
        if (!cups.start()) {                                                                                 \
            qCritical("private CUPS: %s", qPrintable(cups.error()));                                         \
            return 1;                                                                                        \
        }                                                                                                    \
        Application app(argc, argv);                                                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc(cups);                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
