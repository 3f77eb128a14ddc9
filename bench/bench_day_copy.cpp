// The station's copy of the day's production data on a mill-sized stand-in ERP: a private MariaDB
// loaded with the demonstration data and scripts/fill-mill.sh (150 covering machines with today's and
// tomorrow's plans, a year of technology sheets, 2,200 rewound batches of 30 rewinding machines).
// Figures, each the median, min and max over a number of runs:
//  1. what the copy holds and its size on disk;
//  2. a full read (one transaction of six statements) and its load on the server: rows the server
//     examined and bytes it sent, from its own session counters;
//  3. the change mark that every round of the loader reads;
//  4. writing the file whole and reading it back;
//  5. a machine entry's look-ups (machine, start plan, sheet) of a 312-spindle machine: from the
//     server, and from the copy in memory.
//
//   bench_day_copy [runs]      (default 20)

#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/day_copy.h"
#include "erp/erp_bf_machine.h"
#include "erp/sql_query.h"
#include "tests/faults/private_mariadb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Stats {
    double median = 0, min = 0, max = 0;
};

Stats statsOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? Stats{} : Stats{v[v.size() / 2], v.front(), v.back()};
}

// Milliseconds of each of runs calls, after one not counted.
Stats timed(int runs, const std::function<void()>& work) {
    work();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return statsOf(ms);
}

void printStats(const char* what, const Stats& s, const char* target = "") {
    std::printf("  %-52s %9.3f ms  (min %.3f, max %.3f)  %s\n", what, s.median, s.min, s.max, target);
}

qint64 sessionStatus(TSQLConnection& c, const QString& name) {
    TSQLQuery q(&c);
    q.setSQL(QStringLiteral("SELECT VARIABLE_VALUE AS v FROM information_schema.SESSION_STATUS WHERE "
                            "VARIABLE_NAME = :name"));
    q.ParamByName(QStringLiteral("name")).setText(name);
    q.Open();
    return q.fieldByName(QStringLiteral("v")).asLargeInt();
}

// The machine with the most spindles of the generated ones (CY-312), by number.
QString machine312(const TErpDayCopy& copy) {
    QString best;
    for (auto it = copy.machines.cbegin(); it != copy.machines.cend(); ++it)
        if (it->type.endsWith(QStringLiteral("312")) && copy.startPlan(it->id, copy.serverTime) &&
            (best.isEmpty() || it.key() < best))
            best = it.key();
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::registerIdentity();
    qputenv("TUBRIKA_SOURCE", TUBRIKA_SOURCE_DIR);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir dir;
    PrivateMariaDb server(dir.filePath(QStringLiteral("mariadb")));
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QProcess fill;
    fill.setProcessChannelMode(QProcess::MergedChannels);
    fill.start(QStringLiteral(TUBRIKA_SOURCE_DIR "/scripts/fill-mill.sh"), {dir.filePath(QStringLiteral("mariadb"))});
    if (!fill.waitForFinished(300000) || fill.exitCode() != 0) {
        std::fprintf(stderr, "fill-mill.sh failed: %s\n", fill.readAll().constData());
        return 1;
    }
    const QString filled = QString::fromUtf8(fill.readAll()).trimmed().section(QLatin1Char('\n'), -1);

    TfmDM dm;
    dm.ErpDB.OptionFile = server.programOptionFile();
    dm.ErpDB.Open();
    TSQLConnection& c = dm.ErpDB;
    TSQLTransaction& t = dm.ErpDBTran;

    TErpDayCopy copy = TErpDayCopy::read(c, t);
    const QByteArray bytes = copy.toBytes();
    const QString file = dir.filePath(QStringLiteral("day-copy.cbor"));

    std::printf("Day's copy of a mill-sized stand-in ERP (%s), private MariaDB, %d runs per figure\n",
                qPrintable(filled), runs);
    std::printf("1. the copy: %lld machines, %lld plan rows, %lld sheets, %lld rewound batches; %lld bytes on "
                "disk (%.1f KiB)\n",
                qint64(copy.machines.size()), qint64(copy.plans.size()), qint64(copy.sheets.size()),
                qint64(copy.rewound.size()), qint64(bytes.size()), bytes.size() / 1024.0);

    const qint64 examined0 = sessionStatus(c, QStringLiteral("ROWS_READ"));
    const qint64 sent0 = sessionStatus(c, QStringLiteral("BYTES_SENT"));
    std::printf("2. full read\n");
    printStats("whole copy, one transaction", timed(runs, [&] { copy = TErpDayCopy::read(c, t); }));
    const qint64 examined = (sessionStatus(c, QStringLiteral("ROWS_READ")) - examined0) / (runs + 1);
    const qint64 sent = (sessionStatus(c, QStringLiteral("BYTES_SENT")) - sent0) / (runs + 1);
    std::printf("  server load per read: %lld rows examined, %lld bytes sent (%.1f KiB)\n", examined, sent,
                sent / 1024.0);
    std::printf("3. change mark, every round of the loader\n");
    const qint64 markExamined0 = sessionStatus(c, QStringLiteral("ROWS_READ"));
    printStats("mark", timed(runs, [&] { TErpDayCopy::readMark(c, t); }));
    std::printf("  server load per mark: %lld rows examined\n",
                (sessionStatus(c, QStringLiteral("ROWS_READ")) - markExamined0) / (runs + 1));
    std::printf("4. the file\n");
    printStats("written whole (synced)", timed(runs, [&] { copy.save(file); }));
    printStats("read and indexed", timed(runs, [&] { TErpDayCopy::load(file); }));

    const QString number = machine312(copy);
    if (number.isEmpty()) {
        std::fprintf(stderr, "no 312-spindle machine with a plan today\n");
        return 1;
    }
    std::printf("5. machine entry look-ups of BF%s (312 spindles): machine, start plan, sheet\n", qPrintable(number));
    bool ok = true;
    printStats("from the server", timed(runs, [&] {
                   TErpBFMachine m;
                   ok = ok && m.loadMachine(QStringLiteral("BF") + number) && m.loadStartPlan() && m.Spindles == 312;
               }));
    const QDateTime now = copy.serverNow(QDateTime::currentDateTimeUtc());
    printStats("from the copy in memory", timed(runs, [&] {
                   TErpBFMachine m;
                   ok = ok && m.takeMachine(QStringLiteral("BF") + number, copy.machine(number)) &&
                        m.takeStartPlan(copy.startPlan(m.Id, now), [&](TCyTechInfo& s, qint64 id) {
                            s = copy.sheet(id).value_or(TCyTechInfo());
                            return s.isLoaded();
                        }) &&
                        m.Spindles == 312;
               }),
               "target < 20 ms for the whole entry (see bench_main_window, 1b)");
    dm.ErpDB.Close();
    return ok ? 0 : 1;
}
