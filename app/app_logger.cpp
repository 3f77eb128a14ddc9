#include "app/app_logger.h"

#include "app/app_identity.h"
#include "app/app_options.h"
#include "app/private_files.h"
#include "app/save_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <atomic>
#include <mutex>

QString formatText(const QString& pattern, const QStringList& args) {
    QString out;
    out.reserve(pattern.size() + 16 * args.size());
    int next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar k = pattern.at(i + 1);
            if (k == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
            if (k == QLatin1Char('s') || k == QLatin1Char('d')) {
                if (next < args.size())
                    out += args.at(next);
                ++next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

namespace {

std::function<QDateTime()>& clockFunction() {
    static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}

std::atomic<TAppLogger*> g_logger{nullptr};
std::mutex g_loggerCreation;

const QString CRLF = QStringLiteral("\r\n");

} // namespace

void TAppLogger::setClockForTesting(std::function<QDateTime()> clock) {
    clockFunction() = std::move(clock);
}

TAppLogger::TAppLogger(const QString& fileName, bool upgradeMark, int loadAttempts, int retryPauseMs)
    : FileName(fileName), m_upgradeMark(upgradeMark) {
    for (int attempt = 0; attempt < loadAttempts; ++attempt) {
        {
            QMutexLocker locker(&Lock);
            LoadExisting();
            if (Loaded)
                break;
        }
        QThread::msleep(static_cast<unsigned long>(retryPauseMs));
    }
}

TAppLogger::~TAppLogger() {
    QMutexLocker locker(&Lock);
    if (!Saved)
        Flush();
}

QString TAppLogger::makeLine(const QString& marker, const QString& message) const {
    QString line = clockFunction()().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + marker + message;
    if (m_upgradeMark)
        line.prepend(QLatin1Char('*'));
    return line;
}

void TAppLogger::WriteLine(const QString& line) {
    QMutexLocker locker(&Lock);
    if (!Loaded)
        LoadExisting();
    if (!Pending.isEmpty())
        Pending += CRLF;
    Pending += line;
    if (!Loaded)
        return;
    if (!Buffer.isEmpty())
        Buffer += CRLF;
    Buffer += Pending;
    Pending.clear();
    // Drop whole lines from the front; one line longer than the cap loses its beginning.
    if (Buffer.size() > MaxChars) {
        qsizetype cut = 0;
        qsizetype length = Buffer.size();
        while (length > MaxChars) {
            const qsizetype eol = Buffer.indexOf(CRLF, cut);
            if (eol < 0) {
                cut += length - MaxChars;
                length = MaxChars;
                // Never half of a character: a cut between the two code units of one drops both.
                if (Buffer.at(cut).isLowSurrogate() && Buffer.at(cut - 1).isHighSurrogate()) {
                    ++cut;
                    --length;
                }
            } else {
                length -= eol + 2 - cut;
                cut = eol + 2;
            }
        }
        Buffer.remove(0, cut);
    }
    Saved = false;
    Flush();
}

void TAppLogger::LoadExisting() {
    if (Loaded)
        return;
    if (FileName.isEmpty())
        FileName = AppIdentity::userFolder() + QLatin1Char('/') + AppIdentity::executableBaseName() +
                   QStringLiteral(".log");
    else
        QDir().mkpath(QFileInfo(FileName).absolutePath());
    QFile file(FileName);
    if (file.exists()) {
        // An unreadable file leaves the logger unloaded; lines wait in Pending until a later
        // attempt succeeds, so they are never written over the old log.
        if (!file.open(QIODevice::ReadOnly))
            return;
        Buffer = QString::fromUtf8(file.readAll());
        if (file.error() != QFileDevice::NoError) {
            Buffer.clear();
            return;
        }
    }
    Loaded = true;
}

void TAppLogger::Flush() {
    if (Saved)
        return;
    // Written beside the file and renamed over it: a full disk, a read-only folder or a crash during
    // the rewrite leaves the previous file whole, never a cut one.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Owner-only, also when an earlier log had other rights.
    file.setPermissions(PrivateFiles::FileRights);
    const QByteArray data = Buffer.toUtf8();
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return;
    }
    if (commitWhole(file))
        Saved = true;
}

QString TAppLogger::fileName() const {
    QMutexLocker locker(&Lock);
    return FileName;
}
bool TAppLogger::isLoaded() const {
    QMutexLocker locker(&Lock);
    return Loaded;
}
bool TAppLogger::isSaved() const {
    QMutexLocker locker(&Lock);
    return Saved;
}
QString TAppLogger::buffer() const {
    QMutexLocker locker(&Lock);
    return Buffer;
}
QString TAppLogger::pending() const {
    QMutexLocker locker(&Lock);
    return Pending;
}

TAppLogger& AppLog() {
    if (TAppLogger* logger = g_logger.load(std::memory_order_acquire))
        return *logger;
    // Two threads logging for the first time together must still end up with one logger.
    std::lock_guard<std::mutex> guard(g_loggerCreation);
    TAppLogger* logger = g_logger.load(std::memory_order_acquire);
    if (!logger) {
        logger = new TAppLogger(QString(), AppOptions::current().has(AppOptions::Upgrade));
        g_logger.store(logger, std::memory_order_release);
    }
    return *logger;
}

void FinalizeAppLog() {
    std::lock_guard<std::mutex> guard(g_loggerCreation);
    TAppLogger* logger = g_logger.exchange(nullptr);
    if (!logger)
        return;
    logger->InfoFmt(QStringLiteral("<<<程序结束运行 %s"), AppIdentity::executablePath());
    delete logger;
}
