#pragma once

#include <QList>
#include <QPair>
#include <QString>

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

using Settings = QList<QPair<QString, QString>>;
// Starts a case from an empty settings file holding just these values (not yet saved).
void resetSettings(const Settings& values = {});
} // namespace TestEnv
