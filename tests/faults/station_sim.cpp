// One simulated label station for the load test: for a given time it writes the print records of
// full and partial batches on machines that every station shares, through the program's own print
// record code and a connection of its own, as fast as the database lets it.
//
//   station_sim <option file> <station number> <seconds> <output file>
//
// Each written batch becomes one JSON line of the output file: its rows (rec_id, machine, bitmap,
// spindle text, spindles, tube colour and named weight, whether it counts, its supersede window),
// the microseconds the write took and how many attempts it needed. A write that fails is a line
// with its error. The last line sums up.

#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "records/print_record.h"
#include "tests/faults/print_jobs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstdio>
#include <iterator>

namespace {

struct Machine {
    QString text;
    int spindles; // 0: a rewinding machine
};

// Shared by all stations: every kind of batch meets the others' batches of the same spindles.
const Machine Machines[] = {{QStringLiteral("BF8001"), 256},
                            {QStringLiteral("BF8003"), 256},
                            {QStringLiteral("BF8005"), 312},
                            {QStringLiteral("DT05"), 0},
                            {QStringLiteral("DT06"), 0}};

const QString Red = QStringLiteral("红色");
const QString Green = QStringLiteral("绿色");

TPrintJob batchFor(const Machine& m, QRandomGenerator& random) {
    if (m.spindles == 0) {
        // The whole range, or its first half with a spindle left out: both count.
        if (random.bounded(2) == 0)
            return PrintJobs::rewinding(m.text, 1, 60);
        return PrintJobs::rewinding(m.text, 1, 30, {int(random.bounded(1, 31))});
    }
    switch (random.bounded(6)) {
    case 0: // all spindles, one colour: "所有锭位"
        return PrintJobs::covering(m.text, PrintJobs::coveringIds(m.text, m.spindles), Red, Red, m.spindles);
    case 1: // two colours: "所有上层锭位" and "所有下层锭位"
        return PrintJobs::covering(m.text, PrintJobs::coveringIds(m.text, m.spindles), Red, Green,
                                   m.spindles);
    case 2: // the upper layer
        return PrintJobs::covering(m.text, PrintJobs::coveringIds(m.text, m.spindles, QStringLiteral("S")),
                                   Red, Red, m.spindles);
    case 3: // the lower layer
        return PrintJobs::covering(m.text, PrintJobs::coveringIds(m.text, m.spindles, QStringLiteral("X")),
                                   Green, Green, m.spindles);
    case 4: // one side, both layers: "所有L侧锭位"
        return PrintJobs::covering(
            m.text, PrintJobs::coveringIds(m.text, m.spindles, QStringLiteral("SX"), QStringLiteral("L")),
            Red, Red, m.spindles);
    default: { // a few scattered spindles: counts nothing, supersedes nothing
        const QStringList all = PrintJobs::coveringIds(m.text, m.spindles);
        QStringList some;
        for (int i = 0; i < all.size(); i += int(random.bounded(20, 60)))
            some << all.at(i);
        return PrintJobs::covering(m.text, some, Red, Red, m.spindles);
    }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: station_sim <option file> <station> <seconds> <output file>\n");
        return 2;
    }
    const int station = args.at(2).toInt();
    const qint64 millis = args.at(3).toLongLong() * 1000;
    QFile out(args.at(4));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(4)));
        return 2;
    }
    AppIdentity::registerIdentity();

    TfmDM dm;
    dm.ErpDB.OptionFile = args.at(1);
    // Attempts of one write: each begins with the write lock.
    int attempts = 0;
    const auto log = dm.ErpDB.OnLog;
    dm.ErpDB.OnLog = [&](TSQLConnection& c, TDBEventType e, const QString& text) {
        log(c, e, text);
        if (e == TDBEventType::detExecute && text.startsWith(QStringLiteral("SELECT GET_LOCK")))
            ++attempts;
    };
    try {
        dm.ErpDB.Open();
    } catch (const EDatabaseError& e) {
        std::fprintf(stderr, "station %d: %s\n", station, e.what());
        return 1;
    }

    QRandomGenerator random(quint32(7919 * station + 1));
    QElapsedTimer run;
    run.start();
    int written = 0, failed = 0, retried = 0;
    while (run.elapsed() < millis) {
        const Machine& m = Machines[random.bounded(int(std::size(Machines)))];
        const TPrintJob job = batchFor(m, random);
        QVector<qint64> ids;
        attempts = 0;
        QElapsedTimer t;
        t.start();
        QJsonObject line{{QStringLiteral("station"), station}, {QStringLiteral("machine"), m.text}};
        try {
            writePrintRecord(job, false, [&](const QVector<qint64>& recIds) { ids = recIds; });
        } catch (const AppError& e) {
            ++failed;
            line[QStringLiteral("error")] = e.text();
            out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            continue;
        }
        line[QStringLiteral("us")] = double(t.nsecsElapsed() / 1000);
        line[QStringLiteral("attempts")] = attempts;
        if (attempts > 1)
            ++retried;
        QJsonArray rows;
        const QVector<PrintRecord> records = printRecordsOf(job);
        for (qsizetype i = 0; i < records.size(); ++i) {
            const PrintRecord& r = records.at(i);
            rows.append(QJsonObject{{QStringLiteral("id"), QString::number(ids.value(i))},
                                    {QStringLiteral("bmp"), QString::fromLatin1(r.spindleBmp.toHex())},
                                    {QStringLiteral("text"), r.spindlesText},
                                    {QStringLiteral("spindles"), r.spindles},
                                    {QStringLiteral("spec"), r.tubeSpec},
                                    {QStringLiteral("named"), r.tubeNamedWeight},
                                    {QStringLiteral("stat"), r.statInclude ? 1 : 0},
                                    {QStringLiteral("supersede"), r.supersedeSeconds}});
        }
        line[QStringLiteral("rows")] = rows;
        out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        ++written;
    }
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("summary"), true},
                                        {QStringLiteral("station"), station},
                                        {QStringLiteral("written"), written},
                                        {QStringLiteral("failed"), failed},
                                        {QStringLiteral("retried"), retried}})
                  .toJson(QJsonDocument::Compact) +
              '\n');
    return 0;
}
