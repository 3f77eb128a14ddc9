// Reading MySQL client option files as the client library does, which the connection now does
// itself (host, account and password of a deployment come from it).

#include "erp/option_file.h"
#include "erp/sql_connection.h"
#include "erp/sql_error.h"

#include <QDir>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The entries as "key=value" or "key" lines, so a case reads as one string.
QString shown(const TOptionFileContent& content) {
    QStringList out;
    // A key without a value prints bare and an empty value keeps its equals sign, so ssl and
    // ssl-key= stay apart. List order and repeats count in the comparison.
    for (const TOptionEntry& e : content.entries)
        out << (e.value ? e.key + QLatin1Char('=') + QString::fromUtf8(*e.value) : e.key);
    return out.join(QLatin1Char('|'));
}

} // namespace

// Qt Test runs the private slots and calls read once per row added by read_data, and so on; write
// is outside that section and stays a helper.
class TestOptionFile : public QObject {
    Q_OBJECT
private slots:
    void read_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        // Next to the requested group, the three client groups are read and mysqldump is skipped.
        // The repeated host is not merged: host=a and host=b both come out.
        QTest::newRow("groups, in file order")
            << QByteArray(
                   "[client]\nhost=a\n[mysqldump]\nhost=x\n[tubrika-erp]\nhost=b\n[client-server]\nport=1\n"
                   "[client-mariadb]\nuser=u\n")
            << "host=a|host=b|port=1|user=u";
        QTest::newRow("spaces, comments, group name case")
            << QByteArray("# note\n; note\n  [ Tubrika-ERP ]  \n  host = erp.mill.lan  \n\n")
            << "host=erp.mill.lan";
        // Inside quotes # and ; are ordinary text, and \s gives the space seen before the first
        // bar. Outside quotes \t still becomes a tab, while the unknown \q keeps its backslash.
        QTest::newRow("quotes and escapes")
            << QByteArray("[client]\npassword=\"p#a\\\"ss\\\\wo;rd\\s\"\nuser='ab'\ninit-command=a\\tb\\qc\n")
            << "password=p#a\"ss\\wo;rd |user=ab|init-command=a\tb\\qc";
        // Keys come out in one spelling: lower case, hyphens for underscores and no loose- prefix.
        QTest::newRow("bare keys, spellings")
            << QByteArray("[client]\nssl\nSSL_Verify_Server_Cert\nloose-ssl-ca=/c.pem\nssl-key=\n")
            << "ssl|ssl-verify-server-cert|ssl-ca=/c.pem|ssl-key=";
        QTest::newRow("a line starting with a quote is passed over")
            << QByteArray("[client]\n\"host=x\"\nport=2\n") << "port=2";
        QTest::newRow("no newline at the end")
            << QByteArray("[client]\nssl-verify-server-cert") << "ssl-verify-server-cert";
    }
    void read() {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = write(dir, QStringLiteral("erp.cnf"), text);
        const TOptionFileContent content = readOptionFile(path, QStringLiteral("tubrika-erp"));
        QVERIFY2(content.error.isEmpty(), qPrintable(content.error));
        QCOMPARE(shown(content), expected);
    }

    // Included entries must appear where their directive stands, between host and user. In conf.d,
    // b.cnf is written before a.cnf yet port=1 is expected first, so name order decides, and
    // port=3 from c.txt must not appear.
    void include() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("conf.d")));
        write(dir, QStringLiteral("tls.cnf"), "[tubrika-erp]\nssl-ca=/ca.pem\n");
        write(dir, QStringLiteral("conf.d/b.cnf"), "[client]\nport=2\n");
        write(dir, QStringLiteral("conf.d/a.cnf"), "[client]\nport=1\n");
        write(dir, QStringLiteral("conf.d/c.txt"), "[client]\nport=3\n");
        const QString path = write(dir, QStringLiteral("erp.cnf"),
                                   "[tubrika-erp]\nhost=h\n!include tls.cnf\n!includedir conf.d\nuser=u\n");
        const TOptionFileContent content = readOptionFile(path, QStringLiteral("tubrika-erp"));
        QVERIFY2(content.error.isEmpty(), qPrintable(content.error));
        QCOMPARE(shown(content), QStringLiteral("host=h|ssl-ca=/ca.pem|port=1|port=2|user=u"));
        // Lines are counted per file: user=u is on the fifth line of erp.cnf, whatever the
        // included files add.
        QCOMPARE(content.entries.last().line, 5);
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("before any group") << QByteArray("host=a\n[client]\n") << "第1行不在任何[组]之下";
        QTest::newRow("group not closed")
            << QByteArray("[client]\n[tubrika-erp\nhost=a\n") << "第2行的组名缺少“]”";
        QTest::newRow("missing include") << QByteArray("[client]\n!include nowhere.cnf\n") << "无法读取";
    }
    void refused() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const TOptionFileContent content =
            readOptionFile(write(dir, QStringLiteral("erp.cnf"), text), QStringLiteral("tubrika-erp"));
        QVERIFY2(content.error.contains(message), qPrintable(content.error));
        // A refused file must hand out no entries, so a caller cannot carry on with part of the
        // settings.
        QVERIFY(content.entries.isEmpty());
    }

    // A named option file, or a file or folder it names, that cannot be read fails the connect with
    // a text naming it, before anything is sent anywhere; the built-in settings are not used instead.
    void connectRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("message");
        QTest::newRow("named file missing") << "none.cnf" << QByteArray() << "none.cnf"
                                            << "不存在或无法访问";
        // folder.cnf exists as a folder in every row, so this case gets past a check for existence
        // and must fail on reading, with another message than the row above.
        QTest::newRow("a folder in its place") << "folder.cnf" << QByteArray() << "folder.cnf"
                                               << "无法读取";
        QTest::newRow("ssl-ca missing")
            << "erp.cnf" << QByteArray("[client]\nssl-ca=%DIR%/tls/ca.pem\n") << "tls/ca.pem"
            << "ssl-ca所指的文件";
        QTest::newRow("ssl-key is a folder")
            << "erp.cnf" << QByteArray("[client]\nssl-key=%DIR%/folder.cnf\n") << "folder.cnf"
            << "ssl-key所指的文件";
        QTest::newRow("ssl-capath missing")
            << "erp.cnf" << QByteArray("[client]\nssl-capath=%DIR%/capath\n") << "capath"
            << "ssl-capath所指的文件夹";
        QTest::newRow("plugin-dir missing")
            << "erp.cnf" << QByteArray("[client]\nplugin-dir=%DIR%/plugins\n") << "plugins"
            << "plugin-dir所指的文件夹";
        QTest::newRow("server-public-key missing")
            << "erp.cnf" << QByteArray("[client]\nserver-public-key=%DIR%/rsa.pem\n") << "rsa.pem"
            << "server-public-key所指的文件";
    }
    void connectRefused() {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QString, named);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.cnf")));
        // The temporary folder is known only at run time, so rows write %DIR% and it is replaced
        // here. With empty text nothing is written, which leaves none.cnf missing and folder.cnf a
        // folder.
        if (!text.isEmpty())
            write(dir, file, text.replace("%DIR%", dir.path().toUtf8()));
        TSQLConnection c(QStringLiteral("Test"));
        // If the file check were skipped, the connect would merely try the local machine, and its
        // error would lack the expected path and message.
        c.HostName = QStringLiteral("127.0.0.1");
        c.Port = 9;
        c.ConnectTimeout = 2;
        c.OptionFile = dir.filePath(file);
        c.OptionGroup = QStringLiteral("tubrika-erp");
        try {
            c.Open();
            QFAIL("the connect was not refused");
        } catch (const EDatabaseError& e) {
            const QString error = e.text();
            QVERIFY2(error.contains(QDir::toNativeSeparators(dir.filePath(named))), qPrintable(error));
            QVERIFY2(error.contains(message), qPrintable(error));
        }
    }

    void yesNo_data() {
        QTest::addColumn<QByteArray>("value");
        // An empty QByteArray cannot tell a key with no value from one with an empty value, and
        // the two differ: the first means yes, the second is unreadable.
        QTest::addColumn<bool>("bare");
        QTest::addColumn<int>("expected"); // 1 yes, 0 no, -1 unreadable
        QTest::newRow("bare") << QByteArray() << true << 1;
        for (const char* v : {"1", "ON", "on", "TRUE", "true", " True "})
            QTest::newRow(v) << QByteArray(v) << false << 1;
        for (const char* v : {"0", "OFF", "off", "FALSE", "false"})
            QTest::newRow(v) << QByteArray(v) << false << 0;
        for (const char* v : {"yes", "2", "", "enabled"})
            QTest::newRow(QByteArray("unreadable ") + v) << QByteArray(v) << false << -1;
    }
    void yesNo() {
        QFETCH(QByteArray, value);
        QFETCH(bool, bare);
        QFETCH(int, expected);
        const std::optional<bool> v = optionBool(bare ? std::nullopt : std::optional<QByteArray>(value));
        // Testing v only says whether there is a value, so a present false must be unwrapped to
        // give 0 and not -1.
        QCOMPARE(v ? int(*v) : -1, expected);
    }

private:
    // Returns the path even if the file could not be opened, leaving the caller's checks to fail.
    // Folders are not created, so include makes conf.d first. The file is closed on return, before
    // anyone reads it.
    static QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        return f.fileName();
    }
};

// Needs no display. The moc include must follow because a Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestOptionFile)
#include "test_option_file.moc"
