/*
 * Checks the path to be replaced, polls until the old program gives up its instance name, then
 * copies the running image over it and starts the copy. handOffUpgrade runs these steps in that
 * order and stops at the first that fails. Process checks, copying, starting and time go through
 * THandOffSystem, while the target check reads the file system directly.
 */
#include "update/upgrade.h"

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/prompter.h"
#include "app/single_instance.h"
#include "update/process_launcher.h"
#include "update/self_replace.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

THandOffSystem THandOffSystem::real() {
    THandOffSystem system;
    system.oldProgramRunning = [](const QString& target) {
        return SingleInstance::isRunning(SingleInstance::keyFor(QFileInfo(target).completeBaseName()));
    };
    system.copySelf = [](const QString& target, QString& error) {
        return replaceFileWith(runningImagePath(), target, error);
    };
    system.start = startProcess;
    // Shared, because std::function copies its lambda: every copy of the system reads the same
    // running clock.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    system.nowMs = [clock] { return clock->elapsed(); };
    system.sleepMs = [](int ms) { QThread::msleep(ulong(ms)); };
    return system;
}

bool isHandOffTarget(const QString& target, const QString& ownPath) {
    const QFileInfo info(target);
    if (!info.isAbsolute() || info.isSymLink() || !info.isFile())
        return false;
    const QFileInfo own(ownPath);
    if (info.fileName() != own.fileName())
        return false;
    // Canonical paths resolve links in parent folders, so this same file reached by another route
    // is also refused.
    return info.canonicalFilePath() != own.canonicalFilePath();
}

bool copySelfTo(const QString& target, const THandOffSystem& system) {
    const qint64 start = system.nowMs();
    QString error;
    // Waiting and retries share one deadline, tested only here: a copy that fails at 9.5 s still
    // sleeps its second and gives up at about 10.5 s.
    while (system.nowMs() - start < HandOffTimeoutMs) {
        // Replacing a running program's file succeeds here at once, but the old program still holds
        // the single-instance name: the copy started now would hand its arguments to it and end.
        if (system.oldProgramRunning(target)) {
            system.sleepMs(HandOffPollMs);
            continue;
        }
        if (system.copySelf(target, error))
            return true;
        AppLog().ErrorFmt(QStringLiteral("升级：复制到%s失败：%s"), target, error);
        system.sleepMs(HandOffRetryMs);
    }
    prompter().showMessage(CopyFailedText, Prompter::Kind::Error);
    return false;
}

bool handOffUpgrade(const QString& target, const QStringList& passOn, const THandOffSystem& system) {
    if (!isHandOffTarget(target, AppIdentity::executablePath())) {
        AppLog().InfoFmt(QStringLiteral("升级：%s不是本程序的文件，按普通方式启动"), target);
        return false;
    }
    AppLog().InfoFmt(QStringLiteral("升级：等待旧程序结束后替换%s"), target);
    if (!copySelfTo(target, system))
        return false;
    QString error;
    if (system.start(target, passOn, error)) {
        AppLog().InfoFmt(QStringLiteral("升级：已启动%s"), target);
        return true;
    }
    // The target already holds the new program here; only its start failed.
    prompter().showMessage(StartFailedText.arg(error), Prompter::Kind::Error);
    return false;
}
