#pragma once

#include "app/app_error.h"
#include "label/label_content.h"
#include "label/label_sheet.h"

#include <QString>
#include <QVector>

class QIODevice;
class QPrinter;

// The print service behind the label printers, as one print job sees it: a queue that takes a job,
// the job's one document sent in parts, and taking a job back; and the service's history of the
// program's jobs. The program uses the system's (CUPS where the platform prints through it); tests
// put a service of their own in front of it.
class TPrintService {
public:
    enum class Queue { Ready, Stopped, Missing };
    // Unknown: the service did not answer. Stopped: the service stopped the job (a filter or the
    // printer's connection failed); it prints only if someone releases it.
    enum class Job { Waiting, Printing, Done, Gone, Stopped, Unknown };
    // A job's state with what the service says beside it.
    struct JobStatus {
        Job state = Job::Unknown;
        int pages = -1; // sheets completed, where the service counts them
        QString reason; // the service's words for the state (its reasons, the printer's message)
    };

    // What the history says of a job: printed (or printing: it is under way and will not be taken
    // back); waiting to print; taken back or failed before it began to print (nothing printed) or
    // after (some sheets may have printed); no such job (never created, or no longer kept); or no
    // answer from the service.
    enum class History { Printed, Printing, Waiting, NotPrinted, Interrupted, NotFound, NoAnswer };
    struct JobRecord {
        History history = History::NoAnswer;
        int job = 0;   // the service's id of the job, when found
        QString queue; // and its queue
    };

    virtual ~TPrintService() = default;

    // Whether the queue takes and prints jobs now (a queue that refuses jobs counts as stopped).
    virtual Queue queueState(const QString& queue) = 0;
    // A new job whose document is still to come: its id, or 0 with the service's reason in error.
    virtual int createJob(const QString& queue, const QString& title, const QString& paperKey,
                          QString& error) = 0;
    // The job's document (a PDF): begin, any number of parts, finish. False with the reason in error.
    virtual bool beginDocument(const QString& queue, int job, QString& error) = 0;
    virtual bool writeDocument(const QByteArray& part, QString& error) = 0;
    virtual bool finishDocument(const QString& queue, QString& error) = 0;
    virtual Job jobState(const QString& queue, int job) = 0;
    // The state with the sheets completed and the reasons, where the service tells them.
    virtual JobStatus jobStatus(const QString& queue, int job) {
        return {jobState(queue, job), -1, QString()};
    }
    // Takes the job back, its document purged; true when the service no longer holds it. False when
    // the service did not answer: the job may still print.
    virtual bool cancelJob(const QString& queue, int job) = 0;
    // The job with this title among the program's jobs that the service keeps, completed or not, on
    // every queue; the one that got furthest when several have it.
    virtual JobRecord findJob(const QString& title) = 0;

    // Of several jobs with one title, the one that got furthest speaks for it: true when a went
    // further than b.
    static bool furtherThan(History a, History b);
};

// A job that was not taken as a whole and whose take-back the service did not confirm (it did not
// answer, or restarted meanwhile): the job may print. text() is what the operator is told of the
// failure, as for a refused job.
class EPrintUncertain : public AppError {
public:
    EPrintUncertain(const QString& text, const QString& queue, int job)
        : AppError(text), m_queue(queue), m_job(job) {}
    const QString& queue() const { return m_queue; }
    int job() const { return m_job; }

private:
    QString m_queue;
    int m_job;
};

// The service in use, or null when the platform prints through its own printer driver (then the
// labels are painted on the printer object directly). A test's service is installed with
// setPrintService (not owned; nullptr restores the system's), which returns the previous one.
TPrintService* printService();
TPrintService* setPrintService(TPrintService* service);
// Where no service stands between the program and the printer driver (Windows: Qt paints the job and
// the spooler takes it), what the system tells of the printer before a job: throws AppError with the
// printer's message when there is no such printer or the spooler has it paused, offline or in error.
// What the spooler does with a job after it took it is not seen there.
void checkDriverPrinter(const QString& name);
// The system's service, or null where there is none; what a test's service forwards to.
TPrintService* systemPrintService();
// Where the printer driver takes the job (Windows), the spooler as a service that only follows jobs:
// findJob finds a painted job by its title (the document name), jobStatus and queueState tell how it
// goes; it takes no job (createJob and the document calls fail). Null elsewhere.
TPrintService* spoolerJobs();
// What to ask about a job that was sent: the print service, else the spooler; null when neither.
TPrintService* jobsService();

// What a print run tells whoever waits for it, and whether it may still begin to send.
class TPrintProgress {
public:
    virtual ~TPrintProgress() = default;
    // The service answered, or a part went out: a sign of life.
    virtual void sign() {}
    // Right before the job is created at the service: false when nobody waits for the run any more;
    // nothing is sent then.
    virtual bool mayStartSending() { return true; }
};

// The text of a run that was not sent because nobody waited for it any more.
QString printNotSentText();

// Sends a finished PDF document to the queue as one job. Returns the job's id once the service has the
// whole document. Otherwise throws AppError with what the operator is told (the printer's messages of
// the label sheet where they apply) and leaves no part of the job at the service: a job that was
// begun is taken back. A job that comes in while its queue is stopped is taken back as well, so it
// cannot print unexpectedly hours later; the operator prints again once the printer works. When the
// service does not confirm the take-back of a begun job, throws EPrintUncertain instead.
int submitPrintDocument(TPrintService& service, const QString& queue, const QString& title,
                        const QString& paperKey, QIODevice& document, TPrintProgress* progress = nullptr);

// The name of a job of the program at the print service. A journalled job's name carries its journal
// entry (and this workstation's name), by which a later run finds the job in the service's history.
QString printJobTitle(const QString& entry = QString());

// Prints the labels on the printer that bindSheetPrinter bound, as one print job named title: every
// sheet is drawn into a spool file first and only a whole document goes to the print service
// (without a service of the platform, the labels are painted on the printer directly). Returns the
// service's id of the job once it holds the whole job (0 without a service, or without labels).
// Throws AppError when the job was not accepted; nothing of it is left to print then; or
// EPrintUncertain when it may print all the same.
int printLabelJob(QPrinter& printer, const LabelSheet& sheet, const QVector<TInsideLabelContent>& labels,
                  const LabelPrintOptions& options, const QString& title = printJobTitle(),
                  TPrintProgress* progress = nullptr);
