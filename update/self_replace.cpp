/*
 * Puts a new program file in place with POSIX calls and tells whether a target may be replaced at
 * all. replaceFileWith() works in a fixed order: content, rights, fsync, close, rename, then fsync
 * of the folder. The first failure up to the rename skips the later steps and removes the
 * temporary file. It asks neither canReplaceFile() nor isPackagedProgram(), so that decision is
 * the caller's.
 */
#include "update/self_replace.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Owns one descriptor, -1 meaning none. Copying is forbidden because a second close could hit a
// number that has since been given to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives the result of close(), which the destructor drops. Must be called only while a
    // descriptor is held.
    int closeNow() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

bool copyContent(int from, int to, QString& error) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemError(errno);
            return false;
        }
        if (n == 0)
            return true;
        // Handles short writes: if 40000 of 65536 bytes are taken, the next call offers the
        // remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = systemError(errno);
                return false;
            }
            done += w;
        }
    }
}

} // namespace

QString runningImagePath() {
#ifdef Q_OS_LINUX
    return QStringLiteral("/proc/self/exe");
#else
    return QCoreApplication::applicationFilePath();
#endif
}

bool replaceFileWith(const QString& source, const QString& target, QString& error) {
    error.clear();
    const QByteArray targetPath = QFile::encodeName(target);
    const QFileInfo targetInfo(target);
    // For /opt/app/prog this gives /opt/app/.prog.new-XXXXXX. The same folder keeps the rename
    // within one file system, and mkostemp writes the real name into temp.
    QByteArray temp = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                                        QStringLiteral(".new-XXXXXX"));

    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        error = systemError(errno);
        return false;
    }
    mode_t mode = 0755;
    struct stat st {};
    // The mask drops the file type bits: 0100755 becomes 0755.
    if (::lstat(targetPath.constData(), &st) == 0)
        mode = st.st_mode & 07777;

    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) {
        error = systemError(errno);
        return false;
    }
    const bool written = copyContent(in.get(), out.get(), error);
    bool ok = written;
    // mkostemp creates the file with 0600, so without this the program could not be executed.
    if (ok && ::fchmod(out.get(), mode) != 0) {
        error = systemError(errno);
        ok = false;
    }
    // Must precede the rename, or a crash could leave the target's name on incomplete content.
    if (ok && ::fsync(out.get()) != 0) {
        error = systemError(errno);
        ok = false;
    }
    // Closes in either case, but keeps the first error.
    if (out.closeNow() != 0 && ok) {
        error = systemError(errno);
        ok = false;
    }
    if (ok && ::rename(temp.constData(), targetPath.constData()) != 0) {
        error = systemError(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    Fd folder(::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target is already the new file here, so a failure no longer changes the result.
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return true;
}

bool canReplaceFile(const QString& target) {
    struct stat st {};
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A rename needs write permission on the folder, not on the file.
    return ::access(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), W_OK) == 0;
}

bool isPackagedProgram(const QString& path) {
    // Compares path text only. /usr/local/ goes first because it also begins with /usr/; the
    // closing slashes keep /usrdata/ from matching.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (absolute.startsWith(QLatin1String("/usr/local/")))
        return false;
    for (const char* folder : {"/usr/", "/bin/", "/sbin/"})
        if (absolute.startsWith(QLatin1String(folder)))
            return true;
    return false;
}
