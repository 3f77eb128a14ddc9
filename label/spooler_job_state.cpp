#include "label/spooler_job_state.h"

#include <QStringList>

using namespace SpoolerBits;
using Job = TPrintService::Job;
using History = TPrintService::History;

namespace {

// Bits of a job that only someone at the printer or the queue ends. The spooler keeps such a job and
// sends it again once the printer works (an "error - printing" job is retried), so it is not lost:
// it ends printed, or deleted by someone.
constexpr std::uint32_t NeedsSomeone =
    JobPaused | JobError | JobBlockedDevq | JobUserIntervention | JobPaperOut | JobOffline;
constexpr std::uint32_t Moving = JobPrinting | JobSpooling | JobRenderingLocally | JobRestart;
constexpr std::uint32_t Removed = JobDeleting | JobDeleted;

constexpr std::uint32_t PrinterStopped =
    PrinterPaused | PrinterError | PrinterPendingDeletion | PrinterPaperJam | PrinterPaperOut |
    PrinterManualFeed | PrinterPaperProblem | PrinterOffline | PrinterOutputBinFull | PrinterNotAvailable |
    PrinterNoToner | PrinterUserIntervention | PrinterOutOfMemory | PrinterDoorOpen | PrinterServerUnknown;

// Handed to the printer whole: the spooler has nothing of it left to send. Complete without an error
// is as far as the spooler sees a job go when the port does not report the printed sheets.
bool handedOver(std::uint32_t status) {
    return (status & JobPrinted) || ((status & JobComplete) && !(status & JobError));
}

// The sheets completed, where the spooler counts them (a driver that counts nothing leaves both 0).
int countedPages(int printed, int total) {
    return printed > 0 || total > 0 ? printed : -1;
}

QString reasonOf(const SpoolerJobFields& job) {
    const QString words = spoolerJobStatusText(job.status);
    return job.statusText.isEmpty() ? words : words + QStringLiteral("：") + job.statusText;
}

} // namespace

SpoolerJobMemory rememberSpoolerJob(const SpoolerJobMemory& before, const SpoolerJobFields& now) {
    if (!now.listed)
        return before;
    return SpoolerJobMemory{true, now.status, now.pagesPrinted, now.totalPages};
}

bool spoolerJobLastSeenPrinted(const SpoolerJobMemory& last) {
    if (!last.seen)
        return false;
    if (handedOver(last.status))
        return true;
    return (last.status & Moving) && !(last.status & (NeedsSomeone | Removed)) && last.totalPages > 0 &&
           last.pagesPrinted >= last.totalPages;
}

TPrintService::JobStatus spoolerJobStatus(const SpoolerJobFields& now, const SpoolerJobMemory& last,
                                          bool keepsPrinted) {
    TPrintService::JobStatus s;
    if (now.listed) {
        s.pages = countedPages(now.pagesPrinted, now.totalPages);
        s.reason = reasonOf(now);
        if (handedOver(now.status))
            s.state = Job::Done;
        else if (now.status & Removed)
            s.state = Job::Gone;
        else if (now.status & NeedsSomeone)
            s.state = Job::Waiting;
        else if (now.status & Moving)
            s.state = Job::Printing;
        else
            s.state = Job::Waiting; // queued behind other jobs or for the printer
        return s;
    }

    s.state = Job::Gone;
    s.reason = QStringLiteral("打印队列中没有这个任务");
    if (!last.seen)
        return s;
    s.pages = countedPages(last.pagesPrinted, last.totalPages);
    // A printer that keeps printed documents still lists a printed job: one that is gone was deleted.
    // Seen handed over it printed all the same: deleting it then no longer stops it.
    if (handedOver(last.status) || (!keepsPrinted && spoolerJobLastSeenPrinted(last))) {
        s.state = Job::Done;
        s.pages = last.totalPages > 0 ? last.totalPages : s.pages;
        s.reason.clear();
        return s;
    }
    QString seen = QStringLiteral("，最后看到时：") + spoolerJobStatusText(last.status);
    if (last.totalPages > 0)
        seen += QStringLiteral("，已打印%1/%2页").arg(last.pagesPrinted).arg(last.totalPages);
    if (keepsPrinted)
        s.reason += QStringLiteral("（已被删除") + seen + QStringLiteral("）");
    else
        s.reason += QStringLiteral("（这台打印机不保留打印过的文档，无法确定是否已打印完") + seen +
                    QStringLiteral("）");
    return s;
}

History spoolerJobHistory(const SpoolerJobFields& job) {
    if (!job.listed)
        return History::NotFound;
    if (handedOver(job.status))
        return History::Printed;
    if (job.status & Removed)
        return job.pagesPrinted > 0 ? History::Interrupted : History::NotPrinted;
    if (job.status & NeedsSomeone)
        return History::Waiting;
    if (job.status & Moving)
        return History::Printing;
    return History::Waiting;
}

TPrintService::Queue spoolerQueueState(std::uint32_t status, std::uint32_t attributes) {
    if ((status & PrinterStopped) || (attributes & AttributeWorkOffline))
        return TPrintService::Queue::Stopped;
    return TPrintService::Queue::Ready;
}

QString spoolerJobStatusText(std::uint32_t status) {
    static const struct {
        std::uint32_t bit;
        const char16_t* words;
    } names[] = {
        {JobPrinted, u"已打印"},
        {JobComplete, u"已全部送到打印机"},
        {JobDeleting, u"正在删除"},
        {JobDeleted, u"已删除"},
        {JobError, u"出错"},
        {JobPaused, u"已暂停"},
        {JobOffline, u"打印机脱机"},
        {JobPaperOut, u"打印机缺纸"},
        {JobUserIntervention, u"打印机需要人工处理"},
        {JobBlockedDevq, u"被阻止"},
        {JobPrinting, u"正在打印"},
        {JobSpooling, u"正在后台处理"},
        {JobRenderingLocally, u"正在本机处理"},
        {JobRestart, u"重新开始"},
        {JobRetained, u"已保留"},
    };
    QStringList words;
    for (const auto& n : names)
        if (status & n.bit)
            words << QString::fromUtf16(n.words);
    return words.isEmpty() ? QStringLiteral("排队等待打印") : words.join(QStringLiteral("、"));
}
