#pragma once

#include "label/print_record.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The journal of print records not yet in the database, one file per job in a folder of the per-user
// folder. An entry is written whole or not at all (a crash while journalling leaves no half entry).
class TPrintJournal {
public:
    // folder: where the entries live (created owner-only when missing); default
    // "<per-user folder>/print-journal". Entries are owner-only files.
    explicit TPrintJournal(const QString& folder = QString());

    // Before printing: keeps the job; returns its entry id. Throws AppError when it cannot be kept.
    QString add(const TPrintJob& job);
    // The print service refused the job: forget it.
    void drop(const QString& id);
    // Removes the entry (after the database committed it).
    void remove(const QString& id);
    // Entries waiting, oldest first.
    QStringList pending() const;
    // Reads an entry; false when it is unreadable (such entries are set aside, never lost silently).
    bool read(const QString& id, TPrintJob& job) const;
    // Moves an entry that can never be written out of the way ("<entry>.bad") and logs why.
    void setAside(const QString& id, const QString& reason) const;
    QString filePath(const QString& id) const;

    // Right before the COMMIT of an entry's rows: notes their rec_ids beside the entry
    // ("<entry>.commit"), so that an entry whose COMMIT answer was lost, or whose removal a crash
    // prevented, is not written twice. False (and logged) when the note cannot be kept.
    bool setCommitting(const QString& id, const QVector<qint64>& recIds);
    // The rec_ids noted for the entry; empty when none are.
    QVector<qint64> committing(const QString& id) const;
    void clearCommitting(const QString& id);

    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
};

// Records a printed job: writes it to the database and removes its journal entry, or keeps the
// entry for later. Also writes earlier entries that are waiting. The window only calls these.
class TPrintRecorder {
public:
    explicit TPrintRecorder(TPrintJournal& journal) : m_journal(journal) {}

    // Before the labels go to the printer: keeps the job in the journal. Throws AppError, before
    // anything is printed, when the job cannot be recorded (spindles without a bitmap) or kept.
    QString beforePrint(const TPrintJob& job);
    // The print service refused the job.
    void printRefused(const QString& id);
    // After the labels went to the printer: writes waiting entries (oldest first) and this one.
    // True when this job is in the database; false when it is kept in the journal (the operator
    // is told once per run that records are kept on this workstation and written later).
    bool afterPrint(const QString& id);
    // Writes waiting entries (keep-alive); the number written. Does nothing while the connection is
    // closed or its transaction is open.
    int flush();

private:
    // Writes the waiting entries oldest first, `current` on time and the others late; stops at the
    // first error that says the connection is gone. An entry whose rows were committed before
    // (committing) is only removed. The number written.
    int writePending(const QString& current, bool* currentWritten, QString* error);
    // Whether the rows of an entry with a COMMIT of unknown outcome are in the database; sets the
    // entry aside when only some of them are.
    enum class Committed { No, Yes, Unclear };
    Committed alreadyCommitted(const QString& id, const TPrintJob& job);

    TPrintJournal& m_journal;
    // Jobs between beforePrint and afterPrint/printRefused: not yet known to be printed.
    QSet<QString> m_inFlight;
    bool m_toldKept = false;
};
