#pragma once

#include <QString>
#include <QStringList>

// The names of the regular files in a folder, sorted, listed without Qt's name filters.
//
// QDir's name filters (a "*" included) match through QRegularExpression, which keeps a JIT stack in a
// thread-local object of its own. In the Windows build (mingw-w64, posix threads) the thread-local
// storage of a thread is freed before the destructors of its thread-local objects run, so a thread
// that has matched once crashes as it ends, in pcre2_jit_stack_free. The program's own threads
// (the work threads, the print worker, the software library's and the connecting threads) list
// folders through this instead, and compare the names by hand.
//
// An empty list when the folder cannot be read.
QStringList filesInFolder(const QString& folder);
