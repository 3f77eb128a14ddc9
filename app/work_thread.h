#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <thread>

// A thread that owns something slow outside the program (a database connection, the print service)
// and carries out work for the others, one piece at a time, in the order given. Work the window's
// code runs is carried out here while the window waits without freezing (app/window_wait.h);
// background work is queued without any wait.
//
// A thread stuck in a library call (a silent server, up to that library's time-out) is never joined
// at the end: stop() gives up after its bound and the thread is left to the end of the process.
class TWorkThread {
public:
    // failureText: the log line of background work that threw, with the reason after it ("%s").
    explicit TWorkThread(const QString& failureText);
    // stop(StopWaitMs).
    ~TWorkThread();

    TWorkThread(const TWorkThread&) = delete;
    TWorkThread& operator=(const TWorkThread&) = delete;

    // Runs work on the thread and returns when it is done, rethrowing what it threw. On the thread
    // itself it runs at once. On the window's thread it raises EProgramEnding when the program
    // begins to end meanwhile (the work then finishes on its own, unobserved).
    void run(const std::function<void()>& work, const QString& waitText);
    // The same, but the wait ends early when keepWaiting (asked on the waiting thread every
    // CheckMs) says no more: false then, and the work runs on (or still runs later) unobserved, so
    // whatever it uses must be its own. True when the work was done; what it threw is rethrown.
    bool runWhile(const std::function<void()>& work, const QString& waitText,
                  const std::function<bool()>& keepWaiting);
    // Queues work and returns at once. What it throws is logged.
    void post(std::function<void()> work);

    // Nothing queued or running.
    bool idle() const;
    bool onWorkerThread() const;
    // Asks the thread to end after the work queued so far and waits up to ms for it. True when it
    // ended (or never ran); false when it is still inside some work, which is then left behind:
    // whatever that work uses must stay alive until the process ends.
    bool stop(int ms);

    static constexpr int StopWaitMs = 500;
    static constexpr int CheckMs = 100;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
