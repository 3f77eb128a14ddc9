#pragma once

#include <functional>

class QObject;

// Ends the run loop cleanly when the system or the user ends the program from outside, so the
// configuration is saved and the log's closing line is written as after closing the window.
// Linux: SIGTERM and SIGINT (log-out, shutdown, Ctrl+C in a terminal). Windows: a console control
// event (Ctrl+C, Ctrl+Break, the console closed) and the end of the Windows session (log-off,
// shutdown), see quit_on_signal_win.cpp.
void quitOnTerminationSignals(QObject* parent);

// Where the system ends the process as soon as it has been told the session ends (Windows, after
// WM_ENDSESSION returns), the run loop never gets to return: end is run right there instead and
// must end the process itself. Unused where the run loop always returns (Linux).
void setEndInPlace(std::function<void()> end);
