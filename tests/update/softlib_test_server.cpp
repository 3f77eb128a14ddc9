/*
 * Applies the general MariaDB helpers to the "softlib" service and opens root connections to it.
 * configureAsRoot holds the connection settings, and rootConnection applies them before opening.
 */
#include "tests/update/softlib_test_server.h"

#include "erp/sql_connection.h"
#include "tests/support/mariadb_service.h"
#include "tests/support/test_env.h"
#include "update/file_server.h"


namespace SoftLibTestServer {

namespace {
const QString Service = QStringLiteral("softlib");
} // namespace

QString rootOptionFile() {
    return MariaDbService::rootOptionFile(Service);
}
QString programOptionFile() {
    return TestEnv::servicesDir() + QStringLiteral("/softlib/softlib.cnf");
}
int port() {
    return MariaDbService::port(Service);
}

QString runAsRoot(const QString& database, const QString& sql) {
    return MariaDbService::runAsRoot(Service, database, sql.toUtf8());
}

QString createLibrary(const QString& database) {
    return MariaDbService::createDatabase(Service, database, QStringLiteral("update/sql/software_lib.sql"));
}

std::unique_ptr<TSQLConnection> rootConnection(const QString& database) {
    auto connection = std::make_unique<TSQLConnection>(QStringLiteral("RootDB"));
    // configureAsRoot returns a function, which is called here at once; the settings must be in
    // place before Open().
    configureAsRoot(database)(*connection);
    connection->Open();
    return connection;
}

std::function<void(TSQLConnection&)> configureAsRoot(const QString& database) {
    // The database name is captured by value, since the function may be called after the caller's
    // string is gone.
    return [database](TSQLConnection& connection) {
        // Comes first, because the assignments below replace some of the settings with root's.
        SoftLibConnection::configure(connection);
        connection.OptionFile = rootOptionFile();
        connection.OptionGroup.clear();
        connection.DatabaseName = database;
    };
}

} // namespace SoftLibTestServer
