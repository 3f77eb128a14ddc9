// A failed first connection names the option file it used or looked for and where the README explains
// it, after the caption and the client library's text.

#include "station/main_connection.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks the text shown when the first connection fails and the search for the README that this
// text points to, with no server, database or window. connectFailedText gets the error, both paths
// and the may-be-absent flag as plain arguments, while readmeLocation gets a program folder and
// looks at the disk. Each data row builds its own temporary folder, so no row depends on another.
class TestConnectFailedText : public QObject {
    Q_OBJECT
private slots:
    void namesTheOptionFile_data() {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("mayBeAbsent");
        QTest::newRow("option file present") << true << true;
        QTest::newRow("no option file: a fresh workstation") << false << true;
        QTest::newRow("the file named is missing: no defaults") << false << false;
    }
    void namesTheOptionFile() {
        QFETCH(bool, fileExists);
        QFETCH(bool, mayBeAbsent);
        QTemporaryDir dir;
        const QString optionFile = dir.filePath(QStringLiteral("erp.cnf"));
        // An empty file is enough: the rows vary its presence, not its content.
        if (fileExists) {
            QFile f(optionFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString error = QStringLiteral("数据库[ErpDB]连接失败：Can't connect to server on 'erp' (115)");
        const QString text = connectFailedText(
            error, optionFile, QStringLiteral("/usr/share/doc/tubrika/README.md.gz"), mayBeAbsent);

        // The fixed positions hold only while the error itself has no line break. value() gives an
        // empty string past the end, so a text that is too short fails a comparison instead of
        // stopping the test.
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("连接服务器失败，程序现在关闭：") + error);
        QCOMPARE(lines.value(1), QString());
        QCOMPARE(lines.value(2), QStringLiteral("ERP数据库连接设置文件：") + optionFile);
        // At most one of the two explanations may appear: false/true expects the built-in
        // defaults, false/false their refusal, and true/true neither.
        QCOMPARE(text.contains(
                     QStringLiteral("这个文件不存在，所以用的是内置的默认值：127.0.0.1:33066，账号root")),
                 !fileExists && mayBeAbsent);
        QCOMPARE(text.contains(QStringLiteral("这个文件不存在或无法访问，没有改用内置的默认值")),
                 !fileExists && !mayBeAbsent);
        QCOMPARE(lines.last(),
                 QStringLiteral("怎样设置见/usr/share/doc/tubrika/README.md.gz中的“ERP database "
                                "connection”一节"));
    }

    // The section named in the message is one the README has.
    void readmeHasTheSection() {
        QFile readme(TestEnv::sourceDir() + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        // The line breaks on both sides demand the whole heading line, so renaming the section or
        // changing its level fails here.
        QVERIFY(readme.readAll().contains("\n## ERP database connection\n"));
    }

    void readmeBesideAnInstalledProgram_data() {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("compressed, as packaged") << "README.md.gz"
                                                 << "share/doc/tubrika/README.md.gz";
        QTest::newRow("plain copy") << "README.md"
                                    << "share/doc/tubrika/README.md";
        // The documentation folder exists in this row too, but empty, so the bare name README.md
        // is expected back.
        QTest::newRow("build tree") << QString() << QString();
    }
    void readmeBesideAnInstalledProgram() {
        QFETCH(QString, installed);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("share/doc/tubrika")));
        if (!installed.isEmpty()) {
            QFile f(prefix.filePath(QStringLiteral("share/doc/tubrika/") + installed));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(readmeLocation(prefix.filePath(QStringLiteral("bin"))),
                 expected.isEmpty() ? QStringLiteral("README.md") : prefix.filePath(expected));
    }
};

QTEST_GUILESS_MAIN(TestConnectFailedText)
#include "test_connect_failed_text.moc"
