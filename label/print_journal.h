#pragma once

#include "label/print_record.h"

#include <QString>
#include <QStringList>

// The journal of print records not yet in the database, one file per job in a folder of the per-user
// folder. An entry is written whole or not at all (a crash while journalling leaves no half entry).
class TPrintJournal {
public:
    // folder: where the entries live (created when missing); default "<per-user folder>/print-journal".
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

    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
};

// Records a printed job: writes it to the database and removes its journal entry, or keeps the
// entry for later. Also writes earlier entries that are waiting. The window only calls these.
class TPrintRecorder {
public:
    explicit TPrintRecorder(TPrintJournal& journal) : m_journal(journal) {}

    // Before the labels go to the printer.
    QString beforePrint(const TPrintJob& job) { return m_journal.add(job); }
    // The print service refused the job.
    void printRefused(const QString& id) { m_journal.drop(id); }
    // After the labels went to the printer: writes waiting entries (oldest first) and this one.
    // True when this job is in the database; false when it is kept in the journal (the operator
    // is told once per run that records are kept on this workstation and written later).
    bool afterPrint(const QString& id);
    // Writes waiting entries (keep-alive); the number written.
    int flush();

private:
    TPrintJournal& m_journal;
    bool m_toldKept = false;
};
