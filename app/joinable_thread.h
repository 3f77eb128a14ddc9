#pragma once

#include <QThread>

#include <atomic>

// A QThread whose end a race checker sees as well. QThread::wait() learns of the end inside Qt,
// where ThreadSanitizer cannot follow it unless Qt itself is built for it; whatever the owner then
// frees or reads would be reported as racing with the thread's last steps. Here the end of work()
// is also published through a standard atomic, which join() reads after waiting.
class TJoinableThread : public QThread {
public:
    using QThread::QThread;

    // Waits for the thread to end and takes over everything work() did.
    void join() {
        wait();
        (void)m_ended.load(std::memory_order_acquire);
    }

protected:
    // The thread's body.
    virtual void work() = 0;

private:
    void run() final {
        work();
        m_ended.store(true, std::memory_order_release);
    }

    std::atomic<bool> m_ended{false};
};
