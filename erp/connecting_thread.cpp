#include "erp/connecting_thread.h"

#include "app/app_logger.h"
#include "erp/db_messages.h"
#include "erp/sql_connection.h"
#include "erp/sql_error.h"

#include <QCoreApplication>
#include <QObject>

#include <exception>
#include <thread>

std::atomic<int> TConnectingThread::s_running{0};

namespace {

class TAttemptEvent : public QEvent {
public:
    TAttemptEvent(QEvent::Type message, std::shared_ptr<TConnectingThread> attempt)
        : QEvent(message), attempt(std::move(attempt)) {}
    const std::shared_ptr<TConnectingThread> attempt;
};

} // namespace

// Receives the reports of every attempt on the main thread. Created once and never destroyed, so a
// thread that finishes late always posts to a living object.
class TConnectRelay : public QObject {
public:
    static TConnectRelay* instance() {
        static TConnectRelay* relay = new TConnectRelay;
        return relay;
    }

    // Qt hands a posted event over under a lock of its own, which ThreadSanitizer cannot follow
    // unless Qt is built for it. Reports are posted under this lock too and taken under it, so the
    // hand-over is also ordered by a lock the checker sees.
    std::mutex posting;

protected:
    bool event(QEvent* e) override {
        { const std::lock_guard<std::mutex> posted(posting); }
        if (auto* report = dynamic_cast<TAttemptEvent*>(e)) {
            report->attempt->deliver(report->type());
            return true;
        }
        return QObject::event(e);
    }
};

std::shared_ptr<TConnectingThread> TConnectingThread::start(std::unique_ptr<TSQLConnection> connection,
                                                            Report report) {
    TConnectRelay::instance();
    std::shared_ptr<TConnectingThread> attempt(
        new TConnectingThread(std::move(connection), std::move(report)));
    ++s_running;
    std::thread([attempt] { attempt->run(); }).detach();
    return attempt;
}

TConnectingThread::TConnectingThread(std::unique_ptr<TSQLConnection> connection, Report report)
    : m_connection(std::move(connection)), m_report(std::move(report)) {}

TConnectingThread::~TConnectingThread() = default;

int TConnectingThread::running() {
    return s_running.load();
}

void TConnectingThread::abandon() {
    const std::lock_guard<std::mutex> guard(m_lock);
    m_abandoned = true;
}

bool TConnectingThread::abandoned() const {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_abandoned;
}

bool TConnectingThread::postLocked(QEvent::Type message) {
    if (m_abandoned)
        return false;
    TConnectRelay* relay = TConnectRelay::instance();
    const std::lock_guard<std::mutex> posting(relay->posting);
    QCoreApplication::postEvent(relay, new TAttemptEvent(message, shared_from_this()));
    return true;
}

void TConnectingThread::run() {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        postLocked(WM_DB_CONNECTING);
    }
    bool opened = false;
    bool unreachable = false;
    QString error;
    try {
        m_connection->Open();
        opened = true;
    } catch (const EDatabaseError& e) {
        unreachable = ::serverUnreachable(e);
        error = formatText(QStringLiteral("数据库[%s]连接失败：%s"),
                           {m_connection->Name, QString::fromUtf8(e.what())});
    } catch (const std::exception& e) {
        error = formatText(QStringLiteral("数据库[%s]连接失败：%s"),
                           {m_connection->Name, QString::fromUtf8(e.what())});
    } catch (...) {
        error = formatText(QStringLiteral("数据库[%s]连接失败：%s"),
                           {m_connection->Name, QStringLiteral("未知错误")});
    }
    {
        // Abandoned means the module, and maybe the whole program, is gone: touch nothing but our
        // own connection. The module waits on this lock at most for a post.
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_abandoned) {
            if (opened) {
                postLocked(WM_DB_CONNECTED);
            } else {
                m_error = error;
                m_unreachable = unreachable;
                AppLog().Error(error);
                postLocked(WM_DB_CONNECT_FAILED);
            }
        } else if (opened) {
            m_connection->Close();
        }
    }
    --s_running;
}

void TConnectingThread::deliver(QEvent::Type message) {
    if (abandoned() || m_finished)
        return;
    if (message != WM_DB_CONNECTING)
        m_finished = true;
    if (m_report)
        m_report(message, *this);
}
