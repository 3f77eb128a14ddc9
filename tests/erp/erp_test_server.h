#pragma once

#include <QString>
#include <QStringList>

// The MariaDB server that the "mariadb" test fixture started (scripts/services/mariadb.sh).
namespace ErpTestServer {
// Option files written by the start script: root, and the program's own account on "vivizi".
QString rootOptionFile();
QString programOptionFile();
int port();

// Creates (or re-creates) a database loaded with the ERP fixture, for tests that write.
// Returns an error text, empty on success.
QString createFixtureDatabase(const QString& database);
// Runs SQL as root in the given database through the command-line client; returns an error text.
QString runAsRoot(const QString& database, const QString& sql);
// Root's password over TCP.
QString rootPassword();
// Writes an option file with group [tubrika-erp] that connects as root to the given database
// (port: the test server's, or the given one). Returns its path.
QString writeRootOptionFile(const QString& path, const QString& database, int port = 0);
// The same for a server that scripts/services/mariadb.sh started in serverDir: its port and root's
// password.
QString writeRootOptionFileFor(const QString& serverDir, const QString& path, const QString& database);

// A server of the test's own in serverDir (scripts/services/mariadb.sh start with extra arguments,
// such as --ssl-ca=FILE --ssl-cert=FILE --ssl-key=FILE); stopped by stopServerIn. Error text, empty
// on success.
QString startServerIn(const QString& serverDir, const QStringList& arguments = {});
QString stopServerIn(const QString& serverDir);
// Starts it again on the same port and data (mariadb.sh restart); it offers TLS again when
// serverDir/tls-args, where the start left its TLS arguments, is still there.
QString restartServerIn(const QString& serverDir);
// Its port, as text.
QString serverPortIn(const QString& serverDir);
// Runs SQL as root on that server through the command-line client; returns an error text.
QString runAsRootIn(const QString& serverDir, const QString& sql);
} // namespace ErpTestServer
