#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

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
// dropped first) and the file is rewritten after every line, so the file always holds the full
// retained text. Safe to call from any thread; a failed write is retried with the next line.
class TAppLogger {
public:
    static constexpr qsizetype MaxChars = 0x40000;

    // upgradeMark: put "*" in front of every line (the process runs with the "upgrade" option).
    // loadAttempts/retryPauseMs: how often construction tries to read an existing file.
    explicit TAppLogger(const QString& fileName, bool upgradeMark = false, int loadAttempts = 10,
                        int retryPauseMs = 1000);
    ~TAppLogger();

    TAppLogger(const TAppLogger&) = delete;
    TAppLogger& operator=(const TAppLogger&) = delete;

    void Debug(const QString& message) { WriteLine(makeLine(QStringLiteral(" [DEBUG] "), message)); }
    void Info(const QString& message) { WriteLine(makeLine(QStringLiteral(" [INFO] "), message)); }
    void Error(const QString& message) { WriteLine(makeLine(QStringLiteral(" [ERROR] "), message)); }

    template <typename... A> void DebugFmt(const QString& pattern, const A&... args) {
        Debug(formatText(pattern, {detail::fmtArg(args)...}));
    }
    template <typename... A> void InfoFmt(const QString& pattern, const A&... args) {
        Info(formatText(pattern, {detail::fmtArg(args)...}));
    }
    template <typename... A> void ErrorFmt(const QString& pattern, const A&... args) {
        Error(formatText(pattern, {detail::fmtArg(args)...}));
    }

    void WriteLine(const QString& line);

    QString fileName() const;
    bool isLoaded() const;
    bool isSaved() const;
    QString buffer() const;
    QString pending() const;

    // Clock used for the time stamps; tests pin it.
    static void setClockForTesting(std::function<QDateTime()> clock);

private:
    QString makeLine(const QString& marker, const QString& message) const;
    void LoadExisting();
    void Flush();

    mutable QMutex Lock;
    QString FileName;
    bool Loaded = false;
    bool Saved = true;
    QString Buffer;
    QString Pending;
    bool m_upgradeMark;
};

// The one logger of the process, created on first use (thread-safe). Its file is the executable's
// name with ".log" in the per-user folder.
TAppLogger& AppLog();
// Writes the closing line and frees the logger, if anything was logged during the run.
void FinalizeAppLog();
