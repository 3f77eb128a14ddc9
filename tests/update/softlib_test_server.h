#pragma once

#include <QString>

#include <functional>
#include <memory>

class TSQLConnection;

// The MariaDB server that the "softlib" test fixture started (scripts/services/mariadb.sh --softlib).
namespace SoftLibTestServer {
// Option files written by the start script: root ([client]), and the program's own account on
// "software_lib" ([tubrika-softlib]).
QString rootOptionFile();
QString programOptionFile();
int port();

// Creates (or re-creates) an empty software library under the given name, for tests that write.
// Returns an error text, empty on success.
QString createLibrary(const QString& database);
// Runs SQL as root in the given database through the command-line client; returns an error text.
QString runAsRoot(const QString& database, const QString& sql);
// An open root connection to the given database, for looking at and tampering with rows.
std::unique_ptr<TSQLConnection> rootConnection(const QString& database);
// Sets up a library connection like the program does, but as root on the given database.
std::function<void(TSQLConnection&)> configureAsRoot(const QString& database);
} // namespace SoftLibTestServer
