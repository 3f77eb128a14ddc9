// Release key pairs, signatures over the manifest, and their exchange with the OpenSSL command line.

#include "tests/support/test_env.h"
#include "update/release_signature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs the openssl command line; its error output when it fails, else empty.
QString openssl(const QStringList& args) {
    QByteArray out;
    QByteArray err;
    if (TestEnv::runHost(TestEnv::hostProgram(QStringLiteral("openssl")), args, {}, &out, &err) != 0)
        return QStringLiteral("openssl %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromUtf8(out + err));
    return QString();
}

// The file's permission bits.
[[maybe_unused]] int modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TReleaseManifest sampleManifest() {
    TReleaseManifest m;
    m.fname = QStringLiteral("Tubrika.exe");
    m.targetOs = QStringLiteral("WIN32");
    m.version = QStringLiteral("2023-06-13 15:35:03");
    m.size = 2500000;
    m.sha256 = QCryptographicHash::hash("the program's bytes", QCryptographicHash::Sha256);
    return m;
}

} // namespace

class TestReleaseSignature : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void manifestText() {
        TReleaseManifest m = sampleManifest();
        m.fname = QStringLiteral("纸管标签.exe");
        m.sha256 = QByteArray(32, '\xab');
        QCOMPARE(m.message(), QByteArray("tubrika-software-lib-signature-v1\n"
                                         "fname=\xe7\xba\xb8\xe7\xae\xa1\xe6\xa0\x87\xe7\xad\xbe.exe\n"
                                         "target_os=WIN32\n"
                                         "fversion=2023-06-13 15:35:03\n"
                                         "size=2500000\n"
                                         "sha256=" +
                                         QByteArray("ab").repeated(32) + "\n"));
    }

    // A row's digest text counts only in the form the upload writes; a signature over the digest never
    // makes another spelling of it acceptable.
    void digestTextOfARow_data() {
        const QByteArray digest = QCryptographicHash::hash("the program's bytes", QCryptographicHash::Sha256);
        const QByteArray text = digest.toHex();
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("as written") << text << digest;
        QTest::newRow("upper case") << text.toUpper() << QByteArray();
        QTest::newRow("blank between bytes") << text.left(2) + ' ' + text.mid(2) << QByteArray();
        QTest::newRow("colons") << QByteArray(text).replace(2, 0, ":") << QByteArray();
        QTest::newRow("leading NUL") << QByteArray(1, '\0') + text << QByteArray();
        QTest::newRow("trailing line break") << text + '\n' << QByteArray();
        QTest::newRow("one digit short") << text.chopped(1) << QByteArray();
        QTest::newRow("one digit more") << text + '0' << QByteArray();
        QTest::newRow("not hex") << QByteArray(64, 'g') << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void digestTextOfARow() {
        QFETCH(QByteArray, hex);
        QFETCH(QByteArray, expected);
        QCOMPARE(releaseDigestFromHex(hex), expected);
    }

    void generatedPairSignsAndVerifies() {
        const QString key = path(QStringLiteral("gen.key"));
        const QString pub = path(QStringLiteral("gen.pub"));
        QString error;
        QVERIFY2(generateReleaseKeyPair(key, pub, error), qPrintable(error));
        QVERIFY(error.isEmpty());
#ifndef Q_OS_WIN
        // On Windows the rights are an access list (the key's admits its owner alone).
        QCOMPARE(modeOf(key), 0600);
        QCOMPARE(modeOf(pub), 0644);
#endif
        QVERIFY(readAll(key).startsWith("-----BEGIN PRIVATE KEY-----"));
        QVERIFY(readAll(pub).startsWith("-----BEGIN PUBLIC KEY-----"));

        auto signer = TReleaseSigner::fromKeyFile(key, error);
        QVERIFY2(signer, qPrintable(error));
        QCOMPARE(signer->publicKeyPem(), readAll(pub));
        const QByteArray signature = signer->sign(sampleManifest());
        QCOMPARE(signature.size(), 64);
        QVERIFY(verifyReleaseSignature(readAll(pub), sampleManifest(), signature));

        // openssl reads both files as the Ed25519 pair they are.
        QCOMPARE(openssl({QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
                          QStringLiteral("-out"), path(QStringLiteral("gen-by-openssl.pub"))}),
                 QString());
        QCOMPARE(readAll(path(QStringLiteral("gen-by-openssl.pub"))), readAll(pub));
    }

    void refusesToOverwrite() {
        const QString key = path(QStringLiteral("keep.key"));
        const QString pub = path(QStringLiteral("keep.pub"));
        QString error;
        QVERIFY2(generateReleaseKeyPair(key, pub, error), qPrintable(error));
        const QByteArray keyBefore = readAll(key);
        const QByteArray pubBefore = readAll(pub);
        QVERIFY(!generateReleaseKeyPair(key, path(QStringLiteral("other.pub")), error));
        QVERIFY(error.contains(key));
        QCOMPARE(readAll(key), keyBefore);
        QCOMPARE(readAll(pub), pubBefore);
        QVERIFY(!QFile::exists(path(QStringLiteral("other.pub"))));

        // A file of any content at the key's path is kept too.
        const QString occupied = path(QStringLiteral("occupied.key"));
        QVERIFY(writeAll(occupied, "notes"));
        QVERIFY(!generateReleaseKeyPair(occupied, path(QStringLiteral("occupied.pub")), error));
        QCOMPARE(readAll(occupied), QByteArray("notes"));
    }

    void keyPairOfOpensslCommandLine() {
        const QString key = path(QStringLiteral("cli.key"));
        const QString pub = path(QStringLiteral("cli.pub"));
        QCOMPARE(openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                          QStringLiteral("-out"), key}),
                 QString());
        QCOMPARE(openssl({QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
                          QStringLiteral("-out"), pub}),
                 QString());
        QString error;
        auto signer = TReleaseSigner::fromKeyFile(key, error);
        QVERIFY2(signer, qPrintable(error));
        QCOMPARE(signer->publicKeyPem(), readAll(pub));

        // Our signature verifies with openssl, and openssl's with us.
        const TReleaseManifest manifest = sampleManifest();
        QVERIFY(writeAll(path(QStringLiteral("manifest.txt")), manifest.message()));
        QVERIFY(writeAll(path(QStringLiteral("ours.sig")), signer->sign(manifest)));
        QCOMPARE(openssl({QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"),
                          QStringLiteral("-inkey"), pub, QStringLiteral("-rawin"), QStringLiteral("-in"),
                          path(QStringLiteral("manifest.txt")), QStringLiteral("-sigfile"),
                          path(QStringLiteral("ours.sig"))}),
                 QString());
        QCOMPARE(
            openssl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"), key,
                     QStringLiteral("-rawin"), QStringLiteral("-in"), path(QStringLiteral("manifest.txt")),
                     QStringLiteral("-out"), path(QStringLiteral("theirs.sig"))}),
            QString());
        QVERIFY(verifyReleaseSignature(readAll(pub), manifest, readAll(path(QStringLiteral("theirs.sig")))));
    }

    void unusableKeyFiles_data() {
        QTest::addColumn<QStringList>("opensslArgs"); // makes the file "bad.key"; empty: see content
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << QStringList() << QByteArray() << false;
        QTest::newRow("empty") << QStringList() << QByteArray("") << true;
        QTest::newRow("not PEM") << QStringList() << QByteArray("MZ\x90\x00 an executable") << true;
        QTest::newRow("public key only")
            << QStringList()
            << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                          "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
                          "-----END PUBLIC KEY-----\n")
            << true;
        QTest::newRow("RSA key") << QStringList{QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                QStringLiteral("rsa"), QStringLiteral("-pkeyopt"),
                                                QStringLiteral("rsa_keygen_bits:1024")}
                                 << QByteArray() << true;
        // Refused without asking for the pass phrase on the terminal.
        QTest::newRow("encrypted Ed25519 key")
            << QStringList{QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                           QStringLiteral("ed25519"), QStringLiteral("-aes-256-cbc"),
                           QStringLiteral("-pass"),   QStringLiteral("pass:secret")}
            << QByteArray() << true;
    }
    void unusableKeyFiles() {
        QFETCH(QStringList, opensslArgs);
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        const QString key = path(QStringLiteral("bad-%1.key").arg(QTest::currentDataTag()).replace(' ', '_'));
        if (!opensslArgs.isEmpty())
            QCOMPARE(openssl(opensslArgs << QStringLiteral("-out") << key), QString());
        else if (exists)
            QVERIFY(writeAll(key, content));
        QString error;
        QVERIFY(!TReleaseSigner::fromKeyFile(key, error));
        QVERIFY(error.contains(key));
        QVERIFY(!error.contains(QLatin1String("BEGIN")));
    }

    void tamperingFailsVerification_data() {
        QTest::addColumn<QString>("change");
        for (const char* change : {"fname", "fname case", "target_os", "fversion", "size", "sha256",
                                   "signature byte", "short signature", "other key", "no key", "garbage key"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void tamperingFailsVerification() {
        QFETCH(QString, change);
        QString error;
        const QString key = path(QStringLiteral("tamper.key"));
        const QString pub = path(QStringLiteral("tamper.pub"));
        if (!QFile::exists(key))
            QVERIFY2(generateReleaseKeyPair(key, pub, error), qPrintable(error));
        auto signer = TReleaseSigner::fromKeyFile(key, error);
        QVERIFY2(signer, qPrintable(error));
        TReleaseManifest manifest = sampleManifest();
        QByteArray signature = signer->sign(manifest);
        QByteArray publicKey = readAll(pub);
        QVERIFY(verifyReleaseSignature(publicKey, manifest, signature));

        if (change == QLatin1String("fname"))
            manifest.fname = QStringLiteral("Tubrika2.exe");
        else if (change == QLatin1String("fname case"))
            manifest.fname = QStringLiteral("tubrika.exe");
        else if (change == QLatin1String("target_os"))
            manifest.targetOs = QStringLiteral("LINUX");
        else if (change == QLatin1String("fversion"))
            manifest.version = QStringLiteral("2099-01-01 00:00:00");
        else if (change == QLatin1String("size"))
            manifest.size += 1;
        else if (change == QLatin1String("sha256"))
            manifest.sha256[31] = char(manifest.sha256[31] ^ 1);
        else if (change == QLatin1String("signature byte"))
            signature[10] = char(signature[10] ^ 0x40);
        else if (change == QLatin1String("short signature"))
            signature.chop(1);
        else if (change == QLatin1String("other key")) {
            QVERIFY(generateReleaseKeyPair(path(QStringLiteral("stranger.key")),
                                           path(QStringLiteral("stranger.pub")), error));
            publicKey = readAll(path(QStringLiteral("stranger.pub")));
        } else if (change == QLatin1String("no key"))
            publicKey.clear();
        else if (change == QLatin1String("garbage key"))
            publicKey = publicKey.left(40) + "!!" + publicKey.mid(42);
        QVERIFY(!verifyReleaseSignature(publicKey, manifest, signature));
    }

    // A line break in a field would let one manifest's text pass for another's.
    void lineBreaksAreRefused_data() {
        QTest::addColumn<QString>("fname");
        QTest::addColumn<QString>("targetOs");
        QTest::newRow("LF in fname") << QStringLiteral("a\ntarget_os=WIN32") << QStringLiteral("X");
        QTest::newRow("CR in target_os") << QStringLiteral("a") << QStringLiteral("WIN32\r");
    }
    void lineBreaksAreRefused() {
        QFETCH(QString, fname);
        QFETCH(QString, targetOs);
        QString error;
        const QString key = path(QStringLiteral("lines.key"));
        if (!QFile::exists(key))
            QVERIFY2(generateReleaseKeyPair(key, path(QStringLiteral("lines.pub")), error),
                     qPrintable(error));
        auto signer = TReleaseSigner::fromKeyFile(key, error);
        QVERIFY2(signer, qPrintable(error));
        TReleaseManifest manifest = sampleManifest();
        manifest.fname = fname;
        manifest.targetOs = targetOs;
        QVERIFY(signer->sign(manifest).isEmpty());
        manifest.sha256.chop(1);
        QVERIFY(signer->sign(manifest).isEmpty());
    }

    // Without a mill's key the build makes its own pair; the program carries its public half.
    void builtInKeyIsTheBuildTreesKey() {
        const QString key = TestEnv::buildDir() + QStringLiteral("/release-keys/release.key");
        const QByteArray pub = readAll(TestEnv::buildDir() + QStringLiteral("/release-keys/release.pub"));
        QVERIFY(builtInReleasePublicKey().startsWith("-----BEGIN PUBLIC KEY-----"));
        if (pub != builtInReleasePublicKey())
            QSKIP("built with a mill's release key");
        QString error;
        auto signer = TReleaseSigner::fromKeyFile(key, error);
        QVERIFY2(signer, qPrintable(error));
        QVERIFY(verifyReleaseSignature(builtInReleasePublicKey(), sampleManifest(),
                                       signer->sign(sampleManifest())));
    }
};

QTEST_GUILESS_MAIN(TestReleaseSignature)
#include "test_release_signature.moc"
