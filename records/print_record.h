#pragma once

#include "label/label_content.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class TSQLConnection;
class TSQLTransaction;

// The print record: every printed batch becomes one or two rows of yt_inside_labels.
//
// A batch is journalled in the per-user folder before its labels go to the printer, so a record is
// never lost once labels exist: the journal entry is dropped when the print service refuses the job,
// and removed once the database has committed the rows. An entry that could not be written is
// written later (at the next print or keep-alive) with its original print time.

// What a print record is made from: the batch as printed and the facts around it.
struct TPrintJob {
    QVector<TInsideLabelContent> labels;
    bool rewinding = false; // "倒筒内标签": one group; else split by tube colour
    bool strictMode = true;
    int dtLow = 1, dtHigh = 60;                // rewinding range (the bitmap covers all of it)
    int nominalSpindles = 0, typeSpindles = 0; // covering machine's counts, for the spindle text
    QString cardNo;                            // OperatorCardNo; NULL when empty
    QString workerName;                        // OperatorName; NULL when empty
    QDateTime printTime;                       // when the labels were sent (journalled jobs)
    // The server's clock less this workstation's at printTime, in milliseconds, as the journal took
    // it; none when it was not known (no measurement yet, entries of earlier versions).
    std::optional<qint64> clockOffsetMs;
};

// The print time of a job on the server's clock, in milliseconds since the epoch: printTime moved by
// the offset the journal took, else by offsetNow (the station's offset at the write), else
// printTime itself.
qint64 serverPrintMs(const TPrintJob& job, std::optional<qint64> offsetNow);

// One row as it is inserted (for tests and the journal).
struct PrintRecord {
    QString cardNo, workerName, labelType, machineNum, cyNo, cyTwist;
    int spindles = 0;
    QByteArray spindleBmp; // 50 bytes
    QString spindlesText;
    QString tubeSpec;
    int tubeNamedWeight = 0, tubeActualWeight = 0;
    bool statInclude = true;
    bool strictMode = true;
    int supersedeSeconds = 0; // 0: no supersede
};

// The rows of a job, in insert order (empty for an empty batch).
QVector<PrintRecord> printRecordsOf(const TPrintJob& job);

// Called inside the write's transaction right before its COMMIT, with the rec_id of each row in
// insert order. Whoever keeps the job notes them: when the answer to the COMMIT is lost, they tell
// afterwards whether the rows are in the database (printRecordsFound). An error in it rolls the
// write back.
using TBeforeCommit = std::function<void(const QVector<qint64>& recIds)>;

// Writes the rows of a job in one transaction on fmDM's connection (fmDM->ErpDBTran, which must be
// idle): insert, then supersede, per group. With writtenLate the rows carry printTime (on the
// server's clock) and supersede only what was printed before it; a late row that a later print of
// the same spindles would have superseded is written as not counted. Raises EDatabaseError (AppError
// for a job whose spindles make no bitmap); nothing of the job stays after an error.
//
// Stations take turns: the transaction holds a named lock of the server (GET_LOCK) from its start to
// its end. A supersede may lock every older row of the table (the server is free to read the
// rec_id range of the primary key rather than the machine's rows), so two writes at once, even of
// different machines, could otherwise wait for each other's new rows and deadlock.
void writePrintRecord(const TPrintJob& job, bool writtenLate = false, const TBeforeCommit& beforeCommit = {});
// The same on another connection and its idle transaction (another station, tools).
void writePrintRecord(TSQLConnection& database, TSQLTransaction& transaction, const TPrintJob& job,
                      bool writtenLate = false, const TBeforeCommit& beforeCommit = {});

// What is noted right before the COMMIT of an entry's rows.
struct TCommitNote {
    QVector<qint64> recIds; // the rows' rec_ids, in insert order; empty: no note
    // The server's id of the session that sent the COMMIT (CONNECTION_ID()); 0 in notes of earlier
    // versions.
    qint64 session = 0;
    // The server's time of the note, milliseconds since the epoch; 0 when not known.
    qint64 serverMs = 0;
    bool isEmpty() const { return recIds.isEmpty(); }
};

// How the rows of a job that may have been written before stand in the database.
enum class PriorRows { None, All, Some };

// Whether the rows an earlier write of the job noted (TBeforeCommit) are in the database, decided so
// that a COMMIT of that write still under way can no longer land after the decision: the session
// that sent it (note.session) is waited out, and ended (KILL on the station's own session) when it
// is still there; the check then runs under the records' write lock, which that session held until
// its end. A note without a session (earlier versions) is checked under the lock alone. On fmDM's
// connection (RecordTran idle). Raises EDatabaseError (1205 when the session did not end in time).
PriorRows printRecordsCommitted(const TPrintJob& job, const TCommitNote& note);

// Whether the job's rows are in the database, found by what they carry (machine, spindles and their
// text, batch, tube, weights, operator, mode) with rec_time between fromServerMs less two seconds and
// untilServerMs (the server's clock, milliseconds since the epoch): a job whose note could not be
// kept. Under the records' write lock, on fmDM's connection. Raises EDatabaseError.
// Rows in claimed (other prints' rows, as the caller knows them) are never taken; the rec_ids found
// go to *recIds.
PriorRows printRecordsPresent(const TPrintJob& job, qint64 fromServerMs, qint64 untilServerMs,
                              const QSet<qint64>& claimed = {}, QVector<qint64>* recIds = nullptr);

// How many of the rows with the given rec_ids (as passed to TBeforeCommit) are the job's rows, on
// fmDM's connection: all of them when that COMMIT went through, none when it did not. Raises
// EDatabaseError.
int printRecordsFound(const TPrintJob& job, const QVector<qint64>& recIds);

// The statement that takes the lock a write holds (parameter secs: how long to wait for it).
const QString& printRecordLockSql();

// Widths of the record's columns: inputs that end up in a record are limited to these where they
// are typed (the stand-in ERP's widths are the reference).
namespace PrintRecordLimits {
inline constexpr int CardNo = 18;
inline constexpr int WorkerName = 32;
inline constexpr int MachineNum = 16;
inline constexpr int CyNo = 64;
inline constexpr int CyTwist = 8;
inline constexpr int TubeSpec = 64;
inline constexpr int SpindlesText = 2048;
} // namespace PrintRecordLimits
