// The print service of platforms that print through CUPS (Linux). Qt hands a document to CUPS at the
// end of a print and does not look at the answer, so a queue that vanished or stopped meanwhile would
// go unnoticed; here each step of a job is asked for and answered.

#include "label/print_service.h"

#include <cups/cups.h>

#include <QByteArray>
#include <QStringList>

#include <cstring>

namespace {

// How long one request waits for the service to answer before it fails: the library's own wait is
// a minute, and a print must not stand that long behind a silent scheduler. Less than the window's
// wait for a sign of life (TPrintWorker::SilenceMs), so a request that fails is seen as failed.
constexpr double AnswerSeconds = 8.0;

// Each thread talks to the service on a connection of its own (as the library's default connection
// is per thread), one that gives up after AnswerSeconds. It follows the thread's choice of server.
http_t* connection() {
    struct Connection {
        http_t* http = nullptr;
        QByteArray server;
        int port = 0;
        ~Connection() { httpClose(http); }
    };
    thread_local Connection c;
    const QByteArray server = cupsServer();
    if (c.http && (server != c.server || ippPort() != c.port)) {
        httpClose(c.http);
        c.http = nullptr;
    }
    if (!c.http) {
        c.http = httpConnect2(server.constData(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              int(AnswerSeconds * 1000), nullptr);
        if (!c.http)
            return CUPS_HTTP_DEFAULT;
        c.server = server;
        c.port = ippPort();
        httpSetTimeout(c.http, AnswerSeconds, nullptr, nullptr);
    }
    return c.http;
}

// A queue is named without the instance that Qt may add after a slash.
QByteArray queueName(const QString& queue) {
    // Keeps the part before the first slash: "labels/small" becomes "labels", and a name without a
    // slash comes back whole. The result is a temporary; callers that pass its constData()
    // straight into a CUPS call rely on it living until that call returns.
    return queue.section(QLatin1Char('/'), 0, 0).toUtf8();
}

QString lastError() {
    return QString::fromUtf8(cupsLastErrorString());
}

// The success statuses form a range below the redirections, including "ok" variants such as
// ignored or substituted attributes, so a comparison with IPP_STATUS_OK alone would turn accepted
// requests into failures.
bool ippSucceeded(ipp_status_t status) {
    return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

// Names the request's target queue. The assembling call percent-encodes the name, so a space or
// non-ASCII letter in it still gives a valid URI; the request keeps its own copy of the local
// buffer.
void addPrinterUri(ipp_t* request, const QByteArray& name) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
}

class TCupsPrintService : public TPrintService {
public:
    Queue queueState(const QString& queue) override {
        const QByteArray name = queueName(queue);
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        addPrinterUri(request, name);
        static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                      wanted);
        ipp_t* response = cupsDoRequest(connection(), request, "/");
        const ipp_status_t status = cupsLastError();
        if (!response || !ippSucceeded(status)) {
            ippDelete(response);
            return status == IPP_STATUS_ERROR_NOT_FOUND ? Queue::Missing : Queue::Stopped;
        }
        ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
        ipp_attribute_t* accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        const bool stopped = (state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) ||
                             (accepting && !ippGetBoolean(accepting, 0));
        ippDelete(response);
        return stopped ? Queue::Stopped : Queue::Ready;
    }

    int createJob(const QString& queue, const QString& title, const QString& paperKey,
                  QString& error) override {
        cups_option_t* options = nullptr;
        int count = 0;
        if (!paperKey.isEmpty())
            count = cupsAddOption("media", paperKey.toUtf8().constData(), count, &options);
        const int job = cupsCreateJob(connection(), queueName(queue).constData(), title.toUtf8().constData(),
                                      count, options);
        cupsFreeOptions(count, options);
        if (job <= 0) {
            error = lastError();
            return 0;
        }
        m_title = title.toUtf8();
        return job;
    }

    bool beginDocument(const QString& queue, int job, QString& error) override {
        const http_status_t status = cupsStartDocument(connection(), queueName(queue).constData(), job,
                                                       m_title.constData(), CUPS_FORMAT_PDF, 1);
        if (status == HTTP_STATUS_CONTINUE)
            return true;
        error = reason(status);
        return false;
    }

    bool writeDocument(const QByteArray& part, QString& error) override {
        const http_status_t status =
            cupsWriteRequestData(connection(), part.constData(), size_t(part.size()));
        if (status == HTTP_STATUS_CONTINUE)
            return true;
        error = reason(status);
        return false;
    }

    bool finishDocument(const QString& queue, QString& error) override {
        if (ippSucceeded(cupsFinishDocument(connection(), queueName(queue).constData())))
            return true;
        error = lastError();
        return false;
    }

    Job jobState(const QString& queue, int job) override { return jobStatus(queue, job).state; }

    JobStatus jobStatus(const QString& queue, int job) override {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        addPrinterUri(request, queueName(queue));
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        static const char* const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-message",
                                             "job-media-sheets-completed"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                      wanted);
        ipp_t* response = cupsDoRequest(connection(), request, "/");
        const ipp_status_t status = cupsLastError();
        JobStatus result;
        ipp_attribute_t* state = response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr;
        if (!state) {
            // Only the service's own word says a job is gone; no answer says nothing about it.
            ippDelete(response);
            result.state = status == IPP_STATUS_ERROR_NOT_FOUND ? Job::Gone : Job::Unknown;
            if (result.state == Job::Gone)
                result.reason = QStringLiteral("打印服务中没有这个任务");
            return result;
        }
        result.state = stateOf(ippGetInteger(state, 0));
        if (ipp_attribute_t* sheets =
                ippFindAttribute(response, "job-media-sheets-completed", IPP_TAG_INTEGER))
            result.pages = ippGetInteger(sheets, 0);
        QStringList words;
        const int value = ippGetInteger(state, 0);
        if (value == IPP_JSTATE_CANCELED)
            words << QStringLiteral("任务已被取消");
        else if (value == IPP_JSTATE_ABORTED)
            words << QStringLiteral("任务已被打印服务中止");
        else if (value == IPP_JSTATE_STOPPED)
            words << QStringLiteral("任务已被打印服务停止");
        if (ipp_attribute_t* message = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT))
            if (const char* text = ippGetString(message, 0, nullptr); text && *text)
                words << QString::fromUtf8(text);
        if (ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD))
            for (int i = 0; i < ippGetCount(reasons); ++i)
                if (const char* r = ippGetString(reasons, i, nullptr); r && strcmp(r, "none") != 0)
                    words << QString::fromUtf8(r);
        result.reason = words.join(QStringLiteral("，"));
        ippDelete(response);
        return result;
    }

    bool cancelJob(const QString& queue, int job) override {
        if (ippSucceeded(cupsCancelJob2(connection(), queueName(queue).constData(), job, 1)))
            return true;
        // A job that is no longer there is taken back as well.
        return jobState(queue, job) == Job::Gone;
    }

    JobRecord findJob(const QString& title) override {
        const QByteArray wanted = title.toUtf8();
        cups_job_t* jobs = nullptr;
        // Completed jobs are kept as long as the service keeps its job history (PreserveJobHistory);
        // only this user's jobs carry their titles.
        const int count = cupsGetJobs2(connection(), &jobs, nullptr, 1, CUPS_WHICHJOBS_ALL);
        JobRecord found;
        found.history = count < 0 || (count == 0 && !ippSucceeded(cupsLastError())) ? History::NoAnswer
                                                                                    : History::NotFound;
        for (int i = 0; i < count; ++i) {
            const cups_job_t& j = jobs[i];
            if (!j.title || wanted != j.title)
                continue;
            const History h = historyOf(j);
            if (found.job == 0 || furtherThan(h, found.history)) {
                found.history = h;
                found.job = j.id;
                found.queue = QString::fromUtf8(j.dest ? j.dest : "");
            }
        }
        cupsFreeJobs(count, jobs);
        return found;
    }

private:
    static Job stateOf(int value) {
        switch (value) {
        case IPP_JSTATE_PENDING:
        case IPP_JSTATE_HELD:
            return Job::Waiting;
        case IPP_JSTATE_STOPPED:
            return Job::Stopped;
        case IPP_JSTATE_PROCESSING:
            return Job::Printing;
        case IPP_JSTATE_COMPLETED:
            return Job::Done;
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
            return Job::Gone;
        default:
            return Job::Unknown;
        }
    }

    static History historyOf(const cups_job_t& job) {
        switch (job.state) {
        case IPP_JSTATE_COMPLETED:
            return History::Printed;
        case IPP_JSTATE_PROCESSING:
            return History::Printing;
        case IPP_JSTATE_PENDING:
        case IPP_JSTATE_HELD:
        case IPP_JSTATE_STOPPED:
            return History::Waiting;
        default:
            // Taken back or failed: whether any sheet came out depends on whether it had begun.
            return job.processing_time > 0 ? History::Interrupted : History::NotPrinted;
        }
    }
    static QString reason(http_status_t status) {
        const QString text = lastError();
        return text.isEmpty() || cupsLastError() == IPP_STATUS_OK ? QString::fromUtf8(httpStatus(status))
                                                                  : text;
    }

    QByteArray m_title;
};

} // namespace

TPrintService* cupsPrintService() {
    // Created at the first call and kept until the program ends; callers share this one object and
    // must not delete it.
    static TCupsPrintService service;
    return &service;
}
