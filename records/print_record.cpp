#include "records/print_record.h"

#include "app/app_error.h"
#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "label/spindle_set.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <memory>

namespace {

const QString InsertSql = QStringLiteral(
    "INSERT INTO yt_inside_labels(rec_time, card_no, worker_name, label_type, machine_num, cy_no, cy_twist, "
    "spindles, spindle_bmp, spindles_text, tube_spec, tube_named_weight, tube_actual_weight, stat_include, "
    "strict_mode) VALUES(NOW(), :card_no, :worker_name, :label_type, :machine_num, :cy_no, :cy_twist, "
    ":spindles, :spindle_bmp, :spindles_text, :tube_spec, :tube_named_weight, :tube_actual_weight, "
    ":stat_include, :strict_mode)");
const QString SupersedeSql = QStringLiteral(
    "UPDATE yt_inside_labels set stat_include=0 WHERE (rec_id < last_insert_id()) AND (rec_time > NOW() - "
    "INTERVAL :secs SECOND) AND (machine_num=:machine_num) AND (spindle_bmp=:spindle_bmp)");

// A job written after its print: the print time on the server's clock is NOW() less the time that
// has passed on this workstation since, so a workstation clock that is off does not misplace it
// among the other stations' rows.
const QString LatePrintTimeSql = QStringLiteral("SELECT NOW() - INTERVAL :age SECOND AS rec_time");
// A job whose journal entry took the offset to the server's clock at its print: its time on that
// clock, whatever this workstation's clock says now. Whole seconds, as NOW() gives them.
const QString ServerPrintTimeSql = QStringLiteral("SELECT FROM_UNIXTIME(:secs) AS rec_time");
// A later print of the same spindles within the window would have superseded this row had it been
// written on time. Locking the range keeps another station from slipping a row in before commit.
const QString LaterPrintsSql = QStringLiteral(
    "SELECT COUNT(*) AS later FROM yt_inside_labels WHERE (rec_time > :rec_time) AND (rec_time < :rec_time + "
    "INTERVAL :secs SECOND) AND (machine_num=:machine_num) AND (spindle_bmp=:spindle_bmp) FOR UPDATE");
const QString LateInsertSql = QStringLiteral(
    "INSERT INTO yt_inside_labels(rec_time, card_no, worker_name, label_type, machine_num, cy_no, cy_twist, "
    "spindles, spindle_bmp, spindles_text, tube_spec, tube_named_weight, tube_actual_weight, stat_include, "
    "strict_mode) VALUES(:rec_time, :card_no, :worker_name, :label_type, :machine_num, :cy_no, :cy_twist, "
    ":spindles, :spindle_bmp, :spindles_text, :tube_spec, :tube_named_weight, :tube_actual_weight, "
    ":stat_include, :strict_mode)");
// Rows printed after this one stay as they are: only earlier ones are superseded.
const QString LateSupersedeSql =
    QStringLiteral("UPDATE yt_inside_labels set stat_include=0 WHERE (rec_id < last_insert_id()) AND "
                   "(rec_time <= :rec_time) "
                   "AND (rec_time > :rec_time - INTERVAL :secs SECOND) AND (machine_num=:machine_num) AND "
                   "(spindle_bmp=:spindle_bmp)");

// Stations take turns under a named lock of the server, taken inside the transaction: while it is
// open the client library does not reconnect by itself, so the lock, the rows and the COMMIT are
// always one session's. Named locks outlive COMMIT and ROLLBACK and are released by hand; a session
// that ends frees its locks. A write waits for the lock as long as a burst of the other stations'
// writes may take, then gives up and the job stays in the journal. The lock is the database's: other
// databases of the same server (a test copy, another mill) do not wait for it. Lock names are at
// most 64 characters, database names as long: the name carries the database name's digest.
const QString LockSql = QStringLiteral(
    "SELECT GET_LOCK(CONCAT('tubrika.print_record.', MD5(IFNULL(DATABASE(), ''))), :secs) AS locked");
const QString UnlockSql = QStringLiteral(
    "SELECT RELEASE_LOCK(CONCAT('tubrika.print_record.', MD5(IFNULL(DATABASE(), '')))) AS released");
constexpr int LockWaitSeconds = 10;

// After a lost COMMIT answer: which of the rows it would have written are there.
const QString FoundSql = QStringLiteral(
    "SELECT rec_id, label_type, machine_num, spindles, spindle_bmp, spindles_text FROM yt_inside_labels "
    "WHERE rec_id IN (:first_id, :second_id)");

// A job whose note could not be kept: its rows, found by what they carry, within the times its
// write can have given them.
const QString PresentSql = QStringLiteral(
    "SELECT rec_id FROM yt_inside_labels WHERE (machine_num=:machine_num) AND (rec_time >= "
    "FROM_UNIXTIME(:from_secs)) AND (rec_time <= FROM_UNIXTIME(:until_secs)) AND (spindle_bmp=:spindle_bmp) "
    "AND (spindles=:spindles) AND (spindles_text=:spindles_text) AND (label_type=:label_type) AND "
    "(cy_no=:cy_no) AND (cy_twist=:cy_twist) AND (tube_spec=:tube_spec) AND "
    "(tube_named_weight=:tube_named_weight) AND (tube_actual_weight=:tube_actual_weight) AND (card_no <=> "
    ":card_no) AND (worker_name <=> :worker_name) AND (strict_mode=:strict_mode) ORDER BY rec_id");

// The session that sent an earlier COMMIT, as the server lists it. A user sees its own sessions
// without further rights, and may end them.
const QString SessionSql = QStringLiteral(
    "SELECT COMMAND AS command, TIME AS idle, (USER = SUBSTRING_INDEX(USER(), '@', 1)) AS mine FROM "
    "information_schema.PROCESSLIST WHERE ID = :id");
const QString KillSql = QStringLiteral("KILL CONNECTION :id");
constexpr unsigned int ErNoSuchThread = 1094;
// How long a killed session may take to end (its rollback) before the check is left for later.
constexpr int SessionEndWaitMs = 10000;
// Reported when an earlier session did not end in time: a wait of the moment, as a lock wait is.
constexpr unsigned int ErLockWaitTimeout = 1205;

constexpr int RewindingSupersede = 10800;
constexpr int FirstGroupSupersede = 86400;
constexpr int SecondGroupSupersede = 129600;

// Print records are written one at a time (the named lock above); a deadlock with another program
// that updates the table still rolls a write back whole, and it is then written again after a short
// random pause.
constexpr unsigned int ErLockDeadlock = 1213;
constexpr int WriteAttempts = 6;

PrintRecord recordFrom(const TPrintJob& job, const TInsideLabelContent& first) {
    PrintRecord r;
    r.cardNo = job.cardNo;
    r.workerName = job.workerName;
    r.labelType = first.Title;
    r.machineNum = first.MachineText;
    r.cyNo = first.BatchText;
    r.cyTwist = first.Twist;
    r.tubeSpec = first.TubeColor;
    r.tubeNamedWeight = first.NamedTubeWeight;
    r.tubeActualWeight = first.ActualTubeWeight;
    r.strictMode = job.strictMode;
    return r;
}

PrintRecord coveringGroup(const TPrintJob& job, qsizetype from, qsizetype to, int supersedeSeconds) {
    PrintRecord r = recordFrom(job, job.labels.at(from));
    QStringList ids;
    for (qsizetype i = from; i < to; ++i)
        ids << job.labels.at(i).SpindleText;
    r.spindles = int(ids.size());
    r.spindleBmp = SpindleSet::spindleBitmap(ids, job.nominalSpindles);
    const SpindleSet::Text text = SpindleSet::spindleText(ids, job.nominalSpindles, job.typeSpindles);
    r.spindlesText = text.text;
    r.statInclude = text.counts();
    r.supersedeSeconds = text.counts() ? supersedeSeconds : 0;
    return r;
}

void bindRecord(TSQLQuery& q, const PrintRecord& r) {
    if (!r.cardNo.isEmpty())
        q.ParamByName(QStringLiteral("card_no")).setText(r.cardNo);
    if (!r.workerName.isEmpty())
        q.ParamByName(QStringLiteral("worker_name")).setText(r.workerName);
    q.ParamByName(QStringLiteral("label_type")).setText(r.labelType);
    q.ParamByName(QStringLiteral("machine_num")).setText(r.machineNum);
    q.ParamByName(QStringLiteral("cy_no")).setText(r.cyNo);
    q.ParamByName(QStringLiteral("cy_twist")).setText(r.cyTwist);
    q.ParamByName(QStringLiteral("spindles")).setInteger(r.spindles);
    q.ParamByName(QStringLiteral("spindle_bmp")).setBytes(r.spindleBmp);
    q.ParamByName(QStringLiteral("spindles_text")).setText(r.spindlesText);
    q.ParamByName(QStringLiteral("tube_spec")).setText(r.tubeSpec);
    q.ParamByName(QStringLiteral("tube_named_weight")).setInteger(r.tubeNamedWeight);
    q.ParamByName(QStringLiteral("tube_actual_weight")).setInteger(r.tubeActualWeight);
    q.ParamByName(QStringLiteral("stat_include")).setInteger(r.statInclude ? 1 : 0);
    q.ParamByName(QStringLiteral("strict_mode")).setInteger(r.strictMode ? 1 : 0);
}

void bindSupersede(TSQLQuery& q, const PrintRecord& r) {
    q.ParamByName(QStringLiteral("secs")).setInteger(r.supersedeSeconds);
    q.ParamByName(QStringLiteral("machine_num")).setText(r.machineNum);
    q.ParamByName(QStringLiteral("spindle_bmp")).setBytes(r.spindleBmp);
}

// Client-library errors (2000-2999): the session is gone, and with it its locks.
bool sessionLost(const std::exception& e) {
    const auto* db = dynamic_cast<const EDatabaseError*>(&e);
    return db && db->errorCode() >= 2000 && db->errorCode() < 3000;
}

template <typename Query> void lockWrites(Query& q, const QString& machineNum) {
    q.setSQL(LockSql);
    q.ParamByName(QStringLiteral("secs")).setInteger(LockWaitSeconds);
    q.Open();
    // 0: another station held it all the time; NULL: the wait was cut short (a killed statement).
    if (q.fieldByName(QStringLiteral("locked")).asInteger() != 1)
        throw EDatabaseError(formatText(QStringLiteral("等待写入机台[%s]的打印记录超时"), {machineNum}));
}

void unlockWrites(TSQLConnection& database, TSQLTransaction& transaction) {
    try {
        // Outside any transaction: a plain query neither starts nor ends one.
        TSQLQuery q(&database, &transaction);
        q.setSQL(UnlockSql);
        q.Open();
    } catch (const std::exception& e) {
        // The rows are settled either way; a lock that stays held goes with its session.
        AppLog().ErrorFmt(QStringLiteral("释放打印记录锁[%s]失败：%s"), database.DatabaseName,
                          QString::fromUtf8(e.what()));
    }
}

// The rec_id of each row, in insert order.
template <typename Query>
QVector<qint64> writeRecords(Query& q, QVector<PrintRecord> rows, const TPrintJob& job, bool late) {
    QVector<qint64> ids;
    QString recTime;
    if (late) {
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 age = job.printTime.isValid() ? qMax<qint64>(0, job.printTime.secsTo(now)) : 0;
        if (job.clockOffsetMs) {
            q.setSQL(ServerPrintTimeSql);
            const qint64 ms = serverPrintMs(job, std::nullopt);
            q.ParamByName(QStringLiteral("secs")).setInteger(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
        } else {
            q.setSQL(LatePrintTimeSql);
            q.ParamByName(QStringLiteral("age")).setInteger(age);
        }
        q.Open();
        recTime = q.fieldByName(QStringLiteral("rec_time")).asString();
    }
    for (PrintRecord& row : rows) {
        if (late && row.supersedeSeconds > 0) {
            q.setSQL(LaterPrintsSql);
            bindSupersede(q, row);
            q.ParamByName(QStringLiteral("rec_time")).setText(recTime);
            q.Open();
            if (q.fieldByName(QStringLiteral("later")).asInteger() > 0)
                row.statInclude = false;
        }
        q.setSQL(late ? LateInsertSql : InsertSql);
        bindRecord(q, row);
        if (late)
            q.ParamByName(QStringLiteral("rec_time")).setText(recTime);
        q.ExecSQL();
        ids << q.lastInsertId();
        if (row.supersedeSeconds > 0) {
            q.setSQL(late ? LateSupersedeSql : SupersedeSql);
            bindSupersede(q, row);
            if (late)
                q.ParamByName(QStringLiteral("rec_time")).setText(recTime);
            q.ExecSQL();
        }
    }
    return ids;
}

template <typename MakeQuery>
void writeInTransaction(TSQLConnection& database, TSQLTransaction& transaction, MakeQuery makeQuery,
                        const TPrintJob& job, bool late, const TBeforeCommit& beforeCommit) {
    // Bitmaps are made before the transaction: a job that cannot be recorded touches nothing.
    const QVector<PrintRecord> rows = printRecordsOf(job);
    if (rows.isEmpty())
        return;
    const QString machineNum = rows.first().machineNum;
    for (int attempt = 1;; ++attempt) {
        transaction.StartTransaction();
        bool locked = false;
        try {
            {
                auto q = makeQuery();
                lockWrites(*q, machineNum);
                locked = true;
                const QVector<qint64> ids = writeRecords(*q, rows, job, late);
                if (beforeCommit)
                    beforeCommit(ids);
            }
            transaction.Commit();
            unlockWrites(database, transaction);
            return;
        } catch (const std::exception& e) {
            if (transaction.Active()) {
                try {
                    transaction.Rollback();
                } catch (const std::exception& r) {
                    AppLog().ErrorFmt(QStringLiteral("回滚事务[%s]失败：%s"), transaction.Name,
                                      QString::fromUtf8(r.what()));
                }
            }
            if (locked && !sessionLost(e))
                unlockWrites(database, transaction);
            const auto* db = dynamic_cast<const EDatabaseError*>(&e);
            if (!db || db->errorCode() != ErLockDeadlock || attempt >= WriteAttempts)
                throw;
            AppLog().InfoFmt(QStringLiteral("写入打印记录时发生死锁，重试第%d次：%s"), attempt, db->text());
            QThread::msleep(QRandomGenerator::global()->bounded(10, 60) * attempt);
        }
    }
}

} // namespace

QVector<PrintRecord> printRecordsOf(const TPrintJob& job) {
    QVector<PrintRecord> out;
    const QVector<TInsideLabelContent>& labels = job.labels;
    if (labels.isEmpty())
        return out;
    if (job.rewinding) {
        PrintRecord r = recordFrom(job, labels.first());
        r.spindles = int(labels.size());
        // The whole range, ticked or not: the bitmap names the spindles of the machine, not the labels.
        r.spindleBmp = SpindleSet::rangeBitmap(job.dtLow, job.dtHigh);
        r.spindlesText = labels.first().SpindleText + QLatin1Char('~') + labels.last().SpindleText;
        r.statInclude = true;
        r.supersedeSeconds = RewindingSupersede;
        out << r;
        return out;
    }
    qsizetype k = 0;
    while (k < labels.size() && labels.at(k).TubeColor == labels.first().TubeColor)
        ++k;
    out << coveringGroup(job, 0, k, FirstGroupSupersede);
    if (k < labels.size())
        out << coveringGroup(job, k, labels.size(), SecondGroupSupersede);
    return out;
}

const QString& printRecordLockSql() {
    return LockSql;
}

void writePrintRecord(const TPrintJob& job, bool writtenLate, const TBeforeCommit& beforeCommit) {
    if (!fmDM)
        throw EDatabaseError(QStringLiteral("数据库模块尚未创建"));
    // The records' own transaction: written on the ERP worker, never inside the window's one.
    writePrintRecord(fmDM->ErpDB, fmDM->RecordTran, job, writtenLate, beforeCommit);
}

void writePrintRecord(TSQLConnection& database, TSQLTransaction& transaction, const TPrintJob& job,
                      bool writtenLate, const TBeforeCommit& beforeCommit) {
    writeInTransaction(
        database, transaction, [&] { return std::make_unique<TSQLQuery>(&database, &transaction); }, job,
        writtenLate, beforeCommit);
}

namespace {

// How many of the rows with recIds are the job's rows (rows: printRecordsOf(job)).
template <typename Query>
int foundRows(Query& q, const QVector<PrintRecord>& rows, const QVector<qint64>& recIds) {
    q.setSQL(FoundSql);
    q.ParamByName(QStringLiteral("first_id")).setInteger(recIds.first());
    q.ParamByName(QStringLiteral("second_id")).setInteger(recIds.last());
    q.Open();
    int found = 0;
    for (; !q.eof(); q.next()) {
        const qsizetype i = recIds.indexOf(q.fieldByName(QStringLiteral("rec_id")).asLargeInt());
        if (i < 0)
            continue;
        const PrintRecord& r = rows.at(i);
        if (q.fieldByName(QStringLiteral("label_type")).asString() == r.labelType &&
            q.fieldByName(QStringLiteral("machine_num")).asString() == r.machineNum &&
            q.fieldByName(QStringLiteral("spindles")).asInteger() == r.spindles &&
            q.fieldByName(QStringLiteral("spindle_bmp")).asBytes() == r.spindleBmp &&
            q.fieldByName(QStringLiteral("spindles_text")).asString() == r.spindlesText)
            ++found;
    }
    return found;
}

qint64 floorSeconds(qint64 ms) {
    return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

// Runs work(query), which only reads, in a transaction of fmDM's records that holds the write lock,
// and gives the lock back. Ended by a ROLLBACK: nothing to keep.
template <typename Work> void underWriteLock(const QString& machineNum, Work work) {
    if (!fmDM)
        throw EDatabaseError(QStringLiteral("数据库模块尚未创建"));
    TSQLConnection& database = fmDM->ErpDB;
    TSQLTransaction& transaction = fmDM->RecordTran;
    transaction.StartTransaction();
    bool locked = false;
    try {
        {
            TSQLQuery q(&database, &transaction);
            lockWrites(q, machineNum);
            locked = true;
            work(q);
        }
        transaction.Rollback();
    } catch (const std::exception& e) {
        if (transaction.Active()) {
            try {
                transaction.Rollback();
            } catch (const std::exception&) {
                // The session is gone; so is what it held.
            }
        }
        if (locked && !sessionLost(e))
            unlockWrites(database, transaction);
        throw;
    }
    unlockWrites(database, transaction);
}

// Returns once the session that sent an earlier COMMIT is no longer on the server: a COMMIT of it
// that is late on the network then meets a closed session. A session still there is ended; an id
// that the server has given again (after a restart) to a session that began after the note is not
// the one noted and is left alone.
void awaitSessionGone(TSQLConnection& database, const TCommitNote& note) {
    if (note.session <= 0)
        return;
    QElapsedTimer waited;
    waited.start();
    bool killed = false;
    for (;;) {
        TSQLQuery q(&database);
        q.setSQL(SessionSql);
        q.ParamByName(QStringLiteral("id")).setInteger(note.session);
        q.Open();
        // After a statement the connection's id is its session's (a lost one has been replaced).
        if (q.eof() || qint64(database.threadId()) == note.session)
            return;
        if (!killed) {
            const std::optional<qint64> serverNow = fmDM ? fmDM->ServerClock.serverNowMs() : std::nullopt;
            const QString command = q.fieldByName(QStringLiteral("command")).asString();
            const qint64 idleMs = q.fieldByName(QStringLiteral("idle")).asLargeInt() * 1000;
            // The noted session has been silent since before its COMMIT was noted (the COMMIT never
            // reached it), or is running it now.
            const bool noted = q.fieldByName(QStringLiteral("mine")).asInteger() == 1 &&
                               (command != QLatin1String("Sleep") || note.serverMs <= 0 || !serverNow ||
                                idleMs + 2000 >= *serverNow - note.serverMs);
            if (!noted)
                return;
            AppLog().InfoFmt(
                QStringLiteral("结束未完成提交的数据库会话%s（%s，%s秒），再核对打印记录是否已写入"),
                QString::number(note.session), command, QString::number(idleMs / 1000));
            try {
                TSQLQuery kill(&database);
                kill.setSQL(KillSql);
                kill.ParamByName(QStringLiteral("id")).setInteger(note.session);
                kill.ExecSQL();
            } catch (const EDatabaseError& e) {
                if (e.errorCode() != ErNoSuchThread)
                    throw;
            }
            killed = true;
        }
        if (waited.elapsed() > SessionEndWaitMs)
            throw EDatabaseError(formatText(QStringLiteral("数据库会话%s仍未结束，稍后再核对打印记录"),
                                            {QString::number(note.session)}),
                                 ErLockWaitTimeout);
        QThread::msleep(20);
    }
}

PriorRows priorRows(int found, int of) {
    return found == 0 ? PriorRows::None : found == of ? PriorRows::All : PriorRows::Some;
}

} // namespace

qint64 serverPrintMs(const TPrintJob& job, std::optional<qint64> offsetNow) {
    const qint64 wall =
        job.printTime.isValid() ? job.printTime.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    if (job.clockOffsetMs)
        return wall + *job.clockOffsetMs;
    return wall + offsetNow.value_or(0);
}

int printRecordsFound(const TPrintJob& job, const QVector<qint64>& recIds) {
    if (!fmDM)
        throw EDatabaseError(QStringLiteral("数据库模块尚未创建"));
    const QVector<PrintRecord> rows = printRecordsOf(job);
    if (recIds.isEmpty() || recIds.size() != rows.size())
        return 0;
    TSQLQuery q(&fmDM->ErpDB, &fmDM->RecordTran);
    return foundRows(q, rows, recIds);
}

PriorRows printRecordsCommitted(const TPrintJob& job, const TCommitNote& note) {
    if (!fmDM)
        throw EDatabaseError(QStringLiteral("数据库模块尚未创建"));
    const QVector<PrintRecord> rows = printRecordsOf(job);
    if (rows.isEmpty() || note.recIds.size() != rows.size())
        return PriorRows::None;
    awaitSessionGone(fmDM->ErpDB, note);
    int found = 0;
    underWriteLock(rows.first().machineNum, [&](TSQLQuery& q) { found = foundRows(q, rows, note.recIds); });
    return priorRows(found, int(rows.size()));
}

PriorRows printRecordsPresent(const TPrintJob& job, qint64 fromServerMs, qint64 untilServerMs,
                              const QSet<qint64>& claimed, QVector<qint64>* recIds) {
    const QVector<PrintRecord> rows = printRecordsOf(job);
    if (rows.isEmpty())
        return PriorRows::None;
    int found = 0;
    underWriteLock(rows.first().machineNum, [&](TSQLQuery& q) {
        QVector<qint64> taken;
        for (const PrintRecord& r : rows) {
            q.setSQL(PresentSql);
            q.ParamByName(QStringLiteral("machine_num")).setText(r.machineNum);
            q.ParamByName(QStringLiteral("from_secs")).setInteger(floorSeconds(fromServerMs - 2000));
            q.ParamByName(QStringLiteral("until_secs")).setInteger(floorSeconds(untilServerMs + 999));
            q.ParamByName(QStringLiteral("spindle_bmp")).setBytes(r.spindleBmp);
            q.ParamByName(QStringLiteral("spindles")).setInteger(r.spindles);
            q.ParamByName(QStringLiteral("spindles_text")).setText(r.spindlesText);
            q.ParamByName(QStringLiteral("label_type")).setText(r.labelType);
            q.ParamByName(QStringLiteral("cy_no")).setText(r.cyNo);
            q.ParamByName(QStringLiteral("cy_twist")).setText(r.cyTwist);
            q.ParamByName(QStringLiteral("tube_spec")).setText(r.tubeSpec);
            q.ParamByName(QStringLiteral("tube_named_weight")).setInteger(r.tubeNamedWeight);
            q.ParamByName(QStringLiteral("tube_actual_weight")).setInteger(r.tubeActualWeight);
            if (!r.cardNo.isEmpty())
                q.ParamByName(QStringLiteral("card_no")).setText(r.cardNo);
            if (!r.workerName.isEmpty())
                q.ParamByName(QStringLiteral("worker_name")).setText(r.workerName);
            q.ParamByName(QStringLiteral("strict_mode")).setInteger(r.strictMode ? 1 : 0);
            q.Open();
            for (; !q.eof(); q.next()) {
                const qint64 recId = q.fieldByName(QStringLiteral("rec_id")).asLargeInt();
                if (!taken.contains(recId) && !claimed.contains(recId)) {
                    taken << recId;
                    ++found;
                    break;
                }
            }
        }
        if (recIds)
            *recIds = taken;
    });
    return priorRows(found, int(rows.size()));
}
