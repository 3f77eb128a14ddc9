#pragma once

#include "records/print_journal.h"

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

// Records a printed job: writes it to the database and removes its journal entry, or keeps the
// entry for later. Also writes earlier entries that are waiting. The window only calls these.
//
// The recorder neither asks nor shows anything: its methods may run on a thread of their own (one
// at a time). What the operator must be told it collects as notices, which the window's thread takes
// (takeNotices, from any thread) and shows as warning boxes.
class TPrintRecorder {
public:
    // Times the database may refuse an entry for a reason of its own (not the connection's) before
    // it is set aside for the supervisor.
    static constexpr int RefusalsToSetAside = 3;

    // Takes note of the entries waiting in the journal now: those of earlier runs.
    explicit TPrintRecorder(TPrintJournal& journal);

    // Before the labels go to the printer: keeps the job in the journal. Throws AppError, before
    // anything is printed, when the job cannot be recorded (spindles without a bitmap) or kept.
    QString beforePrint(const TPrintJob& job);
    // The print service reports the job completed (serviceJob its id; 0: printed without a service):
    // its labels came out, and its record can be written.
    void printCompleted(const QString& id, int serviceJob);
    // The print service holds the whole job, which has not ended yet (a stopped or slow printer):
    // its record waits for the job's end, which the service is asked about in the background. The
    // operator is told.
    void printAccepted(const QString& id, int serviceJob, const QString& queue);
    // The service stopped, aborted or cancelled the job after it took it: no record; the entry is
    // set aside for the supervisor and the operator is told which print did not complete.
    void printFailed(const QString& id, const QString& reason);
    // The print service refused the job, and nothing of it is left to print.
    void printRefused(const QString& id);
    // The job may or may not print (its take-back was not confirmed): the entry is set aside for the
    // supervisor and the operator is told which print it is and where it is kept.
    void printUncertain(const QString& id, const QString& reason);
    // After the labels went to the printer (completed, unless printAccepted said the service still
    // holds the job): writes waiting entries (oldest first) and this one.
    // True when this job is in the database; false when it is kept in the journal (the operator
    // is told once per run that records are kept on this workstation and written later).
    bool afterPrint(const QString& id);
    // Writes waiting entries (keep-alive); the number written. Does nothing while the connection is
    // closed or its transaction is open.
    int flush();
    // What the operator is to be told since the last call, oldest first; each the text of a warning box.
    QStringList takeNotices();
    // Called (on the print worker) when the print service has answered what became of waiting
    // jobs and some of them have ended; the answers are taken up by the next flush. Set before the
    // recorder is used.
    void setAnswersArrived(std::function<void()> arrived);

    struct ServiceAnswers;

private:
    // Writes the waiting entries oldest first, `current` on time and the others late; stops at the
    // first error that says the connection is gone. An entry whose rows were committed before
    // (committing, or found by what they carry) is only removed. The number written.
    int writePending(const QString& current, bool* currentWritten, QString* error);
    // Whether the rows of an entry are in the database already: those of a COMMIT of unknown outcome
    // (its note), and for an entry written late those that an earlier run may have committed
    // without being able to note it (looked up by what they carry, from the print time up to
    // untilServerMs). Sets the entry aside when only some of them are.
    enum class Committed { No, Yes, Unclear };
    Committed alreadyCommitted(const QString& id, const TPrintJob& job, bool late, qint64 untilServerMs);
    // The rows of an entry are committed but its note or its removal could not be written: it is
    // never written again in this run, and the operator is told once that the journal's folder
    // cannot be written.
    void journalStuck(const QString& id);
    // The latest server time the rows of job (entry ids[n]) can have when written by an earlier run:
    // its print time plus MaxWriteDelayMs, and before the next entry's print.
    qint64 writtenUntilMs(const TPrintJob& job, const QStringList& ids, qsizetype n) const;
    // The longest an on-time write may follow its print (the print itself, earlier entries written
    // first, lock waits).
    static constexpr qint64 MaxWriteDelayMs = 600000;
    // Whether the labels of an entry are known to have gone out. An entry journalled by a run that
    // did not see the print service take the job is looked up in the service's history: written when
    // the job printed, dropped when it never began, left waiting while it waits, set aside as
    // uncertain otherwise.
    bool printed(const QString& id, const TPrintJob& job, const TJournalPrint& print);
    // Asks the print service on its worker what became of the jobs printed() could not decide; the
    // database's thread never waits on the service.
    void askService();
    // Counts a refusal of the database; sets the entry aside once there were enough.
    void refused(const QString& id, const TPrintJob& job, const QString& reason);
    // Sets the entry aside for the supervisor: its labels may have printed, or (incomplete) they did
    // not all come out.
    void uncertain(const QString& id, const TPrintJob& job, const QString& reason, bool incomplete = false);
    void notify(const QString& text);
    void notifyOnce(const QString& id, const QString& text);

    TPrintJournal& m_journal;
    // Jobs between beforePrint and afterPrint/printRefused: not yet known to be printed.
    QSet<QString> m_inFlight;
    // Jobs of this run that the print service reported completed (their note may have failed).
    QSet<QString> m_completed;
    // Jobs of this run that the print service holds, with their queue and id.
    QHash<QString, QPair<QString, int>> m_following;
    // Entries to ask the service about after this round.
    QHash<QString, TJournalPrint> m_questions;
    // What the service is to be asked about, and its answers.
    std::shared_ptr<ServiceAnswers> m_answers;
    // Entries of earlier runs whose job still waits at the print service (logged once).
    QSet<QString> m_waiting;
    // Refusals counted in this run, for entries whose note could not be kept.
    QHash<QString, int> m_refusals;
    // Entries the operator was told of (an entry that could not be moved aside comes round again).
    QSet<QString> m_told;
    bool m_toldKept = false;
    // Entries whose rows are committed but which the journal could not remove (journalStuck).
    QSet<QString> m_written;
    // Notes of a COMMIT the journal could not keep, for the check after a lost answer.
    QHash<QString, TCommitNote> m_notes;
    bool m_toldStuck = false;
    // Entries that were waiting when the recorder was made: only an earlier run can have written them
    // without this run knowing (their rows are looked up before they are written).
    QSet<QString> m_earlier;
    // Rows this run wrote or found for its entries: a look-up for another entry never takes them.
    QSet<qint64> m_claimed;
    QMutex m_noticesLock;
    QStringList m_notices;
};

// The journal and the recorder that takes prints through it, as the station keeps them. Shared with
// the writing of waiting records on the ERP worker, which may still run when the window is gone.
struct TPrintRecords {
    TPrintJournal journal;
    TPrintRecorder recorder{journal};
};
