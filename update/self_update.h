#pragma once

#include "update/file_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// This program's side of self-update, without windows: is a newer version waiting in the software
// library, fetch and check it, hand over to it, and upload this program as a new release.
class TSelfUpdate {
public:
    struct Program {
        QString path;        // the running program's full path
        QString version;     // its version text
        QString targetOs;    // the library's tag for this system
        QStringList arguments; // what it was started with (without the path)
    };

    TSelfUpdate(TFileSerevrManager& library, Program program,
                QByteArray publicKeyPem = builtInReleasePublicKey());

    const Program& program() const { return m_program; }

    // The library has been read, holds a version of this program's file for this system that is
    // later than the running one (isLaterVersion), and this installation can be replaced by the
    // user (not one the package manager owns). Reads only the cache.
    bool newVersionAvailable() const;

    // Version texts are "yyyy-mm-dd hh:mm:ss", compared as date-times. A text that is not such a
    // date-time is never later, and nothing is later than it.
    static bool isLaterVersion(const QString& candidate, const QString& running);
    // Why a release of the given version may not replace the running program; empty when it may.
    QString versionRefusal(const QString& candidate) const;
    bool canReplaceProgram() const { return m_canReplace; }

    // <per-user folder>/download: created with owner-only rights; refused when it is a link or
    // belongs to another user. Empty with a message in error then.
    static QString downloadFolder(QString& error);

    // Fetches this program's newest file into the download folder, checked against the release
    // signature and refused unless the signed version is later than the running one (so a validly
    // signed old release put back into the library never downgrades the station); file receives
    // its path.
    bool download(const TProgressCallback& progress, QString& file, QString& error);

    // Starts file as "-u <this program's path> <this program's arguments...>", not waiting for it.
    bool startUpgrade(const QString& file, QString& error) const;

    // How the hand-off process is started; startProcess unless a test gives another.
    using Starter = std::function<bool(const QString& program, const QStringList& args, QString& error)>;
    void setStarter(Starter starter) { m_starter = std::move(starter); }

    // Uploads this program's own file as a release signed with the private key in keyFile.
    bool upload(const TProgressCallback& progress, const QString& keyFile, QString& error);

    // Where an upload from the window takes its private key: the option "--release-key=<file>",
    // else $TUBRIKA_RELEASE_KEY; empty when neither is given.
    static QString releaseKeyFile(const QStringList& arguments);

    inline static const QString UploadNote = QStringLiteral("打印二维码内标签");
    inline static const QString NotLaterText =
        QStringLiteral("软件库中的版本%1不比正在运行的版本%2新，不能用于升级");
    inline static const QString BadVersionText =
        QStringLiteral("软件库中的版本“%1”不是有效的版本时间（年-月-日 时:分:秒），不能用于升级");
    inline static const QString NoKeyText =
        QStringLiteral("没有指定发布签名私钥：请用 --release-key=文件 启动，或设置环境变量 TUBRIKA_RELEASE_KEY");

private:
    TFileSerevrManager& m_library;
    Program m_program;
    QByteArray m_publicKey;
    bool m_canReplace;
    Starter m_starter;
    // The last refused offer that was logged: the check runs every second.
    mutable QString m_loggedRefusal;
};
