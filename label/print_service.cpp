#include "label/print_service.h"

#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "label/label_draw.h"

#include <QDir>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSysInfo>
#include <QTemporaryFile>

#include <utility>

#ifdef TUBRIKA_HAVE_CUPS
TPrintService* cupsPrintService();
#endif

namespace {

TPrintService* g_service = nullptr;

// Parts of the document as they go to the service.
constexpr qint64 PartSize = 64 * 1024;

// Takes a begun job back unless it was handed over whole, also when an exception ends the sending.
class JobGuard {
public:
    JobGuard(TPrintService& service, const QString& queue, int job)
        : m_service(service), m_queue(queue), m_job(job) {}
    ~JobGuard() {
        if (m_job != 0)
            takeBack();
    }
    bool takeBack() {
        const int job = std::exchange(m_job, 0);
        const bool gone = m_service.cancelJob(m_queue, job);
        if (!gone)
            AppLog().ErrorFmt(QStringLiteral("打印任务[%s-%d]无法撤回"), m_queue, job);
        return gone;
    }
    void release() { m_job = 0; }

private:
    TPrintService& m_service;
    QString m_queue;
    int m_job;
};

// What the operator is told when the service did not take the job: the printer's own messages where
// the queue's state explains it, else the service's reason.
AppError refusal(TPrintService& service, const QString& queue, const QString& reason) {
    switch (service.queueState(queue)) {
    case TPrintService::Queue::Missing:
        return AppError(printerMissingText(queue));
    case TPrintService::Queue::Stopped:
        return AppError(printerStoppedText(queue));
    case TPrintService::Queue::Ready:
        break;
    }
    return AppError(QStringLiteral("打印失败：打印机没有接受打印任务（%1）").arg(reason));
}

} // namespace

TPrintService* systemPrintService() {
#ifdef TUBRIKA_HAVE_CUPS
    return cupsPrintService();
#else
    return nullptr;
#endif
}

void checkDriverPrinter(const QString& name) {
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        throw AppError(printerMissingText(name));
    // The spooler's state of the printer (paused, offline, out of paper, in error).
    if (info.state() == QPrinter::Error || info.state() == QPrinter::Aborted)
        throw AppError(printerStoppedText(name));
}

bool TPrintService::furtherThan(History a, History b) {
    const auto rank = [](History h) {
        switch (h) {
        case History::Printed:
            return 5;
        case History::Printing:
            return 4;
        case History::Interrupted:
            return 3;
        case History::Waiting:
            return 2;
        case History::NotPrinted:
            return 1;
        default:
            return 0;
        }
    };
    return rank(a) > rank(b);
}

TPrintService* printService() {
    return g_service ? g_service : systemPrintService();
}

#ifndef Q_OS_WIN
TPrintService* spoolerJobs() {
    return nullptr;
}
#endif

TPrintService* jobsService() {
    TPrintService* service = printService();
    return service ? service : spoolerJobs();
}

TPrintService* setPrintService(TPrintService* service) {
    return std::exchange(g_service, service);
}

QString printJobTitle(const QString& entry) {
    const QString title = AppIdentity::ApplicationName + QStringLiteral(" 内标签");
    if (entry.isEmpty())
        return title;
    // Entry names are unique on one workstation only; a print server serves several.
    return title + QLatin1Char(' ') + entry + QLatin1Char('@') + QSysInfo::machineHostName();
}

QString printNotSentText() {
    return QStringLiteral("打印服务没有回应，这批标签没有送去打印。请检查打印服务和打印机后重新打印");
}

int submitPrintDocument(TPrintService& service, const QString& queue, const QString& title,
                        const QString& paperKey, QIODevice& document, TPrintProgress* progress) {
    const TPrintService::Queue state = service.queueState(queue);
    if (progress)
        progress->sign();
    if (state != TPrintService::Queue::Ready)
        throw refusal(service, queue, QString());
    if (progress && !progress->mayStartSending())
        throw AppError(printNotSentText());
    QString error;
    const int job = service.createJob(queue, title, paperKey, error);
    if (job == 0)
        throw refusal(service, queue, error);

    JobGuard guard(service, queue, job);
    bool sent = false;
    try {
        sent = service.beginDocument(queue, job, error);
        while (sent && !document.atEnd()) {
            const QByteArray part = document.read(PartSize);
            if (part.isEmpty()) {
                error = document.errorString();
                sent = false;
                break;
            }
            sent = service.writeDocument(part, error);
            if (progress)
                progress->sign();
        }
        sent = sent && service.finishDocument(queue, error);
    } catch (const std::exception& e) {
        if (!guard.takeBack())
            throw EPrintUncertain(QString::fromUtf8(e.what()), queue, job);
        throw;
    }
    if (!sent) {
        // A job that the service may still hold can print: it is not a refused job.
        const bool gone = guard.takeBack();
        const AppError refused = refusal(service, queue, error);
        if (!gone)
            throw EPrintUncertain(refused.text(), queue, job);
        throw refused;
    }
    // A queue stopped while the job came in holds it until someone starts the printer again.
    if (service.queueState(queue) != TPrintService::Queue::Ready &&
        service.jobState(queue, job) == TPrintService::Job::Waiting && guard.takeBack())
        throw refusal(service, queue, QString());
    guard.release();
    return job;
}

int printLabelJob(QPrinter& printer, const LabelSheet& sheet, const QVector<TInsideLabelContent>& labels,
                  const LabelPrintOptions& options, const QString& title, TPrintProgress* progress) {
    TPrintService* service = printService();
    if (!service || printer.outputFormat() != QPrinter::NativeFormat) {
        if (!service && printer.outputFormat() == QPrinter::NativeFormat)
            checkDriverPrinter(printer.printerName());
        // The spooler's name of the job, by which it is followed.
        printer.setDocName(title);
        printLabelSheets(printer, sheet, labels, options);
        return 0;
    }
    if (sheetsNeeded(sheet, int(labels.size())) == 0)
        return 0;

    // The whole document first: a failure while drawing leaves nothing at the print service.
    QTemporaryFile spool(QDir::tempPath() + QStringLiteral("/tubrika-print-XXXXXX.pdf"));
    if (!spool.open())
        throw AppError(QStringLiteral("无法写入打印文件：%1").arg(spool.errorString()));
    {
        QPdfWriter writer(&spool);
        writer.setResolution(printer.resolution());
        writer.setPageLayout(printer.pageLayout());
        writer.setTitle(title);
        writer.setCreator(AppIdentity::ApplicationName);
        printLabelSheets(writer, sheet, labels, options);
    }
    if (!spool.flush() || spool.error() != QFileDevice::NoError || !spool.seek(0))
        throw AppError(QStringLiteral("无法写入打印文件：%1").arg(spool.errorString()));
    return submitPrintDocument(*service, printer.printerName(), title, printer.pageLayout().pageSize().key(),
                               spool, progress);
}
