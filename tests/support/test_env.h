#pragma once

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
} // namespace TestEnv
