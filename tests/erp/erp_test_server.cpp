/*
 * Shared-fixture calls go to MariaDbService under one service name, while servers of a test's own
 * are known only by their directory and are driven through mariadb.sh. The functions that take
 * serverDir for port, password or SQL read files in that directory, so the server must have been
 * started there first. Functions that run SQL or the script return an error text, and an empty
 * text means success.
 */
#include "tests/erp/erp_test_server.h"

#include "tests/support/mariadb_service.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>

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
        // The two-argument arg() replaces %2 and %3 in one pass, so a password that contains "%3"
        // is written unchanged.
        f.write(
            QStringLiteral("[tubrika-erp]\nhost=127.0.0.1\nport=%1\nuser=root\npassword=%2\ndatabase=%3\n")
                .arg(port)
                .arg(password, database)
                .toUtf8());
        f.close();
        // The permissions given to open() count only when the file is created; this call also
        // narrows a file that already existed.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    return path;
}
} // namespace

QString writeRootOptionFile(const QString& path, const QString& database, int portNumber) {
    return writeOptionFile(path, portNumber ? portNumber : port(), rootPassword(), database);
}

QString writeRootOptionFileFor(const QString& serverDir, const QString& path, const QString& database) {
    QFile portFile(serverDir + QStringLiteral("/port"));
    // A port file that cannot be opened gives 0, as does text that is not a number.
    const int serverPort = portFile.open(QIODevice::ReadOnly) ? portFile.readAll().trimmed().toInt() : 0;
    return writeOptionFile(path, serverPort, MariaDbService::rootPasswordIn(serverDir), database);
}

namespace {
QString script(const QString& command, const QString& serverDir, const QStringList& arguments) {
    QProcess p;
    // Error output joins standard output, so readAll() below returns both in the failure text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TestEnv::sourceDir() + QStringLiteral("/scripts/services/mariadb.sh"),
            QStringList{command, serverDir} + arguments);
    // waitForFinished() is false after three minutes and also when the script could not be
    // started.
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("mariadb.sh %1 failed: %2").arg(command, QString::fromUtf8(p.readAll()));
    return QString();
}
} // namespace

QString startServerIn(const QString& serverDir, const QStringList& arguments) {
    return script(QStringLiteral("start"), serverDir, arguments);
}

QString restartServerIn(const QString& serverDir) {
    return script(QStringLiteral("restart"), serverDir, {});
}

QString stopServerIn(const QString& serverDir) {
    return script(QStringLiteral("stop"), serverDir, {});
}

QString serverPortIn(const QString& serverDir) {
    QFile portFile(serverDir + QStringLiteral("/port"));
    return portFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(portFile.readAll().trimmed()) : QString();
}

QString runAsRootIn(const QString& serverDir, const QString& sql) {
    QByteArray err;
    const int rc =
        TestEnv::runHost(TestEnv::hostProgram(QStringLiteral("mariadb")),
                         {QStringLiteral("--defaults-file=") + serverDir + QStringLiteral("/root.cnf")},
                         sql.toUtf8(), nullptr, &err);
    // The client's error output is returned only on a non-zero exit code; warnings of a successful
    // run are dropped.
    return rc == 0 ? QString() : QStringLiteral("mariadb client: ") + QString::fromUtf8(err);
}

} // namespace ErpTestServer
