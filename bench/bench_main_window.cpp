// The operator's main window at 1280 x 800 on private local services that this benchmark starts
// itself (MariaDB with the ERP fixture, CUPS with its label queue, the scale's pty pair), three
// figures over a number of runs, wall and CPU time of this process:
//  1. a typed machine number (8005 and 8010 in turn, 312 spindles each) to the ticked tree, the
//     label inputs and the painted preview, in a window started with -no-print so that no weighing
//     dialog opens;
//  1b. the same entry while the station works from its copy of the day's data (the server marked out
//     of reach, the keep-alive stopped so that it does not take the station back online);
//  2. a preview refresh: sbtRefreshPreview composes and lays out 312 labels, repaint() paints the
//     window;
//  3. a print of 312 labels from the click on sbtPrint to the queue's finished output, with the
//     records written (-admin, so no name is asked; both layers weighed once beforehand);
//  4. with the print service stopped (SIGSTOP, as a hung scheduler): a new window from show() to its
//     first painted preview, and the print settings dialog from its construction to its window on
//     screen (fewer runs: each window connects first).
//
//   bench_main_window [runs]      (default 20)

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/app_options.h"
#include "app/heap_reuse.h"
#include "app/prompter.h"
#include "devices/scale_config.h"
#include "erp/DM.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "label/print_settings.h"
#include "label/print_worker.h"
#include "label/printer_descriptions.h"
#include "station/label_input_panel.h"
#include "station/machine_panel.h"
#include "station/main_connection.h"
#include "station/main_window.h"
#include "station/spindle_tree.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cups/cups.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int Spindles = 312;
const QString ServiceScripts = QStringLiteral(TUBRIKA_SOURCE_DIR "/scripts/services/");

QString readValue(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// The private services, each in a folder of its own; whatever was started is stopped again.
struct Services {
    QString root;
    QStringList started;

    QString dir(const QString& name) const { return root + QLatin1Char('/') + name; }
    bool start(const QString& name) {
        if (QProcess::execute(ServiceScripts + name + QStringLiteral(".sh"),
                              {QStringLiteral("start"), dir(name)}) != 0) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(name));
            return false;
        }
        started.prepend(name);
        return true;
    }
    ~Services() {
        for (const QString& name : started)
            QProcess::execute(ServiceScripts + name + QStringLiteral(".sh"),
                              {QStringLiteral("stop"), dir(name)});
    }
};

// A box during a measured run means the run left the road being measured: it is recorded and
// answered with Cancel.
class RecordingPrompter : public Prompter {
public:
    QStringList shown;
    void showMessage(const QString& text, Kind) override { shown.append(text); }
    bool confirm(const QString& text) override {
        shown.append(text);
        return false;
    }
    bool confirmWarning(const QString&, const QString& text) override {
        shown.append(text);
        return false;
    }
    Answer askYesNoCancel(const QString& text) override {
        shown.append(text);
        return Answer::Cancel;
    }
    bool inputQuery(const QString&, const QString& prompt, QString&, int) override {
        shown.append(prompt);
        return false;
    }
};

struct Sample {
    double wall = 0; // ms
    double cpu = 0;  // ms
};

struct Stopwatch {
    QElapsedTimer wall;
    std::clock_t cpu = 0;
    void start() {
        cpu = std::clock();
        wall.start();
    }
    Sample read() const {
        return {wall.nsecsElapsed() / 1e6, double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC};
    }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the paints of one widget that happen while a condition holds.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* widget, std::function<bool()> counts) : m_counts(std::move(counts)) {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The paint itself follows in the same call, so it is done once the event loop returns.
        if (event->type() == QEvent::Paint && m_counts())
            ++paints;
        return false;
    }

private:
    std::function<bool()> m_counts;
};

void sendKey(QWidget* widget, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

void typeAndEnter(QLineEdit* edit, const QString& text) {
    for (const QChar c : text)
        sendKey(edit, c.toUpper().unicode(), QString(c));
    sendKey(edit, Qt::Key_Return, QStringLiteral("\r"));
}

// A window shown, connected and brought to 1280 x 800 (it maximises itself on activation).
std::unique_ptr<TfmMain> readyWindow(const QStringList& options) {
    AppOptions::setCurrent(options);
    auto window = std::make_unique<TfmMain>();
    window->show();
    window->activateWindow();
    if (!waitFor([&] { return window->connectionState() == TfmMain::ConnectionState::Ready; }, 30000)) {
        std::fprintf(stderr, "the window did not connect\n");
        return nullptr;
    }
    window->setWindowState(Qt::WindowNoState);
    window->resize(1280, 800);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return window;
}

QString firstSpindle(const TfmMain& window) {
    const QVector<TInsideLabelContent>& labels = window.preview()->labels();
    return labels.isEmpty() ? QString() : labels.first().SpindleText;
}

bool machineShown(const TfmMain& window, const QString& number) {
    return window.machinePanel()->spindleTree()->checkedCount() == Spindles &&
           !window.labelInputPanel()->edCyNo->text().trimmed().isEmpty() &&
           window.preview()->labels().size() == Spindles &&
           firstSpindle(window).startsWith(QStringLiteral("BF") + number);
}

// offset 1 starts with 8010 (the number after the last of an earlier call: entering the machine shown
// loads nothing).
std::vector<Sample> machineEntry(TfmMain& window, RecordingPrompter& prompts, int runs, int offset = 0) {
    QLineEdit* edit = window.machinePanel()->leBFMachineNum;
    QString current;
    PaintCounter painted(window.preview()->paintBox(), [&] { return machineShown(window, current); });
    std::vector<Sample> samples;
    // One entry of each number first, not counted: fonts, caches and the server warm up.
    for (int run = -2; run < runs; ++run) {
        current = ((run + offset) & 1) ? QStringLiteral("8010") : QStringLiteral("8005");
        edit->setFocus();
        edit->clear();
        QCoreApplication::processEvents();
        painted.paints = 0;
        Stopwatch watch;
        watch.start();
        typeAndEnter(edit, current);
        const bool done = waitFor([&] { return painted.paints > 0; }, 10000);
        const Sample sample = watch.read();
        if (!done || !prompts.shown.isEmpty()) {
            std::fprintf(stderr, "machine %s: %s\n", qPrintable(current),
                         prompts.shown.isEmpty() ? "tree, inputs or preview not filled"
                                                 : qPrintable(prompts.shown.join(QLatin1Char('|'))));
            return {};
        }
        if (run >= 0)
            samples.push_back(sample);
    }
    return samples;
}

// The whole refresh, and the click alone (composition and layout) into clicks.
std::vector<Sample> previewRefresh(TfmMain& window, int runs, std::vector<Sample>& clicks) {
    auto* refresh = window.findChild<QToolButton*>(QStringLiteral("sbtRefreshPreview"));
    PaintCounter painted(window.preview()->paintBox(), [] { return true; });
    std::vector<Sample> samples;
    for (int run = -1; run < runs; ++run) {
        QCoreApplication::processEvents();
        painted.paints = 0;
        Stopwatch watch;
        watch.start();
        refresh->click();
        const Sample click = watch.read();
        window.repaint();
        const Sample whole = watch.read();
        if (painted.paints != 1 || window.preview()->labels().size() != Spindles) {
            std::fprintf(stderr, "preview refresh: %d paints of the preview, %d labels\n", painted.paints,
                         int(window.preview()->labels().size()));
            return {};
        }
        if (run >= 0) {
            samples.push_back(whole);
            clicks.push_back(click);
        }
    }
    return samples;
}

int lastRecId() {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT COALESCE(MAX(rec_id), 0) AS id FROM yt_inside_labels"));
    q->Open();
    return q->fieldByName(QStringLiteral("id")).asInteger();
}

int spindlesRecordedAfter(int recId) {
    auto q = fmDM->NewQuery();
    q->setSQL(
        QStringLiteral("SELECT COALESCE(SUM(spindles), 0) AS n FROM yt_inside_labels WHERE rec_id > :id"));
    q->ParamByName(QStringLiteral("id")).setInteger(recId);
    q->Open();
    return q->fieldByName(QStringLiteral("n")).asInteger();
}

// Asked in this process (what "lpstat -o" asks, without starting a program for every look, which took
// longer than the look itself and so late the moment the job was found done).
bool queueIdle(const QString& queue) {
    cups_job_t* jobs = nullptr;
    const int active =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(active, jobs);
    return active == 0 && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The whole print, and the click alone (checks, composition, PDF, hand-over to CUPS, records) into clicks.
std::vector<Sample> printRuns(TfmMain& window, RecordingPrompter& prompts, const QString& queue,
                              const QString& output, int runs, std::vector<Sample>& clicks) {
    auto* print = window.findChild<QToolButton*>(QStringLiteral("sbtPrint"));
    std::vector<Sample> samples;
    for (int run = -1; run < runs; ++run) {
        QFile::remove(output);
        const int before = lastRecId();
        QCoreApplication::processEvents();
        Stopwatch watch;
        watch.start();
        print->click();
        const Sample click = watch.read();
        const int recorded = spindlesRecordedAfter(before);
        // The file grows while the queue writes it; the job leaves the list when it is done.
        QElapsedTimer limit;
        limit.start();
        while (!(QFileInfo(output).size() > 0 && queueIdle(queue)) && limit.elapsed() < 60000)
            QThread::usleep(500);
        const Sample whole = watch.read();
        if (!prompts.shown.isEmpty() || recorded != Spindles || limit.elapsed() >= 60000) {
            std::fprintf(stderr, "print: %d spindles recorded, output %lld bytes%s%s\n", recorded,
                         QFileInfo(output).size(), prompts.shown.isEmpty() ? "" : ", shown: ",
                         qPrintable(prompts.shown.join(QLatin1Char('|'))));
            return {};
        }
        if (run >= 0) {
            samples.push_back(whole);
            clicks.push_back(click);
        }
    }
    return samples;
}

// Both layers of 8005 (26 g tubes, four at a time) weighed through the simulator, not timed.
bool loadAndWeigh(TfmMain& window, const QString& peer) {
    QProcess sim;
    sim.start(QStringLiteral(SCALE_SIM_PATH),
              {QStringLiteral("--port"), peer, QStringLiteral("--interval"), QStringLiteral("60"),
               QStringLiteral("--keepalive"), QStringLiteral("0"), QStringLiteral("--loop"),
               QStringLiteral("stable:104.0*4")});
    sim.waitForStarted(5000);
    // A weighing that never settles would hold its dialog open for good.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    watchdog.start(20000);
    QLineEdit* edit = window.machinePanel()->leBFMachineNum;
    edit->setFocus();
    typeAndEnter(edit, QStringLiteral("8005"));
    watchdog.stop();
    sim.kill();
    sim.waitForFinished(5000);
    return machineShown(window, QStringLiteral("8005"));
}

// With the print service stopped: a new window from show() to its first painted preview into starts,
// the print settings dialog from its construction to its window exposed into dialogs. The window is
// left to connect, untimed, before it goes.
bool silentServiceRuns(qint64 cupsdPid, RecordingPrompter& prompts, int runs, std::vector<Sample>& starts,
                       std::vector<Sample>& dialogs) {
    if (cupsdPid <= 0 || ::kill(pid_t(cupsdPid), SIGSTOP) != 0) {
        std::fprintf(stderr, "the print service could not be stopped\n");
        return false;
    }
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        // Each start asks afresh, as the first start of the day does.
        dropPrinterDescriptions();
        AppOptions::setCurrent({});
        Stopwatch watch;
        watch.start();
        auto window = std::make_unique<TfmMain>();
        PaintCounter painted(window->preview()->paintBox(), [] { return true; });
        window->show();
        ok = waitFor([&] { return painted.paints > 0; }, 200000);
        starts.push_back(watch.read());

        watch.start();
        {
            TdlgPrintSettings dialog(window.get());
            dialog.show();
            ok = ok &&
                 waitFor([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, 200000);
            dialogs.push_back(watch.read());
            ok = ok && dialog.waitingForService();
            dialog.reject();
        }
        ok = ok &&
             waitFor([&] { return window->connectionState() == TfmMain::ConnectionState::Ready; }, 30000);
        ok = ok && prompts.shown.isEmpty();
    }
    ::kill(pid_t(cupsdPid), SIGCONT);
    // The questions asked meanwhile are answered once the service goes on.
    if (!waitFor([] { return printWorker().idle(); }, 120000))
        std::fprintf(stderr, "the print worker did not come back from the service\n");
    if (!ok)
        std::fprintf(
            stderr, "print service stopped: the window or the dialog did not show%s%s\n",
            prompts.shown.isEmpty() ? "" : ", shown: ", qPrintable(prompts.shown.join(QLatin1Char('|'))));
    return ok;
}

struct Figure {
    const char* title;
    const char* target;
    const char* partTitle;
    std::vector<Sample> samples = {};
    std::vector<Sample> part = {};
};

void printStats(const char* label, std::vector<Sample> samples, const char* target) {
    if (samples.empty()) {
        std::printf("   %-30s  failed (see above)\n", label);
        return;
    }
    auto stats = [&](double Sample::*field) {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        return std::vector<double>{median, v.front(), v.back()};
    };
    const auto wall = stats(&Sample::wall);
    const auto cpu = stats(&Sample::cpu);
    std::printf("   %-30s  wall %8.1f %8.1f %8.1f   cpu %8.1f %8.1f %8.1f   %s\n", label, wall[0], wall[1],
                wall[2], cpu[0], cpu[1], cpu[2], target);
}

} // namespace

int main(int argc, char* argv[]) {
    // As the program does first thing.
    keepHeapForReuse();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    // Settings, log and services of this run stay in a folder of their own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString load = readValue(QStringLiteral("/proc/loadavg"));

    Services services;
    services.root = home.filePath(QStringLiteral("services"));
    if (!services.start(QStringLiteral("mariadb")) || !services.start(QStringLiteral("cups")) ||
        !services.start(QStringLiteral("scale")))
        return 1;
    // The print service must be known before the application object exists.
    qputenv("CUPS_SERVER", "localhost:" + readValue(services.dir(QStringLiteral("cups")) + "/port").toUtf8());
    qputenv(TfmDM::OptionFileVariable, (services.dir(QStringLiteral("mariadb")) + "/erp.cnf").toLocal8Bit());
    const QString queue = readValue(services.dir(QStringLiteral("cups")) + "/printer");
    const QString output = readValue(services.dir(QStringLiteral("cups")) + "/output");
    const QString scalePort = readValue(services.dir(QStringLiteral("scale")) + "/port");
    const QString scalePeer = readValue(services.dir(QStringLiteral("scale")) + "/peer");

    Figure entry{"1. machine number typed + Enter -> 312 ticked spindles, edCyNo filled, preview of 312 "
                 "labels painted once (8005 and 8010 in turn; -no-print, so no weighing dialog opens)",
                 "target < 50 ms", nullptr};
    Figure offline{"1b. the same entry offline, answered from the station's copy of the day's data",
                   "target < 20 ms", nullptr};
    Figure refresh{"2. preview refresh: sbtRefreshPreview click (compose 312 labels, lay out) + repaint() "
                   "of the 1280 x 800 window",
                   "target < 16 ms", "of which the click"};
    Figure print{"3. sbtPrint click -> queue's output finished (job done) for 312 labels on 52 sheets, "
                 "its records (312 spindles) in yt_inside_labels (8005 weighed beforehand, -admin)",
                 "target < 120 ms", "of which the click"};
    Figure silent{
        "4. print service stopped (SIGSTOP): new window, show() -> its preview painted (the printer "
        "description asked in the background)",
        "target < 1000 ms", "print settings dialog constructed + shown -> exposed"};
    const int silentRuns = std::min(runs, 5);
    QSize size;
    bool ok = false;
    {
        QApplication app(argc, argv);
        AppIdentity::registerIdentity();
        AppConfig().SetValue(LabelSheetKeys::Printer, queue);
        AppConfig().SetValue(LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40"));
        AppConfig().SetValue(LabelSheetKeys::Columns, QStringLiteral("3"));
        AppConfig().SetValue(LabelSheetKeys::Rows, QStringLiteral("2"));
        AppConfig().SetValue(LabelSheetKeys::GapH, QStringLiteral("0.2"));
        AppConfig().SetValue(LabelSheetKeys::GapV, QStringLiteral("0.2"));
        AppConfig().SetValue(ScaleConfig::PortKey, scalePort);
        AppConfig().SetValue(ScaleConfig::TubeCountKey, QStringLiteral("4"));
        RecordingPrompter prompts;
        setPrompter(&prompts);
        {
            TfmDM dm;
            if (auto window = readyWindow({QStringLiteral("-no-print")})) {
                size = window->size();
                entry.samples = machineEntry(*window, prompts, runs);
                if (waitFor([] { return QFileInfo::exists(dayCopyFile()); }, 20000)) {
                    dm.tmKeepConnection.stop();
                    dm.markUnreachable(QStringLiteral("bench"));
                    offline.samples = machineEntry(*window, prompts, runs, runs & 1);
                    dm.probeServer();
                    if (!waitFor([&] { return !dm.unreachable(); }, 20000))
                        std::fprintf(stderr, "the station did not come back online\n");
                } else {
                    std::fprintf(stderr, "the day's copy was not written\n");
                }
            }
            if (auto window = readyWindow({QStringLiteral("-admin")})) {
                if (loadAndWeigh(*window, scalePeer) && prompts.shown.isEmpty()) {
                    refresh.samples = previewRefresh(*window, runs, refresh.part);
                    print.samples = printRuns(*window, prompts, queue, output, runs, print.part);
                } else {
                    std::fprintf(stderr, "8005 was not loaded and weighed: %s\n",
                                 qPrintable(prompts.shown.join(QLatin1Char('|'))));
                }
            }
            if (!silentServiceRuns(
                    readValue(services.dir(QStringLiteral("cups")) + "/cupsd.pid").toLongLong(), prompts,
                    silentRuns, silent.samples, silent.part)) {
                silent.samples.clear();
                silent.part.clear();
            }
        }
        setPrompter(nullptr);
        FinalizeAppConfig();
        FinalizeAppLog();
        ok = !entry.samples.empty() && !offline.samples.empty() && !refresh.samples.empty() &&
             !print.samples.empty() && !silent.samples.empty();
    }

    std::printf(
        "Main window %d x %d (offscreen), private MariaDB, CUPS and scale pty; %d runs per figure after "
        "warm-up runs (figure 4: %d runs, none for warm-up); times in ms as median, min, max; CPU of this "
        "process only (the print service's "
        "filters run in processes of their own)\n",
        size.width(), size.height(), runs, silentRuns);
    std::printf("load average at start: %s\n\n", qPrintable(load));
    for (const Figure* f : {&entry, &offline, &refresh, &print, &silent}) {
        std::printf("%s\n", f->title);
        printStats("whole", f->samples, f->target);
        if (f->partTitle)
            printStats(f->partTitle, f->part, "");
    }
    std::printf("\nload average at the end: %s\n", qPrintable(readValue(QStringLiteral("/proc/loadavg"))));
    return ok ? 0 : 1;
}
