#include "app/app_identity.h"

#include "app/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppIdentity {

namespace {
QString& title() {
    static QString value = ApplicationName;
    return value;
}
QString& versionStorage() {
    static QString value = QStringLiteral(TUBRIKA_VERSION_TEXT);
    return value;
}
} // namespace

const QString& VersionText() {
    return versionStorage();
}
void setVersionText(const QString& text) {
    versionStorage() = text;
}

QString applicationTitle() {
    return title();
}
void setApplicationTitle(const QString& value) {
    title() = value;
}

void registerIdentity() {
    QCoreApplication::setOrganizationName(VendorName);
    QCoreApplication::setApplicationName(ApplicationName);
    userFolder();
}

QString userFolder() {
    // GenericDataLocation keeps the layout <data>/<vendor>/<app> independent of whether
    // the organisation name has been registered yet.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString vendor = base + QLatin1Char('/') + VendorName;
    const QString folder = vendor + QLatin1Char('/') + ApplicationName;
    // The configuration, the log and the print journal live here: owner-only, the vendor's folder too.
    PrivateFiles::ensureFolder(vendor);
    PrivateFiles::ensureFolder(folder);
    return folder;
}

QString executablePath() {
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return path;
}

QString executableBaseName() {
    return QFileInfo(executablePath()).completeBaseName();
}

} // namespace AppIdentity
