/*
 * Finds a test server's option file, root password and port by its service name, and runs SQL on
 * it by way of the command-line client. Nothing is cached, so values come from the server's folder
 * at the time of the call. createDatabase goes through runAsRoot twice, first to recreate the
 * database and then to load the file into it.
 */
#include "tests/support/mariadb_service.h"

#include "tests/support/test_env.h"

#include <QFile>

namespace MariaDbService {

QString rootOptionFile(const QString& service) {
    return TestEnv::servicesDir() + QLatin1Char('/') + service + QStringLiteral("/root.cnf");
}

QString rootPassword(const QString& service) {
    return rootPasswordIn(TestEnv::servicesDir() + QLatin1Char('/') + service);
}

QString rootPasswordIn(const QString& serverDir) {
    QFile file(serverDir + QStringLiteral("/root.cnf"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The first line that starts with exactly "password=" wins. The prefix is 9 characters long,
    // so "password=abc" gives "abc".
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("password="))
            return QString::fromUtf8(line.mid(9).trimmed());
    return QString();
}

int port(const QString& service) {
    // A missing or non-numeric port file gives 0.
    return TestEnv::serviceValue(service, QStringLiteral("port")).toInt();
}

QString runAsRoot(const QString& service, const QString& database, const QByteArray& sql) {
    QByteArray err;
    // The client accepts --defaults-file only as its first argument.
    const int rc = TestEnv::runHost(TestEnv::hostProgram(QStringLiteral("mariadb")),
                                    {QStringLiteral("--defaults-file=") + rootOptionFile(service), database}, sql,
                                    nullptr, &err);
    if (rc != 0)
        return QStringLiteral("mariadb client: ") + QString::fromUtf8(err);
    return QString();
}

QString createDatabase(const QString& service, const QString& database, const QString& sqlFile) {
    // The client connects to "mysql" here because the target database may not exist yet.
    const QString error =
        runAsRoot(service, QStringLiteral("mysql"),
                  QStringLiteral("DROP DATABASE IF EXISTS `%1`; CREATE DATABASE `%1` CHARACTER SET "
                                 "utf8mb4 COLLATE utf8mb4_unicode_ci;")
                      .arg(database)
                      .toUtf8());
    if (!error.isEmpty())
        return error;
    QFile file(TestEnv::sourceDir() + QLatin1Char('/') + sqlFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + file.fileName();
    return runAsRoot(service, database, file.readAll());
}

} // namespace MariaDbService
