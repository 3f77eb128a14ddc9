#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

// Puts what has been written through a file descriptor on the disk before it returns: fsync on
// Linux; on Windows _commit, which is FlushFileBuffers on the descriptor's file handle (a QFile's
// handle() is such a descriptor on both). False when the system could not.
inline bool syncToDisk(int fd) {
    if (fd < 0)
        return false;
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}
