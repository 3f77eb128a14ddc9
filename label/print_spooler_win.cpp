// The Windows spooler as the print service that follows a job: Qt's print engine hands the painted job
// to the spooler (StartDoc ... EndDoc) under its title, and this finds it there by that title and asks
// how it goes. It never takes a job itself. The states are decided in spooler_job_state.cpp.

#include "app/app_logger.h"
#include "app/windows_user.h"
#include "label/print_service.h"
#include "label/spooler_job_state.h"

#include <QHash>
#include <QPair>

#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include <winspool.h>

// The bits against the system's header (JobRetained and JobRenderingLocally are newer than mingw's).
static_assert(
    SpoolerBits::JobPaused == JOB_STATUS_PAUSED && SpoolerBits::JobError == JOB_STATUS_ERROR &&
    SpoolerBits::JobDeleting == JOB_STATUS_DELETING && SpoolerBits::JobSpooling == JOB_STATUS_SPOOLING &&
    SpoolerBits::JobPrinting == JOB_STATUS_PRINTING && SpoolerBits::JobOffline == JOB_STATUS_OFFLINE &&
    SpoolerBits::JobPaperOut == JOB_STATUS_PAPEROUT && SpoolerBits::JobPrinted == JOB_STATUS_PRINTED &&
    SpoolerBits::JobDeleted == JOB_STATUS_DELETED && SpoolerBits::JobBlockedDevq == JOB_STATUS_BLOCKED_DEVQ &&
    SpoolerBits::JobUserIntervention == JOB_STATUS_USER_INTERVENTION &&
    SpoolerBits::JobRestart == JOB_STATUS_RESTART && SpoolerBits::JobComplete == JOB_STATUS_COMPLETE);
static_assert(SpoolerBits::PrinterPaused == PRINTER_STATUS_PAUSED &&
              SpoolerBits::PrinterError == PRINTER_STATUS_ERROR &&
              SpoolerBits::PrinterPendingDeletion == PRINTER_STATUS_PENDING_DELETION &&
              SpoolerBits::PrinterPaperJam == PRINTER_STATUS_PAPER_JAM &&
              SpoolerBits::PrinterPaperOut == PRINTER_STATUS_PAPER_OUT &&
              SpoolerBits::PrinterManualFeed == PRINTER_STATUS_MANUAL_FEED &&
              SpoolerBits::PrinterPaperProblem == PRINTER_STATUS_PAPER_PROBLEM &&
              SpoolerBits::PrinterOffline == PRINTER_STATUS_OFFLINE &&
              SpoolerBits::PrinterOutputBinFull == PRINTER_STATUS_OUTPUT_BIN_FULL &&
              SpoolerBits::PrinterNotAvailable == PRINTER_STATUS_NOT_AVAILABLE &&
              SpoolerBits::PrinterNoToner == PRINTER_STATUS_NO_TONER &&
              SpoolerBits::PrinterUserIntervention == PRINTER_STATUS_USER_INTERVENTION &&
              SpoolerBits::PrinterOutOfMemory == PRINTER_STATUS_OUT_OF_MEMORY &&
              SpoolerBits::PrinterDoorOpen == PRINTER_STATUS_DOOR_OPEN &&
              SpoolerBits::PrinterServerUnknown == PRINTER_STATUS_SERVER_UNKNOWN &&
              SpoolerBits::AttributeWorkOffline == PRINTER_ATTRIBUTE_WORK_OFFLINE &&
              SpoolerBits::AttributeKeepPrintedJobs == PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);

namespace {

using Job = TPrintService::Job;
using History = TPrintService::History;

QString fromWide(const wchar_t* text) {
    return text ? QString::fromWCharArray(text) : QString();
}

// A call that fills a buffer of the size it asks for; the size can grow between the two calls (a job
// added meanwhile), so it is asked again then. False with the error left in GetLastError.
template <typename Call> bool fillBuffer(std::vector<BYTE>& buffer, Call call) {
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Cleared first: Wine's spooler fails some calls without setting an error.
        ::SetLastError(ERROR_SUCCESS);
        if (call(buffer.empty() ? nullptr : buffer.data(), DWORD(buffer.size()), &needed))
            return true;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return false;
        buffer.assign(needed, 0);
    }
    return false;
}

class Printer {
public:
    explicit Printer(const QString& name) {
        std::wstring native = name.toStdWString();
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!::OpenPrinterW(native.data(), &m_handle, &access)) {
            m_error = ::GetLastError();
            m_handle = nullptr;
        }
    }
    ~Printer() {
        if (m_handle)
            ::ClosePrinter(m_handle);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    HANDLE handle() const { return m_handle; }
    DWORD error() const { return m_error; }
    bool missing() const { return !m_handle && m_error == ERROR_INVALID_PRINTER_NAME; }

    // PRINTER_INFO_2W, or false.
    bool info(std::vector<BYTE>& buffer) const {
        return m_handle && fillBuffer(buffer, [this](BYTE* data, DWORD size, DWORD* needed) {
                   return ::GetPrinterW(m_handle, 2, data, size, needed) != FALSE;
               });
    }

private:
    HANDLE m_handle = nullptr;
    DWORD m_error = 0;
};

SpoolerJobFields fieldsOf(const JOB_INFO_1W& job) {
    SpoolerJobFields f;
    f.listed = true;
    f.status = job.Status;
    f.statusText = fromWide(job.pStatus);
    f.pagesPrinted = int(job.PagesPrinted);
    f.totalPages = int(job.TotalPages);
    return f;
}

// How a job call fails for a job the queue does not hold (any more): Windows says the id is wrong;
// Wine's spooler, which lists only the jobs of its own process until they are handed on, says nothing.
bool notListed(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_SUCCESS;
}

QString notTaking() {
    return QStringLiteral("Windows 打印队列只用来跟踪打印任务，打印任务由打印机驱动交给它");
}

class TSpoolerJobs : public TPrintService {
public:
    Queue queueState(const QString& queue) override {
        const Printer printer(queue);
        if (printer.missing())
            return Queue::Missing;
        std::vector<BYTE> buffer;
        if (!printer.info(buffer)) {
            AppLog().ErrorFmt(QStringLiteral("无法读取打印机[%s]的状态：%s"), queue,
                              WindowsUser::errorText(printer.handle() ? ::GetLastError() : printer.error()));
            return Queue::Stopped;
        }
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        return spoolerQueueState(info->Status, info->Attributes);
    }

    int createJob(const QString&, const QString&, const QString&, QString& error) override {
        error = notTaking();
        return 0;
    }
    bool beginDocument(const QString&, int, QString& error) override {
        error = notTaking();
        return false;
    }
    bool writeDocument(const QByteArray&, QString& error) override {
        error = notTaking();
        return false;
    }
    bool finishDocument(const QString&, QString& error) override {
        error = notTaking();
        return false;
    }

    Job jobState(const QString& queue, int job) override { return jobStatus(queue, job).state; }

    JobStatus jobStatus(const QString& queue, int job) override {
        const Printer printer(queue);
        if (!printer.handle() && !printer.missing())
            return JobStatus{};
        SpoolerJobFields now;
        bool keepsPrinted = false;
        if (printer.handle()) {
            if (!lookUp(printer, job, now))
                return JobStatus{}; // the spooler did not answer; the job is asked about again
            if (!now.listed) {
                std::vector<BYTE> info;
                keepsPrinted =
                    printer.info(info) && (reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->Attributes &
                                           PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
            }
        }
        SpoolerJobMemory last;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            last = m_seen.value({queue, job});
            m_seen.insert({queue, job}, rememberSpoolerJob(last, now));
        }
        const JobStatus status = spoolerJobStatus(now, last, keepsPrinted);
        if (!now.listed && last.seen && !keepsPrinted)
            logVanished(queue, job, status);
        return status;
    }

    // True once the spooler no longer holds the job or is deleting it: asked again after the delete,
    // since a spooler may accept the call and keep the job (Wine's does).
    bool cancelJob(const QString& queue, int job) override {
        const Printer printer(queue);
        if (printer.missing())
            return true;
        if (!printer.handle())
            return false;
        const bool asked = ::SetJobW(printer.handle(), DWORD(job), 0, nullptr, JOB_CONTROL_DELETE) != FALSE;
        const DWORD error = asked ? ERROR_SUCCESS : ::GetLastError();
        SpoolerJobFields after;
        if (lookUp(printer, job, after) &&
            (!after.listed || (after.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))))
            return true;
        AppLog().ErrorFmt(QStringLiteral("无法删除打印任务[%s-%d]：%s"), queue, job,
                          asked ? QStringLiteral("打印队列仍有这个任务") : WindowsUser::errorText(error));
        return false;
    }

    JobRecord findJob(const QString& title) override {
        JobRecord found;
        std::vector<BYTE> printers;
        const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
        DWORD count = 0;
        if (!fillBuffer(printers, [&](BYTE* data, DWORD size, DWORD* needed) {
                return ::EnumPrintersW(flags, nullptr, 4, data, size, needed, &count) != FALSE;
            })) {
            AppLog().ErrorFmt(QStringLiteral("无法列出打印机：%s"), WindowsUser::errorText(::GetLastError()));
            return found;
        }
        const auto* infos = reinterpret_cast<const PRINTER_INFO_4W*>(printers.data());
        bool unanswered = false;
        for (DWORD i = 0; i < count; ++i) {
            const QString queue = fromWide(infos[i].pPrinterName);
            const Printer printer(queue);
            std::vector<BYTE> jobs;
            DWORD listed = 0;
            if (!printer.handle() || !fillBuffer(jobs, [&](BYTE* data, DWORD size, DWORD* needed) {
                    return ::EnumJobsW(printer.handle(), 0, 0xFFFFFFFF, 1, data, size, needed, &listed) !=
                           FALSE;
                })) {
                unanswered = true;
                continue;
            }
            const auto* list = reinterpret_cast<const JOB_INFO_1W*>(jobs.data());
            for (DWORD j = 0; j < listed; ++j) {
                if (fromWide(list[j].pDocument) != title)
                    continue;
                const SpoolerJobFields fields = fieldsOf(list[j]);
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_seen.insert({queue, int(list[j].JobId)},
                                  rememberSpoolerJob(SpoolerJobMemory{}, fields));
                }
                const History h = spoolerJobHistory(fields);
                if (found.job == 0 || furtherThan(h, found.history)) {
                    found.history = h;
                    found.job = int(list[j].JobId);
                    found.queue = queue;
                }
            }
        }
        // A printer that did not answer may hold it.
        if (found.job == 0)
            found.history = unanswered ? History::NoAnswer : History::NotFound;
        return found;
    }

private:
    // The job as the spooler lists it (fields.listed false when it does not); false when the spooler
    // did not answer.
    static bool lookUp(const Printer& printer, int job, SpoolerJobFields& fields) {
        std::vector<BYTE> buffer;
        fields = SpoolerJobFields{};
        if (fillBuffer(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
                return ::GetJobW(printer.handle(), DWORD(job), 1, data, size, needed) != FALSE;
            })) {
            fields = fieldsOf(*reinterpret_cast<const JOB_INFO_1W*>(buffer.data()));
            return true;
        }
        return notListed(::GetLastError());
    }

    static void logVanished(const QString& queue, int job, const JobStatus& status) {
        if (status.state == Job::Done)
            AppLog().InfoFmt(QStringLiteral("打印任务[%s-%d]已不在打印队列中，最后看到时已打印完，视为已打印"
                                            "（打印机不保留打印过的文档）"),
                             queue, job);
        else
            AppLog().ErrorFmt(QStringLiteral("打印任务[%s-%d]：%s"), queue, job, status.reason);
    }

    std::mutex m_lock;
    // The last look at each job that found it listed, for the run. A few entries a print; never
    // trimmed, since a job followed in the background is asked about until it ends.
    QHash<QPair<QString, int>, SpoolerJobMemory> m_seen; // guarded by m_lock
};

} // namespace

TPrintService* spoolerJobs() {
    static TSpoolerJobs spooler;
    return &spooler;
}
