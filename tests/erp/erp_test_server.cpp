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
int port() {
    return MariaDbService::port(Service);
}

QString runAsRoot(const QString& database, const QString& sql) {
    return MariaDbService::runAsRoot(Service, database, sql.toUtf8());
}

QString createFixtureDatabase(const QString& database) {
    return MariaDbService::createDatabase(Service, database, QStringLiteral("erp/sql/vivizi.sql"));
}

QString writeRootOptionFile(const QString& path, const QString& database, int portNumber) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(QStringLiteral("[tubrika-erp]\nhost=127.0.0.1\nport=%1\nuser=root\ndatabase=%2\n")
                    .arg(portNumber ? portNumber : port())
                    .arg(database)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    return path;
}

} // namespace ErpTestServer
