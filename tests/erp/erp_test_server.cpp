/*
 * Gives the ERP tests their access to the MariaDB test server. Most functions pass the service
 * name on to MariaDbService; the others write option files through which a connection finds host,
 * port, account and database.
 */
#include "tests/erp/erp_test_server.h"

#include "tests/support/mariadb_service.h"
#include "tests/support/test_env.h"

#include <QFile>

namespace ErpTestServer {

namespace {
const QString Service = QStringLiteral("mariadb");
} // namespace

QString rootOptionFile() {
    return MariaDbService::rootOptionFile(Service);
}
QString programOptionFile() {
    return TestEnv::servicesDir() + QStringLiteral("/mariadb/erp.cnf");
}
QString rootPassword() {
    return MariaDbService::rootPassword(Service);
}
int port() {
    return MariaDbService::port(Service);
}

QString runAsRoot(const QString& database, const QString& sql) {
    return MariaDbService::runAsRoot(Service, database, sql.toUtf8());
}

QString createFixtureDatabase(const QString& database) {
    return MariaDbService::createDatabase(Service, database, QStringLiteral("erp/sql/vivizi.sql"));
}

namespace {
QString writeOptionFile(const QString& path, int port, const QString& password, const QString& database) {
    QFile f(path);
    // Created owner-only: it holds root's password.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner)) {
        // Password and database are filled in by one arg() call, so a "%3" inside the password is
        // not taken for a placeholder.
        f.write(
            QStringLiteral("[tubrika-erp]\nhost=127.0.0.1\nport=%1\nuser=root\npassword=%2\ndatabase=%3\n")
                .arg(port)
                .arg(password, database)
                .toUtf8());
        f.close();
        // The permissions given to open() apply only to a newly created file; this narrows one
        // that already existed.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    return path;
}
} // namespace

QString writeRootOptionFile(const QString& path, const QString& database, int portNumber) {
    // 0 stands for the port of the running test server.
    return writeOptionFile(path, portNumber ? portNumber : port(), rootPassword(), database);
}

QString writeRootOptionFileFor(const QString& serverDir, const QString& path, const QString& database) {
    QFile portFile(serverDir + QStringLiteral("/port"));
    // A port file that cannot be read or holds no number gives port 0.
    const int serverPort = portFile.open(QIODevice::ReadOnly) ? portFile.readAll().trimmed().toInt() : 0;
    return writeOptionFile(path, serverPort, MariaDbService::rootPasswordIn(serverDir), database);
}

} // namespace ErpTestServer
