// The per-user folder turning read-only or running full under the configuration, the log and the
// print journal: the first two keep working in memory and write again once they can, the journal
// refuses what it cannot keep whole; none of them leaves a cut file behind.

#include "app/app_cfg.h"
#include "app/app_error.h"
#include "app/app_logger.h"
#include "records/print_journal.h"
#include "tests/faults/print_jobs.h"
#include "tests/support/small_folder.h"

#include <QtTest>

namespace {

// TooLarge: no fault, but a file larger than the whole folder.
enum class Fault { ReadOnly, Full, TooLarge };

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
        switch (fault) {
        case Fault::ReadOnly:
            return setReadOnly(true);
        case Fault::Full:
            return fill();
        case Fault::TooLarge:
            break;
        }
        return true;
    }
    bool end() {
        switch (m_fault) {
        case Fault::ReadOnly:
            return setReadOnly(false);
        case Fault::Full:
            return drain();
        case Fault::TooLarge:
            break;
        }
        return true;
    }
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

    // A print is journalled before its labels go out: an entry the disk cannot take whole makes add
    // fail (and the print is refused), it never puts an empty or cut entry in place. The notes beside
    // an entry and the entry's own later changes are written the same way, and what was kept before
    // stays byte for byte.
    void journalKeepsWholeEntriesOnly_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("labels");
        QTest::newRow("read-only") << Fault::ReadOnly << 6;
        QTest::newRow("full") << Fault::Full << 6;
        QTest::newRow("entry larger than the folder") << Fault::TooLarge << 256;
    }
    void journalKeepsWholeEntriesOnly() {
        QFETCH(Fault, fault);
        QFETCH(int, labels);
        FaultyFolder folder;
        if (!folder.isMounted())
            QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here: ") + folder.error()));
        const QString machine = QStringLiteral("BF8001");
        const QStringList ids = PrintJobs::coveringIds(machine, 256);
        auto job = [&](int count) {
            return PrintJobs::covering(machine, ids.mid(0, count), QStringLiteral("红色"),
                                       QStringLiteral("绿色"));
        };
        TPrintJournal journal(folder.filePath(QStringLiteral("print-journal")));
        const QString kept = journal.add(job(6));
        QVERIFY(journal.setCommitting(kept, {41, 42}));
        QVERIFY(journal.setRefusals(kept, 1, QStringLiteral("Data too long for column 'machine_num'")));
        const QStringList files = QDir(journal.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(files.size(), 3);
        QMap<QString, QByteArray> before;
        for (const QString& name : files)
            before[name] = readAll(journal.folder() + QLatin1Char('/') + name);

        QVERIFY(folder.start(fault));
        QVERIFY_THROWS_EXCEPTION(AppError, journal.add(job(labels)));
        if (fault != Fault::TooLarge) {
            QVERIFY(!journal.setCommitting(kept, {43, 44}));
            QVERIFY(!journal.setAccepted(kept, 17));
            QVERIFY(!journal.setRefusals(kept, 2, QStringLiteral("Incorrect string value")));
        }
        QCOMPARE(journal.pending(), QStringList{kept});
        QCOMPARE(QDir(journal.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
        for (const QString& name : files)
            QCOMPARE(readAll(journal.folder() + QLatin1Char('/') + name), before.value(name));
        QCOMPARE(journal.committing(kept), (QVector<qint64>{41, 42}));
        QCOMPARE(journal.refusals(kept), 1);
        TPrintJob back;
        TJournalPrint print;
        QVERIFY(journal.read(kept, back, &print));
        QVERIFY(!print.accepted);

        // Once the disk takes it again, so does the journal.
        QVERIFY(folder.end());
        QVERIFY(journal.setAccepted(kept, 17));
        QVERIFY(journal.read(kept, back, &print));
        QCOMPARE(back.labels.size(), 6);
        QVERIFY(print.accepted);
        QCOMPARE(print.serviceJob, 17);
        const QString next = journal.add(job(6));
        QCOMPARE(journal.pending(), (QStringList{kept, next}));
        QVERIFY(journal.read(next, back));
    }
};

QTEST_GUILESS_MAIN(TestUserFolderFaults)
#include "test_user_folder_faults.moc"
