// The Windows side of an orderly end from outside.
//
// Session end (log-off, shutdown): Windows asks every top-level window with WM_QUERYENDSESSION and
// then tells it with WM_ENDSESSION; once that returns the process is ended without further notice.
// A hidden top-level window of our own gets both whatever platform plugin draws the windows (a
// message-only window would not: the two are broadcast to top-level windows only). The question
// ends every wait at once (the actions unwind); the end itself runs inside WM_ENDSESSION through
// the function given to setEndInPlace(), which writes the configuration and the log.
//
// Console control events (the batch tool, or the program started from a console): Ctrl+C and
// Ctrl+Break end the run loop like SIGTERM; when the console is closed or the session ends the
// system ends the process as soon as the handler returns, so the handler waits (at most the
// system's own limit) while the run loop ends and main() returns.

#include "app/quit_on_signal.h"

#include "app/window_wait.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

#include <windows.h>

namespace {

constexpr wchar_t WindowClass[] = L"TubrikaSessionEnd";

std::function<void()>& endInPlace() {
    static std::function<void()> end;
    return end;
}

std::atomic<bool> g_installed{false};

void quitLater() {
    setProgramEnding();
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

LRESULT CALLBACK sessionWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        // Nothing of the station stands in the way of the end; the waits end now.
        setProgramEnding();
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            if (endInPlace())
                endInPlace()();
            else
                quitLater();
        } else {
            // The end was called off by another program: go on.
            setProgramRunning();
        }
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

BOOL WINAPI consoleHandler(DWORD event) {
    quitLater();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Closing the console, log-off, shutdown: the process ends when this returns. main() returning
    // ends it sooner, in order.
    ::Sleep(10000);
    return TRUE;
}

} // namespace

void quitOnTerminationSignals(QObject* parent) {
    Q_UNUSED(parent);
    if (g_installed.exchange(true))
        return;
    ::SetConsoleCtrlHandler(consoleHandler, TRUE);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClass;
    ::RegisterClassW(&windowClass);
    // Never shown; lives as long as the process (the system destroys it at the end).
    ::CreateWindowExW(0, WindowClass, L"Tubrika", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

void setEndInPlace(std::function<void()> end) {
    endInPlace() = std::move(end);
}
