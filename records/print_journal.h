#pragma once

#include "records/print_record.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// How far the print of a journal entry is known to have gone.
struct TJournalPrint {
    // The job's name at the print service (printJobTitle of the entry); empty in entries of earlier
    // versions, which named no entry in their jobs.
    QString serviceTitle;
    // The print service held the whole job, or the labels went to a printer without a service.
    bool accepted = false;
    int serviceJob = 0;   // the service's id of the job, when there was one
    QString serviceQueue; // and its queue (empty in entries of earlier versions)
    // The service reported the job completed, or the labels went to a printer without a service.
    bool completed = false;
};

// The journal of print records not yet in the database, one file per job in a folder of the per-user
// folder. Every file of it is written whole or not at all: beside its place, synced, and renamed
// over it only when every byte is on the disk (a crash or a full disk leaves no half entry).
class TPrintJournal {
public:
    // folder: where the entries live (created owner-only when missing); default
    // "<per-user folder>/print-journal". Entries are owner-only files.
    explicit TPrintJournal(const QString& folder = QString());

    // Before printing: keeps the job; returns its entry id. Throws AppError when it cannot be kept.
    QString add(const TPrintJob& job);
    // The print service holds the whole job (serviceJob its id; 0: printed without a service): notes
    // it in the entry. False (and logged) when the entry cannot be rewritten; it stays as it was.
    bool setAccepted(const QString& id, int serviceJob, const QString& queue = QString());
    // The service reported the job completed (or there was no service): notes it in the entry. False
    // (and logged) when the entry cannot be rewritten.
    bool setCompleted(const QString& id, int serviceJob);
    // The print service refused the job: forget it.
    void drop(const QString& id);
    // Removes the entry (after the database committed it). False (and logged, when logFailure) when
    // it stays.
    bool remove(const QString& id, bool logFailure = true);
    // Entries waiting, oldest first.
    QStringList pending() const;
    // Reads an entry; false when it is unreadable (such entries are set aside, never lost silently).
    bool read(const QString& id, TPrintJob& job, TJournalPrint* print = nullptr) const;
    // Moves an entry that can never be written out of the way ("<entry>.bad") and logs why. Returns
    // where the entry is kept now.
    QString setAside(const QString& id, const QString& reason) const;
    // Moves an entry whose labels may or may not have printed out of the way ("<entry>.uncertain"),
    // for the supervisor to decide, and logs why. Returns where the entry is kept now.
    QString setUncertain(const QString& id, const QString& reason) const;
    QString filePath(const QString& id) const;

    // How many times the database refused to write the entry (a note beside it, "<entry>.refused",
    // so that a restart goes on counting); 0 when there is no note.
    int refusals(const QString& id) const;
    // Notes the count of refusals and the last one's reason. False (and logged) when the note cannot
    // be kept.
    bool setRefusals(const QString& id, int count, const QString& reason);

    // Right before the COMMIT of an entry's rows: notes their rec_ids beside the entry
    // ("<entry>.commit"), so that an entry whose COMMIT answer was lost, or whose removal a crash
    // prevented, is not written twice. False (and logged) when the note cannot be kept.
    bool setCommitting(const QString& id, const QVector<qint64>& recIds);
    bool setCommitting(const QString& id, const TCommitNote& note);
    // The rec_ids noted for the entry; empty when none are.
    QVector<qint64> committing(const QString& id) const;
    // The whole note (notes of earlier versions: the rec_ids alone); empty when there is none.
    TCommitNote commitNote(const QString& id) const;
    void clearCommitting(const QString& id);

    const QString& folder() const { return m_folder; }

private:
    // Rewrites the entry as it stands, fields of other versions included, with these fields set.
    bool setFields(const QString& id, const QJsonObject& fields, QString& error);

    QString m_folder;
};
