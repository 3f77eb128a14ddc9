#pragma once

#include <QString>
#include <QStringList>

// Starts program with args as a process of its own and does not wait for it: it runs in a session
// of its own, is not a child of the caller (nothing to reap, no signal of the caller's terminal
// reaches it) and keeps running when the caller ends. True once the program has been executed;
// false with the system's message in error when it could not be (missing, not executable, ...).
// On Windows (process_launcher_win.cpp): CreateProcessW, detached, in a process group of its own.
bool startProcess(const QString& program, const QStringList& args, QString& error);
