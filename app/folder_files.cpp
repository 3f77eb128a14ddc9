/*
 * Walks one folder level, not its subfolders, with error-code calls: a folder that cannot be
 * opened gives an empty list, and a failure midway keeps the names gathered so far.
 */
#include "app/folder_files.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

QStringList filesInFolder(const QString& folder) {
#ifdef _WIN32
    const std::filesystem::path root(folder.toStdWString());
#else
    const std::filesystem::path root(QFile::encodeName(folder).toStdString());
#endif
    QStringList names;
    std::error_code error;
    std::filesystem::directory_iterator it(root, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code kindError;
        // Follows symbolic links, so a link to a regular file counts; an entry whose kind cannot
        // be read is skipped.
        if (!it->is_regular_file(kindError))
            continue;
#ifdef _WIN32
        names << QString::fromStdWString(it->path().filename().wstring());
#else
        names << QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
#endif
    }
    std::sort(names.begin(), names.end());
    return names;
}
