#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Paths handed to every test by CTest.
namespace TestEnv {
// The project's source folder.
QString sourceDir();
// The build folder.
QString buildDir();
// Where started services (database, printer queue, scale ptys) leave their connection files.
QString servicesDir();
// Reads "<servicesDir>/<service>/<key>" (one value per file), trimmed; empty when absent.
QString serviceValue(const QString& service, const QString& key);

// A program of the build machine that a test runs (mariadb, openssl, zbarimg, pdftoppm, ...), found on
// the PATH; empty when missing. In the Windows build, whose tests run under Wine, the Linux program
// itself (/usr/bin/<name>), which Wine starts as it is.
QString hostProgram(const QString& name);
// Arguments for such a program: under Wine a Windows path ("C:/users/...") becomes the file's Unix path;
// everything else, and everything on Linux, stays as it is.
QStringList hostArguments(const QStringList& args);

// Runs a host program (hostProgram) with args (hostArguments applied), input on its standard input,
// for at most timeoutMs. Its exit code, or -1 when it could not be run or did not end in time (the
// reason then in *err); its standard output and error in *out and *err when given. Under Wine a Unix
// program gets neither pipes nor a wait from QProcess: there it runs through /bin/sh with its input and
// outputs in files.
int runHost(const QString& program, const QStringList& args, const QByteArray& input = {},
            QByteArray* out = nullptr, QByteArray* err = nullptr, int timeoutMs = 60000);

using Settings = QList<QPair<QString, QString>>;
// Starts a case from an empty settings file holding just these values (not yet saved).
void resetSettings(const Settings& values = {});
} // namespace TestEnv
