#pragma once

#include "app/disk_sync.h"

#include <QSaveFile>

// Puts a QSaveFile's new file in place of the old one only when every byte of it is on the disk.
// QSaveFile::commit() does not look at the last flush of its buffer nor at the sync, so on a full disk
// it would put a cut or empty file in place of the old one. Here a failed flush or sync cancels the
// write instead: the new file is removed and the old one stays as it was. False when it was not put
// in place.
inline bool commitWhole(QSaveFile& file) {
    const bool whole = file.flush() && syncToDisk(int(file.handle()));
    if (!whole)
        file.cancelWriting();
    return file.commit() && whole;
}
