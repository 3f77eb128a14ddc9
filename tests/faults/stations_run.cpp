/*
 * Runs a load test of several station processes against one private database server and checks the
 * table afterwards. runStations() starts the server and the stations, repeats statistics queries
 * until the last station ends, then reads the JSON lines each wrote, compares them with the stored
 * rows and recomputes which rows should count. What prevents the run from being completed goes
 * into error and returns at once; discrepancies gather in problems while the checks go on.
 * figures() turns the counts and times into text.
 */
#include "tests/faults/stations_run.h"

#include "erp/DM.h"
#include "stats/stat_queries.h"
#include "tests/faults/private_mariadb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// One print record as a station wrote it.
struct Written {
    qint64 id = 0;
    QString machine;
    QByteArray bmp;
    QString text;
    int spindles = 0;
    QString spec;
    int named = 0;
    // As it was when written, before later batches could supersede it.
    int stat = 0;
    int supersede = 0;
};

// One row as the table holds it.
struct Stored {
    QString machine;
    QByteArray bmp;
    QString text;
    int spindles = 0;
    int stat = 0;
};

// The counter covers the whole server since its start, so runStations() takes a difference. A
// failed query gives an empty string, which converts to 0.
QString deadlockCount(const PrivateMariaDb& server) {
    return server.valueAsRoot(QStringLiteral("vivizi"),
                              QStringLiteral("SHOW GLOBAL STATUS LIKE 'Innodb_deadlocks'"));
}

// Takes the value at the nearest rank, without interpolation, and sorts its own copy. With 4
// values and p = 0.5 the index is 1.5 + 0.5 = 2, the third smallest; with 5 values and p = 0.99 it
// is 3.96 + 0.5 cut down to 4, the largest.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// The window reaches an hour to each side of the moment of the call, so it moves along with the
// run. The final sums in runStations() count on the run being shorter than that hour.
TStatFilter todayFilter() {
    TStatFilter f;
    const QDateTime now = QDateTime::currentDateTime();
    f.from = now.addSecs(-3600);
    f.to = now.addSecs(3600);
    return f;
}

} // namespace

QString StationsResult::figures() const {
    return QStringLiteral("stations: %1 batches (%2 rows) in %3 s = %4 batches/s\n"
                          "print-record write: median %5 ms, 99th percentile %6 ms, longest %7 ms\n"
                          "writes that failed: %8, that needed another attempt: %9; server deadlocks: %10\n"
                          "statistics queries beside them: %11, longest %12 ms")
        .arg(batches)
        .arg(rows)
        .arg(seconds, 0, 'f', 1)
        .arg(seconds > 0 ? batches / seconds : 0, 0, 'f', 1)
        .arg(medianWriteMs, 0, 'f', 1)
        .arg(p99WriteMs, 0, 'f', 1)
        .arg(longestWriteMs, 0, 'f', 1)
        .arg(failedWrites)
        .arg(retriedWrites)
        .arg(deadlocks)
        .arg(statQueries)
        .arg(longestStatQueryMs, 0, 'f', 1);
}

StationsResult runStations(const StationsOptions& options) {
    StationsResult result;
    // Declared before the data module and the stations, so that an early return destroys those
    // first: QProcess kills a station still running, and the server stops last.
    PrivateMariaDb server(options.folder + QStringLiteral("/mariadb"));
    result.error = server.start();
    if (!result.error.isEmpty())
        return result;
    const qint64 deadlocksBefore = deadlockCount(server).toLongLong();

    // The statistics window of a supervisor: its own data module on the program's account.
    TfmDM dm;
    dm.ErpDB.OptionFile = server.programOptionFile();
    try {
        dm.ErpDB.Open();
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
        return result;
    }

    std::vector<std::unique_ptr<QProcess>> stations;
    QStringList outputs;
    QElapsedTimer run;
    run.start();
    for (int n = 1; n <= options.stations; ++n) {
        const QString home = options.folder + QStringLiteral("/station-%1").arg(n);
        QDir().mkpath(home + QStringLiteral("/.local/share"));
        // Each station gets its own home and data folder, so per-user files of one process do not
        // mix with those of another.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setStandardOutputFile(home + QStringLiteral("/stdout.txt"));
        p->setStandardErrorFile(home + QStringLiteral("/stderr.txt"));
        outputs << home + QStringLiteral("/records.jsonl");
        p->start(options.stationProgram, {server.programOptionFile(), QString::number(n),
                                          QString::number(options.seconds), outputs.last()});
        if (!p->waitForStarted()) {
            result.error = QStringLiteral("station %1 did not start: %2").arg(n).arg(p->errorString());
            return result;
        }
        stations.push_back(std::move(p));
    }

    // The statistics query, again and again, until the last station has ended.
    const qint64 deadline = run.elapsed() + qint64(options.seconds) * 1000 + 120000;
    for (;;) {
        bool running = false;
        // waitForFinished(1) also lets QProcess notice that its child has ended, as no event loop
        // runs here; state() alone would stay at running.
        for (auto& p : stations)
            if (p->state() != QProcess::NotRunning && !p->waitForFinished(1))
                running = true;
        if (!running)
            break;
        // The limit is the stations' running time plus 120 s, counted from the last start:
        // stations meant to run 60 s are killed after about 180 s.
        if (run.elapsed() > deadline) {
            result.error = QStringLiteral("the stations did not end");
            for (auto& p : stations)
                p->kill();
            return result;
        }
        // One timing spans both queries, and the pair counts as one. A pair that throws is
        // reported and enters neither the count nor the longest time.
        QElapsedTimer t;
        t.start();
        try {
            queryStatGroups(todayFilter());
            queryDetailRecords(todayFilter());
            ++result.statQueries;
            result.longestStatQueryMs = std::max(result.longestStatQueryMs, t.nsecsElapsed() / 1e6);
        } catch (const std::exception& e) {
            result.problems << QStringLiteral("statistics query: %1").arg(QString::fromUtf8(e.what()));
        }
    }
    result.seconds = run.elapsed() / 1000.0;
    for (size_t i = 0; i < stations.size(); ++i) {
        QProcess& p = *stations[i];
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            QFile err(options.folder + QStringLiteral("/station-%1/stderr.txt").arg(i + 1));
            err.open(QIODevice::ReadOnly);
            result.problems << QStringLiteral("station %1 ended with %2: %3")
                                   .arg(i + 1)
                                   .arg(p.exitCode())
                                   .arg(QString::fromUtf8(err.readAll()).trimmed());
        }
    }

    // What the stations say they wrote.
    QVector<Written> written;
    std::vector<double> writeMs;
    for (const QString& file : outputs) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            result.problems << QStringLiteral("no output %1").arg(file);
            continue;
        }
        // A line is a summary, a failed write or a written batch. Failures are counted from their
        // own lines, so only the retries are taken from the summary. The newline at the end of the
        // file leaves an empty last piece, which is skipped.
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QLatin1String("summary")).toBool()) {
                result.retriedWrites += o.value(QLatin1String("retried")).toInt();
                continue;
            }
            if (o.contains(QLatin1String("error"))) {
                ++result.failedWrites;
                result.problems << QStringLiteral("station %1, %2: %3")
                                       .arg(o.value(QLatin1String("station")).toInt())
                                       .arg(o.value(QLatin1String("machine")).toString(),
                                            o.value(QLatin1String("error")).toString());
                continue;
            }
            ++result.batches;
            writeMs.push_back(o.value(QLatin1String("us")).toDouble() / 1000.0);
            for (const QJsonValue& v : o.value(QLatin1String("rows")).toArray()) {
                const QJsonObject r = v.toObject();
                Written w;
                // Ids travel as strings because a JSON number may be held as a double, which is
                // exact for all integers only up to 2^53.
                w.id = r.value(QLatin1String("id")).toString().toLongLong();
                w.machine = o.value(QLatin1String("machine")).toString();
                w.bmp = QByteArray::fromHex(r.value(QLatin1String("bmp")).toString().toLatin1());
                w.text = r.value(QLatin1String("text")).toString();
                w.spindles = r.value(QLatin1String("spindles")).toInt();
                w.spec = r.value(QLatin1String("spec")).toString();
                w.named = r.value(QLatin1String("named")).toInt();
                w.stat = r.value(QLatin1String("stat")).toInt();
                w.supersede = r.value(QLatin1String("supersede")).toInt();
                written << w;
            }
        }
    }
    result.rows = int(written.size());
    result.longestWriteMs = writeMs.empty() ? 0 : *std::max_element(writeMs.begin(), writeMs.end());
    result.medianWriteMs = percentile(writeMs, 0.5);
    result.p99WriteMs = percentile(writeMs, 0.99);
    result.deadlocks = deadlockCount(server).toLongLong() - deadlocksBefore;

    // What the table holds.
    QHash<qint64, Stored> stored;
    try {
        auto q = dm.NewQuery();
        q->setSQL(
            QStringLiteral("SELECT rec_id, machine_num, spindle_bmp, spindles_text, spindles, stat_include "
                           "FROM yt_inside_labels"));
        q->Open();
        for (; !q->eof(); q->next())
            stored.insert(q->fieldByName(QStringLiteral("rec_id")).asLargeInt(),
                          Stored{q->fieldByName(QStringLiteral("machine_num")).asString(),
                                 q->fieldByName(QStringLiteral("spindle_bmp")).asBytes(),
                                 q->fieldByName(QStringLiteral("spindles_text")).asString(),
                                 q->fieldByName(QStringLiteral("spindles")).asInteger(),
                                 q->fieldByName(QStringLiteral("stat_include")).asInteger()});
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
        return result;
    }
    if (stored.size() != written.size())
        result.problems << QStringLiteral("the table holds %1 rows, the stations wrote %2")
                               .arg(stored.size())
                               .arg(written.size());

    // The supersede rule, on the rows in the order of their rec_id: a row counts when it counted as
    // written and no later row of the same machine and bitmap that supersedes follows it (the whole
    // run lies within every window).
    std::sort(written.begin(), written.end(), [](const Written& a, const Written& b) { return a.id < b.id; });
    // Filled while walking from the newest row to the oldest, so a key is present exactly when a
    // later row supersedes the current one. Take rows 1, 2 and 3 of one key, where 1 and 2 count
    // and supersede and 3 does neither: 3 is expected 0, 2 is expected 1 and enters the key, and 1
    // then gets 0.
    QHash<QString, bool> supersededLater;
    QMap<QPair<QString, int>, qint64> expectedSums;
    int wrongMarks = 0;
    for (auto it = written.crbegin(); it != written.crend(); ++it) {
        const Written& w = *it;
        const QString key = w.machine + QLatin1Char('/') + QString::fromLatin1(w.bmp.toHex());
        const int expected = w.stat && !supersededLater.value(key) ? 1 : 0;
        // Set only after the row's own expectation is worked out, or the row would supersede
        // itself.
        if (w.supersede > 0)
            supersededLater.insert(key, true);
        // Added before the lookup below, so a missing row that should count also weighs in the
        // comparison of the sums.
        if (expected)
            expectedSums[{w.spec, w.named}] += w.spindles;
        const auto s = stored.constFind(w.id);
        if (s == stored.constEnd()) {
            result.problems
                << QStringLiteral("row %1 of %2 (%3) is missing").arg(w.id).arg(w.machine, w.text);
            continue;
        }
        if (s->machine != w.machine || s->bmp != w.bmp || s->text != w.text || s->spindles != w.spindles)
            result.problems << QStringLiteral("row %1 is not what was written").arg(w.id);
        // Each wrong mark is counted but only the first ten are listed: with 25 there are ten
        // lines from here and the total below. The && keeps correct marks from raising the
        // counter.
        if (s->stat != expected && ++wrongMarks <= 10)
            result.problems << QStringLiteral("row %1 of %2 (%3): stat_include %4, the rule gives %5")
                                   .arg(w.id)
                                   .arg(w.machine, w.text)
                                   .arg(s->stat)
                                   .arg(expected);
    }
    if (wrongMarks > 10)
        result.problems << QStringLiteral("%1 wrong marks in all").arg(wrongMarks);

    // The statistics add up to the counted rows.
    try {
        QMap<QPair<QString, int>, qint64> sums;
        for (const TStatGroup& g : queryStatGroups(todayFilter()))
            sums[{g.tubeSpec, g.namedWeight}] = g.sumCount;
        // Maps are equal only with the same keys, so a group missing from the statistics, or one
        // that should have no counted rows, is found as well as a wrong sum.
        if (sums != expectedSums)
            result.problems << QStringLiteral("the statistics do not add up to the counted rows");
    } catch (const std::exception& e) {
        result.problems << QStringLiteral("statistics query: %1").arg(QString::fromUtf8(e.what()));
    }
    // The connection is closed while the server still runs. stop() clears m_started, so the
    // destructor does not run the script again.
    dm.ErpDB.Close();
    server.stop();
    return result;
}
