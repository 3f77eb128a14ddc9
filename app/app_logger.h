#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Replaces "%s" and "%d" placeholders in order with the given texts; "%%" is a percent sign.
QString formatText(const QString& pattern, const QStringList& args);

namespace detail {
inline QString fmtArg(const QString& s) {
    return s;
}
inline QString fmtArg(const char* s) {
    return QString::fromUtf8(s);
}
inline QString fmtArg(const QByteArray& s) {
    return QString::fromUtf8(s);
}
template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N>>> QString fmtArg(N n) {
    return QString::number(n);
}
} // namespace detail

// The per-user application log.
//
// The whole retained log lives in memory (at most MaxChars UTF-16 code units, oldest whole lines
// dropped first). Logging only updates that text; a writer thread of the logger rewrites the file with
// it, at most once per write interval for all lines that came meanwhile and at once for an error line,
// so the caller never waits for the disk. The file is written beside and renamed over the old one
// only when whole; a failed write keeps the lines in memory and is tried again. Safe to call from any
// thread.
class TAppLogger {
public:
    static constexpr qsizetype MaxChars = 0x40000;

    // upgradeMark: put "*" in front of every line (the process runs with the "upgrade" option).
    // loadAttempts/retryPauseMs: how often construction tries to read an existing file.
    // writeIntervalMs: the shortest time between two rewrites of the file for lines other than errors.
    // maxChars: the cap of the retained text (checks use small ones).
    explicit TAppLogger(const QString& fileName, bool upgradeMark = false, int loadAttempts = 10,
                        int retryPauseMs = 1000, int writeIntervalMs = 1000, qsizetype maxChars = MaxChars);
    // A logger whose file is the bytes at *memoryFile (not owned): read from there at construction and
    // replaced there by each rewrite, where the file would be written. It has no writer thread: flush()
    // (and close()) make the rewrite on the calling thread, with the same steps as the writer's. The
    // same reading, trimming and rewriting, without a disk; for one thread only.
    TAppLogger(QByteArray* memoryFile, bool upgradeMark, qsizetype maxChars = MaxChars);
    // Writes what is left, see close().
    ~TAppLogger();

    TAppLogger(const TAppLogger&) = delete;
    TAppLogger& operator=(const TAppLogger&) = delete;

    void Debug(const QString& message) { WriteLine(makeLine(QStringLiteral(" [DEBUG] "), message)); }
    void Info(const QString& message) { WriteLine(makeLine(QStringLiteral(" [INFO] "), message)); }
    void Error(const QString& message) { WriteLine(makeLine(QStringLiteral(" [ERROR] "), message), true); }

    template <typename... A> void DebugFmt(const QString& pattern, const A&... args) {
        Debug(formatText(pattern, {detail::fmtArg(args)...}));
    }
    template <typename... A> void InfoFmt(const QString& pattern, const A&... args) {
        Info(formatText(pattern, {detail::fmtArg(args)...}));
    }
    template <typename... A> void ErrorFmt(const QString& pattern, const A&... args) {
        Error(formatText(pattern, {detail::fmtArg(args)...}));
    }

    // Adds a line to the retained text; writeAtOnce: the writer does not wait for its interval.
    void WriteLine(const QString& line, bool writeAtOnce = false);

    // Has the writer write everything logged so far and waits for that attempt, at most timeoutMs.
    // True when the file then holds the retained text; false when the disk did not take it (the
    // lines stay in memory and are tried again), when the time ran out, or while lines wait for an
    // unreadable old file.
    bool flush(int timeoutMs = 10000);
    // Puts what is left on disk, trying for about a second at most, and ends the writer thread. Lines
    // logged later stay in memory only. For the end of the process.
    void close();

    // The most UTF-16 code units the retained text holds (MaxChars unless the constructor was given
    // another cap).
    qsizetype maxChars() const { return Cap; }
    QString fileName() const;
    bool isLoaded() const;
    // The file holds the retained text.
    bool isSaved() const;
    QString buffer() const;
    // The number the next line gets (lines are numbered from the first one this logger held), and the
    // retained lines from number first on, joined as buffer() joins them: a place in the log that
    // the dropping of the oldest lines at the cap does not move.
    quint64 nextLineNumber() const;
    QString linesFrom(quint64 first) const;
    QString pending() const;
    // How often the file was rewritten; tests count the writes that lines cause.
    quint64 rewriteCount() const;

    // Clock used for the time stamps; tests pin it.
    static void setClockForTesting(std::function<QDateTime()> clock);

private:
    using Clock = std::chrono::steady_clock;

    QString makeLine(const QString& marker, const QString& message) const;
    void LoadExisting();
    void appendLines(const QString& text);
    // The retained lines from index from on, joined by CR LF; called with the lock held.
    QString joinedFrom(std::size_t from) const;
    void writerLoop();
    // One rewrite with the lines retained now; called with the lock held, released while writing.
    void writeAttempt(std::unique_lock<std::mutex>& lock);
    bool writeFile(const QString& fileName, const std::deque<QString>& lines) const;

    mutable std::mutex Lock;
    // The writer waits on WakeWriter for work; flush() waits on Attempted for the writer's attempts.
    std::condition_variable WakeWriter;
    std::condition_variable Attempted;
    QString FileName;
    // A logger in memory: its file's bytes.
    QByteArray* const MemoryFile = nullptr;
    const qsizetype Cap = MaxChars;
    bool Loaded = false;
    // The retained text as its lines (split at CR LF); FirstSeq numbers the first of them, so that the
    // writer copies only the lines it has not seen yet.
    std::deque<QString> Lines;
    quint64 FirstSeq = 0;
    // The lines of the file as of the last attempt, numbered from MirrorFirst like Lines; only the
    // writer (or flush() of a logger in memory) uses them.
    std::deque<QString> Mirror;
    quint64 MirrorFirst = 0;
    qsizetype Chars = 0;
    // Lines logged while an existing file could not be read yet.
    QString Pending;
    bool m_upgradeMark;

    // Changes of the retained text, and the last of them the file holds.
    quint64 Changes = 0;
    quint64 WrittenChanges = 0;
    quint64 Rewrites = 0;
    // flush() takes a ticket; the writer reports the last ticket whose attempt it finished.
    quint64 FlushTickets = 0;
    quint64 DoneTickets = 0;
    bool Urgent = false;
    bool WriterIdle = false;
    bool Stopping = false;
    Clock::time_point LastAttempt;
    const Clock::duration WriteInterval;
    std::thread Writer;
};

// The one logger of the process, created on first use (thread-safe). Its file is the executable's
// name with ".log" in the per-user folder. A process that ends without FinalizeAppLog() still has its
// lines written when it exits normally.
TAppLogger& AppLog();
// Writes the closing line, waits until the file holds it (about a second at most) and frees the
// logger, if anything was logged during the run.
void FinalizeAppLog();
