#include "app/app_logger.h"

#include "app/app_identity.h"
#include "app/app_options.h"
#include "app/private_files.h"
#include "app/save_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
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
bool g_closeRegistered = false;

// A program that ends without FinalizeAppLog() (the batch tool) still gets its last lines written;
// it runs while the application object is destroyed, when Qt's own globals still exist.
void closeAppLogAtExit() {
    if (TAppLogger* logger = g_logger.load(std::memory_order_acquire))
        logger->close();
}

const QString CRLF = QStringLiteral("\r\n");

} // namespace

void TAppLogger::setClockForTesting(std::function<QDateTime()> clock) {
    clockFunction() = std::move(clock);
}

TAppLogger::TAppLogger(const QString& fileName, bool upgradeMark, int loadAttempts, int retryPauseMs,
                       int writeIntervalMs, qsizetype maxChars)
    : FileName(fileName), Cap(std::max<qsizetype>(maxChars, 1)), m_upgradeMark(upgradeMark),
      WriteInterval(std::chrono::milliseconds(std::max(writeIntervalMs, 0))) {
    for (int attempt = 0; attempt < loadAttempts; ++attempt) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            LoadExisting();
            if (Loaded)
                break;
        }
        QThread::msleep(static_cast<unsigned long>(retryPauseMs));
    }
    LastAttempt = Clock::now();
    Writer = std::thread([this] { writerLoop(); });
}

TAppLogger::TAppLogger(QByteArray* memoryFile, bool upgradeMark, qsizetype maxChars)
    : MemoryFile(memoryFile), Cap(std::max<qsizetype>(maxChars, 1)), m_upgradeMark(upgradeMark),
      WriteInterval(0) {
    std::lock_guard<std::mutex> guard(Lock);
    LoadExisting();
    LastAttempt = Clock::now();
}

TAppLogger::~TAppLogger() {
    close();
}

QString TAppLogger::makeLine(const QString& marker, const QString& message) const {
    QString line = clockFunction()().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + marker + message;
    if (m_upgradeMark)
        line.prepend(QLatin1Char('*'));
    return line;
}

void TAppLogger::WriteLine(const QString& line, bool writeAtOnce) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (!Loaded)
            LoadExisting();
        if (!Pending.isEmpty())
            Pending += CRLF;
        Pending += line;
        if (!Loaded)
            return;
        appendLines(Pending);
        Pending.clear();
        // Drop whole lines from the front; one line longer than the cap loses its beginning. That line
        // is always the newest one, which the writer has not seen yet, so it may change in place.
        while (Chars > Cap) {
            if (Lines.size() > 1) {
                Chars -= Lines.front().size() + 2;
                Lines.pop_front();
                ++FirstSeq;
                continue;
            }
            QString& last = Lines.back();
            qsizetype cut = Chars - Cap;
            // Never half of a character: a cut between the two code units of one drops both.
            if (last.at(cut).isLowSurrogate() && last.at(cut - 1).isHighSurrogate())
                ++cut;
            last.remove(0, cut);
            Chars = last.size();
        }
        // An empty text is no line at all: the next line follows without a separator.
        if (Chars == 0 && !Lines.empty()) {
            Lines.pop_front();
            ++FirstSeq;
        }
        ++Changes;
        Urgent = Urgent || writeAtOnce;
        wake = writeAtOnce || WriterIdle;
    }
    if (wake)
        WakeWriter.notify_one();
}

void TAppLogger::appendLines(const QString& text) {
    if (Lines.empty() && text.isEmpty())
        return;
    qsizetype from = 0;
    for (;;) {
        const qsizetype eol = text.indexOf(CRLF, from);
        QString piece = from == 0 && eol < 0 ? text : text.mid(from, eol < 0 ? -1 : eol - from);
        if (!Lines.empty())
            Chars += 2;
        Chars += piece.size();
        Lines.push_back(std::move(piece));
        if (eol < 0)
            return;
        from = eol + 2;
    }
}

void TAppLogger::LoadExisting() {
    if (Loaded)
        return;
    if (MemoryFile) {
        appendLines(QString::fromUtf8(*MemoryFile));
        Loaded = true;
        return;
    }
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
        const QString text = QString::fromUtf8(file.readAll());
        if (file.error() != QFileDevice::NoError)
            return;
        appendLines(text);
    }
    Loaded = true;
}

void TAppLogger::writerLoop() {
    std::unique_lock<std::mutex> lock(Lock);
    while (!Stopping) {
        if (WrittenChanges == Changes) {
            DoneTickets = FlushTickets;
            Attempted.notify_all();
            WriterIdle = true;
            WakeWriter.wait(lock, [this] { return Stopping || WrittenChanges != Changes; });
            WriterIdle = false;
            continue;
        }
        // A failed attempt is repeated after the same interval, so a full disk is not hammered.
        const Clock::time_point due = LastAttempt + WriteInterval;
        if (!Urgent && Clock::now() < due) {
            WakeWriter.wait_until(lock, due, [this] { return Stopping || Urgent; });
            continue;
        }
        writeAttempt(lock);
    }
}

void TAppLogger::writeAttempt(std::unique_lock<std::mutex>& lock) {
    // Only the lines added since the last attempt are copied here, so a caller waits for the lock
    // no longer than that takes.
    const quint64 first = FirstSeq;
    const quint64 from = std::max(MirrorFirst + Mirror.size(), first);
    std::deque<QString> fresh;
    for (quint64 seq = from; seq < first + Lines.size(); ++seq)
        fresh.push_back(Lines[std::size_t(seq - first)]);
    const QString fileName = FileName;
    const quint64 changes = Changes;
    const quint64 ticket = FlushTickets;
    Urgent = false;
    LastAttempt = Clock::now();
    lock.unlock();

    while (!Mirror.empty() && MirrorFirst < first) {
        Mirror.pop_front();
        ++MirrorFirst;
    }
    if (Mirror.empty())
        MirrorFirst = from;
    for (QString& line : fresh)
        Mirror.push_back(std::move(line));
    fresh.clear();
    const bool written = writeFile(fileName, Mirror);

    lock.lock();
    if (written) {
        WrittenChanges = std::max(WrittenChanges, changes);
        ++Rewrites;
    }
    DoneTickets = std::max(DoneTickets, ticket);
    Attempted.notify_all();
}

bool TAppLogger::writeFile(const QString& fileName, const std::deque<QString>& lines) const {
    QByteArray data;
    data.reserve(qsizetype(lines.size()) * 128);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            data += "\r\n";
        data += lines[i].toUtf8();
    }
    if (MemoryFile) {
        *MemoryFile = data;
        return true;
    }
    // Written beside the file and renamed over it: a full disk, a read-only folder or a crash during
    // the rewrite leaves the previous file whole, never a cut one.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner-only, also when an earlier log had other rights.
    file.setPermissions(PrivateFiles::FileRights);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return commitWhole(file);
}

bool TAppLogger::flush(int timeoutMs) {
    std::unique_lock<std::mutex> lock(Lock);
    if (!Pending.isEmpty())
        return false;
    const quint64 target = Changes;
    if (WrittenChanges >= target || Stopping)
        return WrittenChanges >= target;
    if (MemoryFile) {
        // No writer thread: the attempt is made here.
        writeAttempt(lock);
        return WrittenChanges >= target;
    }
    const quint64 ticket = ++FlushTickets;
    Urgent = true;
    WakeWriter.notify_one();
    Attempted.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                       [&] { return DoneTickets >= ticket || WrittenChanges >= target; });
    return WrittenChanges >= target;
}

void TAppLogger::close() {
    if (MemoryFile) {
        flush();
        return;
    }
    if (!Writer.joinable())
        return;
    // The process is ending: a disk that does not take the last lines within a second is given up.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (flush(int(std::max<qint64>(left.count(), 0))) || Clock::now() >= deadline || !isLoaded())
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), left));
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = true;
    }
    WakeWriter.notify_one();
    Writer.join();
}

QString TAppLogger::fileName() const {
    std::lock_guard<std::mutex> guard(Lock);
    return FileName;
}
bool TAppLogger::isLoaded() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Loaded;
}
bool TAppLogger::isSaved() const {
    std::lock_guard<std::mutex> guard(Lock);
    return WrittenChanges == Changes;
}
QString TAppLogger::joinedFrom(std::size_t from) const {
    QString text;
    text.reserve(from == 0 ? Chars : 0);
    for (std::size_t i = from; i < Lines.size(); ++i) {
        if (i > from)
            text += CRLF;
        text += Lines[i];
    }
    return text;
}

QString TAppLogger::buffer() const {
    std::lock_guard<std::mutex> guard(Lock);
    return joinedFrom(0);
}

quint64 TAppLogger::nextLineNumber() const {
    std::lock_guard<std::mutex> guard(Lock);
    return FirstSeq + Lines.size();
}

QString TAppLogger::linesFrom(quint64 first) const {
    std::lock_guard<std::mutex> guard(Lock);
    return joinedFrom(first > FirstSeq ? std::size_t(first - FirstSeq) : 0);
}
QString TAppLogger::pending() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Pending;
}
quint64 TAppLogger::rewriteCount() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Rewrites;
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
        if (!g_closeRegistered) {
            qAddPostRoutine(closeAppLogAtExit);
            g_closeRegistered = true;
        }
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
