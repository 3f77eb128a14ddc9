// Encrypted connections as the option file asks for them: a server of the test's own offering TLS
// with certificates the test makes (a CA, the server's for 127.0.0.1/localhost, one of the same CA
// for another host name, a client certificate with a passphrase, and a CA of a stranger), and the
// shared test server, which offers no TLS.
#include "erp/DM.h"
#include "erp/sql_connection.h"
#include "erp/sql_error.h"
#include "erp/sql_query.h"
#include "tests/erp/erp_test_server.h"
#include "tests/support/log_mark.h"
#include "tests/support/mariadb_service.h"
#include "update/file_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One value serves three places: makeCertificates locks the client key with it, expand puts it in
// for %PASSPHRASE%, and encryptedAsAsked searches the log for it.
const QString ClientPassphrase = QStringLiteral("Kettfaden-7731");
// Shared by tls_only and x509_only. It goes unescaped into a quoted SQL string and into a plain
// line of the option file, so it must hold no quote and nothing an option file reads specially.
const QString TlsAccountPassword = QStringLiteral("Zwirn-4412-secret");

// Returns an empty string on success, otherwise the command with what it printed. The channels are
// merged because openssl explains its failures on standard error. A program that cannot be started
// takes the same error path, since waitForFinished then returns false.
QString openssl(const QStringList& args, const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("openssl %1: %2")
            .arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAll()));
    return QString();
}

// For commands whose printed result is the value wanted. Standard error is kept apart so that a
// warning cannot end up in the value, and the exit code is not looked at: the caller has to treat
// an empty result as failure.
QString opensslOutput(const QStringList& args, const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("openssl"), args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The server's view of the session's cipher; empty when it is not encrypted, "?" when it cannot say.
QString cipher(TSQLConnection& c) {
    try {
        TSQLQuery q(&c);
        q.setSQL(QStringLiteral("SHOW STATUS LIKE 'Ssl_cipher'"));
        q.Open();
        // A SHOW STATUS row is name, then value, so the cipher stands in column 1.
        return q.eof() ? QString() : q.field(1).asString();
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        return QStringLiteral("?");
    }
}

} // namespace

// Qt Test runs the slots in the order they are declared. They share one server and its active
// certificate, so a test that needs a particular certificate names it through useServerCertificate
// and does not count on what the test before it left.
class TestErpTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_certs = m_dir.filePath(QStringLiteral("certs"));
        QVERIFY(QDir().mkpath(m_certs));
        const QString certificates = makeCertificates();
        QVERIFY2(certificates.isEmpty(), qPrintable(certificates));
        // The server's options name the active files, so they must exist before it starts. There
        // is no server yet to send FLUSH SSL to, hence no reload.
        QVERIFY(useServerCertificate(QStringLiteral("server"), false));
        m_server = m_dir.filePath(QStringLiteral("server"));
        // The certificate options point at the active-*.pem copies and not at server-cert.pem, so
        // that a later test can change the certificate by replacing the files, without a restart
        // or other options.
        const QString error = ErpTestServer::startServerIn(
            m_server, {QStringLiteral("--ssl-ca=") + cert(QStringLiteral("ca.pem")),
                       QStringLiteral("--ssl-cert=") + cert(QStringLiteral("active-cert.pem")),
                       QStringLiteral("--ssl-key=") + cert(QStringLiteral("active-key.pem"))});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Set as soon as the server runs, before the accounts are made, so that a failure in the
        // next step still gets the server stopped.
        m_started = true;
        const QString users = ErpTestServer::runAsRootIn(
            m_server, QStringLiteral("CREATE USER 'tls_only'@'127.0.0.1' IDENTIFIED BY '%1' REQUIRE SSL;"
                                     "CREATE USER 'x509_only'@'127.0.0.1' IDENTIFIED BY '%1' REQUIRE X509;")
                          .arg(TlsAccountPassword));
        QVERIFY2(users.isEmpty(), qPrintable(users));
    }

    // Qt Test calls this even when initTestCase has failed, so the server may never have been
    // started.
    void cleanupTestCase() {
        if (m_started)
            ErpTestServer::stopServerIn(m_server);
    }

    // Each spelling of the keys gives an encrypted session, and the log says how it is protected.
    void encryptedAsAsked_data() { spellings(); }
    void encryptedAsAsked() {
        QFETCH(QString, lines);
        QFETCH(QString, account);
        QFETCH(bool, encrypted);
        QFETCH(bool, chainChecked);
        QFETCH(bool, nameChecked);
        QVERIFY(useServerCertificate(QStringLiteral("server")));
        TSQLConnection c(QStringLiteral("ErpDB"));
        c.OptionFile = writeOptionFile(QStringLiteral("spelling.cnf"), lines, account);
        c.OptionGroup = QStringLiteral("tubrika-erp");
        const LogMark mark;
        QVERIFY_THROWS_NO_EXCEPTION(c.Open());
        // Two independent views have to agree with the row: what the server reports for the
        // session, and what the connection recorded about itself.
        QCOMPARE(!cipher(c).isEmpty(), encrypted);
        QCOMPARE(c.tlsState().encrypted, encrypted);
        const QString log = mark.text();
        QVERIFY2(log.contains(QStringLiteral("数据库[ErpDB]已连接127.0.0.1:")), qPrintable(log));
        // Reached by the row "ssl then skip-ssl". Without encryption there is no certificate to
        // report on, so the checks below do not apply.
        if (!encrypted) {
            QVERIFY2(log.contains(QStringLiteral("连接未加密")), qPrintable(log));
            return;
        }
        // The text stops after "TLSv1." so that both TLSv1.2 and TLSv1.3 match, whichever the two
        // sides agree on.
        QVERIFY2(log.contains(QStringLiteral("连接已加密（TLSv1.")), qPrintable(log));
        // Chain and host name are reported separately, because ssl-ca alone checks the first and
        // not the second. Each message has a negative form, so a check that was left out has to be
        // said as well.
        QVERIFY2(log.contains(chainChecked ? QStringLiteral("服务器证书已按CA验证")
                                           : QStringLiteral("服务器证书未验证")),
                 qPrintable(log));
        QVERIFY2(log.contains(nameChecked ? QStringLiteral("证书上的主机名已验证")
                                          : QStringLiteral("证书上的主机名未验证")),
                 qPrintable(log));
        // The log describes the connection in detail, but the key's passphrase and the passwords
        // from the option file must not appear in it.
        QVERIFY(!log.contains(ClientPassphrase));
        QVERIFY(!log.contains(TlsAccountPassword));
        QVERIFY(!log.contains(MariaDbService::rootPasswordIn(m_server)));
    }

    // A certificate of the same CA for another host name passes where only the chain is checked and
    // is refused wherever the name check was asked for, in every spelling.
    void nameCheckedWhereAsked_data() { spellings(); }
    void nameCheckedWhereAsked() {
        QFETCH(QString, lines);
        QFETCH(QString, account);
        QFETCH(bool, encrypted);
        QFETCH(bool, nameChecked);
        // This certificate comes from the same CA and differs in its names, so the chain check
        // passes and the outcome depends on the name check alone.
        QVERIFY(useServerCertificate(QStringLiteral("wronghost")));
        TSQLConnection c(QStringLiteral("ErpDB"));
        c.OptionFile = writeOptionFile(QStringLiteral("spelling.cnf"), lines, account);
        c.OptionGroup = QStringLiteral("tubrika-erp");
        const LogMark mark;
        if (!nameChecked) {
            QVERIFY_THROWS_NO_EXCEPTION(c.Open());
            QCOMPARE(!cipher(c).isEmpty(), encrypted);
            // The log does not claim a check that was not made.
            QVERIFY2(mark.text().contains(encrypted ? QStringLiteral("证书上的主机名未验证")
                                                    : QStringLiteral("连接未加密")),
                     qPrintable(mark.text()));
            return;
        }
        // QFAIL records the failure and returns from the slot; it does not throw. The checks after
        // the catch block therefore run only when Open was refused.
        try {
            c.Open();
            QFAIL("a certificate for another host name was accepted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("证书不是为这个主机名签发的")), qPrintable(e.text()));
        }
        QVERIFY(!c.Connected());
        QVERIFY2(mark.text().contains(QStringLiteral("数据库[ErpDB]连接失败：")), qPrintable(mark.text()));
    }

    void wrongCaRefused_data() {
        QTest::addColumn<QString>("lines");
        // The first two rows ask for no name check: naming a CA, as a file or as a folder, must be
        // enough to refuse a certificate that it did not sign.
        QTest::newRow("ssl-ca") << QStringLiteral("ssl-ca=%OTHERCA%");
        QTest::newRow("ssl-capath") << QStringLiteral("ssl-capath=%OTHERCAPATH%");
        QTest::newRow("ssl-ca, name checked")
            << QStringLiteral("ssl-ca=%OTHERCA%\nssl-verify-server-cert=ON");
    }
    void wrongCaRefused() {
        QFETCH(QString, lines);
        // The certificate is right for the host, which leaves the CA as the reason for the
        // refusal.
        QVERIFY(useServerCertificate(QStringLiteral("server")));
        TSQLConnection c(QStringLiteral("ErpDB"));
        c.OptionFile = writeOptionFile(QStringLiteral("other-ca.cnf"), lines, QStringLiteral("root"));
        c.OptionGroup = QStringLiteral("tubrika-erp");
        try {
            c.Open();
            QFAIL("a server certificate of another CA was accepted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("加密连接（TLS）没有建立：服务器证书没有通过验证")),
                     qPrintable(e.text()));
        }
        QVERIFY(!c.Connected());
    }

    // An account the server lets in only over TLS, and a file that does not ask for it: the message
    // says what is missing; with "ssl" the same account gets in.
    void serverRequiresTls() {
        QVERIFY(useServerCertificate(QStringLiteral("server")));
        TSQLConnection c(QStringLiteral("ErpDB"));
        c.OptionGroup = QStringLiteral("tubrika-erp");
        // With no extra lines the file holds just host, port, user and password, so nothing in it
        // asks for TLS.
        c.OptionFile = writeOptionFile(QStringLiteral("plain.cnf"), QString(), QStringLiteral("tls_only"));
        try {
            c.Open();
            QFAIL("an account that requires TLS got in unencrypted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.text().contains(
                         QStringLiteral("连接未加密；若服务器要求此账号使用加密连接（REQUIRE SSL）")),
                     qPrintable(e.text()));
        }
        // The same connection object is used again after the refusal. The second Open can succeed
        // only if it reads the newly named file and carries nothing over from the failed attempt.
        c.OptionFile =
            writeOptionFile(QStringLiteral("ssl.cnf"), QStringLiteral("ssl"), QStringLiteral("tls_only"));
        QVERIFY_THROWS_NO_EXCEPTION(c.Open());
        QVERIFY(c.tlsState().encrypted);
    }

    // TLS asked of a server that offers none: refused, never carried on in the clear.
    void tlsAskedOfServerWithout_data() {
        QTest::addColumn<QString>("lines");
        QTest::newRow("ssl") << QStringLiteral("ssl");
        QTest::newRow("ssl-ca") << QStringLiteral("ssl-ca=%CA%");
        QTest::newRow("ssl-ca, name checked") << QStringLiteral("ssl-ca=%CA%\nssl-verify-server-cert");
    }
    void tlsAskedOfServerWithout() {
        QFETCH(QString, lines);
        // This test uses the shared server, so the file comes from writeRootOptionFile;
        // writeOptionFile would give the port of the test's own server.
        const QString path = m_dir.filePath(QStringLiteral("shared.cnf"));
        ErpTestServer::writeRootOptionFile(path, QStringLiteral("vivizi"));
        QFile file(path);
        // Appended, so the TLS lines belong to the last group already in the file.
        QVERIFY(file.open(QIODevice::Append));
        file.write(expand(lines).toUtf8() + '\n');
        file.close();
        TSQLConnection c(QStringLiteral("ErpDB"));
        c.OptionFile = path;
        c.OptionGroup = QStringLiteral("tubrika-erp");
        const LogMark mark;
        try {
            c.Open();
            QFAIL("TLS was asked for and the connection went on without it");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.text().contains(
                         QStringLiteral("服务器127.0.0.1:%1不提供加密连接（TLS），而连接设置文件要求加密连接")
                             .arg(ErpTestServer::port())),
                     qPrintable(e.text()));
            // The error must also count as "server unreachable" for code that sorts errors with
            // serverUnreachable, not merely carry the right text.
            QVERIFY(serverUnreachable(e));
        }
        QVERIFY(!c.Connected());
        QVERIFY2(mark.text().contains(QStringLiteral("不提供加密连接")), qPrintable(mark.text()));
    }

    // A value the client would take for "off" with a warning is refused with the line it stands on.
    void unreadableValueRefused() {
        TSQLConnection c(QStringLiteral("ErpDB"));
        c.OptionFile = writeOptionFile(QStringLiteral("yes.cnf"),
                                       QStringLiteral("ssl-ca=%CA%\nssl-verify-server-cert=yes"),
                                       QStringLiteral("root"));
        c.OptionGroup = QStringLiteral("tubrika-erp");
        try {
            c.Open();
            QFAIL("an unreadable yes/no value was taken");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("第7行：ssl-verify-server-cert的值“yes”无法识别")),
                     qPrintable(e.text()));
        }
    }

    // The software library's connection reads its own option file through the same code.
    void softwareLibrary() {
        const QString path = m_dir.filePath(QStringLiteral("software_lib.cnf"));
        // The group differs from the one the other tests use, so this also shows that configure
        // sets the group that goes with the file.
        writeOptionFile(QStringLiteral("software_lib.cnf"),
                        QStringLiteral("database=mysql\nssl-ca=%CA%\nssl-verify-server-cert=ON"),
                        QStringLiteral("root"), QStringLiteral("tubrika-softlib"));
        // Has to be set before configure, which takes the path of the option file from this
        // variable.
        qputenv(SoftLibConnection::OptionFileVariable, QFile::encodeName(path));
        TSQLConnection c(QStringLiteral("SoftLibDB"));
        SoftLibConnection::configure(c);
        QCOMPARE(c.OptionFile, path);
        QVERIFY(useServerCertificate(QStringLiteral("server")));
        QVERIFY_THROWS_NO_EXCEPTION(c.Open());
        QVERIFY(c.tlsState().nameVerified);
        QVERIFY(!cipher(c).isEmpty());
        // The certificate is shown during the TLS handshake, so the session must be closed and
        // opened again to meet the one switched in next.
        c.Close();
        QVERIFY(useServerCertificate(QStringLiteral("wronghost")));
        try {
            c.Open();
            QFAIL("the software library's connection took a certificate for another host name");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("证书不是为这个主机名签发的")), qPrintable(e.text()));
        }
        QVERIFY(useServerCertificate(QStringLiteral("server")));
        // The variable belongs to the whole process and would otherwise still be set for the test
        // that follows.
        qunsetenv(SoftLibConnection::OptionFileVariable);
    }

    // The client library's own reconnect (as the station has it) meets the same server without TLS:
    // the statement fails and the connection is closed, not carried on unencrypted. Last: it restarts
    // the server.
    void reconnectWithoutTls() {
        QVERIFY(useServerCertificate(QStringLiteral("server")));
        TSQLConnection c(QStringLiteral("ErpDB"));
        c.OptionFile = writeOptionFile(QStringLiteral("reconnect.cnf"), QStringLiteral("ssl-ca=%CA%"),
                                       QStringLiteral("root"));
        c.OptionGroup = QStringLiteral("tubrika-erp");
        c.AfterConnect = &TfmDM::setDbOptions;
        QVERIFY_THROWS_NO_EXCEPTION(c.Open());
        QVERIFY(!cipher(c).isEmpty());
        const QString tlsArgs = m_server + QStringLiteral("/tls-args");
        // The server's TLS options are kept in this file in its folder. With the file out of the
        // way, the restart brings the server back on the same data but without TLS.
        QVERIFY(QFile::rename(tlsArgs, tlsArgs + QStringLiteral(".off")));
        // The restart also cuts the open session, and c is not told. It finds out with its next
        // statement, which is what sets off the reconnect.
        QString error = ErpTestServer::restartServerIn(m_server);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const LogMark mark;
        try {
            // Open is not called on the connection here: the statement itself has to fail, even
            // though the server is up again and would answer it in the clear.
            TSQLQuery q(&c);
            q.setSQL(QStringLiteral("SELECT 1"));
            q.Open();
            QFAIL("the reconnect went on unencrypted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("重新连接后连接未加密")), qPrintable(e.text()));
        }
        QVERIFY(!c.Connected());
        QVERIFY2(mark.text().contains(QStringLiteral("重新连接后连接未加密")), qPrintable(mark.text()));
        // Puts the options back and restarts, so that the server offers TLS again as initTestCase
        // left it.
        QVERIFY(QFile::rename(tlsArgs + QStringLiteral(".off"), tlsArgs));
        error = ErpTestServer::restartServerIn(m_server);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private:
    // Spellings of the TLS keys and what each asks for.
    void spellings() {
        // Both tests that use this table fetch the columns by name, so a column renamed here must
        // be renamed in their QFETCH lines too.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("chainChecked");
        QTest::addColumn<bool>("nameChecked");
        const QString root = QStringLiteral("root");
        QTest::newRow("ssl") << QStringLiteral("ssl") << root << true << false << false;
        QTest::newRow("ssl=1") << QStringLiteral("ssl=1") << root << true << false << false;
        QTest::newRow("ssl=ON") << QStringLiteral("ssl=ON") << root << true << false << false;
        // Naming a CA asks for encryption by itself, without an "ssl" line, and turns on the chain
        // check but not the name check.
        QTest::newRow("ssl-ca") << QStringLiteral("ssl-ca=%CA%") << root << true << true << false;
        QTest::newRow("ssl-capath") << QStringLiteral("ssl-capath=%CAPATH%") << root << true << true << false;
        QTest::newRow("verify bare") << QStringLiteral("ssl-ca=%CA%\nssl-verify-server-cert") << root << true
                                     << true << true;
        QTest::newRow("verify=1") << QStringLiteral("ssl-ca=%CA%\nssl-verify-server-cert=1") << root << true
                                  << true << true;
        QTest::newRow("verify=ON") << QStringLiteral("ssl-ca=%CA%\nssl-verify-server-cert=ON") << root << true
                                   << true << true;
        // Also covers the spelling with underscores in place of hyphens.
        QTest::newRow("verify=true") << QStringLiteral("ssl-ca=%CA%\nssl_verify_server_cert=true") << root
                                     << true << true << true;
        // The later line wins. Only the name check is taken back: ssl-ca still stands, so the
        // session stays encrypted and the chain checked.
        QTest::newRow("verify then OFF")
            << QStringLiteral("ssl-ca=%CA%\nssl-verify-server-cert\nssl-verify-server-cert=OFF") << root
            << true << true << false;
        QTest::newRow("verify then skip-")
            << QStringLiteral("ssl-ca=%CA%\nssl-verify-server-cert=true\nskip-ssl-verify-server-cert") << root
            << true << true << false;
        // The one row that ends unencrypted: skip-ssl takes back the "ssl" before it, and no CA is
        // named that would ask for TLS again.
        QTest::newRow("ssl then skip-ssl")
            << QStringLiteral("ssl\nskip-ssl") << root << false << false << false;
        // REQUIRE X509 lets x509_only in only with a valid client certificate. As the key file is
        // locked, a successful login shows that certificate, key and passphrase were all used.
        QTest::newRow("client certificate")
            << QStringLiteral(
                   "ssl-ca=%CA%\nssl-cert=%CLIENTCERT%\nssl-key=%CLIENTKEY%\nssl-passphrase=%PASSPHRASE%\n"
                   "ssl-verify-server-cert=ON")
            << QStringLiteral("x509_only") << true << true << true;
    }

    // For paths that leave this class or go to QFile. The openssl commands use bare names instead,
    // because they run with m_certs as their working folder.
    QString cert(const QString& name) const { return m_certs + QLatin1Char('/') + name; }

    // The order of the replacements does not matter: with its percent signs no placeholder is part
    // of another, so %CA% matches neither %CAPATH% nor %OTHERCA%. Lines without placeholders come
    // back unchanged.
    QString expand(QString lines) const {
        lines.replace(QStringLiteral("%OTHERCAPATH%"), cert(QStringLiteral("other-capath")));
        lines.replace(QStringLiteral("%OTHERCA%"), cert(QStringLiteral("other-ca.pem")));
        lines.replace(QStringLiteral("%CAPATH%"), cert(QStringLiteral("capath")));
        lines.replace(QStringLiteral("%CA%"), cert(QStringLiteral("ca.pem")));
        lines.replace(QStringLiteral("%CLIENTCERT%"), cert(QStringLiteral("client-cert.pem")));
        lines.replace(QStringLiteral("%CLIENTKEY%"), cert(QStringLiteral("client-key-locked.pem")));
        lines.replace(QStringLiteral("%PASSPHRASE%"), ClientPassphrase);
        return lines;
    }

    // A [group] file for the test's server with the account (root, or one made by initTestCase),
    // then the given lines. Returns its path.
    QString writeOptionFile(const QString& name, const QString& lines, const QString& account,
                            const QString& group = QStringLiteral("tubrika-erp")) {
        const QString path = m_dir.filePath(name);
        // Any account other than root is taken to be one of the two from initTestCase, which share
        // a password.
        const QString password =
            account == QLatin1String("root") ? MariaDbService::rootPasswordIn(m_server) : TlsAccountPassword;
        QFile f(path);
        // Truncated because the rows of a table write the same file name again and again. The file
        // holds a password, so it is created readable and writable by its owner only.
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner))
            f.write(QStringLiteral("[%1]\nhost=127.0.0.1\nport=%2\nuser=%3\npassword=%4\n%5\n")
                        .arg(group, ErpTestServer::serverPortIn(m_server))
                        .arg(account, password, expand(lines))
                        .toUtf8());
        return path;
    }

    // Returns an empty string on success, otherwise the first error. The CA "ca" signs the server,
    // wronghost and client certificates; "other-ca" signs none, and that is what makes it the
    // stranger.
    QString makeCertificates() {
        const QString days = QStringLiteral("2");
        for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
            // A self-signed certificate and its key in one step. The option -nodes leaves the key
            // without a passphrase, so openssl does not stop to ask for one.
            const QString error =
                openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         ca + QStringLiteral("-key.pem"), QStringLiteral("-out"), ca + QStringLiteral(".pem"),
                         QStringLiteral("-days"), days, QStringLiteral("-subj"),
                         QStringLiteral("/CN=Tubrika test %1").arg(ca)},
                        m_certs);
            if (!error.isEmpty())
                return error;
            // A CA folder as ssl-capath wants it: the certificate under its subject's hash.
            const QString folder =
                ca == QLatin1String("ca") ? QStringLiteral("capath") : QStringLiteral("other-capath");
            QDir(m_certs).mkpath(folder);
            const QString hash =
                opensslOutput({QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                               QStringLiteral("-in"), ca + QStringLiteral(".pem")},
                              m_certs);
            // OpenSSL looks for a CA in a folder by the file name hash.number, where the number
            // tells apart certificates with equal hashes. Each folder gets a single certificate,
            // so the number is 0.
            if (hash.isEmpty() || !QFile::copy(cert(ca + QStringLiteral(".pem")),
                                               cert(folder + QLatin1Char('/') + hash + QStringLiteral(".0"))))
                return QStringLiteral("no CA folder for ") + ca;
        }
        const QList<QStringList> certificates{
            {QStringLiteral("server"), QStringLiteral("localhost"),
             QStringLiteral("DNS:localhost,IP:127.0.0.1")},
            {QStringLiteral("wronghost"), QStringLiteral("erp.other.lan"),
             QStringLiteral("DNS:erp.other.lan")},
            {QStringLiteral("client"), QStringLiteral("tubrika"), QStringLiteral("DNS:tubrika")},
        };
        for (const QStringList& c : certificates) {
            const QString& name = c[0];
            // Makes a key and a signing request. The keys stay unlocked so that the server can
            // read its own without a passphrase; only the client's is locked, at the end.
            QString error = openssl({QStringLiteral("req"), QStringLiteral("-newkey"),
                                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                                     QStringLiteral("-keyout"), name + QStringLiteral("-key.pem"),
                                     QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                     QStringLiteral("-subj"), QStringLiteral("/CN=") + c[1]},
                                    m_certs);
            if (!error.isEmpty())
                return error;
            // The alternative names are given when the certificate is signed: "openssl x509 -req"
            // takes extensions from this file and does not by default copy them from the request.
            QFile ext(cert(name + QStringLiteral(".ext")));
            if (!ext.open(QIODevice::WriteOnly))
                return ext.errorString();
            ext.write("subjectAltName=" + c[2].toUtf8() + '\n');
            ext.close();
            // Signed with "ca" in all three cases, so wronghost differs from server in its names
            // and not in its issuer. The serial number file is created at the first signing.
            error = openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                             name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                             QStringLiteral("-CAkey"), QStringLiteral("ca-key.pem"),
                             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                             name + QStringLiteral("-cert.pem"), QStringLiteral("-days"), days,
                             QStringLiteral("-extfile"), name + QStringLiteral(".ext")},
                            m_certs);
            if (!error.isEmpty())
                return error;
        }
        // The client's key under a passphrase, which the file gives as ssl-passphrase.
        return openssl({QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("client-key.pem"),
                        QStringLiteral("-aes256"), QStringLiteral("-passout"),
                        QStringLiteral("pass:") + ClientPassphrase, QStringLiteral("-out"),
                        QStringLiteral("client-key-locked.pem")},
                       m_certs);
    }

    // Puts the named certificate and key where the server reads them, and has it read them again.
    bool useServerCertificate(const QString& name, bool reload = true) {
        // Saves the copying and the FLUSH SSL when consecutive rows want the same certificate. The
        // name is empty at first, so the first call does the work.
        if (name == m_serverCertificate)
            return true;
        for (const QString& part : {QStringLiteral("cert"), QStringLiteral("key")}) {
            const QString target = cert(QStringLiteral("active-%1.pem").arg(part));
            // QFile::copy does not overwrite and would fail if the old file were still there.
            QFile::remove(target);
            if (!QFile::copy(cert(QStringLiteral("%1-%2.pem").arg(name, part)), target))
                return false;
        }
        if (reload) {
            // Replacing the files is not enough, since the server holds the certificate in memory.
            // After FLUSH SSL new connections get the new one, while sessions already open keep
            // theirs.
            const QString error = ErpTestServer::runAsRootIn(m_server, QStringLiteral("FLUSH SSL"));
            if (!error.isEmpty()) {
                qWarning("%s", qPrintable(error));
                return false;
            }
        }
        // Noted only when copying and reload have both succeeded, so asking again for the same
        // name after a failure tries again.
        m_serverCertificate = name;
        return true;
    }

    // Holds the certificates, the option files and the server's folder, and is deleted with the
    // test object. The server must be stopped before that, which cleanupTestCase does.
    QTemporaryDir m_dir;
    QString m_certs;
    QString m_server;
    // Name of the certificate last put in place. It describes the active files, so they should be
    // changed only through useServerCertificate.
    QString m_serverCertificate;
    bool m_started = false;
};

// Runs with a QCoreApplication: the test needs processes and connections but no display.
QTEST_GUILESS_MAIN(TestErpTls)
#include "test_erp_tls.moc"
