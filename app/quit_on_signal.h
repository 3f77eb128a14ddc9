#pragma once

class QObject;

// Ends the run loop cleanly on SIGTERM and SIGINT (log-out, shutdown, Ctrl+C in a terminal), so the
// configuration is saved and the log's closing line is written as after closing the window.
void quitOnTerminationSignals(QObject* parent);
