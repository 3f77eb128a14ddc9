#include "update/self_update.h"

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/app_options.h"
#include "app/private_files.h"
#include "update/process_launcher.h"
#include "update/self_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

TSelfUpdate::TSelfUpdate(TFileSerevrManager& library, Program program, QByteArray publicKeyPem)
    : m_library(library), m_program(std::move(program)), m_publicKey(std::move(publicKeyPem)),
      m_canReplace(canReplaceFile(m_program.path) && !isPackagedProgram(m_program.path)),
      m_starter(startProcess) {}

bool TSelfUpdate::newVersionAvailable() const {
    if (!m_canReplace || !m_library.IsReady())
        return false;
    const QString offered = m_library.GetVersion(m_program.path, m_program.targetOs);
    return !offered.isEmpty() && m_program.version.toUtf8() < offered.toUtf8();
}

QString TSelfUpdate::downloadFolder(QString& error) {
    error.clear();
    const QString folder = AppIdentity::userFolder() + QStringLiteral("/download");
    return PrivateFiles::ensureFolder(folder, &error) ? folder : QString();
}

bool TSelfUpdate::download(const TProgressCallback& progress, QString& file, QString& error) {
    const QString folder = downloadFolder(error);
    if (folder.isEmpty()) {
        if (progress)
            progress(-1);
        return false;
    }
    file = folder + QLatin1Char('/') + QFileInfo(m_program.path).fileName();
    return m_library.Download(file, m_program.targetOs, progress, error, m_publicKey);
}

bool TSelfUpdate::startUpgrade(const QString& file, QString& error) const {
    QStringList args{QStringLiteral("-u"), m_program.path};
    args += m_program.arguments;
    AppLog().InfoFmt(QStringLiteral("升级：启动%s"), file);
    return m_starter(file, args, error);
}

bool TSelfUpdate::upload(const TProgressCallback& progress, const QString& keyFile, QString& error) {
    if (keyFile.isEmpty()) {
        error = NoKeyText;
        return false;
    }
    std::unique_ptr<TReleaseSigner> signer = TReleaseSigner::fromKeyFile(keyFile, error);
    if (!signer)
        return false;
    return m_library.Upload(m_program.path, m_program.targetOs, progress, error, UploadNote,
                            m_program.version, signer.get());
}

QString TSelfUpdate::releaseKeyFile(const QStringList& arguments) {
    const AppOptions options(arguments);
    const QString fromOption = options.value(QStringLiteral("release-key"));
    if (!fromOption.isEmpty())
        return fromOption;
    return qEnvironmentVariable(ReleaseKeyVariable);
}
