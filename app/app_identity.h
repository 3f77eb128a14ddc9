#pragma once

#include <QString>

// Who the program is: fixed in the program, never configured.
namespace AppIdentity {

inline const QString VendorName = QStringLiteral("Zemrath特种纤维有限公司");
inline const QString ApplicationName = QStringLiteral("Tubrika");
// The build's version text, "yyyy-mm-dd hh:nn:ss": the window caption, the About window and the
// software library's version compare. Set by the build (TUBRIKA_VERSION_TEXT); the program's own
// executable may carry another one (see setVersionText).
const QString& VersionText();
// Called once at the top of main() by an executable built with a version of its own.
void setVersionText(const QString& text);

// Target tag of the software library: Windows builds store and read "WIN32", this build its own
// platform's tag, so a file for one system is never offered to the other.
#if defined(Q_OS_WIN)
inline const QString TargetSystem = QStringLiteral("WIN32");
#elif defined(Q_PROCESSOR_X86_64)
inline const QString TargetSystem = QStringLiteral("LINUX-X86_64");
#elif defined(Q_PROCESSOR_ARM_64)
inline const QString TargetSystem = QStringLiteral("LINUX-ARM64");
#else
inline const QString TargetSystem = QStringLiteral("LINUX");
#endif

// Registers vendor and application names with Qt and creates the per-user folder.
// Must run before anything reads the configuration or writes the log.
void registerIdentity();

// <local application data>/<vendor>/<application>, created when missing; owner-only (0700).
QString userFolder();

// File name of the running executable without its folder ("Tubrika").
QString executableBaseName();

// Full path of the running executable.
QString executablePath();

// The title the main window gives the program; captions of message boxes use it.
QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace AppIdentity
