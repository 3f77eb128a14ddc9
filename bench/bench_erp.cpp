// ERP data access against a private MariaDB that this benchmark starts itself
// (scripts/services/mariadb.sh): a strict-mode machine entry, and copying the batch list.
//
//   build/bench/bench_erp            (from the source folder, or with TUBRIKA_SOURCE set)

#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/erp_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QString g_script;
QString g_serviceDir;
TfmDM* g_dm = nullptr;

bool runScript(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(g_script, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool runAsRoot(const QString& sql) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("mariadb"),
            {QStringLiteral("--defaults-file=") + g_serviceDir + QStringLiteral("/root.cnf"),
             QStringLiteral("vivizi")});
    p.waitForStarted();
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// loadMachine, loadStartPlan and the sheet it names (loadTechById), as one machine-number entry.
// Arg 1: with the database log as the program has it (every statement and commit is a DEBUG line,
// and the log rewrites its file after every line); arg 0: the log handler switched off.
void BM_StrictMachineEntry(benchmark::State& state) {
    const auto handler = g_dm->ErpDB.OnLog;
    if (state.range(0) == 0)
        g_dm->ErpDB.OnLog = nullptr;
    for (auto _ : state) {
        TErpBFMachine machine;
        const bool ok = machine.loadMachine(QStringLiteral("BF8003")) && machine.loadStartPlan();
        if (!ok || machine.planBatchNum().isEmpty()) {
            state.SkipWithError("machine entry failed");
            break;
        }
        benchmark::DoNotOptimize(machine.Tech.id);
    }
    g_dm->ErpDB.OnLog = handler;
}
BENCHMARK(BM_StrictMachineEntry)->Arg(1)->Arg(0)->ArgNames({"log"})->Unit(benchmark::kMillisecond);

// One statement in a transaction of its own (START TRANSACTION, SELECT, COMMIT): the floor under
// every lookup above.
void BM_OneQueryRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        auto q = g_dm->NewQuery();
        q->setSQL(QStringLiteral("SELECT 1 AS one"));
        q->Open();
        benchmark::DoNotOptimize(q->recordCount());
    }
}
BENCHMARK(BM_OneQueryRoundTrip)->Unit(benchmark::kMicrosecond);

// The bare client-server round trip (mysql_ping).
void BM_Ping(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(g_dm->ErpDB.ping());
}
BENCHMARK(BM_Ping)->Unit(benchmark::kMicrosecond);

void BM_CopyBatchList10000(benchmark::State& state) {
    TBackgroundErpDB loader(g_dm->ErpDB);
    while (loader.refreshCount() == 0 && !loader.isFinished())
        QThread::msleep(10);
    const bool rewound = state.range(0) != 0;
    TBatchList copy;
    loader.copyBatchList(copy, rewound);
    if (copy.size() != 10000) {
        state.SkipWithError("the batch list does not hold 10,000 entries");
        return;
    }
    for (auto _ : state) {
        loader.copyBatchList(copy, rewound);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * copy.size());
}
BENCHMARK(BM_CopyBatchList10000)->Arg(0)->Arg(1)->ArgNames({"rewound"})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    AppIdentity::registerIdentity();

    QString source = qEnvironmentVariable("TUBRIKA_SOURCE");
    if (source.isEmpty())
        source = QDir::currentPath();
    g_script = source + QStringLiteral("/scripts/services/mariadb.sh");
    if (!QFile::exists(g_script)) {
        std::fprintf(stderr, "run from the source folder or set TUBRIKA_SOURCE\n");
        return 2;
    }
    g_serviceDir = home.path() + QStringLiteral("/mariadb");
    if (!runScript({QStringLiteral("start"), g_serviceDir}))
        return 1;
    // 10,000 ordinary and 10,000 rewound batches besides the fixture's machines and plans.
    const bool filled = runAsRoot(QStringLiteral(
        "SET SESSION max_recursive_iterations = 100000;"
        "DELETE FROM yt_rewind_cy_info;"
        "INSERT INTO ct_technology (batch_num, parameters_json) WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL "
        "SELECT n + 1 FROM s WHERE n < 9992) SELECT CONCAT('C', LPAD(n, 6, '0')), '{}' FROM s;"
        "INSERT INTO yt_rewind_cy_info (cy_no, ori_cy_no) WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL "
        "SELECT n + 1 FROM s WHERE n < 9999) SELECT CONCAT('DT', LPAD(n, 6, '0')), CONCAT('C', LPAD(n, 6, "
        "'0'), ',C000001') FROM s;"));

    int rc = 1;
    if (filled) {
        TfmDM dm;
        g_dm = &dm;
        dm.ErpDB.OptionFile = g_serviceDir + QStringLiteral("/erp.cnf");
        dm.ErpDB.Open();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    runScript({QStringLiteral("stop"), g_serviceDir});
    return rc;
}
