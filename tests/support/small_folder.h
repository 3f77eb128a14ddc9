#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A folder on a small file system of its own (a tmpfs), which a test can fill up or turn read-only:
// faults that file rights cannot make for a test running as root. Mounting needs root (or
// CAP_SYS_ADMIN); isMounted() is false without it. Unmounted when destroyed.
class SmallFolder {
public:
    static constexpr const char* FillerName = "filler";

    explicit SmallFolder(qint64 bytes)
        : m_options(QByteArray("mode=0700,size=") + QByteArray::number(bytes)) {
        m_path = m_base.filePath(QStringLiteral("folder"));
        QDir().mkpath(m_path);
        if (::mount("tmpfs", encoded().constData(), "tmpfs", MS_NOSUID | MS_NODEV, m_options.constData()) ==
            0)
            m_mounted = true;
        else
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFolder() {
        if (m_mounted)
            ::umount2(encoded().constData(), MNT_DETACH);
    }

    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }
    // The names in the folder, sorted, the filler included.
    QStringList entries() const {
        return QDir(m_path).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                      QDir::Name);
    }

    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", encoded().constData(), "tmpfs", flags, m_options.constData()) == 0;
    }

    // Takes all the free space with a filler file, down to the last byte; true when the disk is full.
    bool fill() {
        const int fd = ::open(QFile::encodeName(filePath(QLatin1String(FillerName))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const QByteArray chunk(4096, 'x');
        bool full = false;
        for (qsizetype size : {chunk.size(), qsizetype(1)}) {
            for (;;) {
                const ssize_t n = ::write(fd, chunk.constData(), size_t(size));
                if (n == ssize_t(size))
                    continue;
                full = n < 0 && errno == ENOSPC;
                break;
            }
        }
        ::close(fd);
        return full;
    }
    // Frees the space again.
    bool drain() { return QFile::remove(filePath(QLatin1String(FillerName))); }

private:
    QByteArray encoded() const { return QFile::encodeName(m_path); }

    QTemporaryDir m_base;
    QString m_path;
    QByteArray m_options;
    bool m_mounted = false;
    QString m_error;
};
