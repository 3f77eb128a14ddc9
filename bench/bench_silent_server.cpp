// The station with its ERP server silent (SIGSTOP: the connections stay open and nothing answers),
// on a private MariaDB that this benchmark starts itself, with the station's default time-outs:
//  1. in this process, the operator's main window (-no-print) during a silence of N seconds: a
//     machine entry every 20 s for the first half (the first one meets the idle connection and waits
//     for the read time-out, later ones meet a dead connection and wait for the connect time-out of
//     the client library's reconnect), then the keep-alive pinging at every tick: the longest stretch
//     in which the window's thread did not answer (a timer of 2 ms that should tick all along), and
//     the time from Enter to the end of each machine entry (the first waits for the read time-out,
//     then it and the later ones are answered from the station's copy of the day's data);
//  2. a start of the window while the server is silent, and while it is killed (its port closed),
//     with the station's copy of today's data in the per-user folder: the time from show() to the
//     window at work offline (the connect time-out plus what the station does after it), and the
//     longest stretch without an answer on the window's thread meanwhile;
//  3. the program as a process, ended by SIGTERM in each state: the server silent while idle, the
//     connect hanging, a dialog of the first run open, and (with --long, about four minutes) the
//     batch loader and the keep-alive ping each inside a read from the silent server: the time from
//     the signal to the end of the process.
//
//   bench_silent_server [seconds of silence] [--long]     (default 120)

#include "app/app_identity.h"
#include "app/app_options.h"
#include "app/prompter.h"
#include "devices/scale_config.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "label/label_sheet.h"
#include "station/main_connection.h"
#include "station/main_status_bar.h"
#include "station/main_window.h"
#include "tests/faults/private_mariadb.h"
#include "tests/support/test_env.h"
#include "bench/window_watch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

using BenchWindow::GapMeter;
using BenchWindow::RecordingPrompter;

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void enterMachine(TfmMain& window, const QString& number) {
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("leBFMachineNum"));
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, number);
    QTest::keyClick(edit, Qt::Key_Return);
}

void windowDuringSilence(PrivateMariaDb& server, const QString& folder, int seconds) {
    TfmDM dm;
    // In the second half every keep-alive tick finds the connection idle for more than a minute, so
    // it pings.
    QElapsedTimer since;
    since.start();
    std::atomic<bool> pingAlways{false};
    dm.setClock([&] { return since.elapsed() / 1000 * (pingAlways ? 61 : 1); });
    dm.ErpDB.OptionFile = server.programOptionFile();
    TestEnv::resetSettings({{LabelSheetKeys::Printer, QStringLiteral("TubrikaLabel")},
                            {ScaleConfig::PortKey, QStringLiteral("/dev/null")}});
    AppOptions::setCurrent({QStringLiteral("-no-print")});
    RecordingPrompter prompts;
    Prompter* previous = setPrompter(&prompts);
    {
        TfmMain window;
        window.resize(1280, 800);
        window.show();
        QElapsedTimer ready;
        ready.start();
        while (window.connectionState() != TfmMain::ConnectionState::Ready && ready.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window.connectionState() != TfmMain::ConnectionState::Ready) {
            std::printf("the window did not connect\n");
            setPrompter(previous);
            return;
        }
        dm.tmKeepConnection.setInterval(1000);
        enterMachine(window, QStringLiteral("8003")); // warm: one entry on a healthy server

        GapMeter meter;
        server.silence();
        QElapsedTimer silence;
        silence.start();
        std::vector<double> entries;
        int nextEntry = 2000;
        while (silence.elapsed() < seconds * 1000) {
            pingAlways = silence.elapsed() >= seconds * 500;
            if (!pingAlways && silence.elapsed() >= nextEntry) {
                QElapsedTimer entry;
                entry.start();
                enterMachine(window, entries.size() % 2 ? QStringLiteral("8004") : QStringLiteral("8005"));
                entries.push_back(entry.nsecsElapsed() / 1e9);
                nextEntry = int(silence.elapsed()) + 20000;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        server.wakeUp();
        std::printf("Silence of %d s, window open; machine entries, then the keep-alive pinging every second:\n",
                    seconds);
        std::printf("  longest stretch without an answer on the window's thread: %.1f ms\n",
                    meter.longestNs / 1e6);
        // The first entry waits for the read time-out, then the station answers from its day's copy;
        // the later ones go to the copy at once.
        std::printf("  machine entries: %zu, Enter to the end of the entry (the copy's answer):", entries.size());
        for (double s : entries)
            std::printf(" %.2f s", s);
        std::printf("  (read time-out %d s, connect time-out %d s)\n", TfmDM::DefaultReadTimeout,
                    TfmDM::DefaultConnectTimeout);
        QElapsedTimer back;
        back.start();
        while (!dm.workerIdle() && back.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    setPrompter(previous);
    Q_UNUSED(folder);
}

void startDuringOutage(PrivateMariaDb& server) {
    std::printf("Start of the window with the server out of reach and a copy of today (connect time-out %d s):\n",
                TfmDM::DefaultConnectTimeout);
    RecordingPrompter prompts;
    Prompter* previous = setPrompter(&prompts);
    const struct {
        const char* name;
        bool silent;
    } outages[] = {{"server silent", true}, {"server killed (port closed)", false}};
    for (const auto& o : outages) {
        TfmDM dm;
        dm.ErpDB.OptionFile = server.programOptionFile();
        {
            // An online run of today left its copy.
            TBackgroundErpDB loader(dm.ErpDB, monotonicSeconds, true, dayCopyFile());
            QElapsedTimer t;
            t.start();
            while (loader.copyReadCount() < 1 && t.elapsed() < 20000)
                QTest::qWait(20);
        }
        TestEnv::resetSettings({{LabelSheetKeys::Printer, QStringLiteral("TubrikaLabel")},
                                {ScaleConfig::PortKey, QStringLiteral("/dev/null")}});
        AppOptions::setCurrent({QStringLiteral("-no-print")});
        if (o.silent)
            server.silence();
        else
            server.killHard();
        double seconds = -1;
        qint64 longestNs = 0;
        QString offline;
        {
            TfmMain window;
            window.resize(1280, 800);
            GapMeter meter;
            QElapsedTimer started;
            started.start();
            window.show();
            while (window.connectionState() == TfmMain::ConnectionState::Created ||
                   (window.connectionState() == TfmMain::ConnectionState::Connecting && started.elapsed() < 30000))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (window.connectionState() == TfmMain::ConnectionState::Ready)
                seconds = started.nsecsElapsed() / 1e9;
            longestNs = meter.longestNs;
            offline = window.mainStatusBar()->offlineText();
        }
        if (o.silent)
            server.wakeUp();
        else
            server.restart();
        if (seconds < 0)
            std::printf("  %-30s did not come up offline: %s\n", o.name, qPrintable(prompts.shown.join(QLatin1Char('|'))));
        else
            std::printf("  %-30s show() to the offline window %.3f s (\"%s\"); longest stretch without an answer "
                        "on the window's thread %.1f ms\n",
                        o.name, seconds, qPrintable(offline), longestNs / 1e6);
    }
    setPrompter(previous);
}

// The program as a process in a per-user world of its own.
class Station {
public:
    Station(const QString& home, const QString& optionFile, bool firstRun) : m_home(home) {
        const QString folder = userFolder();
        QDir().mkpath(folder);
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(optionFile, folder + QStringLiteral("/erp.cnf"));
        QFile::setPermissions(folder + QStringLiteral("/erp.cnf"), QFile::ReadOwner | QFile::WriteOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("TUBRIKA_ERP_CNF"));
        env.remove(QStringLiteral("TUBRIKA_SOFTLIB_CNF"));
        m_process.setProcessEnvironment(env);
        m_process.setProgram(QStringLiteral(TUBRIKA_EXE));
        if (!firstRun)
            m_process.setArguments({QStringLiteral("-no-print")});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted(10000);
    }
    ~Station() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString userFolder() const {
        return m_home + QStringLiteral("/.local/share/") + AppIdentity::VendorName + QLatin1Char('/') +
               AppIdentity::ApplicationName;
    }
    QString log() const { return readText(userFolder() + QStringLiteral("/Tubrika.log")); }
    // Milliseconds from SIGTERM to the end of the process; -1 when it outlived 30 s.
    double terminate() {
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(30000))
            return -1;
        return t.nsecsElapsed() / 1e6;
    }
    bool started() const { return m_process.state() == QProcess::Running; }

private:
    QString m_home;
    QProcess m_process;
};

int programSessions(PrivateMariaDb& server) {
    return server
        .valueAsRoot(QStringLiteral("vivizi"),
                     QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'tubrika'"))
        .toInt();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

void endOfProgram(PrivateMariaDb& server, const QString& folder, bool longStates) {
    int homes = 0;
    const auto home = [&] { return folder + QStringLiteral("/home-%1").arg(++homes); };
    const auto report = [](const char* state, double ms) {
        if (ms < 0)
            std::printf("  %-58s did not end within 30 s\n", state);
        else
            std::printf("  %-58s %7.0f ms\n", state, ms);
    };
    std::printf("SIGTERM to the end of the process:\n");
    {
        Station station(home(), server.programOptionFile(), false);
        waitFor([&] { return programSessions(server) >= 2; }, 20000);
        server.silence();
        QTest::qWait(1000);
        report("connected and idle, server silent", station.terminate());
        server.wakeUp();
    }
    {
        server.silence();
        Station station(home(), server.programOptionFile(), false);
        QTest::qWait(2000);
        report("connect hanging (server silent from the start)", station.terminate());
        server.wakeUp();
    }
    {
        // A fresh workstation: the print settings and then the weighing settings open by themselves.
        Station station(home(), server.programOptionFile(), true);
        waitFor([&] { return programSessions(server) >= 2; }, 20000);
        QTest::qWait(1500);
        server.silence();
        report("first-run settings dialog open, server silent", station.terminate());
        server.wakeUp();
    }
    if (longStates) {
        // The loader reads again 61 s after its first read (and waits for the read time-out); the
        // keep-alive pings at its first tick after more than a minute without a statement: the one
        // at 120 s after connecting (the one at 30 s found the connection unused since the start).
        const struct {
            const char* state;
            int atMs;
            const char* leftBehind;
        } states[] = {{"batch loader inside a read from the server", 68000, "后台读取批号列表的线程"},
                      {"keep-alive ping inside a read from the server", 125000, "ERP数据库的工作线程"}};
        for (const auto& s : states) {
            Station station(home(), server.programOptionFile(), false);
            waitFor([&] { return programSessions(server) >= 2; }, 20000);
            QElapsedTimer since;
            since.start();
            server.silence();
            while (since.elapsed() < s.atMs)
                QTest::qWait(200);
            report(s.state, station.terminate());
            server.wakeUp();
            std::printf("    %s left behind at the end: %s\n", s.leftBehind,
                        station.log().contains(QString::fromUtf8(s.leftBehind)) ? "yes" : "no");
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TUBRIKA_SOURCE", TUBRIKA_SOURCE_DIR);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("self"))));
    QApplication app(argc, argv);
    AppIdentity::registerIdentity();
    int seconds = 120;
    bool longStates = false;
    for (const QString& a : QCoreApplication::arguments().mid(1)) {
        if (a == QLatin1String("--long"))
            longStates = true;
        else
            seconds = std::max(1, a.toInt());
    }

    PrivateMariaDb server(dir.filePath(QStringLiteral("server")));
    const QString error = server.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "MariaDB did not start: %s\n", qPrintable(error));
        return 1;
    }
    windowDuringSilence(server, dir.path(), seconds);
    startDuringOutage(server);
    endOfProgram(server, dir.path(), longStates);
    return 0;
}
