#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The hand-off of an upgrade. The old program starts the downloaded new one as
//   <download folder>/<program file> -u <old program's path> [old program's arguments...]
// and ends. That process (the hand-off) waits until the old program has ended, puts a copy of
// itself at the old path, starts it there with the old arguments and ends; the restarted program is
// an ordinary start.

// What the hand-off does to the world; the defaults act on the real one, tests give their own.
struct THandOffSystem {
    // The old program still runs (it holds the single-instance name of the target's file name).
    std::function<bool(const QString& target)> oldProgramRunning;
    // Puts a copy of this program at target (written beside it and renamed over it).
    std::function<bool(const QString& target, QString& error)> copySelf;
    // Starts the program independently.
    std::function<bool(const QString& program, const QStringList& args, QString& error)> start;
    // Monotonic milliseconds and a pause.
    std::function<qint64()> nowMs;
    std::function<void(int ms)> sleepMs;

    static THandOffSystem real();
};

// How long the old program has to end, and the pause between copy attempts.
inline constexpr int HandOffTimeoutMs = 10000;
inline constexpr int HandOffRetryMs = 1000;
inline constexpr int HandOffPollMs = 100;

inline const QString CopyFailedText = QStringLiteral("复制新文件失败，无法完成升级");
inline const QString StartFailedText = QStringLiteral("启动新文件失败，没有完成升级。系统提示的错误信息是：%1");

// The path after "-u" is acted on only when it is an existing regular file (not a link) with the
// running program's file name, and not the running program itself.
bool isHandOffTarget(const QString& target, const QString& ownPath);

// Waits up to 10 s for the old program to end, then copies; a failed copy is tried again each
// second within the same 10 s. After that the error box "复制新文件失败，无法完成升级"; false.
bool copySelfTo(const QString& target, const THandOffSystem& system = THandOffSystem::real());

// Started as "-u <target> [args...]": true when the upgraded program has been started at target and
// this process is to end now; false when a normal start follows (not a hand-off target, or the copy
// or the start failed: each failure is shown in its error box).
bool handOffUpgrade(const QString& target, const QStringList& passOn,
                    const THandOffSystem& system = THandOffSystem::real());
