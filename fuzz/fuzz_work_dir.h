#pragma once

// A private folder for targets that go through real files: in memory when /dev/shm is there, removed
// when the process ends.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

inline QString fuzzWorkDir() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/tubrika-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/tubrika-fuzz-XXXXXX"));
    return dir.path();
}
