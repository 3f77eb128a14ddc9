/*
 * Runs queued work one piece at a time, in order of arrival, on a single background thread.
 * Callers either wait for their piece and receive its exception, or post it and go on, in which
 * case a failure is only logged. Both ways feed the same locked queue, which the worker empties in
 * its loop. Stopping discards what has not begun and refuses new work; state the worker needs is
 * shared, so it can outlive the owning object.
 */
#include "app/work_thread.h"

#include "app/app_logger.h"
#include "app/window_wait.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

struct TWorkThread::Shared {
    std::mutex lock;
    std::condition_variable changed;
    struct Job {
        std::function<void()> work;
        // Runs once the worker counts as idle again (wakes a waiter, who may then look at idle()).
        std::function<void()> after;
    };
    std::deque<Job> queue; // guarded by lock
    bool busy = false;     // a piece of work runs; guarded by lock
    bool stopping = false; // guarded by lock
    bool ended = false;    // guarded by lock
    std::thread::id id;    // written before the thread starts working
    QString failureText;

    void loop() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // The wait gives up the lock while it sleeps. An empty queue after it means that
            // stopping woke the loop.
            changed.wait(hold, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                break;
            Job job = std::move(queue.front());
            queue.pop_front();
            // Set under the same lock as the removal, so idle() cannot see an empty queue while
            // the piece just taken has yet to run.
            busy = true;
            hold.unlock();
            // Runs unlocked, so the work itself may post more. An exception leaving a thread
            // function ends the process, which is why runWhile and post queue wrappers that catch.
            job.work();
            // Frees what the work captured before the waiter is woken, and outside the lock, since
            // destructors may run here.
            job.work = nullptr;
            hold.lock();
            busy = false;
            changed.notify_all();
            if (job.after) {
                hold.unlock();
                job.after();
                job.after = nullptr;
                hold.lock();
            }
        }
        ended = true;
        changed.notify_all();
    }
};

TWorkThread::TWorkThread(const QString& failureText) : m_shared(std::make_shared<Shared>()) {
    m_shared->failureText = failureText;
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = std::thread([shared] { shared->loop(); });
    // The new thread may already be in its loop, but no work can reach it until the constructor
    // has returned, so work always finds the id set.
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->id = m_thread.get_id();
}

TWorkThread::~TWorkThread() {
    stop(StopWaitMs);
}

bool TWorkThread::onWorkerThread() const {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return std::this_thread::get_id() == m_shared->id;
}

bool TWorkThread::idle() const {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return !m_shared->busy && m_shared->queue.empty();
}

void TWorkThread::run(const std::function<void()>& work, const QString& waitText) {
    runWhile(work, waitText, nullptr);
}

bool TWorkThread::runWhile(const std::function<void()>& work, const QString& waitText,
                           const std::function<bool()>& keepWaiting) {
    // Queued from the worker itself, the work would wait behind the piece that is waiting for it.
    // It runs directly instead; keepWaiting is not asked and exceptions pass straight through.
    if (onWorkerThread()) {
        work();
        return true;
    }
    // Both sides keep what the work needs: a wait abandoned at the end of the program, or given up,
    // must leave the work nothing dangling.
    struct Outcome {
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto done = TWaitSignal::create();
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_shared->stopping || m_shared->ended)
            throw EProgramEnding();
        m_shared->queue.push_back({[work, outcome] {
                                       try {
                                           work();
                                       } catch (...) {
                                           outcome->error = std::current_exception();
                                       }
                                   },
                                   [done] { done->finish(); }});
    }
    m_shared->changed.notify_all();
    // Giving up does not cancel: the piece stays queued or running, and an exception it raises
    // later reaches nobody.
    if (!keepWaiting)
        done->wait(waitText);
    else if (!done->waitWhile(waitText, keepWaiting, CheckMs))
        return false;
    // Needs no lock: the worker stores the error before finish(), and this line is reached only
    // after the wait has seen that mark.
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return true;
}

void TWorkThread::post(std::function<void()> work) {
    {
        // After a stop the work is dropped silently, where runWhile throws.
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_shared->stopping || m_shared->ended)
            return;
        m_shared->queue.push_back({[work = std::move(work), failure = m_shared->failureText] {
                                       try {
                                           work();
                                       } catch (const std::exception& e) {
                                           AppLog().ErrorFmt(failure, QString::fromUtf8(e.what()));
                                       } catch (...) {
                                           AppLog().ErrorFmt(failure, QStringLiteral("未知错误"));
                                       }
                                   },
                                   nullptr});
    }
    m_shared->changed.notify_all();
}

bool TWorkThread::stop(int ms) {
    if (!m_thread.joinable())
        return true;
    bool ended;
    {
        std::unique_lock<std::mutex> hold(m_shared->lock);
        m_shared->stopping = true;
        // Work not yet begun is not begun any more: the program ends.
        m_shared->queue.clear();
        m_shared->changed.notify_all();
        // Releases the lock while waiting, which the worker needs to finish its piece and set
        // ended.
        ended = m_shared->changed.wait_for(hold, std::chrono::milliseconds(ms),
                                           [this] { return m_shared->ended; });
    }
    if (ended) {
        m_thread.join();
        return true;
    }
    // The thread keeps its own reference to what it shares with us.
    m_thread.detach();
    return false;
}
