#include "tests/erp/erp_test_server.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace ErpTestServer {

namespace {

QString serviceDir() {
    return TestEnv::servicesDir() + QStringLiteral("/mariadb");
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
    return serviceDir() + QStringLiteral("/erp.cnf");
}
int port() {
    return TestEnv::serviceValue(QStringLiteral("mariadb"), QStringLiteral("port")).toInt();
}

QString runAsRoot(const QString& database, const QString& sql) {
    return runClient({database}, sql.toUtf8());
}

QString createFixtureDatabase(const QString& database) {
    QString error =
        runAsRoot(QStringLiteral("mysql"),
                  QStringLiteral("DROP DATABASE IF EXISTS `%1`; CREATE DATABASE `%1` CHARACTER SET "
                                 "utf8mb4 COLLATE utf8mb4_unicode_ci;")
                      .arg(database));
    if (!error.isEmpty())
        return error;
    QFile fixture(TestEnv::sourceDir() + QStringLiteral("/erp/sql/vivizi.sql"));
    if (!fixture.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + fixture.fileName();
    return runClient({database}, fixture.readAll());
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
