// The detail and statistics queries and the saving of statistics flags, against a private copy of the
// ERP fixture. Each case writes its records into a time window of its own.

#include "stats/stat_queries.h"

#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "stats/detail_dataset.h"
#include "stats/stat_period.h"
#include "stats/stat_result.h"
#include "tests/erp/erp_test_server.h"
#include "tests/stats/stat_test_records.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Database = QStringLiteral("tubrika_stat_queries");

QDateTime at(const QString& text) {
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TStatFilter dayOf(const QString& someTime, TLabelKind kind = TLabelKind::All, bool onlyStat = false) {
    const StatPeriod::Window w = StatPeriod::containing(StatPeriod::Kind::Day, at(someTime));
    TStatFilter f;
    f.from = w.from;
    f.to = w.to;
    f.kind = kind;
    f.onlyStatRecords = onlyStat;
    return f;
}

QList<qint64> idsOf(const QVector<TDetailRecord>& records) {
    QList<qint64> ids;
    for (const TDetailRecord& r : records)
        ids << r.recId;
    return ids;
}

} // namespace

class TestStatQueries : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QCOMPARE(ErpTestServer::createFixtureDatabase(Database), QString());
        // Updates of a record of this machine fail, as a lost connection or a lock time-out would.
        QCOMPARE(
            ErpTestServer::runAsRoot(
                Database, QStringLiteral("DELIMITER //\n"
                                         "CREATE TRIGGER fail_update BEFORE UPDATE ON yt_inside_labels "
                                         "FOR EACH ROW IF OLD.machine_num = 'FAIL-UPDATE' THEN SIGNAL "
                                         "SQLSTATE '45000' SET MESSAGE_TEXT = 'injected update failure'; "
                                         "END IF//\n")),
            QString());
        m_dm = std::make_unique<TfmDM>();
        m_dm->ErpDB.OptionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Database);
        m_dm->ErpDB.Open();

        // The records of detailFilters.
        TestRecord r;
        r.time = QStringLiteral("2023-07-10 09:00:00");
        insertRecord(r);
        r.machine = QStringLiteral("BF8002");
        r.include = false;
        insertRecord(r);
        r.machine = QStringLiteral("DT01");
        insertRecord(r);
        r.machine = QStringLiteral("DT02");
        r.include = true;
        insertRecord(r);
    }

    void cleanupTestCase() { m_dm.reset(); }

    // Three consecutive production days; every record lands in exactly one of them, the one of its
    // time, also in the last minute before 08:00.
    void recordInExactlyOneDay_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("day"); // 0, 1 or 2: the days from 2023-06-12 08:00
        QTest::newRow("07:59:30") << "2023-06-13 07:59:30" << 0;
        QTest::newRow("07:59:59") << "2023-06-13 07:59:59" << 0;
        QTest::newRow("08:00:00") << "2023-06-13 08:00:00" << 1;
        QTest::newRow("07:59:00 of the next day") << "2023-06-14 07:59:00" << 1;
        QTest::newRow("midnight") << "2023-06-15 00:00:00" << 2;
    }
    void recordInExactlyOneDay() {
        QFETCH(QString, time);
        QFETCH(int, day);
        TestRecord r;
        r.time = time;
        const qint64 id = insertRecord(r);
        int found = 0;
        for (int d = 0; d < 3; ++d) {
            const StatPeriod::Window w =
                StatPeriod::around(StatPeriod::Kind::Day, at(QStringLiteral("2023-06-12 12:00:00")), d);
            TStatFilter f;
            f.from = w.from;
            f.to = w.to;
            const bool inDetail = idsOf(queryDetailRecords(f)).contains(id);
            const QVector<TStatGroup> groups = queryStatGroups(f);
            QCOMPARE(inDetail, !groups.isEmpty() && TStatResultModel::totalSpindles(groups) > 0);
            if (inDetail) {
                ++found;
                QCOMPARE(d, day);
            }
        }
        QCOMPARE(found, 1);
        QVERIFY(ErpTestServer::runAsRoot(
                    Database, QStringLiteral("DELETE FROM yt_inside_labels WHERE rec_id = %1").arg(id))
                    .isEmpty());
    }

    void detailFilters_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("onlyStat");
        QTest::addColumn<QStringList>("machines");
        QTest::newRow("all") << int(TLabelKind::All) << false
                             << QStringList{"BF8001", "BF8002", "DT01", "DT02"};
        QTest::newRow("covering") << int(TLabelKind::Covering) << false << QStringList{"BF8001", "BF8002"};
        QTest::newRow("rewinding") << int(TLabelKind::Rewinding) << false << QStringList{"DT01", "DT02"};
        QTest::newRow("counting only") << int(TLabelKind::All) << true << QStringList{"BF8001", "DT02"};
        QTest::newRow("counting rewinding") << int(TLabelKind::Rewinding) << true << QStringList{"DT02"};
    }
    void detailFilters() {
        QFETCH(int, kind);
        QFETCH(bool, onlyStat);
        QFETCH(QStringList, machines);
        const QVector<TDetailRecord> records =
            queryDetailRecords(dayOf(QStringLiteral("2023-07-10 12:00:00"), TLabelKind(kind), onlyStat));
        QStringList listed;
        for (const TDetailRecord& r : records)
            listed << r.machineNum;
        QCOMPARE(listed, machines);
    }

    // Groups by tube specification and named weight. Unweighed records count with their spindles but
    // stay out of minimum, maximum and average; excluded records do not count at all.
    void statisticsGroups() {
        const auto add = [](const QString& spec, int named, int spindles, int actual, const QString& machine,
                            const QString& cy, bool include = true) {
            TestRecord r;
            r.time = QStringLiteral("2023-08-10 10:00:00");
            r.spec = spec;
            r.named = named;
            r.spindles = spindles;
            r.actual = actual;
            r.machine = machine;
            r.cyNo = cy;
            r.include = include;
            insertRecord(r);
        };
        add("A12红色", 28, 120, 27, "BF8002", "B2");
        add("A12红色", 28, 72, 30, "BF8001", "B1");
        add("A12红色", 28, 10, 0, "BF8003", "B1");         // free mode, not weighed
        add("A12红色", 28, 50, 40, "BF8004", "B9", false); // superseded
        add("A12红色", 30, 96, 31, "BF8001", "B1");
        add("B07蓝色", 30, 0, 31, "BF8005", "B5"); // spindles add up to 0
        add("C03绿色", 26, 20, 0, "DT01", "DT1");  // nothing weighed

        const QVector<TStatGroup> groups = queryStatGroups(dayOf(QStringLiteral("2023-08-10 10:00:00")));
        TStatResultModel m;
        m.setGroups(groups);
        QStringList shown;
        for (int row = 0; row < m.rowCount(); ++row) {
            QStringList cells;
            for (int c = 0; c < TStatResultModel::ColumnCount; ++c)
                cells << m.index(row, c).data().toString();
            shown << cells.join(QLatin1Char('|'));
        }
        QCOMPARE(shown,
                 (QStringList{"A12红色|28|202|27|30|28.1|B1*S,B2*S|BF8001,BF8002,BF8003",
                              "A12红色|30|96|31|31|31.0|B1*S|BF8001", "B07蓝色|30|0|31|31|0.0|B5*S|BF8005",
                              "C03绿色|26|20|||0.0|DT1*S|DT01", "合计||318|||||"}));

        // The BF-only page leaves the rewinding group out.
        QCOMPARE(queryStatGroups(dayOf(QStringLiteral("2023-08-10 10:00:00"), TLabelKind::Covering)).size(),
                 3);
    }

    void noCountingRecordNoGroups() {
        TestRecord r;
        r.time = QStringLiteral("2023-08-20 10:00:00");
        r.include = false;
        insertRecord(r);
        const TStatFilter f = dayOf(r.time);
        QCOMPARE(queryDetailRecords(f).size(), 1);
        QVERIFY(queryStatGroups(f).isEmpty());
    }

    // 300 machines in one group make a list of about 2,400 bytes, beyond the server's default cut.
    void longGroupListsWhole() {
        for (int i = 0; i < 300; ++i) {
            TestRecord r;
            r.time = QStringLiteral("2023-09-01 10:00:00");
            r.machine = QStringLiteral("BF%1").arg(9000 + i);
            insertRecord(r);
        }
        const QVector<TStatGroup> groups = queryStatGroups(dayOf(QStringLiteral("2023-09-01 10:00:00")));
        QCOMPARE(groups.size(), 1);
        const QStringList machines = groups.first().machines.split(QLatin1Char(','));
        QCOMPARE(machines.size(), 300);
        QCOMPARE(machines.last(), QStringLiteral("BF9299"));
    }

    // Each changed row is stored as shown, also when another supervisor changed one of them after the
    // list was read; unchanged rows are left as the other connection set them.
    void saveWritesShownFlags() {
        QList<qint64> ids;
        for (int i = 0; i < 4; ++i) {
            TestRecord r;
            r.time = QStringLiteral("2023-10-01 10:0%1:00").arg(i);
            r.machine = QStringLiteral("BF800%1").arg(i + 1);
            r.include = i != 1;
            ids << insertRecord(r);
        }
        TDetailDataset d;
        d.setRecords(queryDetailRecords(dayOf(QStringLiteral("2023-10-01 10:00:00"))));
        QCOMPARE(d.rowCount(), 4);
        d.toggleStatInclude(0); // 1 -> 0
        d.toggleStatInclude(1); // 0 -> 1
        d.toggleStatInclude(2); // 1 -> 0
        // Meanwhile: record 0 excluded by another supervisor, record 3 excluded by a reprint.
        QCOMPARE(ErpTestServer::runAsRoot(
                     Database,
                     QStringLiteral("UPDATE yt_inside_labels SET stat_include = 0 WHERE rec_id IN (%1, %2)")
                         .arg(ids.at(0))
                         .arg(ids.at(3))),
                 QString());

        const QVector<TStatFlagChange> changes = d.changedFlags();
        QCOMPARE(changes.size(), 3);
        saveStatFlags(changes);
        d.acceptSaved(changes);
        QCOMPARE(storedFlag(ids.at(0)), 0);
        QCOMPARE(storedFlag(ids.at(1)), 1);
        QCOMPARE(storedFlag(ids.at(2)), 0);
        QCOMPARE(storedFlag(ids.at(3)), 0);
        QVERIFY(!fmDM->ErpDBTran.Active());

        // The local copy now holds what was stored.
        const QVector<TDetailRecord> again = queryDetailRecords(dayOf(QStringLiteral("2023-10-01 10:00:00")));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(d.records().at(i).storedInclude, again.at(i).storedInclude);
            QCOMPARE(d.records().at(i).statInclude, again.at(i).statInclude);
        }
    }

    // Both statements of a save run in one transaction: when the second fails, the first is undone.
    void failedSaveStoresNothing() {
        TestRecord r;
        r.time = QStringLiteral("2023-10-02 10:00:00");
        r.include = false;
        const qint64 on = insertRecord(r);
        r.machine = QStringLiteral("FAIL-UPDATE");
        r.include = true;
        const qint64 off = insertRecord(r);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, saveStatFlags({{on, true}, {off, false}}));
        QCOMPARE(storedFlag(on), 0);
        QCOMPARE(storedFlag(off), 1);
        QVERIFY(!fmDM->ErpDBTran.Active());
    }
};

QTEST_MAIN(TestStatQueries)
#include "test_stat_queries.moc"
