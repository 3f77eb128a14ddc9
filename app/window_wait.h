#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>

// Waiting for work that runs on another thread (a statement on the ERP worker, a transfer of the
// software library) without freezing the window.
//
// On the window's thread the wait runs a local event loop: the window keeps painting, timers tick and
// closing the window or a termination signal still ends the program, but keyboard and mouse input is
// swallowed until the wait ends, so no second action can start meanwhile. After a short moment the
// wait shows itself (busy cursor and a status text, through the installed presenter). On any other
// thread the wait simply blocks.

// Raised by a wait on the window's thread when the program began to end while it waited: the
// action ends there, without a message (error_report treats it as no error).
class EProgramEnding : public std::exception {
public:
    const char* what() const noexcept override;
};

// One piece of work's completion: finished by the thread that did the work, waited for by the one
// that asked for it. Shared by both, so either may go first.
class TWaitSignal {
public:
    static std::shared_ptr<TWaitSignal> create();

    // Any thread: the work is done; wakes the waiter.
    void finish();
    bool finished() const;

    // Blocks until finish(); on the window's thread as described above, showing statusText after a
    // short moment. Raises EProgramEnding when the program began to end first.
    void wait(const QString& statusText);
    // The same, but gives up when keepWaiting, asked every checkMs on the waiting thread, says no
    // more: false then. True once finish() came.
    bool waitWhile(const QString& statusText, const std::function<bool()>& keepWaiting, int checkMs);

    struct State;

private:
    TWaitSignal();
    std::shared_ptr<State> m_state;
};

// How the window shows a wait: called on the window's thread with true and the text once a wait has
// lasted a moment, with false when the last wait has ended. Empty: nothing is shown.
void setWaitPresenter(std::function<void(bool waiting, const QString& text)> presenter);

// Milliseconds a wait runs before it shows itself (a statement of a healthy server never shows).
inline constexpr int WaitShowDelayMs = 150;

// True while the window's thread is inside a wait (its event loop runs nested in an action).
bool waitingInWindow();

// The program is ending: every wait on the window's thread returns at once with EProgramEnding and
// prompters show nothing more. Set when the main window closes or a termination signal comes.
void setProgramEnding();
bool programEnding();
// A main window opens: the program runs (again, where tests open one window after another).
void setProgramRunning();
