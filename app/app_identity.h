#pragma once

#include <QString>

// Who the program is: fixed in the program, never configured.
namespace AppIdentity {

inline const QString VendorName = QStringLiteral("Zemrath特种纤维有限公司");
inline const QString ApplicationName = QStringLiteral("Tubrika");
inline const QString VersionText = QStringLiteral("2023-06-13 15:35:03");
// Target tag of the software library; the Windows builds of the mill are the ones served there.
inline const QString TargetSystem = QStringLiteral("WIN32");

// Registers vendor and application names with Qt and creates the per-user folder.
// Must run before anything reads the configuration or writes the log.
void registerIdentity();

// <local application data>/<vendor>/<application>, created when missing.
QString userFolder();

// File name of the running executable without its folder ("Tubrika").
QString executableBaseName();

// Full path of the running executable.
QString executablePath();

// The title the main window gives the program; captions of message boxes use it.
QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace AppIdentity
