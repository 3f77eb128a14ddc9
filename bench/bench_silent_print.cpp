// The station with its print service silent (SIGSTOP of a CUPS scheduler of its own: its port stays
// open and nothing answers), against a private MariaDB, both started here:
//  1. in this process, the operator's main window with a whole 312-spindle machine loaded and
//     weighed, during a silence of N seconds: 打印 clicked every 20 s. The longest stretch in which
//     the window's thread did not answer (a timer of 2 ms that should tick all along), and the time
//     from each click to its answer (the print service's bound: it gives up after a silence of
//     TPrintWorker::SilenceMs); then closing the window while a print waits: the close to the end of
//     the print's wait;
//  2. the program as a process with the print service silent from its start (the preview's printer
//     description and the first-run print settings waiting on it): SIGTERM to the end of the process.
//
//   bench_silent_print [seconds of silence]     (default 120)

#include "app/app_identity.h"
#include "app/app_options.h"
#include "app/prompter.h"
#include "app/window_wait.h"
#include "bench/window_watch.h"
#include "devices/scale_config.h"
#include "erp/DM.h"
#include "label/label_sheet.h"
#include "label/print_worker.h"
#include "station/machine_panel.h"
#include "station/main_window.h"
#include "station/spindle_tree.h"
#include "tests/devices/scale_pty.h"
#include "tests/faults/private_mariadb.h"
#include "tests/support/private_cups.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

using BenchWindow::GapMeter;
using BenchWindow::RecordingPrompter;

void enterMachine(TfmMain& window, const QString& number) {
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("leBFMachineNum"));
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, number);
    QTest::keyClick(edit, Qt::Key_Return);
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

TestEnv::Settings stationSettings(const QString& scalePort) {
    return {{LabelSheetKeys::Printer, QStringLiteral("TubrikaLabel")},
            {LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40")},
            {LabelSheetKeys::Columns, QStringLiteral("3")},
            {LabelSheetKeys::Rows, QStringLiteral("2")},
            {ScaleConfig::PortKey, scalePort},
            {ScaleConfig::TubeCountKey, QStringLiteral("4")}};
}

void windowDuringSilence(PrivateMariaDb& server, PrivateCups& cups, int seconds) {
    ScalePty scale;
    if (!scale.isUp()) {
        std::printf("no scale pty: %s\n", qPrintable(scale.error()));
        return;
    }
    scale.simulate({QStringLiteral("stable:104.0*4")}, 60, 0, {QStringLiteral("--loop")});
    TfmDM dm;
    dm.ErpDB.OptionFile = server.programOptionFile();
    TestEnv::resetSettings(stationSettings(scale.port()));
    // The admin switch prints without an operator's name.
    AppOptions::setCurrent({QStringLiteral("-admin")});
    RecordingPrompter prompts;
    Prompter* previous = setPrompter(&prompts);
    {
        TfmMain window;
        window.resize(1280, 800);
        window.show();
        if (!waitFor([&] { return window.connectionState() == TfmMain::ConnectionState::Ready; }, 20000)) {
            std::printf("the window did not connect\n");
            setPrompter(previous);
            return;
        }
        enterMachine(window, QStringLiteral("8005"));
        waitFor([&] { return window.machinePanel()->spindleTree()->checkedCount() == 312; }, 20000);
        auto* print = window.findChild<QToolButton*>(QStringLiteral("sbtPrint"));
        // One print on a service that answers, as a mill's day begins.
        print->click();
        const int healthy = int(prompts.shown.size());

        GapMeter meter;
        cups.pause();
        QElapsedTimer silence;
        silence.start();
        std::vector<double> clicks;
        qint64 nextClick = 1000;
        while (silence.elapsed() < seconds * 1000) {
            if (silence.elapsed() >= nextClick) {
                QElapsedTimer click;
                click.start();
                print->click();
                clicks.push_back(click.nsecsElapsed() / 1e9);
                nextClick = silence.elapsed() + 20000;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const qint64 longestNs = meter.longestNs;

        // Closing the window while a print waits for the silent service.
        double closeMs = -1;
        QElapsedTimer closed;
        QTimer::singleShot(2000, &window, [&] {
            closed.start();
            window.close();
        });
        print->click();
        if (closed.isValid())
            closeMs = closed.nsecsElapsed() / 1e6;
        cups.resume();
        waitFor([] { return printWorker().idle(); }, 60000);

        std::printf("Print service silent for %d s, window open with 312 spindles; 打印 every 20 s:\n",
                    seconds);
        std::printf("  longest stretch without an answer on the window's thread: %.1f ms\n", longestNs / 1e6);
        std::printf("  clicks: %zu, click to the answer:", clicks.size());
        for (double s : clicks)
            std::printf(" %.2f s", s);
        std::printf("  (the print service's bound %d s)\n", TPrintWorker::SilenceMs / 1000);
        std::printf("  messages: %lld of %lld clicks (first: %s)\n",
                    static_cast<long long>(prompts.shown.size() - healthy),
                    static_cast<long long>(clicks.size()),
                    prompts.shown.size() > healthy ? qPrintable(prompts.shown.at(healthy)) : "none");
        std::printf("  window closed while a print waits: close to the end of the wait %.1f ms\n", closeMs);
    }
    setProgramRunning();
    setPrompter(previous);
}

// The program as a process in a per-user world of its own, the print service silent from its start.
double endOfProgram(PrivateMariaDb& server, PrivateCups& cups, const QString& home, bool firstRun) {
    const QString folder = home + QStringLiteral("/.local/share/") + AppIdentity::VendorName +
                           QLatin1Char('/') + AppIdentity::ApplicationName;
    QDir().mkpath(folder);
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::copy(server.programOptionFile(), folder + QStringLiteral("/erp.cnf"));
    QFile::setPermissions(folder + QStringLiteral("/erp.cnf"), QFile::ReadOwner | QFile::WriteOwner);
    if (!firstRun) {
        QFile cfg(folder + QLatin1Char('/') + AppIdentity::ApplicationName + QStringLiteral(".cfg"));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write(
                QStringLiteral("打印设置.打印机=TubrikaLabel\n打印设置.标签纸.名称=Zemrath内标签纸 100x40\n"
                               "称重设置.通信.串口=/dev/null\n")
                    .toUtf8());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CUPS_SERVER"), cups.server());
    env.remove(QStringLiteral("TUBRIKA_ERP_CNF"));
    env.remove(QStringLiteral("TUBRIKA_SOFTLIB_CNF"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(TUBRIKA_EXE));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    cups.pause();
    p.start();
    p.waitForStarted(10000);
    QTest::qWait(4000);
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(30000);
    const double ms = t.nsecsElapsed() / 1e6;
    cups.resume();
    if (!ended) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return ms;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TUBRIKA_SOURCE", TUBRIKA_SOURCE_DIR);
    qputenv("SCALE_SIM", SCALE_SIM_PATH);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("self"))));
    PrivateCups cups(dir.filePath(QStringLiteral("cups")));
    // Before the application object: libcups reads its server once.
    if (!cups.start()) {
        std::fprintf(stderr, "CUPS did not start: %s\n", qPrintable(cups.error()));
        return 1;
    }
    QApplication app(argc, argv);
    AppIdentity::registerIdentity();
    int seconds = 120;
    if (argc > 1)
        seconds = std::max(1, QString::fromLocal8Bit(argv[1]).toInt());

    PrivateMariaDb server(dir.filePath(QStringLiteral("server")));
    const QString error = server.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "MariaDB did not start: %s\n", qPrintable(error));
        return 1;
    }
    windowDuringSilence(server, cups, seconds);
    std::printf("SIGTERM to the end of the process, print service silent from the start:\n");
    const struct {
        const char* state;
        bool firstRun;
    } states[] = {{"preview waiting for the printer's description", false},
                  {"first-run print settings waiting for the printer list", true}};
    int homes = 0;
    for (const auto& s : states) {
        const double ms =
            endOfProgram(server, cups, dir.filePath(QStringLiteral("home-%1").arg(++homes)), s.firstRun);
        if (ms < 0)
            std::printf("  %-56s did not end within 30 s\n", s.state);
        else
            std::printf("  %-56s %7.0f ms\n", s.state, ms);
    }
    return 0;
}
