// The print record of a 312-label batch against a private MariaDB that this benchmark starts itself
// (scripts/services/mariadb.sh): written on time in one or two colours, written late from the
// journal, and the journal entry kept (synced to disk) and removed.
//
//   build/bench/bench_print_record   (from the source folder, or with TUBRIKA_SOURCE set)

#include "app/app_identity.h"
#include "erp/DM.h"
#include "label/spindle_set.h"
#include "records/print_journal.h"
#include "records/print_record.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QString g_script;
QString g_journalFolder;

bool runScript(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(g_script, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// All 312 spindles of a machine, upper layer first; the lower layer in the second colour. Each
// iteration prints another machine, so the supersede meets as many rows as a day's prints leave.
TPrintJob batch312(int iteration, const QString& lowerColor) {
    const QString machine = QStringLiteral("BF9%1").arg(iteration % 1000, 3, 10, QLatin1Char('0'));
    const SpindleSet::Layout l = SpindleSet::layoutOf(312);
    TPrintJob job;
    job.nominalSpindles = 312;
    job.typeSpindles = 312;
    job.cardNo = QStringLiteral("330102199001011234");
    job.workerName = QStringLiteral("张三");
    for (QChar layer : QStringLiteral("SX"))
        for (QChar side : QStringLiteral("LR"))
            for (int section = 1; section <= l.sections; ++section)
                for (int spindle = 1; spindle <= l.perSectionLayer; ++spindle) {
                    TInsideLabelContent c;
                    c.Title = TInsideLabelContent::CoveringTitle;
                    c.MachineText = machine;
                    c.SpindleText = SpindleSet::spindleId(machine, side, section, layer, spindle);
                    c.TubeColor = layer == QLatin1Char('S') ? QStringLiteral("红色") : lowerColor;
                    c.BatchText = QStringLiteral("Z23061301");
                    c.Twist = QStringLiteral("S");
                    c.NamedTubeWeight = 32;
                    c.ActualTubeWeight = 31;
                    c.ProdDate = QDate(2023, 6, 13);
                    c.PrintedBy = job.workerName;
                    job.labels << c;
                }
    return job;
}

// Arg: number of tube colours (1: one row "所有锭位"; 2: two rows, upper and lower layer).
void BM_WritePrintRecord312(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TPrintJob job =
            batch312(i++, state.range(0) == 1 ? QStringLiteral("红色") : QStringLiteral("绿色"));
        state.ResumeTiming();
        writePrintRecord(job);
    }
}
BENCHMARK(BM_WritePrintRecord312)->Arg(1)->Arg(2)->ArgNames({"colours"})->Unit(benchmark::kMillisecond);

// A journalled batch written an hour after its print (server time, later-print check, insert,
// supersede of earlier rows only).
void BM_WriteLatePrintRecord312(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TPrintJob job = batch312(i++, QStringLiteral("绿色"));
        job.printTime = QDateTime::currentDateTime().addSecs(-3600);
        state.ResumeTiming();
        writePrintRecord(job, true);
    }
}
BENCHMARK(BM_WriteLatePrintRecord312)->Unit(benchmark::kMillisecond);

// What a journalled batch adds before it is written late: its rows looked for by what they carry,
// under the write lock (an earlier run may have committed them without noting it). Arg 1: the rows
// are there (an earlier run wrote them); 0: they are not.
void BM_LookUpLatePrintRecord312(benchmark::State& state) {
    TPrintJob job = batch312(500, QStringLiteral("绿色"));
    job.printTime = QDateTime::currentDateTime();
    job.clockOffsetMs = 0;
    if (state.range(0) == 1)
        writePrintRecord(job, true);
    else
        job.labels.first().BatchText += QStringLiteral("-none");
    const qint64 at = serverPrintMs(job, std::nullopt);
    const PriorRows expected = state.range(0) == 1 ? PriorRows::All : PriorRows::None;
    for (auto _ : state)
        if (printRecordsPresent(job, at, at + 600000) != expected)
            state.SkipWithError("look-up gave another answer");
}
BENCHMARK(BM_LookUpLatePrintRecord312)->Arg(0)->Arg(1)->ArgNames({"present"})->Unit(benchmark::kMillisecond);

// What every print adds before its labels go out: the entry written, synced and renamed; then
// removed once the database has the rows.
void BM_JournalKeepAndRemove312(benchmark::State& state) {
    TPrintJournal journal(g_journalFolder);
    const TPrintJob job = batch312(0, QStringLiteral("绿色"));
    for (auto _ : state)
        journal.remove(journal.add(job));
}
BENCHMARK(BM_JournalKeepAndRemove312)->Unit(benchmark::kMillisecond);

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
    const QString serviceDir = home.path() + QStringLiteral("/mariadb");
    g_journalFolder = home.path() + QStringLiteral("/print-journal");
    if (!runScript({QStringLiteral("start"), serviceDir}))
        return 1;

    int rc = 1;
    {
        TfmDM dm;
        dm.ErpDB.OptionFile = serviceDir + QStringLiteral("/erp.cnf");
        dm.ErpDB.Open();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    runScript({QStringLiteral("stop"), serviceDir});
    return rc;
}
