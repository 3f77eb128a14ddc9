// The per-user folder turning read-only or running full under the configuration and the log: both
// keep working in memory, write again once they can, and never leave a cut file behind.

#include "app/app_cfg.h"
#include "app/app_logger.h"
#include "tests/support/small_folder.h"

#include <QtTest>

namespace {

enum class Fault { ReadOnly, Full };

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder with its fault on, and off again when told (or when destroyed).
class FaultyFolder : public SmallFolder {
public:
    FaultyFolder() : SmallFolder(64 * 1024) {}
    bool start(Fault fault) {
        m_fault = fault;
        return fault == Fault::ReadOnly ? setReadOnly(true) : fill();
    }
    bool end() { return m_fault == Fault::ReadOnly ? setReadOnly(false) : drain(); }
    // The files the program left in the folder, without the filler.
    QStringList files() const {
        QStringList names = entries();
        names.removeAll(QLatin1String(FillerName));
        return names;
    }

private:
    Fault m_fault = Fault::ReadOnly;
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestUserFolderFaults : public QObject {
    Q_OBJECT

    static void faults() {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("read-only") << Fault::ReadOnly;
        QTest::newRow("full") << Fault::Full;
    }

private slots:
    void configurationKeepsItsChanges_data() { faults(); }
    void configurationKeepsItsChanges() {
        QFETCH(Fault, fault);
        FaultyFolder folder;
        if (!folder.isMounted())
            QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here: ") + folder.error()));
        const QString path = folder.filePath(QStringLiteral("Tubrika.cfg"));
        {
            TAppConfig cfg(path);
            cfg.SetValue(QStringLiteral("打印设置.打印机"), QStringLiteral("TubrikaLabel"));
            cfg.Save();
        }
        const QByteArray before = readAll(path);
        QCOMPARE(before, QByteArray("打印设置.打印机=TubrikaLabel\r\n"));

        {
            TAppConfig cfg(path);
            QVERIFY(folder.start(fault));
            cfg.SetValue(QStringLiteral("打印设置.标签纸.列数"), QStringLiteral("3"));
            // Storing a default saves at once, which fails now.
            QCOMPARE(cfg.GetValueDef(QStringLiteral("代工厂.代码"), QStringLiteral("QV")),
                     QStringLiteral("QV"));
            QVERIFY(cfg.Modified);
            QCOMPARE(cfg.GetValue(QStringLiteral("打印设置.标签纸.列数")), QStringLiteral("3"));
            QCOMPARE(cfg.GetValue(QStringLiteral("打印设置.打印机")), QStringLiteral("TubrikaLabel"));
            QCOMPARE(readAll(path), before);
            QCOMPARE(folder.files(), QStringList{"Tubrika.cfg"});

            QVERIFY(folder.end());
            // The end of the run saves what is still pending.
        }
        QCOMPARE(readAll(path), QByteArray("代工厂.代码=QV\r\n"
                                           "打印设置.打印机=TubrikaLabel\r\n"
                                           "打印设置.标签纸.列数=3\r\n"));
        QCOMPARE(folder.files(), QStringList{"Tubrika.cfg"});
    }

    void logKeepsItsLines_data() { faults(); }
    void logKeepsItsLines() {
        QFETCH(Fault, fault);
        FaultyFolder folder;
        if (!folder.isMounted())
            QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here: ") + folder.error()));
        const QString path = folder.filePath(QStringLiteral("Tubrika.log"));
        TAppLogger log(path, false, 1, 0);
        for (int i = 1; i <= 40; ++i)
            log.InfoFmt(QStringLiteral("打开串口[COM%d]成功"), i);
        QVERIFY(log.flush());
        const QByteArray before = readAll(path);
        QCOMPARE(before, log.buffer().toUtf8());

        QVERIFY(folder.start(fault));
        log.Error(QStringLiteral("数据库[ErpDB]连接失败：磁盘已满"));
        // A statement longer than the space the old file held: a rewrite in place would be cut off.
        QString statement =
            QStringLiteral("DATABASE > vivizi: [Execute] INSERT INTO yt_inside_labels VALUES ");
        while (statement.size() < 3 * before.size())
            statement += QStringLiteral("(:card_no, :worker_name, :machine_num, :spindles_text), ");
        log.Debug(statement);
        log.Info(QStringLiteral("串口已关闭"));
        // The writer tries and fails.
        QVERIFY(!log.flush());
        QVERIFY(!log.isSaved());
        // The previous file stays whole, byte for byte, and nothing half-written lies beside it.
        QCOMPARE(readAll(path), before);
        QCOMPARE(folder.files(), QStringList{"Tubrika.log"});
        QVERIFY(log.buffer().endsWith(QStringLiteral(" [INFO] 串口已关闭")));

        QVERIFY(folder.end());
        log.Info(QStringLiteral("<<<程序结束运行"));
        QVERIFY(log.flush());
        QVERIFY(log.isSaved());
        const QByteArray after = readAll(path);
        QCOMPARE(after, log.buffer().toUtf8());
        QVERIFY(after.startsWith(before + "\r\n"));
        QCOMPARE(after.count("\r\n"), 43);
        QVERIFY(after.contains("[ERROR] 数据库[ErpDB]连接失败：磁盘已满\r\n"));
        QCOMPARE(folder.files(), QStringList{"Tubrika.log"});
    }
};

QTEST_GUILESS_MAIN(TestUserFolderFaults)
#include "test_user_folder_faults.moc"
