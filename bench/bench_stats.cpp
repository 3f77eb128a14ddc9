// The statistics window on a year of print records (about a million rows, scripts/fill-year.sh) in a
// private MariaDB that this benchmark starts itself (scripts/services/mariadb.sh, 32 MB buffer pool):
//  - the statistics query of one month (May 2023: about 85,000 rows), as the statistics page runs it;
//  - the detail list of one production day (about 2,700 rows): query, local copy and a painted grid;
//  - the same query alone, and the machine filter on the day's copy (no query).
//
//   build/bench/bench_stats      (from the source folder, or with TUBRIKA_SOURCE set; filling the
//                                 year takes about a minute)
//   TUBRIKA_BENCH_MARIADB=<dir> build/bench/bench_stats
//                                (a server of scripts/services/mariadb.sh already filled with
//                                 scripts/fill-year.sh <dir> --end 2023-06-13; left running)
//   build/bench/bench_stats --screenshot docs
//                                (no figures: the window on 60 days of records, opened on
//                                 2023-06-13 at 10:00, as docs/stats.png and docs/stats-summary.png)

#include "app/app_identity.h"
#include "erp/DM.h"
#include "stats/detail_dataset.h"
#include "stats/query_stat.h"
#include "stats/stat_detail_page.h"
#include "stats/stat_period.h"
#include "stats/stat_queries.h"
#include "stats/stat_result_page.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace {

QString g_source;
QString g_serviceDir;

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TStatFilter windowOf(StatPeriod::Kind kind, const QDateTime& someTime) {
    const StatPeriod::Window w = StatPeriod::containing(kind, someTime);
    TStatFilter f;
    f.from = w.from;
    f.to = w.to;
    return f;
}

const QDateTime InMay = QDateTime(QDate(2023, 5, 15), QTime(12, 0));
const QDateTime OnJune12 = QDateTime(QDate(2023, 6, 12), QTime(12, 0));

void BM_StatisticsOfOneMonth(benchmark::State& state) {
    const TStatFilter month = windowOf(StatPeriod::Kind::Month, InMay);
    qint64 groups = 0;
    for (auto _ : state)
        groups = queryStatGroups(month).size();
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_StatisticsOfOneMonth)->Unit(benchmark::kMillisecond)->MinTime(3);

// Query, local copy, and the grid painted as the window shows it (1280 x 800).
void BM_DetailListOfOneDay(benchmark::State& state) {
    const TStatFilter day = windowOf(StatPeriod::Kind::Day, OnJune12);
    TStatDetailPage page;
    page.resize(1280, 800);
    page.show();
    for (auto _ : state) {
        page.queryDetail(day);
        page.sgDetail->viewport()->repaint();
    }
    state.counters["rows"] = double(page.DetailDataset->rowCount());
}
BENCHMARK(BM_DetailListOfOneDay)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DetailQueryOfOneDay(benchmark::State& state) {
    const TStatFilter day = windowOf(StatPeriod::Kind::Day, OnJune12);
    qint64 rows = 0;
    for (auto _ : state)
        rows = queryDetailRecords(day).size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_DetailQueryOfOneDay)->Unit(benchmark::kMillisecond)->MinTime(3);

// Typing a machine number into the filter: the day's copy filtered, no query.
void BM_MachineFilterOfOneDay(benchmark::State& state) {
    TDetailDataset dataset;
    dataset.setRecords(queryDetailRecords(windowOf(StatPeriod::Kind::Day, OnJune12)));
    int i = 0;
    for (auto _ : state) {
        dataset.setMachineFilter(i++ % 2 ? QStringLiteral("80") : QStringLiteral("BF810"));
        benchmark::DoNotOptimize(dataset.rowCount());
    }
}
BENCHMARK(BM_MachineFilterOfOneDay)->Unit(benchmark::kMicrosecond);

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// The window as the supervisor sees it on opening, and its statistics page.
bool takeScreenshots(const QString& folder) {
    TfmStat window(TOperatorIdentity{QString(), QStringLiteral("张伟")});
    window.clock = [] { return QDateTime(QDate(2023, 6, 13), QTime(10, 0)); };
    window.show();
    window.setWindowState(Qt::WindowNoState);
    window.resize(1280, 800);
    if (!waitFor([&] { return window.detailPage()->Tag == 1; }))
        return false;
    window.detailPage()->sgDetail->selectRow(3);
    QCoreApplication::processEvents();
    if (!window.grab().save(QDir(folder).filePath(QStringLiteral("stats.png"))))
        return false;
    window.findChild<QTabWidget*>(QStringLiteral("pc"))->setCurrentIndex(1);
    if (!waitFor([&] { return window.statPage()->Tag == 1; }))
        return false;
    QCoreApplication::processEvents();
    return window.grab().save(QDir(folder).filePath(QStringLiteral("stats-summary.png")));
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppIdentity::registerIdentity();

    g_source = qEnvironmentVariable("TUBRIKA_SOURCE");
    if (g_source.isEmpty())
        g_source = QDir::currentPath();
    const QString script = g_source + QStringLiteral("/scripts/services/mariadb.sh");
    if (!QFile::exists(script)) {
        std::fprintf(stderr, "run from the source folder or set TUBRIKA_SOURCE\n");
        return 2;
    }
    const bool screenshot = argc == 3 && QByteArray(argv[1]) == "--screenshot";
    const QStringList fill =
        screenshot ? QStringList{QStringLiteral("--days"), QStringLiteral("60")} : QStringList{};
    int rc = 1;
    const QString given = qEnvironmentVariable("TUBRIKA_BENCH_MARIADB");
    g_serviceDir = given.isEmpty() ? home.path() + QStringLiteral("/mariadb") : given;
    const bool ready =
        !given.isEmpty() ||
        (run(script, {QStringLiteral("start"), g_serviceDir}) &&
         run(g_source + QStringLiteral("/scripts/fill-year.sh"),
             QStringList{g_serviceDir, QStringLiteral("--end"), QStringLiteral("2023-06-13")} + fill));
    if (ready) {
        TfmDM dm;
        dm.ErpDB.OptionFile = g_serviceDir + QStringLiteral("/erp.cnf");
        dm.ErpDB.Open();
        if (screenshot) {
            rc = takeScreenshots(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
        } else {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            rc = 0;
        }
    }
    if (given.isEmpty())
        run(script, {QStringLiteral("stop"), g_serviceDir});
    return rc;
}
