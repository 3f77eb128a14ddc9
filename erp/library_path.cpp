/*
 * Encodes the path for the file system; why always stays empty.
 */
#include "erp/library_path.h"

#include <QFile>

QByteArray clientLibraryPath(const QString& path, QString& why) {
    why.clear();
    return QFile::encodeName(path);
}
