// Print records written to a private copy of the ERP fixture, and the journal that keeps them on the
// workstation until the database has them. Failures are injected by triggers of the test database
// that refuse rows carrying a marker tube colour, by values the table or the connection cannot take,
// and by an account whose right to insert was taken away.

#include "records/print_recorder.h"
#include "records/print_record.h"

#include "app/app_error.h"
#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "label/print_service.h"
#include "label/spindle_set.h"
#include "tests/erp/erp_test_server.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// The name is used four times: to build the fixture copy, to install the triggers, in the grants
// of the limited account and in both option files. The copy has to be private because init()
// empties yt_inside_labels before each test.
const QString Database = QStringLiteral("tubrika_print_record");
// FailInsert and FailUpdate act at different moments. The insert trigger looks at NEW.tube_spec,
// so the marker goes into a label of the job. The update trigger looks at OLD.tube_spec, so the
// marker must already sit in a stored row, which is what insertOld() puts there.
const QString FailInsert = QStringLiteral("FAIL-INSERT");
const QString FailUpdate = QStringLiteral("FAIL-UPDATE");
// A row of this tube colour waits for a lock of the table fault_probe.
const QString WaitInsert = QStringLiteral("WAIT-INSERT");
// An account of the test's own, whose right to insert is taken away.
const QString NoInsertUser = QStringLiteral("tubrika_no_insert");
const QString NoInsertPassword = QStringLiteral("Rf7-no-insert-2023");

// designCases compares this text character by character with what the connection logs, so a
// changed space or column order in the statement fails the test. The log holds the placeholders,
// not the bound values. A record written on time takes its rec_time from the server's NOW().
const QString DesignInsert = QStringLiteral(
    "INSERT INTO yt_inside_labels(rec_time, card_no, worker_name, label_type, machine_num, cy_no, cy_twist, "
    "spindles, spindle_bmp, spindles_text, tube_spec, tube_named_weight, tube_actual_weight, stat_include, "
    "strict_mode) VALUES(NOW(), :card_no, :worker_name, :label_type, :machine_num, :cy_no, :cy_twist, "
    ":spindles, "
    ":spindle_bmp, :spindles_text, :tube_spec, :tube_named_weight, :tube_actual_weight, :stat_include, "
    ":strict_mode)");
// The condition on last_insert_id() ties this statement to the insert just before it on the same
// connection and keeps the new row out of its own update. The bitmap is compared for equality, so
// an older print that only overlaps the new one keeps counting.
const QString DesignSupersede =
    QStringLiteral("UPDATE yt_inside_labels set stat_include=0 WHERE (rec_id < last_insert_id()) AND "
                   "(rec_time > NOW() - INTERVAL "
                   ":secs SECOND) AND (machine_num=:machine_num) AND (spindle_bmp=:spindle_bmp)");

// Each write takes turns with the other stations on a named lock of the server.
const QString DesignLock = QStringLiteral(
    "SELECT GET_LOCK(CONCAT('tubrika.print_record.', MD5(IFNULL(DATABASE(), ''))), :secs) AS locked");
// The name must be built exactly as in DesignLock, or the release would address another lock.
// Named locks belong to the whole server, so the hashed database name separates databases that
// share one. IFNULL is needed because CONCAT with a NULL part gives NULL, which is what DATABASE()
// returns when no database is selected.
const QString DesignUnlock = QStringLiteral(
    "SELECT RELEASE_LOCK(CONCAT('tubrika.print_record.', MD5(IFNULL(DATABASE(), '')))) AS released");

QStringList machineIds(const QString& machine, int nominal, int type,
                       const QString& layers = QStringLiteral("SX")) {
    // The nominal count decides the layout, while the type only trims it. For 256 the layout has
    // two layers, two sides, eight sections and eight spindles per section and layer: 2 x 2 x 8 x
    // 8 = 256. The ids come out layer by layer, 128 with S and then 128 with X, which is the order
    // coveringJob needs.
    const SpindleSet::Layout l = SpindleSet::layoutOf(nominal);
    QStringList ids;
    for (QChar layer : QStringLiteral("SX")) {
        // A machine with a single layer has only X ids, so S is skipped there even when the caller
        // asks for both layers.
        if (!layers.contains(layer) || (l.layers == 1 && layer == QLatin1Char('S')))
            continue;
        for (QChar side : QStringLiteral("LR"))
            for (int section = 1; section <= l.sections; ++section) {
                // Type 190 has one spindle fewer in the last section, on each side and in each
                // layer. The other sections keep the full count of the nominal layout.
                const int per = l.perSectionLayer - (type == 190 && section == l.sections ? 1 : 0);
                for (int spindle = 1; spindle <= per; ++spindle)
                    ids << SpindleSet::spindleId(machine, side, section, layer, spindle);
            }
    }
    return ids;
}

// A covering batch as composed: upper-layer labels first; the lower layer has its own colour,
// batch text, twist and weights, so that a second row shows it took them from its own first label.
TPrintJob coveringJob(const QString& machine, const QStringList& ids, const QString& upperColor,
                      const QString& lowerColor, int nominal = 256) {
    // The print time is left as TPrintJob sets it. Tests that depend on the time of the print,
    // such as lateWrite and those of the journal, assign it themselves.
    TPrintJob job;
    job.nominalSpindles = nominal;
    job.typeSpindles = nominal;
    job.cardNo = QStringLiteral("330102199001011234");
    job.workerName = QStringLiteral("张三");
    for (const QString& id : ids) {
        // The layer is read from the id and not from the position, so a caller may pass a handful
        // of scattered spindles and still get the right colour, batch, twist and weights for each.
        const bool upper = SpindleSet::layerLetter(id) == QLatin1Char('S');
        TInsideLabelContent l;
        l.Title = TInsideLabelContent::CoveringTitle;
        l.MachineText = machine;
        l.SpindleText = id;
        l.TubeColor = upper ? upperColor : lowerColor;
        l.BatchText = upper ? QStringLiteral("Z23061301") : QStringLiteral("Z23061302  A");
        l.Twist = upper ? QStringLiteral("S") : QStringLiteral("Z");
        l.NamedTubeWeight = upper ? 32 : 35;
        l.ActualTubeWeight = upper ? 31 : 36;
        l.ProdDate = QDate(2023, 6, 13);
        l.PrintedBy = job.workerName;
        job.labels << l;
    }
    return job;
}

// Both layers share a colour here but still differ in batch, twist and weights. The expected
// result is nevertheless one row for all 256 spindles, filled from the first label, which shows
// that colour is what divides a batch into records.
TPrintJob fullJob(const QString& machine) {
    return coveringJob(machine, machineIds(machine, 256, 256), QStringLiteral("红色"),
                       QStringLiteral("红色"));
}

TPrintJob rewindingJob(const QString& machine, int low, int high, const QList<int>& unticked = {}) {
    // Card number and worker name are left unset, so a job from here also stands for a print
    // without an operator.
    TPrintJob job;
    job.rewinding = true;
    // The range keeps its full width even when some numbers are unticked. With 1 to 60 and 7 left
    // out there are 59 labels, yet the record still reads DT0501/1~DT0560/1 and its bitmap still
    // covers all 60 positions.
    job.dtLow = low;
    job.dtHigh = high;
    for (int i = low; i <= high; ++i) {
        if (unticked.contains(i))
            continue;
        TInsideLabelContent l;
        l.Title = TInsideLabelContent::RewindingTitle;
        l.MachineText = machine;
        // The number is padded to two digits before it is joined to the machine, so number 7 on
        // DT05 gives DT0507/1.
        l.SpindleText = machine + QStringLiteral("%1/1").arg(i, 2, 10, QLatin1Char('0'));
        l.TubeColor = QStringLiteral("蓝色");
        l.BatchText = QStringLiteral("DT230613-01");
        l.Twist = QStringLiteral("无");
        l.NamedTubeWeight = 40;
        l.ActualTubeWeight = 41;
        job.labels << l;
    }
    return job;
}

// Builds an expected bitmap from runs of equal bytes and fills the rest with zeros up to the
// column's length. For example {7, 0xff} and {1, 0x0f} set 7 x 8 + 4 = 60 bits, starting from the
// lowest bit of the first byte.
QByteArray bytes(std::initializer_list<std::pair<int, QByteArray>> runs) {
    QByteArray b;
    for (const auto& [count, value] : runs)
        b += value.repeated(count);
    return b.leftJustified(SpindleSet::BitmapBytes, '\0');
}

// The null flags are kept beside the texts because an empty card number or name has to be stored
// as NULL, and the text alone reads as empty in either case.
struct Row {
    qint64 id = 0;
    QDateTime recTime;
    bool cardNull = false, workerNull = false;
    QString cardNo, workerName, labelType, machineNum, cyNo, cyTwist, spindlesText, tubeSpec;
    int spindles = 0, named = 0, actual = 0, stat = 0, strict = 0;
    QByteArray bmp;
};

// Rows come back in the order they were written, by rec_id and not by print time. The tests of
// late records rely on this to match each row with the job that wrote it. The query runs on the
// logged connection, so expectations on m_statements have to be checked before calling it.
QVector<Row> rowsOf(const QString& machine) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT * FROM yt_inside_labels WHERE machine_num=:m ORDER BY rec_id"));
    q->ParamByName(QStringLiteral("m")).setText(machine);
    q->Open();
    QVector<Row> rows;
    for (; !q->eof(); q->next()) {
        Row r;
        r.id = q->fieldByName(QStringLiteral("rec_id")).asLargeInt();
        r.recTime = q->fieldByName(QStringLiteral("rec_time")).asDateTime();
        r.cardNull = q->fieldByName(QStringLiteral("card_no")).isNull();
        r.workerNull = q->fieldByName(QStringLiteral("worker_name")).isNull();
        r.cardNo = q->fieldByName(QStringLiteral("card_no")).asString();
        r.workerName = q->fieldByName(QStringLiteral("worker_name")).asString();
        r.labelType = q->fieldByName(QStringLiteral("label_type")).asString();
        r.machineNum = q->fieldByName(QStringLiteral("machine_num")).asString();
        r.cyNo = q->fieldByName(QStringLiteral("cy_no")).asString();
        r.cyTwist = q->fieldByName(QStringLiteral("cy_twist")).asString();
        r.spindles = q->fieldByName(QStringLiteral("spindles")).asInteger();
        r.bmp = q->fieldByName(QStringLiteral("spindle_bmp")).asBytes();
        r.spindlesText = q->fieldByName(QStringLiteral("spindles_text")).asString();
        r.tubeSpec = q->fieldByName(QStringLiteral("tube_spec")).asString();
        r.named = q->fieldByName(QStringLiteral("tube_named_weight")).asInteger();
        r.actual = q->fieldByName(QStringLiteral("tube_actual_weight")).asInteger();
        r.stat = q->fieldByName(QStringLiteral("stat_include")).asInteger();
        r.strict = q->fieldByName(QStringLiteral("strict_mode")).asInteger();
        rows << r;
    }
    return rows;
}

// The stat_include values in write order, so the last element belongs to the record written last.
QList<int> statsOf(const QString& machine) {
    QList<int> stats;
    for (const Row& r : rowsOf(machine))
        stats << r.stat;
    return stats;
}

// A row written by someone else some time ago.
struct OldRow {
    QString machine;
    QByteArray bmp;
    // Counted back from the server's NOW(), the same clock that the supersede window uses, so the
    // age does not depend on the clock of the test process.
    int ageSeconds;
    int statAfter; // stat_include expected after the new print
    // Set to FailUpdate when the attempt to supersede this very row has to fail.
    QString tubeSpec = QStringLiteral("old");
};

// The label type 'old' tells these rows apart from the ones under test, which carry a real label
// title. They start with stat_include 1, so a 0 found later can only come from a supersede
// statement.
void insertOld(const OldRow& o) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral(
        "INSERT INTO yt_inside_labels(rec_time, label_type, machine_num, spindles, spindle_bmp, "
        "spindles_text, tube_spec, stat_include) VALUES(NOW() - INTERVAL :age SECOND, 'old', "
        ":m, 1, :bmp, 'old', :spec, 1)"));
    q->ParamByName(QStringLiteral("age")).setInteger(o.ageSeconds);
    q->ParamByName(QStringLiteral("m")).setText(o.machine);
    q->ParamByName(QStringLiteral("bmp")).setBytes(o.bmp);
    q->ParamByName(QStringLiteral("spec")).setText(o.tubeSpec);
    q->ExecSQL();
}

// Finds each old row again by machine, bitmap and age, and returns the values in the order of the
// argument. The tolerance of 60 seconds on either side covers the time the test takes. Ages of 23
// h 50 min and 24 h 10 min are 1200 seconds apart, so their ranges cannot overlap and each search
// meets one row.
QList<int> statsByAge(const QList<OldRow>& olds) {
    QList<int> stats;
    for (const OldRow& o : olds) {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral(
            "SELECT stat_include FROM yt_inside_labels WHERE label_type='old' AND machine_num=:m "
            "AND spindle_bmp=:bmp AND rec_time < NOW() - INTERVAL (:age - 60) SECOND AND "
            "rec_time > NOW() - INTERVAL (:age + 60) SECOND"));
        q->ParamByName(QStringLiteral("m")).setText(o.machine);
        q->ParamByName(QStringLiteral("bmp")).setBytes(o.bmp);
        q->ParamByName(QStringLiteral("age")).setInteger(o.ageSeconds);
        q->Open();
        // A missing or doubled row gives -1, which equals none of the expected values and so fails
        // the comparison instead of passing as a 0.
        stats << (q->recordCount() == 1 ? q->fieldByName(QStringLiteral("stat_include")).asInteger() : -1);
    }
    return stats;
}

// The two layers alternate bit by bit: upper spindles take the even bits, 0x55, and lower ones the
// odd bits, 0xaa. Together they fill 32 bytes, which is 256 bits.
const QByteArray AllBits256 = bytes({{32, "\xff"}});
const QByteArray UpperBits256 = bytes({{32, "\x55"}});
const QByteArray LowerBits256 = bytes({{32, "\xaa"}});
const QByteArray Range1To60 = bytes({{7, "\xff"}, {1, "\x0f"}});

} // namespace

Q_DECLARE_METATYPE(TPrintJob)
Q_DECLARE_METATYPE(OldRow)

class TestPrintRecord : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    QString m_optionFile;
    QString m_noInsertOptionFile;
    // Texts of the statements executed on the main connection since the last clear. init() empties
    // the list after its own DELETE, and a test that prepares rows must clear it again before it
    // counts.
    QStringList m_statements;
    int m_journals = 0;

    // Each call gives a path not used before in this run, so no test finds the entries of another.
    // The folders go away with the temporary directory.
    QString newJournalFolder() { return m_dir.filePath(QStringLiteral("journal-%1").arg(++m_journals)); }

private slots:
    // The order matters: the database must exist before its triggers and the limited account, and
    // all of them before the data module connects. Any step that fails stops the whole run,
    // because runAsRoot answers with an empty string only when the script went through.
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QCOMPARE(ErpTestServer::createFixtureDatabase(Database), QString());
        // The trigger bodies contain semicolons, so the client is told to end statements at //
        // instead. Both triggers fire before the change and raise SQLSTATE 45000, which makes the
        // server reject the statement as it would a real error.
        QCOMPARE(
            ErpTestServer::runAsRoot(
                Database,
                QStringLiteral("DELIMITER //\n"
                               "CREATE TRIGGER fail_insert BEFORE INSERT ON yt_inside_labels FOR EACH ROW "
                               "IF NEW.tube_spec = '%1' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                               "'injected insert "
                               "failure'; END IF//\n"
                               "CREATE TRIGGER fail_update BEFORE UPDATE ON yt_inside_labels FOR EACH ROW "
                               "IF OLD.tube_spec = '%2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                               "'injected update "
                               "failure'; END IF//\n")
                    .arg(FailInsert, FailUpdate)),
            QString());
        // The wait trigger updates the single row of fault_probe during the insert. While another
        // transaction holds that row, the insert has to wait for it, which is how a lock wait is
        // produced on demand. InnoDB is named because this needs row locks and transactions. The
        // limited account keeps SELECT and UPDATE, so inserting is the one step of a record that
        // it is denied.
        QCOMPARE(
            ErpTestServer::runAsRoot(
                Database,
                QStringLiteral(
                    "CREATE TABLE fault_probe (id INT PRIMARY KEY, n INT NOT NULL) ENGINE=InnoDB;\n"
                    "INSERT INTO fault_probe VALUES (1, 0);\n"
                    "DELIMITER //\n"
                    "CREATE TRIGGER wait_insert BEFORE INSERT ON yt_inside_labels FOR EACH ROW "
                    "IF NEW.tube_spec = '%1' THEN UPDATE fault_probe SET n = n + 1 WHERE id = 1; END IF//\n"
                    "DELIMITER ;\n"
                    "CREATE USER IF NOT EXISTS '%2'@'%%' IDENTIFIED BY '%3';\n"
                    "GRANT SELECT, INSERT, UPDATE ON %4.* TO '%2'@'%%';\n"
                    "REVOKE INSERT ON %4.* FROM '%2'@'%%';\n")
                    .arg(WaitInsert, NoInsertUser, NoInsertPassword, Database)),
            QString());
        m_dm = std::make_unique<TfmDM>();
        m_optionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Database);
        m_dm->ErpDB.OptionFile = m_optionFile;
        m_dm->ErpDB.Open();
        m_noInsertOptionFile = m_dir.filePath(QStringLiteral("no-insert.cnf"));
        QFile noInsert(m_noInsertOptionFile);
        QVERIFY(noInsert.open(QIODevice::WriteOnly));
        noInsert.write(
            QStringLiteral("[tubrika-erp]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\ndatabase=%4\n")
                .arg(QString::number(ErpTestServer::port()), NoInsertUser, NoInsertPassword, Database)
                .toUtf8());
        noInsert.close();
        // The file holds a password, so only its owner may read or write it.
        QVERIFY(noInsert.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        // The former handler is kept and still called, so the normal log goes on, which
        // refusedEntryIsSetAside reads through LogMark. Only execute events are collected. The
        // expected lists therefore hold the lock, the inserts and the updates, but no start or
        // commit of a transaction.
        auto log = m_dm->ErpDB.OnLog;
        m_dm->ErpDB.OnLog = [this, log](TSQLConnection& c, TDBEventType e, const QString& t) {
            if (e == TDBEventType::detExecute)
                m_statements << t;
            log(c, e, t);
        };
    }

    // Brings every test to the same start, whatever the one before left behind: the root account
    // again if the limited one was in use, an open connection if one was closed, an empty table
    // and an empty statement list. The connection is closed before its option file changes,
    // because the account takes effect on the next open.
    void init() {
        if (m_dm->ErpDB.OptionFile != m_optionFile) {
            m_dm->ErpDB.Close();
            m_dm->ErpDB.OptionFile = m_optionFile;
        }
        if (!m_dm->ErpDB.Connected())
            m_dm->ErpDB.Open();
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("DELETE FROM yt_inside_labels"));
        q->ExecSQL();
        m_statements.clear();
    }

    // Accounts belong to the server and not to the database, so this one has to be dropped by
    // name. The connection is given up first.
    void cleanupTestCase() {
        m_dm.reset();
        ErpTestServer::runAsRoot(Database,
                                 QStringLiteral("DROP USER IF EXISTS '%1'@'%%';").arg(NoInsertUser));
    }

    // ---- rows as written on time

    void designCases_data() {
        QTest::addColumn<TPrintJob>("job");
        // The lists for texts, spindles, stats and bitmaps run in parallel, one element for each
        // expected row in write order. The statements cover the whole call, from taking the lock
        // to giving it back.
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("spindles");
        QTest::addColumn<QList<int>>("stats");
        QTest::addColumn<QList<QByteArray>>("bitmaps");
        QTest::addColumn<QStringList>("statements");

        QTest::newRow("full 256 in one colour")
            << fullJob("BF8001") << QStringList{"所有锭位"} << QList<int>{256} << QList<int>{1}
            << QList<QByteArray>{AllBits256}
            << QStringList{DesignLock, DesignInsert, DesignSupersede, DesignUnlock};

        // Two colours make two records, each with its own insert and supersede, but under a single
        // lock. Turning strict mode off here lets one case check that a 0 is stored as well.
        TPrintJob twoColours = coveringJob("BF8001", machineIds("BF8001", 256, 256), "红色", "绿色");
        twoColours.strictMode = false;
        QTest::newRow("two colours") << twoColours << QStringList{"所有上层锭位", "所有下层锭位"}
                                     << QList<int>{128, 128} << QList<int>{1, 1}
                                     << QList<QByteArray>{UpperBits256, LowerBits256}
                                     << QStringList{DesignLock,   DesignInsert,    DesignSupersede,
                                                    DesignInsert, DesignSupersede, DesignUnlock};

        // R03X05: ordinal 2 × (64 + 16 + 4) + 1 = 169, bit 1 of byte 21.
        TPrintJob scattered =
            coveringJob("BF8001", {"BF8001L01S01", "BF8001L01S02", "BF8001R03X05"}, "红色", "红色");
        scattered.cardNo.clear();
        scattered.workerName = QStringLiteral("管理员");
        // A few single spindles are neither a whole machine nor a whole layer. Their record is
        // written with stat_include 0 and no supersede statement follows. The bitmap starts with
        // 0x05 because L01S01 and L01S02 are upper spindles on bits 0 and 2.
        QTest::newRow("three scattered spindles, admin without card")
            << scattered << QStringList{"L01S01~L01S02, R03X05"} << QList<int>{3} << QList<int>{0}
            << QList<QByteArray>{bytes({{1, "\x05"}, {20, QByteArray(1, '\0')}, {1, "\x02"}})}
            << QStringList{DesignLock, DesignInsert, DesignUnlock};

        TPrintJob rewinding = rewindingJob("DT05", 1, 60, {7});
        rewinding.cardNo.clear();
        QTest::newRow("rewinding 1..60 without 7, no operator")
            << rewinding << QStringList{"DT0501/1~DT0560/1"} << QList<int>{59} << QList<int>{1}
            << QList<QByteArray>{Range1To60}
            << QStringList{DesignLock, DesignInsert, DesignSupersede, DesignUnlock};
    }
    void designCases() {
        QFETCH(TPrintJob, job);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, spindles);
        QFETCH(QList<int>, stats);
        QFETCH(QList<QByteArray>, bitmaps);
        QFETCH(QStringList, statements);

        writePrintRecord(job);
        // A transaction left open would keep its locks and take in whatever the connection does
        // next.
        QVERIFY(!fmDM->ErpDBTran.Active());
        QCOMPARE(m_statements, statements);

        const QVector<Row> rows = rowsOf(job.labels.first().MachineText);
        QCOMPARE(rows.size(), texts.size());
        // Index of the label that the current row took its values from. Each row accounts for a
        // run of consecutive labels, so the index moves on by the number of spindles: with two
        // colours it is 0 for the first row and 128 for the second.
        int first = 0;
        for (int i = 0; i < rows.size(); ++i) {
            const Row& r = rows.at(i);
            const TInsideLabelContent& l = job.labels.at(first);
            QCOMPARE(r.spindlesText, texts.at(i));
            QCOMPARE(r.spindles, spindles.at(i));
            QCOMPARE(r.stat, stats.at(i));
            QCOMPARE(r.bmp, bitmaps.at(i));
            QCOMPARE(r.cardNull, job.cardNo.isEmpty());
            QCOMPARE(r.cardNo, job.cardNo);
            QCOMPARE(r.workerNull, job.workerName.isEmpty());
            QCOMPARE(r.workerName, job.workerName);
            QCOMPARE(r.labelType, l.Title);
            QCOMPARE(r.machineNum, l.MachineText);
            QCOMPARE(r.cyNo, l.BatchText);
            QCOMPARE(r.cyTwist, l.Twist);
            QCOMPARE(r.tubeSpec, l.TubeColor);
            QCOMPARE(r.named, l.NamedTubeWeight);
            QCOMPARE(r.actual, l.ActualTubeWeight);
            QCOMPARE(r.strict, job.strictMode ? 1 : 0);
            first += spindles.at(i);
        }
    }

    // With no labels there is nothing to record, and the call must return before it even asks for
    // the lock.
    void emptyBatchWritesNothing() {
        writePrintRecord(TPrintJob());
        QVERIFY(m_statements.isEmpty());
        QVERIFY(!fmDM->ErpDBTran.Active());
    }

    // The second print has the same machine and bitmap, so the first row stays in the table but
    // stops counting.
    void reprintWithin24Hours() {
        writePrintRecord(fullJob("BF8001"));
        writePrintRecord(fullJob("BF8001"));
        QCOMPARE(statsOf("BF8001"), (QList<int>{0, 1}));
    }

    // Older rows of other prints: which the new print supersedes, by window, machine and bitmap.
    void supersedeWindows_data() {
        QTest::addColumn<TPrintJob>("job");
        QTest::addColumn<QList<OldRow>>("olds");
        const int h = 3600, m = 60;
        // The window depends on the layer, 24 hours for the upper and 36 for the lower, and each
        // limit is tried ten minutes to either side. The last two rows are well inside the time
        // but differ in machine or in bitmap: a print of all 256 is not replaced by prints of its
        // two halves.
        QTest::newRow("two colours: upper 24 h, lower 36 h")
            << coveringJob("BF8001", machineIds("BF8001", 256, 256), "红色", "绿色")
            << QList<OldRow>{{"BF8001", UpperBits256, 23 * h + 50 * m, 0},
                             {"BF8001", UpperBits256, 24 * h + 10 * m, 1},
                             {"BF8001", LowerBits256, 35 * h + 50 * m, 0},
                             {"BF8001", LowerBits256, 36 * h + 10 * m, 1},
                             {"BF8002", UpperBits256, h, 1},
                             {"BF8001", AllBits256, h, 1}};
        QTest::newRow("one colour: 24 h") << fullJob("BF8001")
                                          << QList<OldRow>{{"BF8001", AllBits256, 23 * h + 50 * m, 0},
                                                           {"BF8001", AllBits256, 24 * h + 10 * m, 1},
                                                           {"BF8001", UpperBits256, h, 1}};
        // The last row misses one position, 0x07 instead of 0x0f in the eighth byte. It is a
        // different set of 59 and stays counted although it is only an hour old.
        QTest::newRow("rewinding: 3 h") << rewindingJob("DT05", 1, 60, {7})
                                        << QList<OldRow>{{"DT05", Range1To60, 2 * h + 50 * m, 0},
                                                         {"DT05", Range1To60, 3 * h + 10 * m, 1},
                                                         {"DT06", Range1To60, h, 1},
                                                         {"DT05", bytes({{7, "\xff"}, {1, "\x07"}}), h, 1}};
        // The old row has exactly the bitmap of the new print and is only an hour old, so nothing
        // but the rule for scattered spindles keeps it counted.
        QTest::newRow("scattered spindles supersede nothing")
            << coveringJob("BF8001", {"BF8001L01S01", "BF8001L01S02"}, "红色", "红色")
            << QList<OldRow>{{"BF8001", bytes({{1, "\x05"}}), h, 1}};
    }
    void supersedeWindows() {
        QFETCH(TPrintJob, job);
        QFETCH(QList<OldRow>, olds);
        QList<int> expected;
        // The old rows go in first because a supersede reaches only rows with a smaller rec_id
        // than the new one.
        for (const OldRow& o : olds) {
            insertOld(o);
            expected << o.statAfter;
        }
        writePrintRecord(job);
        QCOMPARE(statsByAge(olds), expected);
    }

    // ---- failures

    void rollbackAtEachStatement_data() {
        QTest::addColumn<int>("failing"); // 0-based index of the statement that fails
        QTest::newRow("first insert") << 0;
        QTest::newRow("first supersede") << 1;
        QTest::newRow("second insert") << 2;
        QTest::newRow("second supersede") << 3;
    }
    void rollbackAtEachStatement() {
        QFETCH(int, failing);
        // A supersede fails through the row it wants to change. The old row with the upper bitmap
        // carries the marker for statement 1, the one with the lower bitmap for statement 3.
        // Failing inserts get their marker from the colour of the new labels instead.
        const QList<OldRow> olds{
            {"BF8001", UpperBits256, 3600, 1, failing == 1 ? FailUpdate : QString("old")},
            {"BF8001", LowerBits256, 3600, 1, failing == 3 ? FailUpdate : QString("old")}};
        for (const OldRow& o : olds)
            insertOld(o);
        const TPrintJob job =
            coveringJob("BF8001", machineIds("BF8001", 256, 256), failing == 0 ? FailInsert : QString("红色"),
                        failing == 2 ? FailInsert : QString("绿色"));
        // Drops the inserts of the old rows, so that the count below covers writePrintRecord
        // alone.
        m_statements.clear();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, writePrintRecord(job));
        // The lock, the statements up to the failing one, and the lock given back.
        QCOMPARE(m_statements.size(), failing + 3);
        QCOMPARE(m_statements.first(), DesignLock);
        QCOMPARE(m_statements.last(), DesignUnlock);
        QVERIFY(!fmDM->ErpDBTran.Active());
        // Only the two old rows may remain, both counting. When statement 2 or 3 fails, the upper
        // row has already been set to 0 inside the transaction, so its 1 here shows that the
        // rollback restored it and did not merely stop the rest.
        const QVector<Row> rows = rowsOf("BF8001");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(statsByAge(olds), (QList<int>{1, 1}));
    }

    void unrecordableJobTouchesNothing() {
        TPrintJob job = fullJob("BF8001");
        // Q is not a layer letter, so this spindle has no place in the bitmap. One such label
        // among 256 is enough to refuse the whole job, and this has to happen before the first
        // statement, so that not even the lock is taken.
        job.labels[5].SpindleText = QStringLiteral("BF8001L01Q06");
        QVERIFY_THROWS_EXCEPTION(AppError, writePrintRecord(job));
        QVERIFY(m_statements.isEmpty());
        QVERIFY(!fmDM->ErpDBTran.Active());
    }

    // ---- records written after their print

    void lateWrite_data() {
        QTest::addColumn<bool>("rewinding");
        QTest::addColumn<QList<int>>("ages"); // seconds before now of each print, in write order; -1: on time
        QTest::addColumn<QList<int>>("stats");
        const int h = 3600;
        // A record that arrives late must give the same result as if it had been written in time.
        // Here the print of two hours ago is written second, but a newer print within 24 hours of
        // it already exists, so the late row itself gets 0 and the newer one keeps its 1.
        QTest::newRow("late after a later print") << false << QList<int>{-1, 2 * h} << QList<int>{1, 0};
        QTest::newRow("late supersedes an earlier print")
            << false << QList<int>{3 * h, 2 * h} << QList<int>{0, 1};
        // Traced by write: the row of three hours ago starts with 1, the print of now sets it to
        // 0, and the late row of two hours ago finds the print of now ahead of it and is stored
        // with 0.
        QTest::newRow("late between two prints")
            << false << QList<int>{3 * h, -1, 2 * h} << QList<int>{0, 1, 0};
        QTest::newRow("later print beyond the window") << false << QList<int>{-1, 25 * h} << QList<int>{1, 1};
        // The two prints are 28 hours apart. The window is measured from the time of the late
        // print and not from the moment of writing, so both rows count.
        QTest::newRow("earlier print beyond the window")
            << false << QList<int>{30 * h, 2 * h} << QList<int>{1, 1};
        QTest::newRow("rewinding late after a later print")
            << true << QList<int>{-1, 2 * h} << QList<int>{1, 0};
        QTest::newRow("rewinding beyond its 3 h") << true << QList<int>{-1, 4 * h} << QList<int>{1, 1};
    }
    void lateWrite() {
        QFETCH(bool, rewinding);
        QFETCH(QList<int>, ages);
        QFETCH(QList<int>, stats);
        const QString machine = rewinding ? QStringLiteral("DT05") : QStringLiteral("BF8001");
        for (int age : ages) {
            TPrintJob job = rewinding ? rewindingJob(machine, 1, 60) : fullJob(machine);
            // An age of -1 becomes 0 here, so the print time is now. Whether the record is written
            // as late depends on the sign alone.
            job.printTime = QDateTime::currentDateTime().addSecs(-qMax(age, 0));
            writePrintRecord(job, age >= 0);
        }
        const QVector<Row> rows = rowsOf(machine);
        QCOMPARE(rows.size(), ages.size());
        QList<int> got;
        for (const Row& r : rows)
            got << r.stat;
        QCOMPARE(got, stats);
        // Each row carries its print time (the server and this test share a clock).
        for (int i = 0; i < rows.size(); ++i) {
            // Worked out again at the time of the check, so the five seconds have to cover the
            // whole run of writes before it.
            const QDateTime expected = QDateTime::currentDateTime().addSecs(-qMax(ages.at(i), 0));
            QVERIFY2(qAbs(rows.at(i).recTime.secsTo(expected)) <= 5,
                     qPrintable(rows.at(i).recTime.toString()));
        }
    }

    // Two workstations print the same machine at the same moments: every row stays, exactly the
    // newest counts.
    void twoStations() {
        constexpr int Prints = 12;
        QSemaphore start;
        // One slot for each thread, written only by its owner and read after both have been
        // joined, so no lock is needed.
        QString errors[2];
        // Each station has a connection and a transaction of its own, as two workstations would,
        // and uses the overload that takes them. These connections lack the handler set in
        // initTestCase, so m_statements is not touched from two threads.
        auto station = [&](int n) {
            TSQLConnection db(QStringLiteral("Station%1").arg(n));
            db.OptionFile = m_optionFile;
            db.OptionGroup = TfmDM::OptionGroup;
            db.CharSet = QStringLiteral("utf8");
            TSQLTransaction tran(QStringLiteral("Station%1Tran").arg(n), &db);
            db.Transaction = &tran;
            try {
                db.Open();
                start.acquire();
                for (int i = 0; i < Prints; ++i)
                    writePrintRecord(db, tran, fullJob("BF8007"));
            } catch (const AppError& e) {
                // The text is handed to the main thread, which does the comparing. An exception
                // that left the thread function would end the whole program.
                errors[n] = e.text();
            }
        };
        std::thread a(station, 0), b(station, 1);
        start.release(2);
        a.join();
        b.join();
        QCOMPARE(errors[0], QString());
        QCOMPARE(errors[1], QString());
        const QVector<Row> rows = rowsOf("BF8007");
        QCOMPARE(rows.size(), 2 * Prints);
        // All 24 prints share a machine and a bitmap and lie within one window, so each must
        // supersede the ones before it. Without the turns taken on the named lock, two open
        // transactions could miss each other's rows and leave more than one counting.
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i).stat, i == rows.size() - 1 ? 1 : 0);
    }

    // ---- the journal

    void journalRoundTrip() {
        TPrintJournal journal(newJournalFolder());
        TPrintJob job = coveringJob("BF8001", {"BF8001L01S01", "BF8001R02X03"}, "红色", "A12绿色");
        // The values from here on are chosen to differ from what an unset field would hold, so a
        // field the journal forgets cannot pass by chance. Milliseconds, quotes, a line break, a
        // tab, a four-byte character and an invalid date try the parts of the format that are easy
        // to lose.
        job.strictMode = false;
        job.dtLow = 3;
        job.dtHigh = 17;
        job.nominalSpindles = 312;
        job.typeSpindles = 312;
        job.printTime = QDateTime(QDate(2023, 6, 13), QTime(7, 59, 58, 123));
        TInsideLabelContent& l = job.labels[1];
        l.CorpNameCn = QStringLiteral("Zemrath");
        l.CorpNameEn = QStringLiteral("ZMR");
        l.YarnSpec = QStringLiteral("20D/24F+70D");
        l.PrintedSpec = QStringLiteral("20D/24F \"70D\"\n");
        l.MaterialAttr = QStringLiteral("半光");
        l.MaterialDesc = QStringLiteral("半光锦纶\t😀");
        l.QualityLevel = 1;
        l.ProdDate = QDate();

        const QString id = journal.add(job);
        QCOMPARE(journal.pending(), QStringList{id});
        QFile f(journal.filePath(id));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The text must stand in the file as plain UTF-8 and not as escape codes, so that a person
        // can read an entry with an ordinary editor.
        QVERIFY(f.readAll().contains(QStringLiteral("半光锦纶").toUtf8()));
        // Windows does not replace a file that is open.
        f.close();

        // The entry names its job at the print service; that the service took the job is noted later.
        TPrintJob back;
        TJournalPrint print;
        QVERIFY(journal.read(id, back, &print));
        QCOMPARE(print.serviceTitle, printJobTitle(id));
        QVERIFY(print.serviceTitle.contains(id));
        QVERIFY(!print.accepted);
        // Noting the acceptance rewrites what belongs to the print and must leave the job as it
        // was, which the comparisons below check field by field after this call.
        QVERIFY(journal.setAccepted(id, 4711));
        QVERIFY(journal.read(id, back, &print));
        QVERIFY(print.accepted);
        QCOMPARE(print.serviceJob, 4711);
        QCOMPARE(print.serviceTitle, printJobTitle(id));
        QCOMPARE(back.printTime, job.printTime);
        QCOMPARE(back.rewinding, job.rewinding);
        QCOMPARE(back.strictMode, false);
        QCOMPARE(back.dtLow, 3);
        QCOMPARE(back.dtHigh, 17);
        QCOMPARE(back.nominalSpindles, 312);
        QCOMPARE(back.typeSpindles, 312);
        QCOMPARE(back.cardNo, job.cardNo);
        QCOMPARE(back.workerName, job.workerName);
        QCOMPARE(back.labels.size(), job.labels.size());
        for (int i = 0; i < job.labels.size(); ++i) {
            const TInsideLabelContent& a = job.labels.at(i);
            const TInsideLabelContent& b = back.labels.at(i);
            QCOMPARE(b.Title, a.Title);
            QCOMPARE(b.CorpNameCn, a.CorpNameCn);
            QCOMPARE(b.CorpNameEn, a.CorpNameEn);
            QCOMPARE(b.BatchText, a.BatchText);
            QCOMPARE(b.Twist, a.Twist);
            QCOMPARE(b.YarnSpec, a.YarnSpec);
            QCOMPARE(b.PrintedSpec, a.PrintedSpec);
            QCOMPARE(b.MaterialAttr, a.MaterialAttr);
            QCOMPARE(b.MaterialDesc, a.MaterialDesc);
            QCOMPARE(b.ActualTubeWeight, a.ActualTubeWeight);
            QCOMPARE(b.NamedTubeWeight, a.NamedTubeWeight);
            QCOMPARE(b.MachineText, a.MachineText);
            QCOMPARE(b.SpindleText, a.SpindleText);
            QCOMPARE(b.TubeColor, a.TubeColor);
            QCOMPARE(b.ProdDate, a.ProdDate);
            QCOMPARE(b.QualityLevel, a.QualityLevel);
            QCOMPARE(b.PrintedBy, a.PrintedBy);
        }
        journal.remove(id);
        QVERIFY(journal.pending().isEmpty());
        QVERIFY(!QFile::exists(journal.filePath(id)));
    }

    void journalOldestFirst() {
        TPrintJournal journal(newJournalFolder());
        const QDateTime t = QDateTime::currentDateTime();
        TPrintJob job = fullJob("BF8001");
        QStringList ids;
        // The entries are added out of order, and two share the same time. The expected order is
        // 0, 60, 60, 120 seconds; for the equal pair the one added first comes first, so ids need
        // more than the time to stay distinct and sorted.
        for (int offset : {120, 0, 60, 60}) {
            job.printTime = t.addSecs(offset);
            ids << journal.add(job);
        }
        QCOMPARE(journal.pending(), (QStringList{ids[1], ids[2], ids[3], ids[0]}));
    }

    // An entry written by the previous version (none of this version's fields) reads as it did and is
    // written as it was, without asking the print service, which did not know the entry.
    void journalReadsEntriesOfTheEarlierVersion() {
        TPrintJournal journal(newJournalFolder());
        const QString id = QStringLiteral("20230613-075958-123-000");
        QFile f(journal.filePath(id));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // An hour ago, while the id names a moment in 2023. The row must carry the time found
        // inside the entry, so the check at the end would notice a time taken from the file name.
        const QDateTime printTime = QDateTime::currentDateTime().addSecs(-3600);
        f.write(QStringLiteral(R"({
    "cardNo": "330102199001011234",
    "dtHigh": 60,
    "dtLow": 1,
    "labels": [
        {
            "ActualTubeWeight": 31,
            "BatchText": "Z23061301",
            "CorpNameCn": "",
            "CorpNameEn": "",
            "MachineText": "BF8001",
            "MaterialAttr": "",
            "MaterialDesc": "",
            "NamedTubeWeight": 32,
            "PrintedBy": "张三",
            "PrintedSpec": "",
            "ProdDate": "2023-06-13",
            "QualityLevel": 0,
            "SpindleText": "BF8001L01S01",
            "Title": "包覆内标签",
            "TubeColor": "红色",
            "Twist": "S",
            "YarnSpec": ""
        },
        {
            "ActualTubeWeight": 31,
            "BatchText": "Z23061301",
            "CorpNameCn": "",
            "CorpNameEn": "",
            "MachineText": "BF8001",
            "MaterialAttr": "",
            "MaterialDesc": "",
            "NamedTubeWeight": 32,
            "PrintedBy": "张三",
            "PrintedSpec": "",
            "ProdDate": "2023-06-13",
            "QualityLevel": 0,
            "SpindleText": "BF8001L01S02",
            "Title": "包覆内标签",
            "TubeColor": "红色",
            "Twist": "S",
            "YarnSpec": ""
        }
    ],
    "nominalSpindles": 256,
    "printTime": "%1",
    "rewinding": false,
    "strictMode": true,
    "typeSpindles": 256,
    "version": 1,
    "workerName": "张三"
}
)")
                    .arg(printTime.toUTC().toString(Qt::ISODateWithMs))
                    .toUtf8());
        f.close();

        TPrintJob job;
        TJournalPrint print;
        QVERIFY(journal.read(id, job, &print));
        QCOMPARE(job.labels.size(), 2);
        QCOMPARE(job.labels.last().SpindleText, QStringLiteral("BF8001L01S02"));
        QVERIFY(print.serviceTitle.isEmpty());
        QVERIFY(!print.accepted);

        // No print service answers in this test: an entry that had to be looked up would be set aside.
        TPrintRecorder recorder(journal);
        // flush() returns how many entries it wrote. The folder must then be empty of every kind
        // of file, which also rules out an entry set aside under another ending.
        QCOMPARE(recorder.flush(), 1);
        QVERIFY(QDir(journal.folder()).entryList(QDir::Files).isEmpty());
        const QVector<Row> rows = rowsOf(QStringLiteral("BF8001"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].spindlesText, QStringLiteral("L01S01~L01S02"));
        QVERIFY(qAbs(rows[0].recTime.secsTo(printTime)) <= 5);
    }

    void journalSetsAsideWhatItCannotRead_data() {
        QTest::addColumn<QByteArray>("content");
        // A real entry is written once and then damaged in different ways, so each case differs
        // from a valid one in a single respect. If a replacement no longer matched the text of the
        // file, the entry would stay readable and its case would fail.
        TPrintJournal scratch(newJournalFolder());
        QFile f(scratch.filePath(scratch.add(fullJob("BF8001"))));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray valid = f.readAll();
        // The length is given because the text begins with a zero byte, which would otherwise end
        // it at once.
        QTest::newRow("not JSON") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("cut short") << valid.left(valid.size() / 2);
        QTest::newRow("no labels") << QByteArray(valid).replace("\"labels\"", "\"labelz\"");
        // Numbers of the wrong kind are refused and not converted: neither a range given as text
        // nor a weight with a fraction may turn into a record with guessed values.
        QTest::newRow("range as text") << QByteArray(valid).replace("\"dtLow\": 1", "\"dtLow\": \"1\"");
        QTest::newRow("weight not whole")
            << QByteArray(valid).replace("\"NamedTubeWeight\": 32", "\"NamedTubeWeight\": 32.5");
    }
    void journalSetsAsideWhatItCannotRead() {
        QFETCH(QByteArray, content);
        TPrintJournal journal(newJournalFolder());
        const QString id = journal.add(fullJob("BF8001"));
        QFile f(journal.filePath(id));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        TPrintJob job;
        QVERIFY(!journal.read(id, job));
        QVERIFY(journal.pending().isEmpty());
        // The entry leaves the pending list but is not lost: the file is renamed with its bytes
        // unchanged, so someone can still see what it held.
        QFile bad(journal.filePath(id) + QStringLiteral(".bad"));
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), content);
    }

    // ---- the recorder

    void recorderWritesOnTime() {
        ScriptedPrompter prompts;
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        // The job is on disk before anything is printed, and no row exists yet. If the program
        // stopped between here and afterPrint(), the entry would still be there to tell of the
        // print.
        const QString id = recorder.beforePrint(fullJob("BF8001"));
        QCOMPARE(journal.pending(), QStringList{id});
        QVERIFY(rowsOf("BF8001").isEmpty());
        QVERIFY(recorder.afterPrint(id));
        QVERIFY(journal.pending().isEmpty());
        QCOMPARE(rowsOf("BF8001").size(), 1);
        QVERIFY(prompts.shown().isEmpty());
    }

    void recorderForgetsRefusedPrint() {
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        // Nothing was printed, so the entry is dropped and a later flush finds no work.
        recorder.printRefused(recorder.beforePrint(fullJob("BF8001")));
        QVERIFY(journal.pending().isEmpty());
        QCOMPARE(recorder.flush(), 0);
        QVERIFY(rowsOf("BF8001").isEmpty());
    }

    void recorderRefusesUnrecordableJob() {
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        TPrintJob job = fullJob("BF8001");
        // Sections count from 1, so section 0 cannot be placed in the bitmap. The refusal comes
        // from beforePrint(), while the print can still be stopped, and it leaves no entry behind.
        job.labels[0].SpindleText = QStringLiteral("BF8001L00S01");
        QVERIFY_THROWS_EXCEPTION(AppError, recorder.beforePrint(job));
        QVERIFY(journal.pending().isEmpty());
    }

    // The database is unreachable for two prints: both are kept, the operator is told once; the next
    // print writes them first, oldest first, at their own times.
    void recorderKeepsRecordsUntilTheDatabaseIsBack() {
        ScriptedPrompter prompts;
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        fmDM->ErpDB.Close();
        const QDateTime now = QDateTime::currentDateTime();
        TPrintJob first = fullJob("BF8001");
        first.printTime = now.addSecs(-7200);
        TPrintJob second = rewindingJob("DT05", 1, 60);
        second.printTime = now.addSecs(-3600);
        // False means that the record could not be written yet, not that it was lost: the entry
        // stays in the journal.
        QVERIFY(!recorder.afterPrint(recorder.beforePrint(first)));
        QVERIFY(!recorder.afterPrint(recorder.beforePrint(second)));
        QCOMPARE(journal.pending().size(), 2);
        // The recorder shows nothing itself (it may run off the window's thread): it hands the notice
        // to whoever shows it.
        QVERIFY(prompts.shown().isEmpty());
        // Taking the notices also empties the list, so the same one is not shown twice. The second
        // failed print adds none, because the operator already knows.
        const QStringList notices = recorder.takeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(
                     QStringLiteral("打印记录暂时无法写入数据库，已保存在本机，稍后会自动写入：")) &&
                     notices.first().contains(QStringLiteral("ErpDB")),
                 qPrintable(notices.first()));
        QVERIFY(recorder.takeNotices().isEmpty());

        fmDM->ErpDB.Open();
        // One successful call writes all three entries. The row ids checked below show the order,
        // oldest print first, even though the call was made for the newest.
        QVERIFY(recorder.afterPrint(recorder.beforePrint(fullJob("BF8001"))));
        QVERIFY(journal.pending().isEmpty());
        QVERIFY(recorder.takeNotices().isEmpty());
        QVERIFY(prompts.shown().isEmpty());
        const QVector<Row> bf = rowsOf("BF8001");
        const QVector<Row> dt = rowsOf("DT05");
        QCOMPARE(bf.size(), 2);
        QCOMPARE(dt.size(), 1);
        QVERIFY(bf[0].id < dt[0].id && dt[0].id < bf[1].id);
        QVERIFY(qAbs(bf[0].recTime.secsTo(first.printTime)) <= 5);
        QVERIFY(qAbs(dt[0].recTime.secsTo(second.printTime)) <= 5);
        QCOMPARE(bf[0].stat, 0); // the print of now supersedes the one of two hours ago
        QCOMPARE(bf[1].stat, 1);
    }

    // The keep-alive's flush writes what waits; an entry the server refuses stays for later, an entry
    // nobody can read is set aside, and neither holds up the others.
    void flushWritesWhatItCan() {
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        const QDateTime now = QDateTime::currentDateTime();
        // By print time the unreadable entry comes first, the refused one second and the good one
        // last. The good entry is thus reached only if both failures before it are passed over.
        TPrintJob refused = coveringJob("BF8002", machineIds("BF8002", 256, 256), FailInsert, FailInsert);
        refused.printTime = now.addSecs(-300);
        TPrintJob good = fullJob("BF8001");
        good.printTime = now.addSecs(-200);
        const QString refusedId = journal.add(refused);
        const QString goodId = journal.add(good);
        TPrintJob broken = fullJob("BF8003");
        broken.printTime = now.addSecs(-400);
        const QString brokenId = journal.add(broken);
        // Printed by an earlier run, whose database was away.
        for (const QString& id : {refusedId, goodId, brokenId})
            QVERIFY(journal.setAccepted(id, 0));
        QFile f(journal.filePath(brokenId));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{");
        f.close();

        fmDM->ErpDB.Close();
        // With the database away nothing is judged: all three entries stay pending, and the
        // unreadable one is not set aside yet.
        QCOMPARE(recorder.flush(), 0);
        QCOMPARE(journal.pending().size(), 3);
        fmDM->ErpDB.Open();

        QCOMPARE(recorder.flush(), 1);
        QCOMPARE(journal.pending(), QStringList{refusedId});
        QVERIFY(QFile::exists(journal.filePath(brokenId) + QStringLiteral(".bad")));
        QCOMPARE(rowsOf("BF8001").size(), 1);
        QVERIFY(rowsOf("BF8002").isEmpty());
        // The refused entry is tried again and kept again. This is its second refusal, still below
        // the number at which it would be set aside.
        QCOMPARE(recorder.flush(), 0);
        QCOMPARE(journal.pending(), QStringList{refusedId});
    }

    // The connection speaks four-byte UTF-8: a name or batch typed with a character outside the basic
    // plane is stored as typed, not refused.
    void charactersOutsideTheBasicPlaneAreStored() {
        if (!fmDM->ErpDB.Connected())
            fmDM->ErpDB.Open();
        TPrintJob job = fullJob("BF8009");
        // The character takes four bytes in UTF-8, one more than MySQL's older three-byte
        // character set can hold.
        job.workerName = QStringLiteral("王😀");
        for (TInsideLabelContent& l : job.labels)
            l.BatchText = QStringLiteral("Z2306😀");
        writePrintRecord(job);
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT worker_name, cy_no FROM yt_inside_labels WHERE machine_num = :m "
                                 "ORDER BY rec_id DESC LIMIT 1"));
        q->ParamByName(QStringLiteral("m")).setText(QStringLiteral("BF8009"));
        q->Open();
        QCOMPARE(q->fieldByName(QStringLiteral("worker_name")).asString(), job.workerName);
        QCOMPARE(q->fieldByName(QStringLiteral("cy_no")).asString(), QStringLiteral("Z2306😀"));
    }

    // An entry the server refuses for a reason of its own is tried a few times, counted across
    // restarts of the program, then set aside; the operator is told once which print it is and where
    // it is kept, and each attempt is logged once. An error of the moment (a lock wait) is not the
    // entry's: it is not counted, and the entry is written once the lock is free.
    void refusedEntryIsSetAside_data() {
        QTest::addColumn<QString>("cause");
        // Whether the failure is charged to the entry. A counted one ends with the entry set
        // aside, any other leaves it pending for as long as the cause lasts.
        QTest::addColumn<bool>("counted");
        QTest::newRow("value too long") << QStringLiteral("long") << true;
        QTest::newRow("trigger signals") << QStringLiteral("trigger") << true;
        QTest::newRow("right to insert taken away") << QStringLiteral("right") << true;
        QTest::newRow("lock wait time-out") << QStringLiteral("lock") << false;
    }
    void refusedEntryIsSetAside() {
        QFETCH(QString, cause);
        QFETCH(bool, counted);
        TPrintJob job = fullJob("BF8004");
        job.printTime = QDateTime::currentDateTime().addSecs(-600);
        QString batch = QStringLiteral("Z23061301");
        for (TInsideLabelContent& l : job.labels) {
            // One character more than the column takes. The batch is also remembered here, because
            // the notice about the entry has to name it.
            if (cause == QLatin1String("long"))
                l.BatchText = batch = QString(PrintRecordLimits::CyNo + 1, QLatin1Char('Z'));
            else if (cause == QLatin1String("trigger"))
                l.TubeColor = FailInsert;
            else if (cause == QLatin1String("lock"))
                l.TubeColor = WaitInsert;
            else
                l.BatchText = batch;
        }
        TSQLConnection blocker(QStringLiteral("Blocker"));
        if (cause == QLatin1String("right")) {
            fmDM->ErpDB.Close();
            fmDM->ErpDB.OptionFile = m_noInsertOptionFile;
        } else if (cause == QLatin1String("lock")) {
            blocker.OptionFile = m_optionFile;
            blocker.OptionGroup = TfmDM::OptionGroup;
            blocker.Open();
            // The transaction stays open through all the attempts and holds the row of
            // fault_probe, so each insert with the waiting colour runs into its time-out.
            blocker.executeDirect("START TRANSACTION");
            blocker.executeDirect("UPDATE fault_probe SET n = n + 1 WHERE id = 1");
        }
        // The shorter time-out belongs to the session and is lost with the connection, so it has
        // to be set again after each open. Reopening also makes a changed option file take effect.
        auto reconnect = [&] {
            fmDM->ErpDB.Close();
            fmDM->ErpDB.Open();
            // A lock wait ends after a second instead of the server's fifty.
            fmDM->ErpDB.executeDirect("SET SESSION innodb_lock_wait_timeout = 1");
        };

        TPrintJournal journal(newJournalFolder());
        const QString id = journal.add(job);
        QVERIFY(journal.setAccepted(id, 0));
        ScriptedPrompter prompts;
        // Runs once more than the limit: the attempts below it keep the entry, the one that
        // reaches it sets the entry aside, and the extra one shows that nothing happens
        // afterwards. In the uncounted case every pass must look like the first.
        for (int attempt = 1; attempt <= TPrintRecorder::RefusalsToSetAside + 1; ++attempt) {
            // Each attempt in a run of its own: the count survives a restart.
            reconnect();
            TPrintRecorder recorder(journal);
            const LogMark mark;
            QCOMPARE(recorder.flush(), 0);
            const QStringList notices = recorder.takeNotices();
            const QString log = mark.text();
            QVERIFY(prompts.shown().isEmpty());
            if (!counted || attempt < TPrintRecorder::RefusalsToSetAside) {
                QCOMPARE(journal.pending(), QStringList{id});
                QCOMPARE(journal.refusals(id), counted ? attempt : 0);
                QVERIFY2(notices.isEmpty(), qPrintable(notices.join(QLatin1Char('|'))));
                QVERIFY2(log.count(QStringLiteral("[ERROR]")) == 1, qPrintable(log));
                QVERIFY2(log.contains(journal.filePath(id)), qPrintable(log));
                continue;
            }
            const QString kept = journal.filePath(id) + QStringLiteral(".bad");
            if (attempt == TPrintRecorder::RefusalsToSetAside) {
                QVERIFY(journal.pending().isEmpty());
                QVERIFY(QFile::exists(kept));
                // The count is kept in a file of its own beside the entry, which is how it
                // outlives the recorder. It moves along when the entry is set aside; left under
                // the old name it would belong to no entry.
                QVERIFY(!QFile::exists(journal.filePath(id) + QStringLiteral(".refused")));
                QVERIFY(QFile::exists(kept + QStringLiteral(".refused")));
                QCOMPARE(notices.size(), 1);
                // The operator must be able to find the print from the notice alone: machine,
                // batch, time, number of labels and the place of the kept file.
                for (const QString& part : {QStringLiteral("BF8004"), batch,
                                            job.printTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                            QStringLiteral("256张标签"), kept})
                    QVERIFY2(notices.first().contains(part), qPrintable(notices.first() + " / " + part));
                QVERIFY2(log.count(QStringLiteral("[ERROR]")) == 1, qPrintable(log));
            } else {
                // Set aside: no more attempts, lines or notices.
                QVERIFY(notices.isEmpty());
                QVERIFY2(!log.contains(QStringLiteral("[ERROR]")), qPrintable(log));
            }
        }
        if (!counted) {
            // Ending the transaction frees the row. The same entry is then written at the first
            // attempt, and no count file is left, since none of the earlier failures was charged
            // to it.
            blocker.executeDirect("ROLLBACK");
            blocker.Close();
            reconnect();
            TPrintRecorder recorder(journal);
            QCOMPARE(recorder.flush(), 1);
            QCOMPARE(rowsOf("BF8004").size(), 1);
            QVERIFY(QDir(journal.folder()).entryList(QDir::Files).isEmpty());
            return;
        }
        QVERIFY(rowsOf("BF8004").isEmpty());
    }

    // A print whose take-back the print service did not confirm may have printed: the entry is kept
    // apart for the supervisor, neither written nor dropped, and the operator is told which print it
    // is and where it is kept.
    void uncertainPrintIsKeptForTheSupervisor() {
        ScriptedPrompter prompts;
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        TPrintJob job = fullJob("BF8001");
        job.printTime = QDateTime::currentDateTime();
        const QString id = recorder.beforePrint(job);
        const QString reason = QStringLiteral("打印失败：打印机没有接受打印任务（连接中断）");
        const LogMark mark;
        // Whether labels came out is not known, so neither other way would do: dropping the entry
        // could lose a real print, and writing it could record one that did not happen. The file
        // gets an ending of its own, which takes it off the pending list.
        recorder.printUncertain(id, reason);
        QVERIFY(journal.pending().isEmpty());
        const QString kept = journal.filePath(id) + QStringLiteral(".uncertain");
        QVERIFY(QFile::exists(kept));
        QVERIFY2(mark.text().contains(QStringLiteral("[ERROR]")) && mark.text().contains(reason) &&
                     mark.text().contains(kept),
                 qPrintable(mark.text()));
        QVERIFY(prompts.shown().isEmpty());
        const QStringList notices = recorder.takeNotices();
        QCOMPARE(notices.size(), 1);
        for (const QString& part : {QStringLiteral("BF8001"), QStringLiteral("Z23061301"),
                                    job.printTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                    QStringLiteral("256张标签"), kept, reason})
            QVERIFY2(notices.first().contains(part), qPrintable(notices.first() + " / " + part));

        // A later flush must pass the kept file by: no row, no second notice, and the file stays
        // until a person decides.
        QCOMPARE(recorder.flush(), 0);
        QVERIFY(rowsOf("BF8001").isEmpty());
        QVERIFY(QFile::exists(kept));
        QVERIFY(recorder.takeNotices().isEmpty());
    }
};

// The tests need an event loop and application object but no window, so they run without a
// display. Prompts go to ScriptedPrompter, which only notes what would have been shown.
QTEST_GUILESS_MAIN(TestPrintRecord)
#include "test_print_record.moc"
