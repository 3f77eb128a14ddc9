// File names handed to the MariaDB client library, which opens them with the C functions (ANSI),
// reach it whole from the per-user folder "Zemrath特种纤维有限公司" under code page 1252, where the
// folder's name cannot be written: the CA file of an option file in that folder is opened by fopen
// through the name the connection hands on.
#include "app/app_identity.h"
#include "erp/library_path.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdio>

#include <windows.h>

namespace {

// What fopen reads through the name; nothing when it cannot open it.
QByteArray readThrough(const QByteArray& name) {
    std::FILE* f = std::fopen(name.constData(), "rb");
    if (!f)
        return QByteArray();
    QByteArray bytes;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, qsizetype(n));
    std::fclose(f);
    return bytes;
}

bool ascii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

class TestLibraryPaths : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The Wine prefix takes its ANSI code page from the locale the test is started in.
        QVERIFY2(::GetACP() == 1252,
                 qPrintable(QStringLiteral("ANSI code page %1, not 1252").arg(::GetACP())));
        AppIdentity::registerIdentity();
        m_folder = AppIdentity::userFolder() + QStringLiteral("/tls");
        QVERIFY2(m_folder.contains(QStringLiteral("特种纤维")), qPrintable(m_folder));
        QVERIFY2(QDir().mkpath(m_folder), qPrintable(m_folder));
        QFile ca(m_folder + QStringLiteral("/ca.pem"));
        QVERIFY(ca.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ca.write(Pem);
    }

    void cleanupTestCase() { QDir(m_folder).removeRecursively(); }

    void fileReachedWhole() {
        const QString path = m_folder + QStringLiteral("/ca.pem");
        // The fault: the name in the ANSI code page loses the folder's characters.
        QVERIFY(readThrough(path.toLocal8Bit()).isEmpty());
        QString why;
        const QByteArray name = clientLibraryPath(path, why);
        QVERIFY2(!name.isEmpty(), qPrintable(why));
        QVERIFY2(ascii(name), name.constData());
        QCOMPARE(readThrough(name), Pem);
    }

    void folderReachedWhole() {
        QString why;
        const QByteArray name = clientLibraryPath(m_folder, why);
        QVERIFY2(!name.isEmpty(), qPrintable(why));
        QVERIFY2(ascii(name), name.constData());
        QCOMPARE(readThrough(name + "\\ca.pem"), Pem);
    }

    void plainNameAsItIs() {
        QString why;
        QCOMPARE(clientLibraryPath(QStringLiteral("C:/windows/Caf\u00e9.pem"), why),
                 QByteArray("C:\\windows\\Caf\xe9.pem"));
    }

private:
    inline static const QByteArray Pem = "-----BEGIN CERTIFICATE-----\nTubrika\n-----END CERTIFICATE-----\n";
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestLibraryPaths)
#include "test_library_paths.moc"
