#include "tests/update/softlib_test_server.h"

#include "erp/sql_connection.h"
#include "tests/support/test_env.h"
#include "update/file_server.h"

#include <QFile>
#include <QProcess>

namespace SoftLibTestServer {

namespace {

QString serviceDir() {
    return TestEnv::servicesDir() + QStringLiteral("/softlib");
}

QString runClient(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(QStringLiteral("mariadb"),
            QStringList{QStringLiteral("--defaults-file=") + rootOptionFile()} + args);
    if (!p.waitForStarted())
        return QStringLiteral("mariadb client did not start");
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return QStringLiteral("mariadb client did not finish");
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromUtf8(p.readAllStandardError());
    return QString();
}

} // namespace

QString rootOptionFile() {
    return serviceDir() + QStringLiteral("/root.cnf");
}
QString programOptionFile() {
    return serviceDir() + QStringLiteral("/softlib.cnf");
}
int port() {
    return TestEnv::serviceValue(QStringLiteral("softlib"), QStringLiteral("port")).toInt();
}

QString runAsRoot(const QString& database, const QString& sql) {
    return runClient({database}, sql.toUtf8());
}

QString createLibrary(const QString& database) {
    QString error =
        runAsRoot(QStringLiteral("mysql"),
                  QStringLiteral("DROP DATABASE IF EXISTS `%1`; CREATE DATABASE `%1` CHARACTER SET "
                                 "utf8mb4 COLLATE utf8mb4_unicode_ci;")
                      .arg(database));
    if (!error.isEmpty())
        return error;
    QFile schema(TestEnv::sourceDir() + QStringLiteral("/update/sql/software_lib.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + schema.fileName();
    return runClient({database}, schema.readAll());
}

std::unique_ptr<TSQLConnection> rootConnection(const QString& database) {
    auto connection = std::make_unique<TSQLConnection>(QStringLiteral("RootDB"));
    configureAsRoot(database)(*connection);
    connection->Open();
    return connection;
}

std::function<void(TSQLConnection&)> configureAsRoot(const QString& database) {
    return [database](TSQLConnection& connection) {
        SoftLibConnection::configure(connection);
        connection.OptionFile = rootOptionFile();
        connection.OptionGroup.clear();
        connection.DatabaseName = database;
    };
}

} // namespace SoftLibTestServer
