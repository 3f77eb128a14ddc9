#include "label/print_run.h"

#include "app/app_error.h"
#include "app/app_logger.h"
#include "app/window_wait.h"
#include "label/label_draw.h"
#include "label/print_service.h"
#include "label/print_worker.h"

#include <QPrinter>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// How often a job the service took is asked about while the window waits for its end: often at
// first (a label printer takes a batch in a fraction of a second), then less.
constexpr int FollowFirstStepMs = 10;
constexpr int FollowStepMs = 100;
constexpr qint64 FollowOftenMs = 2000;

// What the run and its waiter share. The run may outlive the wait (given up, or the program ends).
class TRunState : public TPrintProgress {
public:
    enum class Stage { Preparing, Sending, Sent };

    void sign() override { m_lastSign = nowMs(); }
    bool mayStartSending() override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_abandoned)
            return false;
        m_stage = Stage::Sending;
        return true;
    }
    qint64 silentMs() const { return nowMs() - m_lastSign; }

    // The service holds the whole job.
    void sent(const QString& queue, int job) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stage = Stage::Sent;
        m_queue = queue;
        m_job = job;
    }
    bool abandoned() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_abandoned;
    }
    // Nobody waits any more: a run that has not begun to send never will. Returns how far it got.
    Stage abandon(QString* queue, int* job) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_abandoned = true;
        if (queue)
            *queue = m_queue;
        if (job)
            *job = m_job;
        return m_stage;
    }

    TPrintRunResult result; // the run's own until it has finished

private:
    std::atomic<qint64> m_lastSign{nowMs()};
    mutable std::mutex m_lock;
    Stage m_stage = Stage::Preparing; // guarded by m_lock
    bool m_abandoned = false;         // guarded by m_lock
    QString m_queue;                  // guarded by m_lock
    int m_job = 0;                    // guarded by m_lock
};

TPrintRunResult ended(TPrintRunResult::End end, const QString& text = QString()) {
    TPrintRunResult r;
    r.end = end;
    r.text = text;
    return r;
}

QString describeJob(const QString& queue, int job) {
    return QStringLiteral("%1-%2").arg(queue.section(QLatin1Char('/'), 0, 0)).arg(job);
}

// Follows a job the service took until it ends, the window has waited long enough, or nobody waits.
TPrintRunResult follow(TPrintService& service, TRunState& state, const QString& queue, int job) {
    TPrintRunResult r;
    r.queue = queue;
    r.job = job;
    const qint64 since = nowMs();
    const qint64 until = since + PrintFollowInWindowMs;
    while (!state.abandoned()) {
        const TPrintService::JobStatus status = service.jobStatus(queue, job);
        if (status.state != TPrintService::Job::Unknown)
            state.sign();
        switch (status.state) {
        case TPrintService::Job::Done:
            r.end = TPrintRunResult::End::Printed;
            return r;
        case TPrintService::Job::Gone:
        case TPrintService::Job::Stopped: {
            r.end = TPrintRunResult::End::Failed;
            QString known = status.reason.isEmpty() ? QStringLiteral("打印服务没有说明原因") : status.reason;
            if (status.pages >= 0)
                known += formatText(QStringLiteral("，已打印%s张"), {QString::number(status.pages)});
            r.text = formatText(QStringLiteral("打印任务[%s]没有打印完成（%s）"),
                                {describeJob(queue, job), known});
            return r;
        }
        case TPrintService::Job::Waiting:
            // A printer stopped after it took the job: the job prints when someone starts it again.
            if (service.queueState(queue) != TPrintService::Queue::Ready) {
                r.end = TPrintRunResult::End::Following;
                return r;
            }
            break;
        case TPrintService::Job::Printing:
        case TPrintService::Job::Unknown:
            break;
        }
        if (nowMs() >= until)
            break;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(nowMs() - since < FollowOftenMs ? FollowFirstStepMs : FollowStepMs));
    }
    r.end = TPrintRunResult::End::Following;
    return r;
}

void carryOut(TRunState& state, const TPrintRunRequest& request) {
    LabelSheet sheet = request.sheet;
    QPrinter printer(QPrinter::HighResolution);
    try {
        if (request.noPrint) {
            printLabelSheets(printer, sheet, request.labels, request.options);
            state.result = ended(TPrintRunResult::End::Printed);
            return;
        }
        const QString refused = bindSheetPrinterReason(sheet, printer);
        state.sign();
        if (!refused.isEmpty()) {
            state.result = ended(TPrintRunResult::End::NotBound, refused);
            return;
        }
        const int job = printLabelJob(printer, sheet, request.labels, request.options, request.title, &state);
        TPrintService* service = printService();
        if (job == 0 || !service) {
            // Painted on the printer's driver: followed where the spooler tells of its jobs.
            TPrintService* spooler = service ? nullptr : spoolerJobs();
            const TPrintService::JobRecord found =
                spooler ? spooler->findJob(request.title) : TPrintService::JobRecord{};
            state.sign();
            if (found.job > 0) {
                state.sent(found.queue, found.job);
                state.result = follow(*spooler, state, found.queue, found.job);
                return;
            }
            if (spooler)
                AppLog().InfoFmt(QStringLiteral("打印队列中找不到打印任务[%s]，无法确认是否打印完成"),
                                 request.title);
            state.result = ended(TPrintRunResult::End::Printed);
            return;
        }
        state.sent(printer.printerName(), job);
        state.result = follow(*service, state, printer.printerName(), job);
    } catch (const EPrintUncertain& e) {
        state.result = ended(TPrintRunResult::End::Uncertain, e.text());
        state.result.queue = e.queue();
        state.result.job = e.job();
    } catch (const AppError& e) {
        state.result = ended(TPrintRunResult::End::Refused, e.text());
    }
}

} // namespace

TPrintRunResult runPrint(const TPrintRunRequest& request) {
    auto state = std::make_shared<TRunState>();
    bool done = false;
    bool ending = false;
    try {
        done = printWorker().runWhile([state, request] { carryOut(*state, request); }, TPrintWorker::WaitText,
                                      [state] { return state->silentMs() < TPrintWorker::SilenceMs; });
    } catch (const EProgramEnding&) {
        ending = true;
    }
    if (done)
        return state->result;

    TPrintRunResult r;
    r.programEnding = ending;
    const TRunState::Stage stage = state->abandon(&r.queue, &r.job);
    const QString seconds = QString::number(TPrintWorker::SilenceMs / 1000);
    if (!ending)
        AppLog().ErrorFmt(QStringLiteral("打印服务%s秒没有回应，不再等待"), seconds);
    switch (stage) {
    case TRunState::Stage::Preparing:
        r.end = TPrintRunResult::End::Refused;
        r.text = printNotSentText();
        break;
    case TRunState::Stage::Sending:
        r.end = TPrintRunResult::End::Uncertain;
        r.text = formatText(QStringLiteral("打印服务在接收打印任务时%s秒没有回应"), {seconds});
        break;
    case TRunState::Stage::Sent:
        r.end = TPrintRunResult::End::Following;
        break;
    }
    return r;
}
