#include "app/window_wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

const char* EProgramEnding::what() const noexcept {
    return "program ending";
}

struct TWaitSignal::State {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false; // guarded by lock
    // Window's thread only: the loop that waits for this signal, while it runs.
    QPointer<QEventLoop> loop;
};

namespace {

std::atomic<bool> g_ending{false};
int g_waitDepth = 0; // window's thread only
QList<QPointer<QEventLoop>> g_loops; // the waits' loops, innermost last; window's thread only
// The states of the waits running on the window's thread, innermost last; window's thread only.
QList<std::shared_ptr<TWaitSignal::State>> g_waiting;
int g_shownDepth = 0;
std::function<void(bool, const QString&)>& presenter() {
    static std::function<void(bool, const QString&)> p;
    return p;
}

bool onWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Swallows what the operator types and clicks while an action waits; everything else (painting,
// resizing, timers, closing the window) goes on.
class TInputBlocker : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

// The first wait on the stack installs the blocker, the last one takes it away.
class TBlockScope {
public:
    TBlockScope() {
        if (g_waitDepth++ == 0) {
            m_blocker = new TInputBlocker;
            QCoreApplication::instance()->installEventFilter(m_blocker);
        }
    }
    ~TBlockScope() {
        if (m_blocker) {
            QCoreApplication::instance()->removeEventFilter(m_blocker);
            delete m_blocker;
        }
        --g_waitDepth;
    }
    TBlockScope(const TBlockScope&) = delete;
    TBlockScope& operator=(const TBlockScope&) = delete;

private:
    TInputBlocker* m_blocker = nullptr;
};

void show(const QString& text) {
    if (g_shownDepth++ == 0 && presenter())
        presenter()(true, text);
}

void hide() {
    if (--g_shownDepth == 0 && presenter())
        presenter()(false, QString());
}

} // namespace

std::shared_ptr<TWaitSignal> TWaitSignal::create() {
    return std::shared_ptr<TWaitSignal>(new TWaitSignal);
}

TWaitSignal::TWaitSignal() : m_state(std::make_shared<State>()) {}

void TWaitSignal::finish() {
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->done = true;
    }
    m_state->changed.notify_all();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The waiter's loop lives on the window's thread; only that thread may look at it. The wake-up
        // carries nothing: it ends the loops of every finished wait, whose mark it reads under its lock.
        QMetaObject::invokeMethod(
            app,
            [] {
                for (const std::shared_ptr<State>& state : std::as_const(g_waiting)) {
                    bool done;
                    {
                        std::lock_guard<std::mutex> hold(state->lock);
                        done = state->done;
                    }
                    if (done && state->loop)
                        state->loop->quit();
                }
            },
            Qt::QueuedConnection);
    }
}

bool TWaitSignal::finished() const {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->done;
}

void TWaitSignal::wait(const QString& statusText) {
    waitWhile(statusText, nullptr, 0);
}

bool TWaitSignal::waitWhile(const QString& statusText, const std::function<bool()>& keepWaiting, int checkMs) {
    if (!onWindowThread()) {
        std::unique_lock<std::mutex> hold(m_state->lock);
        while (!m_state->done) {
            if (!keepWaiting) {
                m_state->changed.wait(hold);
                continue;
            }
            if (m_state->changed.wait_for(hold, std::chrono::milliseconds(checkMs),
                                          [this] { return m_state->done; }))
                break;
            hold.unlock();
            const bool more = keepWaiting();
            hold.lock();
            if (!more && !m_state->done)
                return false;
        }
        return true;
    }
    if (finished())
        return true;
    if (g_ending)
        throw EProgramEnding();

    TBlockScope block;
    QEventLoop loop;
    m_state->loop = &loop;
    bool shown = false;
    bool gaveUp = false;
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &loop, [&] {
        shown = true;
        show(statusText);
    });
    showLater.start(WaitShowDelayMs);
    QTimer check;
    if (keepWaiting) {
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (!finished() && !keepWaiting()) {
                gaveUp = true;
                loop.quit();
            }
        });
        check.start(checkMs);
    }
    g_loops.append(&loop);
    g_waiting.append(m_state);
    // finish() may have come between the look above and here; its wake-up is queued and ends the
    // loop at once.
    if (!finished())
        loop.exec();
    g_loops.removeAll(&loop);
    g_waiting.removeAll(m_state);
    m_state->loop = nullptr;
    if (shown)
        hide();
    if (finished())
        return true;
    if (gaveUp && !g_ending)
        return false;
    // Only the end of the program ends a local loop early (also an exit of the run loop).
    g_ending = true;
    throw EProgramEnding();
}

void setWaitPresenter(std::function<void(bool, const QString&)> p) {
    presenter() = std::move(p);
}

bool waitingInWindow() {
    return g_waitDepth > 0;
}

void setProgramEnding() {
    g_ending = true;
    // The waits end now, not at their server's time-out: the actions unwind while the program ends.
    const auto endWaits = [] {
        for (const QPointer<QEventLoop>& loop : g_loops)
            if (loop)
                loop->quit();
    };
    if (onWindowThread())
        endWaits();
    else if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, endWaits, Qt::QueuedConnection);
}

void setProgramRunning() {
    g_ending = false;
}

bool programEnding() {
    return g_ending;
}
