#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <thread>

// The thread that talks to the ERP server for the station. The window's connection is used on this
// thread alone: a statement the window's code runs is carried out here while the window waits
// without freezing (app/window_wait.h), and background work (keep-alive, writing journalled print
// records) is queued here without any wait. One piece of work at a time, in the order given, so
// statements of one action never interleave with another's.
//
// A thread stuck in the client library (a silent server, up to the read time-out) is never joined
// at the end: stop() gives up after its bound and the thread is left to the end of the process.
class TErpWorker {
public:
    TErpWorker();
    // stop(StopWaitMs).
    ~TErpWorker();

    TErpWorker(const TErpWorker&) = delete;
    TErpWorker& operator=(const TErpWorker&) = delete;

    // Runs work on the worker and returns when it is done, rethrowing what it threw. On the worker
    // itself it runs at once. On the window's thread it raises EProgramEnding when the program
    // begins to end meanwhile (the work then finishes on its own, unobserved).
    void run(const std::function<void()>& work, const QString& waitText = DefaultWaitText);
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
    inline static const QString DefaultWaitText = QStringLiteral("正在等待数据库服务器……");

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
