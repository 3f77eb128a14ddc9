/*
 * Checks TAppConfig against a real file in a temporary folder, comparing raw bytes so that line
 * order and CR LF count too. A test typically prepares the file, constructs the configuration,
 * calls it and then looks at the returned value, the Modified flag and the bytes on disk. The
 * tests separate calls that write at once from those that wait for Save() or the destructor, and
 * from integer reads, which write nothing. The last ones cover files that cannot be read or
 * written.
 */
#include "app/app_cfg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that is missing or cannot be opened reads as empty, so an empty result does not prove
// that the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is closed on return, so a configuration constructed afterwards reads all of the data. A
// failed QVERIFY leaves only this helper, not the calling test.
void writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class TestAppCfg : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("sub/Tubrika.cfg")); }

private slots:
    // Some tests put a folder in the file's place, so both kinds are removed.
    void init() {
        QFile::remove(path());
        QDir(path()).removeRecursively();
    }

    // Runs first, when the folder "sub" does not exist yet, so the save has to create it too.
    void defaultIsStoredAndSavedAtOnce() {
        TAppConfig cfg(path());
        QCOMPARE(cfg.GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")), QStringLiteral("QV"));
        QCOMPARE(readAll(path()), QByteArray("代工厂.代码=QV\r\n"));
        QVERIFY(!cfg.Modified);
    }

    void emptyValueCountsAsMissing() {
        writeAll(path(), "代工厂.名称=\r\nx=1\r\n");
        TAppConfig cfg(path());
        QCOMPARE(cfg.GetValue(QStringLiteral("代工厂.名称")), QString());
        QCOMPARE(cfg.GetValueDef(QStringLiteral("代工厂.名称"), QStringLiteral("Kelvaro")),
                 QStringLiteral("Kelvaro"));
        // The filled line moves behind "x=1" because saving sorts the lines.
        QCOMPARE(readAll(path()), QByteArray("x=1\r\n代工厂.名称=Kelvaro\r\n"));
        // A present value is returned unchanged and nothing is written.
        QCOMPARE(cfg.GetValueDef(QStringLiteral("X"), QStringLiteral("9")), QStringLiteral("1"));
        QVERIFY(!cfg.Modified);
    }

    void getFloat_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QByteArray>("after");
        // The caller gets 0.1, but what is stored is an empty value, not the default.
        QTest::newRow("absent key stores an empty value") << QByteArray() << 0.1 << QByteArray("gap=\r\n");
        QTest::newRow("number") << QByteArray("gap=2.5\r\n") << 2.5 << QByteArray("gap=2.5\r\n");
        QTest::newRow("negative") << QByteArray("gap=-1.5\r\n") << -1.5 << QByteArray("gap=-1.5\r\n");
        QTest::newRow("not a number keeps the text")
            << QByteArray("gap=abc\r\n") << 0.1 << QByteArray("gap=abc\r\n");
    }
    void getFloat() {
        QFETCH(QByteArray, file);
        QFETCH(double, expected);
        QFETCH(QByteArray, after);
        // An empty array stands for no file at all, not for an empty one.
        if (!file.isEmpty())
            writeAll(path(), file);
        TAppConfig cfg(path());
        QCOMPARE(cfg.GetFloat(QStringLiteral("gap"), 0.1), expected);
        // The second call meets what the first one stored: "gap=" must again give the default and
        // must not add another line.
        QCOMPARE(cfg.GetFloat(QStringLiteral("gap"), 0.1), expected);
        QCOMPARE(readAll(path()), after);
    }

    void setValueKeepsPositionInMemoryAndSortsOnDisk() {
        writeAll(path(), "b=1\r\nA=2\r\nc=3\r\n");
        TAppConfig cfg(path());
        cfg.SetValue(QStringLiteral("c"), QStringLiteral("30"));
        cfg.SetValue(QStringLiteral("a"), QStringLiteral("20"));
        cfg.SetValue(QStringLiteral("B0"), QString());
        // "a" replaces the line "A=2" in place and brings its own spelling; the new name goes to
        // the end.
        QCOMPARE(cfg.lines(), QStringList({"b=1", "a=20", "c=30", "B0="}));
        QVERIFY(cfg.Modified);
        QCOMPARE(readAll(path()), QByteArray("b=1\r\nA=2\r\nc=3\r\n")); // not before Save
        cfg.Save();
        // Case is ignored, and the "=" counts in the sort: "B0=" comes before "b=" because "0"
        // sorts before "=".
        QCOMPARE(readAll(path()), QByteArray("a=20\r\nB0=\r\nb=1\r\nc=30\r\n"));
        QVERIFY(!cfg.Modified);
    }

    void valuesAndNamesAsStored() {
        // The byte order mark must not become part of the first name, and Save() does not write it
        // back. Names end at the first "=", and spaces around names and values belong to them.
        writeAll(path(), "\xEF\xBB\xBF"
                         "a=b=c\r\nk=first\r\nK=second\r\nno equals sign\r\n name = x \r\n");
        TAppConfig cfg(path());
        QCOMPARE(cfg.GetValue(QStringLiteral("a")), QStringLiteral("b=c"));
        QCOMPARE(cfg.GetValue(QStringLiteral("k")), QStringLiteral("first"));
        QCOMPARE(cfg.GetValue(QStringLiteral(" name ")), QStringLiteral(" x "));
        QCOMPARE(cfg.GetValue(QStringLiteral("name")), QString());
        QCOMPARE(cfg.GetValue(QStringLiteral("no equals sign")), QString());
        cfg.SetValue(QStringLiteral("K"), QStringLiteral("changed"));
        cfg.Save();
        // The first of the two lines changed, the second and the line without "=" are kept.
        QCOMPARE(readAll(path()),
                 QByteArray(" name = x \r\na=b=c\r\nK=changed\r\nK=second\r\nno equals sign\r\n"));
    }

    // The sort before a write keeps the lines of one name in their order: the line that counts still
    // counts after the write and when the file is read again.
    void linesOfOneNameKeepTheirOrderThroughSave() {
        writeAll(path(), "k=second\r\nb=1\r\nK=first\r\nk!=x\r\n");
        TAppConfig cfg(path());
        QCOMPARE(cfg.GetValue(QStringLiteral("k")), QStringLiteral("second"));
        cfg.SetValue(QStringLiteral("b"), QStringLiteral("2"));
        cfg.Save();
        QCOMPARE(cfg.GetValue(QStringLiteral("k")), QStringLiteral("second"));
        // "k!=" goes ahead of "k=" because "!" sorts before "=". The two lines named k stay as
        // they were, although "first" would sort before "second".
        QCOMPARE(readAll(path()), QByteArray("b=2\r\nk!=x\r\nk=second\r\nK=first\r\n"));
        TAppConfig reread(path());
        QCOMPARE(reread.GetValue(QStringLiteral("k")), QStringLiteral("second"));
    }

    void lineEndingsOfAnyKindAreRead() {
        writeAll(path(), "a=1\nb=2\r\nc=3");
        TAppConfig cfg(path());
        QCOMPARE(cfg.lines(), QStringList({"a=1", "b=2", "c=3"}));
    }

    void settingsReachTheFileOnlyAtTheEnd() {
        {
            // The inner scope ends the configuration's life, and its destructor does the write
            // checked below.
            TAppConfig cfg(path());
            cfg.SetValue(QStringLiteral("称重设置.通信.串口"), QStringLiteral("/dev/ttyUSB0"));
            QVERIFY(!QFile::exists(path()));
        }
        QCOMPARE(readAll(path()), QByteArray("称重设置.通信.串口=/dev/ttyUSB0\r\n"));
    }

    void cardReaderDefaultWaitsForTheNextSave() {
        TAppConfig cfg(path());
        QCOMPARE(cfg.GetCardReaderDevice(), QStringLiteral("\\\\?\\HID#VID_FFFF&PID_0035"));
        // Unlike GetValueDef(), this getter puts its default in memory only and leaves the write
        // to Save().
        QVERIFY(cfg.Modified);
        QVERIFY(!QFile::exists(path()));
        cfg.Save();
        QCOMPARE(readAll(path()), QByteArray("读卡器设备=\\\\?\\HID#VID_FFFF&PID_0035\r\n"));
    }

    void integersFallBackWithoutWriting() {
        writeAll(path(), "n=12\r\nbad=x\r\n");
        TAppConfig cfg(path());
        QCOMPARE(cfg.GetInt(QStringLiteral("n"), 4), 12);
        QCOMPARE(cfg.GetInt(QStringLiteral("bad"), 4), 4);
        QCOMPARE(cfg.GetInt(QStringLiteral("absent"), 4), 4);
        QVERIFY(!cfg.Modified);
    }

    void failedWriteIsRetriedAtTheNextSave() {
        TAppConfig cfg(path());
        // A folder in the file's place makes every write fail, whatever rights the test has.
        QVERIFY(QDir().mkpath(path()));
        cfg.SetValue(QStringLiteral("a"), QStringLiteral("1"));
        cfg.Save();
        // Save() does not throw or return a status here; the flag that stays set is the sign of
        // the failure and makes the next Save() write again.
        QVERIFY(cfg.Modified);
        QVERIFY(QDir(path()).removeRecursively());
        cfg.Save();
        QVERIFY(!cfg.Modified);
        QCOMPARE(readAll(path()), QByteArray("a=1\r\n"));
    }

    void unreadableFileIsNeitherFatalNorOverwritten() {
        writeAll(path(), "打印设置.打印机=Label\r\n");
        QFile::setPermissions(path(), QFileDevice::Permissions());
        // Some accounts, such as root, can open the file regardless, and then the case cannot be
        // produced.
        if (QFile(path()).open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
        TAppConfig cfg(path());
        QVERIFY(cfg.loadFailed());
        // This call normally saves at once; after a failed load it must return the default and
        // leave the file alone.
        QCOMPARE(cfg.GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")), QStringLiteral("QV"));
        // Readable again before the comparison, otherwise readAll() would return an empty array.
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(readAll(path()), QByteArray("打印设置.打印机=Label\r\n"));
    }

    void folderInPlaceOfTheFileIsNotFatal() {
        QVERIFY(QDir().mkpath(path()));
        TAppConfig cfg(path());
        QVERIFY(cfg.loadFailed());
        QCOMPARE(cfg.GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")), QStringLiteral("QV"));
        // The default could not be written, yet it is kept in memory and found by the next read.
        QCOMPARE(cfg.GetValue(QStringLiteral("代工厂.代码")), QStringLiteral("QV"));
        QVERIFY(QDir(path()).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(TestAppCfg)
#include "test_app_cfg.moc"
