#pragma once

#include <QString>

// The end of the program never waits for a thread stuck in a client library (a silent server holds
// it until its read time-out). Such a thread is left behind instead of being joined; what it may
// still use must then stay alive, so the process ends without running the destructors of the objects
// it works on (after the configuration and the log have been written).

// A thread was left behind: logged, and counted.
void noteLeftBehind(const QString& what);
// How many were left behind in this run.
int leftBehindCount();
// Ends the process at once with exitCode: no destructors, no exit handlers.
[[noreturn]] void endProcessNow(int exitCode);
