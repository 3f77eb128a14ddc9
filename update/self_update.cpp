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
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

// The checks read m_program because the parameter has been moved from; m_program must therefore be
// declared before m_canReplace.
TSelfUpdate::TSelfUpdate(TFileSerevrManager& library, Program program, QByteArray publicKeyPem)
    : m_library(library), m_program(std::move(program)), m_publicKey(std::move(publicKeyPem)),
      m_canReplace(canReplaceFile(m_program.path) && !isPackagedProgram(m_program.path)),
      m_starter(startProcess) {}

namespace {

// The date-time of a version text; nothing when it is not exactly "yyyy-MM-dd HH:mm:ss".
std::optional<std::pair<QDate, QTime>> versionTime(const QString& text) {
    // Checked by hand: the software library's thread asks too, and a regular expression matched on
    // it would crash the thread's end in the Windows build (app/folder_files.h).
    static const QLatin1String form("0000-00-00 00:00:00");
    if (text.size() != form.size())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9');
        if (form[i] == '0' ? !digit : text[i] != QLatin1Char(form[i]))
            return std::nullopt;
    }
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return std::make_pair(date, time);
}

} // namespace

bool TSelfUpdate::isLaterVersion(const QString& candidate, const QString& running) {
    const auto later = versionTime(candidate);
    const auto now = versionTime(running);
    // The pair compares dates first, then times: 2024-05-02 00:00:00 is later than 2024-05-01
    // 23:59:59. Equal or unreadable versions give false.
    return later && now && *now < *later;
}

// An empty result means accepted. If the running version itself is unreadable, each well-formed
// candidate is refused as not later.
QString TSelfUpdate::versionRefusal(const QString& candidate) const {
    if (!versionTime(candidate))
        return BadVersionText.arg(candidate);
    if (!isLaterVersion(candidate, m_program.version))
        return NotLaterText.arg(candidate, m_program.version);
    return QString();
}

bool TSelfUpdate::newVersionAvailable() const {
    if (!m_canReplace || !m_library.IsReady())
        return false;
    const QString offered = m_library.GetVersion(m_program.path, m_program.targetOs);
    // The same version is the normal case and is passed over without a log entry.
    if (offered.isEmpty() || offered == m_program.version)
        return false;
    const QString refusal = versionRefusal(offered);
    if (refusal.isEmpty())
        return true;
    // An older release put back into the library: said once, not every second.
    if (refusal != m_loggedRefusal) {
        m_loggedRefusal = refusal;
        AppLog().ErrorFmt(QStringLiteral("不提供升级：%s"), refusal);
    }
    return false;
}

QString TSelfUpdate::downloadFolder(QString& error) {
    error.clear();
    const QString folder = AppIdentity::userFolder() + QStringLiteral("/download");
    return PrivateFiles::ensureFolder(folder, &error) ? folder : QString();
}

bool TSelfUpdate::download(const TProgressCallback& progress, QString& file, QString& error) {
    const QString folder = downloadFolder(error);
    if (folder.isEmpty()) {
        // The library's Download() is not reached on this path, so progress gets its -1 from here.
        if (progress)
            progress(-1);
        return false;
    }
    // Set before the download begins, so it is filled in even on failure; use it only after true.
    file = folder + QLatin1Char('/') + QFileInfo(m_program.path).fileName();
    // The release's own version is judged again, as the library may have changed since the offer.
    return m_library.Download(
        file, m_program.targetOs, progress, error, m_publicKey,
        [this](const TReleaseManifest& release) { return versionRefusal(release.version); });
}

bool TSelfUpdate::startUpgrade(const QString& file, QString& error) const {
    // For /opt/prog started with --x the new program gets: -u /opt/prog --x.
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
    // The signer lives only for this call, and the private key is freed with it on return.
    std::unique_ptr<TReleaseSigner> signer = TReleaseSigner::fromKeyFile(keyFile, error);
    if (!signer)
        return false;
    return m_library.Upload(m_program.path, m_program.targetOs, progress, error, UploadNote,
                            m_program.version, signer.get());
}

QString TSelfUpdate::releaseKeyFile(const QStringList& arguments) {
    const AppOptions options(arguments);
    const QString fromOption = options.value(QStringLiteral("release-key"));
    // An empty option counts as not given. If the variable is unset too, the result is empty and
    // upload() answers with NoKeyText.
    if (!fromOption.isEmpty())
        return fromOption;
    return qEnvironmentVariable(ReleaseKeyVariable);
}
