#pragma once

#include <QString>

// A MariaDB server that a test fixture started with scripts/services/mariadb.sh, found by its
// folder under the services folder ("mariadb" for the ERP server, "softlib" for the library).
namespace MariaDbService {
// root.cnf: the [client] option file for root written by the start script.
QString rootOptionFile(const QString& service);
// Root's password over TCP, from root.cnf.
QString rootPassword(const QString& service);
// The same for a server started in serverDir (a folder of the test's own).
QString rootPasswordIn(const QString& serverDir);
int port(const QString& service);
// Runs SQL as root in the given database through the command-line client; returns an error text.
QString runAsRoot(const QString& service, const QString& database, const QByteArray& sql);
// Drops and creates the database and loads the SQL file of the source folder into it; returns an
// error text, empty on success.
QString createDatabase(const QString& service, const QString& database, const QString& sqlFile);
} // namespace MariaDbService
