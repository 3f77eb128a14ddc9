/*
 * Creates and tightens owner-only folders and files through Unix permission bits. ensureFolder()
 * works in a fixed order: create, open without following a link, check the owner, then correct the
 * rights on the open descriptor. Failures go through fail(), which fills the optional error text
 * and returns false.
 */
#include "app/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The Unix side; Windows: private_files_win.cpp.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

// Reads errno, so call it before any other system call can change it.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool ensureFolder(const QString& path, QString* error) {
    const QString folder = QDir::cleanPath(path);
    const QByteArray name = QFile::encodeName(folder);
    // Only the parents go through mkpath(): for "/a/b/c" it makes "/a/b", and the second mkdir()
    // makes "c", so the folder itself never starts with wider rights. EEXIST is accepted both
    // times, also when another process was quicker; the checks below decide whether what is there
    // will do.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        if (errno != ENOENT || !QDir().mkpath(QFileInfo(folder).path()) ||
            (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST))
            return fail(error, QStringLiteral("无法创建文件夹%1：%2").arg(folder, systemError()));
    }
    // Looked at through a descriptor of the folder itself, so that what is checked is what is changed.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(name.constData(), flags);
    if (fd < 0 && errno == EACCES) {
        // An own folder that even its owner cannot read: give the rights back first.
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            ::chmod(name.constData(), 0700) == 0)
            fd = ::open(name.constData(), flags);
    }
    if (fd < 0) {
        // What a link or a plain file in the folder's place gives, because of O_NOFOLLOW and
        // O_DIRECTORY.
        if (errno == ELOOP || errno == ENOTDIR)
            return fail(error, QStringLiteral("%1不是本用户的文件夹").arg(folder));
        return fail(error, QStringLiteral("无法打开文件夹%1：%2").arg(folder, systemError()));
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    QString problem = ok ? QString() : systemError();
    // Opening proves no ownership, since another user's folder may be readable.
    if (ok && st.st_uid != ::geteuid()) {
        ok = false;
        // The mask includes the set-id and sticky bits: 0755 and 01700 are both reset, while 0700
        // needs no call.
        problem = QStringLiteral("%1不是本用户的文件夹").arg(folder);
    } else if (ok && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ok = false;
        problem = QStringLiteral("无法设置文件夹%1的权限：%2").arg(folder, systemError());
    }
    ::close(fd);
    return ok || fail(error, problem);
}

bool othersCanRead(const QString& path) {
    // Only read bits count: 0640 gives true, 0620 false.
    return (QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther)) != 0;
}

bool ownerOnlyFile(const QString& path, QString* error) {
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        return fail(error, QStringLiteral("无法设置文件%1的权限：%2").arg(path, systemError()));
    return true;
}

} // namespace PrivateFiles
