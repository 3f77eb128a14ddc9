#pragma once

#include <QEvent>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TSQLConnection;

// One attempt to open a connection away from the main thread.
//
// The thread opens a connection of its own (never one the main thread uses) and reports on the
// main thread, in order: WM_DB_CONNECTING, then WM_DB_CONNECTED or WM_DB_CONNECT_FAILED. Its reports
// travel as events to a relay object on the main thread that lives until the process ends, so the
// thread never holds a pointer to a window or module that the main thread may destroy meanwhile.
// The relay hands each report to `report` unless the attempt was abandoned first.
//
// A connect can hang in the client library until its connect time-out. Nobody waits for it:
// abandon() returns at once, and the thread, once the library returns, closes what it opened and
// ends without touching anything else (also when the process is already ending).
class TConnectingThread : public std::enable_shared_from_this<TConnectingThread> {
public:
    // Runs on the main thread. After WM_DB_CONNECTED the receiver takes the opened connection over
    // (TSQLConnection::takeOver); after WM_DB_CONNECT_FAILED error() holds the reason.
    using Report = std::function<void(QEvent::Type message, TConnectingThread& attempt)>;

    // Starts opening `connection` (set up by the caller, owned by the attempt from now on) on a
    // thread of its own. Call on the main thread.
    static std::shared_ptr<TConnectingThread> start(std::unique_ptr<TSQLConnection> connection,
                                                    Report report);

    ~TConnectingThread();
    TConnectingThread(const TConnectingThread&) = delete;
    TConnectingThread& operator=(const TConnectingThread&) = delete;

    // The connection being opened; the main thread may use it only after WM_DB_CONNECTED.
    TSQLConnection& connection() { return *m_connection; }
    // "数据库[%s]连接失败：%s" with the connection's name and the client library's message.
    const QString& error() const { return m_error; }
    // Whether the failure says the server cannot be reached (serverUnreachable), rather than that it
    // answered and refused (access denied, an unknown database).
    bool serverUnreachable() const { return m_unreachable; }
    // Main thread: the last report has been delivered.
    bool finished() const { return m_finished; }

    // Main thread: no further report is delivered; what the thread opens is closed again.
    void abandon();
    bool abandoned() const;

    // Threads still inside an attempt, abandoned ones included.
    static int running();

private:
    TConnectingThread(std::unique_ptr<TSQLConnection> connection, Report report);
    void run();
    // Under m_lock; false once abandoned.
    bool postLocked(QEvent::Type message);

    friend class TConnectRelay;
    void deliver(QEvent::Type message);

    std::unique_ptr<TSQLConnection> m_connection;
    Report m_report;
    QString m_error; // written by the thread before it posts the failure, as is m_unreachable
    bool m_unreachable = false;
    bool m_finished = false;

    mutable std::mutex m_lock;
    bool m_abandoned = false; // guarded by m_lock

    static std::atomic<int> s_running;
};
