// Technology sheets and covering machines with their start plans, read from the ERP fixture
// ("vivizi", read only: the server's clock is moved per session with SET timestamp).

#include "app/app_error.h"
#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/erp_db.h"
#include "erp/sql_error.h"
#include "tests/erp/erp_test_server.h"
#include "tests/support/scripted_prompter.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every field of a sheet, so that two sheets compare whole.
QStringList sheetFields(const TCyTechInfo& t) {
    // Code and name of each tube colour are listed apart, because a wrong split such as "A" and
    // "12红色" would still join to the right text "A12红色". A field added to the sheet has to be
    // added here too, or the whole-sheet comparison at the end of the tests passes over it.
    return {QString::number(t.id),
            t.spec,
            t.batch_num,
            QString::number(t.is_double_covered),
            t.mCoreSpec,
            t.twist1,
            t.mSpec1,
            t.mType1,
            t.mFeatures1,
            t.mShine1,
            t.tube_color1.code,
            t.tube_color1.name,
            QString::number(t.named_tube_weight1),
            t.twist2,
            t.mSpec2,
            t.mType2,
            t.mFeatures2,
            t.mShine2,
            t.tube_color2.code,
            t.tube_color2.name,
            QString::number(t.named_tube_weight2),
            t.weight_ranges};
}

// A copy of the ERP fixture whose rewinding table lacks the tube colour of set 1, so reading a
// rewound batch fails after its source sheet has been read.
const QString BrokenDb = QStringLiteral("erp_test_db_broken");

} // namespace

// All tests share one connection, opened in initTestCase. The moved clock and the chosen database
// are state of that server session, so they would carry over from one test to the next if cleanup
// did not put them back after each data row.
class TestErpDb : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    // The server's date, read once. Plan days in the tests are offsets from it, so a station whose
    // own calendar differs gets the same results.
    QDate m_today;
    // Running total of executed statements, counted by the log handler. It is not reset between
    // tests, so a test takes the difference between two readings.
    int m_executes = 0;

    // Moves the server's clock of the module's session to the given time of the fixture's day.
    void setServerTime(int dayOffset, const QString& time) {
        // SET timestamp holds the session's NOW() and CURDATE() at the given moment until it is
        // set again. UNIX_TIMESTAMP reads the text in the session's time zone, the same zone those
        // functions answer in, so "22:00:00" here is 22:00:00 to the queries under test. It needs
        // m_today, so it cannot be used before initTestCase has run.
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SET timestamp = UNIX_TIMESTAMP(:t)"));
        q->ParamByName(QStringLiteral("t"))
            .setText(m_today.addDays(dayOffset).toString(Qt::ISODate) + QLatin1Char(' ') + time);
        q->ExecSQL();
    }

private slots:
    void initTestCase() {
        // The steps depend on each other: the option file is named before Open, and the date is
        // asked over the open connection. A failed check returns from here at once, and Qt Test
        // then runs none of the test functions.
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        m_dm = std::make_unique<TfmDM>();
        m_dm->ErpDB.OptionFile = ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")),
                                                                    QStringLiteral("vivizi"));
        m_dm->ErpDB.Open();
        // The handler already in place is kept by value and called from the new one, so logging
        // goes on as before while executions are counted. Calling OnLog from inside the new
        // handler instead would call itself without end.
        auto log = m_dm->ErpDB.OnLog;
        m_dm->ErpDB.OnLog = [this, log](TSQLConnection& c, TDBEventType e, const QString& t) {
            if (e == TDBEventType::detExecute)
                ++m_executes;
            log(c, e, t);
        };
        // Asked before any test has moved the session's clock, so this is the server's real day.
        // Later offsets start from this value even when the run goes on past midnight.
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT CURDATE() AS today"));
        q->Open();
        m_today = q->fieldByName(QStringLiteral("today")).asDate();
        QVERIFY(m_today.isValid());
    }

    void useDatabase(const QString& database) {
        // Qt Test runs only slots without parameters, so this one is a helper although it stands
        // among the tests. The name goes into the statement as text because an identifier cannot
        // be bound like a value.
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("USE `%1`").arg(database));
        q->ExecSQL();
    }

    void cleanup() {
        // Runs after each data row, also when a check has left the test early. That lets a test
        // switch the database or move the clock without restoring either itself.
        useDatabase(QStringLiteral("vivizi"));
        setServerTime(0, QStringLiteral("10:00:00"));
    }

    // The module is destroyed while the counter and the rest of this object, which its log handler
    // points to, still exist.
    void cleanupTestCase() { m_dm.reset(); }

    // ---- pure helpers

    void tubeColorParts_data() {
        // In these rows the code is the leading run of ASCII letters and digits, and everything
        // after it is the name. "A-12红" therefore gives "A" and "-12红": the digits behind the
        // hyphen no longer belong to the code.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("code and name") << "A12红色"
                                       << "A12"
                                       << "红色";
        QTest::newRow("name only") << "红色"
                                   << ""
                                   << "红色";
        QTest::newRow("code only") << "B07"
                                   << "B07"
                                   << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("stops at other ASCII") << "A-12红"
                                              << "A"
                                              << "-12红";
        // Full-width digits count as digits in Unicode, so a split that used QChar::isDigit would
        // take them into the code. The row holds the split to ASCII.
        QTest::newRow("full-width digit") << "C１２绿"
                                          << "C"
                                          << "１２绿";
    }
    void tubeColorParts() {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(QString, name);
        const TTubeColor c = TTubeColor::split(text);
        QCOMPARE(c.code, code);
        QCOMPARE(c.name, name);
        // Joining the parts must give back the input exactly, so the split may not drop or trim a
        // character.
        QCOMPARE(c.text(), text);
    }

    void firstSourceBatch_data() {
        // An unquoted item ends at a comma or a blank, so "B 1,B2" gives "B", while in quotes the
        // blank stays and the item is "B 1". Within quotes a doubled quote stands for one. A
        // leading comma means the first item is empty; the search does not move on to "B2".
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("first");
        QTest::newRow("two") << "B230613-01,B230613-05"
                             << "B230613-01";
        QTest::newRow("blanks") << "  B1 , B2"
                                << "B1";
        QTest::newRow("blank separates") << "B 1,B2"
                                         << "B";
        QTest::newRow("quoted") << "\"B 1\",B2"
                                << "B 1";
        QTest::newRow("quoted quote") << "\"B\"\"1\",B2"
                                      << "B\"1";
        QTest::newRow("leading comma") << ",B2"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void firstSourceBatch() {
        QFETCH(QString, list);
        QFETCH(QString, first);
        QCOMPARE(firstCommaTextItem(list), first);
    }

    // ---- technology sheets

    void sheetById_data() {
        // The expected values are those of the fixture's sheets. The full colour text and its code
        // are separate columns, so a colour with no code, as in sheet 1004, is seen to keep its
        // whole text as the name. A weight that is not a number reads as 0 and does not fail the
        // load.
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<bool>("doubleCovered");
        QTest::addColumn<QString>("twist1");
        QTest::addColumn<QString>("twist2");
        QTest::addColumn<QString>("color1");
        QTest::addColumn<QString>("code1");
        QTest::addColumn<int>("weight1");
        QTest::addColumn<QString>("color2");
        QTest::addColumn<int>("weight2");
        QTest::newRow("S over Z") << qint64(1001) << "B230613-01" << false << "S"
                                  << "Z"
                                  << "A12红色"
                                  << "A12" << 28 << "B07蓝色" << 30;
        QTest::newRow("double covered") << qint64(1002) << "B230613-02" << true << "无"
                                        << "无"
                                        << "C03绿色"
                                        << "C03" << 26 << "C03绿色" << 26;
        // Only the set with the unknown code loses its twist. The other set keeps "Z", and the
        // load still succeeds.
        QTest::newRow("unknown twist code") << qint64(1003) << "B230613-03" << false << ""
                                            << "Z"
                                            << "D15黄色"
                                            << "D15" << 25 << "D16橙色" << 27;
        QTest::newRow("same twists, weight not a number") << qint64(1004) << "B230613-04" << false << "S"
                                                          << "S"
                                                          << "白色"
                                                          << "" << 0 << "E01白色" << 29;
        QTest::newRow("Z over S") << qint64(1005) << "B230613-05" << false << "Z"
                                  << "S"
                                  << "F20紫色"
                                  << "F20" << 31 << "F21粉色" << 32;
    }
    void sheetById() {
        QFETCH(qint64, id);
        QFETCH(QString, batch);
        QFETCH(bool, doubleCovered);
        QFETCH(QString, twist1);
        QFETCH(QString, twist2);
        QFETCH(QString, color1);
        QFETCH(QString, code1);
        QFETCH(int, weight1);
        QFETCH(QString, color2);
        QFETCH(int, weight2);
        TCyTechInfo t;
        QVERIFY(t.loadTechById(id));
        QVERIFY(t.isLoaded());
        QCOMPARE(t.id, id);
        QCOMPARE(t.batch_num, batch);
        QCOMPARE(t.is_double_covered, doubleCovered);
        QCOMPARE(t.twist1, twist1);
        QCOMPARE(t.twist2, twist2);
        QCOMPARE(t.tube_color1.text(), color1);
        QCOMPARE(t.tube_color1.code, code1);
        QCOMPARE(t.named_tube_weight1, weight1);
        QCOMPARE(t.tube_color2.text(), color2);
        QCOMPARE(t.named_tube_weight2, weight2);
    }

    void sheetFieldsAndTwistGetters() {
        TCyTechInfo t;
        QVERIFY(t.loadTechById(1001));
        QCOMPARE(t.spec, QStringLiteral("2070/24F+20D"));
        QCOMPARE(t.mCoreSpec, QStringLiteral("20D"));
        QCOMPARE(t.mSpec1, QStringLiteral("70D/24F"));
        QCOMPARE(t.mType1, QStringLiteral("PA6"));
        QCOMPARE(t.mFeatures1, QStringLiteral("DTY"));
        QCOMPARE(t.mShine1, QStringLiteral("半消光"));
        QCOMPARE(t.mShine2, QStringLiteral("有光"));
        QCOMPARE(t.weight_ranges, QStringLiteral("26-32"));
        // The getter picks the set whose twist matches and joins its feature and shine, here "DTY"
        // and "半消光". Sheet 1001 has S in set 1 and Z in set 2, so "无" matches neither and gives an
        // empty text, or 0 for the weight.
        QCOMPARE(t.materialAttrForTwist(QStringLiteral("S")), QStringLiteral("DTY半消光"));
        QCOMPARE(t.materialAttrForTwist(QStringLiteral("Z")), QStringLiteral("DTY有光"));
        QCOMPARE(t.materialAttrForTwist(QStringLiteral("无")), QString());
        QCOMPARE(t.tubeColorForTwist(QStringLiteral("Z")), QStringLiteral("B07蓝色"));
        QCOMPARE(t.namedTubeWeightForTwist(QStringLiteral("S")), 28);
        QCOMPARE(t.namedTubeWeightForTwist(QStringLiteral("无")), 0);

        // Both sets S: set 1 answers.
        QVERIFY(t.loadTechById(1004));
        QCOMPARE(t.tubeColorForTwist(QStringLiteral("S")), QStringLiteral("白色"));
        QCOMPARE(t.namedTubeWeightForTwist(QStringLiteral("S")), 0);
        QCOMPARE(t.materialAttrForTwist(QStringLiteral("S")), QStringLiteral("ATY有光"));

        // An unknown twist code leaves twist 1 empty, and so its nylon characteristic.
        QVERIFY(t.loadTechById(1003));
        // The empty text equals twist 1 of this sheet, yet the answer must be empty and not the
        // attributes of set 1.
        QCOMPARE(t.materialAttrForTwist(QString()), QString());
        QCOMPARE(t.materialAttrForTwist(QStringLiteral("Z")), QStringLiteral("DTY全消光"));
    }

    void sheetMissing() {
        TCyTechInfo t;
        // A sheet is loaded first so that the failed look-up has something to clear. On a new
        // object the last check would hold even if a miss left old data standing.
        QVERIFY(t.loadTechById(1001));
        QVERIFY(!t.loadTechById(424242));
        QVERIFY(!t.isLoaded());
    }

    void sameBatchTwiceRunsOneQuery() {
        TCyTechInfo t;
        // The first look-up executes one statement. The second is answered by the sheet already
        // held, and so is the one by id, since 1005 is the id of batch B230613-05. Only the
        // different batch goes to the server again, which makes two.
        const int before = m_executes;
        QVERIFY(t.loadTechByBatchNum(QStringLiteral("B230613-05")));
        QVERIFY(t.loadTechByBatchNum(QStringLiteral("B230613-05")));
        QCOMPARE(m_executes - before, 1);
        QVERIFY(t.loadTechById(1005));
        QCOMPARE(m_executes - before, 1);
        QVERIFY(t.loadTechByBatchNum(QStringLiteral("B230613-01")));
        QCOMPARE(m_executes - before, 2);
    }

    void batchNumberIsOnlyAValue_data() {
        QTest::addColumn<QString>("batch");
        QTest::addColumn<qint64>("id");
        // An expected id of 0 means that no sheet may be found: each of these texts has to be
        // compared as a whole batch number. The last row is the counterpart, a stored number
        // containing a quote and a backslash that must be found unchanged.
        QTest::newRow("or true") << "x' OR '1'='1" << qint64(0);
        QTest::newRow("backslash quote") << "\\' OR 1=1 -- " << qint64(0);
        QTest::newRow("comment") << "B230613-01' -- " << qint64(0);
        QTest::newRow("double quotes") << "B230613-01\" OR \"1\"=\"1" << qint64(0);
        QTest::newRow("parameter-like") << ":batch_num" << qint64(0);
        QTest::newRow("quote and backslash stored") << "T230613'\\07" << qint64(1007);
    }
    void batchNumberIsOnlyAValue() {
        QFETCH(QString, batch);
        QFETCH(qint64, id);
        TCyTechInfo t;
        QCOMPARE(t.loadTechByBatchNum(batch), id != 0);
        QCOMPARE(t.id, id);
        if (id)
            QCOMPARE(t.batch_num, batch);
        // Nothing broke: the next lookup works.
        TCyTechInfo other;
        // A new object holds no sheet, so it cannot answer from memory and has to execute a
        // statement on the same connection.
        QVERIFY(other.loadTechByBatchNum(QStringLiteral("B230613-02")));
    }

    void rewoundBatchWithTwoSources() {
        TCyTechInfo t;
        QVERIFY(t.loadRewoundBatch(QStringLiteral("DT230613-01")));
        // The result is put together from two places. Id and batch number mark it as the rewound
        // batch and not as its source sheet 1001, while specification, twist and feature come from
        // that sheet.
        QCOMPARE(t.id, TCyTechInfo::RewoundId);
        QCOMPARE(t.batch_num, QStringLiteral("DT230613-01"));
        QCOMPARE(t.spec, QStringLiteral("2070/24F+20D")); // from B230613-01, the first source
        QCOMPARE(t.twist1, QStringLiteral("S"));
        // Colour and weight come from the rewinding row: the source sheet has "A12红色" and 28 for
        // this set, the result "H02黑色" and 33.
        QCOMPARE(t.tube_color1.text(), QStringLiteral("H02黑色"));
        QCOMPARE(t.named_tube_weight1, 33);
        QCOMPARE(t.mFeatures1, QStringLiteral("DTY"));
        // pt_code_z is empty: set 2 is emptied, its twist included.
        QCOMPARE(t.twist2, QString());
        QCOMPARE(t.mSpec2, QString());
        QCOMPARE(t.mType2, QString());
        QCOMPARE(t.tube_color2.text(), QString());
        QCOMPARE(t.named_tube_weight2, 0);
        // The source's range "26-32" is not carried over, and a look-up for "Z" finds nothing
        // although the source has Z in set 2.
        QCOMPARE(t.weight_ranges, QString());
        QCOMPARE(t.materialAttrForTwist(QStringLiteral("Z")), QString());
        QCOMPARE(t.tubeColorForTwist(QStringLiteral("Z")), QString());
        QCOMPARE(t.namedTubeWeightForTwist(QStringLiteral("Z")), 0);
        QCOMPARE(t.materialAttrForTwist(QStringLiteral("S")), QStringLiteral("DTY半消光"));
    }

    void rewoundBatchSetOneEmptied() {
        TCyTechInfo t;
        QVERIFY(t.loadRewoundBatch(QStringLiteral("DT230613-02")));
        // The mirror case: set 1 is the emptied one, and set 2 stays in its place and is not moved
        // up. A look-up for "S" must therefore get past the empty set to reach the answer.
        QCOMPARE(t.twist1, QString());
        QCOMPARE(t.tube_color1.text(), QString());
        QCOMPARE(t.named_tube_weight1, 0);
        QCOMPARE(t.twist2, QStringLiteral("S"));
        QCOMPARE(t.tubeColorForTwist(QStringLiteral("S")), QStringLiteral("C03绿色"));
        QCOMPARE(t.namedTubeWeightForTwist(QStringLiteral("S")), 31);
    }

    void rewoundBatchNotFound_data() {
        QTest::addColumn<QString>("batch");
        QTest::newRow("no sources") << "DT230613-03";
        QTest::newRow("source without sheet") << "DT230613-04";
        QTest::newRow("unknown") << "DT000000-00";
        QTest::newRow("quotes") << "DT230613-01' OR '1'='1";
    }
    void rewoundBatchNotFound() {
        QFETCH(QString, batch);
        TCyTechInfo t;
        // A sheet is held beforehand because "not found" has to drop it. This differs from a load
        // that throws, which leaves the held sheet as it was.
        QVERIFY(t.loadTechById(1001));
        QVERIFY(!t.loadRewoundBatch(batch));
        QVERIFY(!t.isLoaded());
    }

    // ---- machines

    void machine_data() {
        // The type's own count and the count used are separate columns, since 190 is taken as 192.
        // The spindle count is sections times spindles per section: 8 × 24 = 192, 9 × 32 = 288, 13
        // × 24 = 312. The layers are no further factor, so a section's count already covers both
        // layers of a two-layer machine.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("typeSpindles");
        QTest::addColumn<int>("spindles");
        QTest::addColumn<int>("layers");
        QTest::addColumn<int>("sections");
        QTest::addColumn<int>("perSection");
        QTest::addColumn<QString>("message");
        QTest::newRow("192") << "BF8001" << true << 192 << 192 << 1 << 8 << 24 << "";
        QTest::newRow("190 is 192") << "BF8002" << true << 190 << 192 << 1 << 8 << 24 << "";
        QTest::newRow("256") << "BF8003" << true << 256 << 256 << 2 << 8 << 32 << "";
        QTest::newRow("288") << "BF8004" << true << 288 << 288 << 2 << 9 << 32 << "";
        QTest::newRow("312") << "BF8005" << true << 312 << 312 << 2 << 13 << 24 << "";
        QTest::newRow("bad count") << "BF8006" << false << 200 << 0 << 0 << 0 << 0
                                   << "生产系统中的机台[BF8006]锭数不正确：CY-200";
        QTest::newRow("unknown") << "BF9999" << false << 0 << 0 << 0 << 0 << 0 << "没有指定的机台号：BF9999";
        QTest::newRow("quotes") << "BF' OR '1'='1" << false << 0 << 0 << 0 << 0 << 0
                                << "没有指定的机台号：BF' OR '1'='1";
    }
    void machine() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, typeSpindles);
        QFETCH(int, spindles);
        QFETCH(int, layers);
        QFETCH(int, sections);
        QFETCH(int, perSection);
        QFETCH(QString, message);
        ScriptedPrompter prompts;
        TErpBFMachine m;
        QCOMPARE(m.loadMachine(text), ok);
        QCOMPARE(m.Valid, ok);
        QCOMPARE(m.Spindles, spindles);
        QCOMPARE(prompts.messages(), message.isEmpty() ? QStringList() : QStringList{message});
        // A prompt waits for the operator, and one shown inside a transaction would hold it open
        // for that long. Messages therefore have to come after the transaction has ended.
        QCOMPARE(prompts.shownInTransaction(), QStringList());
        QVERIFY(!fmDM->ErpDBTran.Active());
        if (!ok) {
            // A refused machine leaves no number and no usable spindle count. The count from its
            // type is compared only where the row gives one, as with 200 for BF8006, and asking
            // for sections must throw and not return 0.
            QCOMPARE(m.Number, QString());
            QVERIFY(!m.hasValidSpindleCount());
            if (typeSpindles)
                QCOMPARE(m.TypeSpindles, typeSpindles);
            QVERIFY_THROWS_EXCEPTION(AppError, m.sectionCount());
            return;
        }
        QCOMPARE(m.Number, text);
        QCOMPARE(m.TypeSpindles, typeSpindles);
        QVERIFY(m.hasValidSpindleCount());
        QCOMPARE(m.layerCount(), layers);
        QCOMPARE(m.sectionCount(), sections);
        QCOMPARE(m.spindlesPerSection(), perSection);
    }

    void sectionCountError() {
        TErpBFMachine m;
        // A machine refused by loadMachine ends with 0 spindles, so the field is set by hand to
        // bring 200 into the message. The error is caught here, and not by the macro, because its
        // text is compared.
        m.Spindles = 200;
        try {
            m.sectionCount();
            QFAIL("no error");
        } catch (const AppError& e) {
            QCOMPARE(e.text(), QStringLiteral("无法从机台的锭数200推断机台的节数"));
        }
    }

    void startPlan_data() {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("planDay"); // relative to today
        // 0 stands for "no plan found", and the test then stops after the checks on messages and
        // transaction.
        QTest::addColumn<qint64>("techId");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("message"); // %1: plan date
        const QString tomorrowNotice = QStringLiteral("请注意，该机台的计划执行日期是明天：%1");
        // The rows close in on 22:00 of the server's clock. Before it only today's plan counts;
        // from 22:00:00 on, tomorrow's is preferred and today's is the fallback. BF8002 gets sheet
        // 1001 at 21:59:59 and sheet 1006 one second later, with a notice, while BF8001 has no
        // plan for tomorrow and keeps 1001.
        QTest::newRow("today") << "BF8001"
                               << "21:59:59" << true << 0 << qint64(1001) << "S"
                               << "Z"
                               << "B230613-01"
                               << "";
        QTest::newRow("22:00, none tomorrow") << "BF8001"
                                              << "22:00:00" << true << 0 << qint64(1001) << "S"
                                              << "Z"
                                              << "B230613-01"
                                              << "";
        QTest::newRow("21:59:59, tomorrow exists") << "BF8002"
                                                   << "21:59:59" << true << 0 << qint64(1001) << "S"
                                                   << "Z"
                                                   << "B230613-01"
                                                   << "";
        QTest::newRow("22:00:00 prefers tomorrow") << "BF8002"
                                                   << "22:00:00" << true << 1 << qint64(1006) << "Z"
                                                   << "Z"
                                                   << "B230614-01" << tomorrowNotice;
        QTest::newRow("23:59:59 tomorrow only") << "BF8008"
                                                << "23:59:59" << true << 1 << qint64(1005) << "Z"
                                                << "S"
                                                << "B230613-05" << tomorrowNotice;
        QTest::newRow("21:59:59 tomorrow only") << "BF8008"
                                                << "21:59:59" << false << 0 << qint64(0) << ""
                                                << ""
                                                << ""
                                                << "今天的开机计划里没有机台号：BF8008";
        QTest::newRow("no plan") << "BF8009"
                                 << "22:30:00" << false << 0 << qint64(0) << ""
                                 << ""
                                 << ""
                                 << "今天的开机计划里没有机台号：BF8009";
        // The plan is found but refused for its date, yesterday. Its sheet id and twists are still
        // filled in, while the sheet itself is not loaded, which is why the expected batch is
        // empty.
        QTest::newRow("start on another day")
            << "BF8007"
            << "10:00:00" << false << -1 << qint64(1001) << "S"
            << "Z"
            << ""
            << "该机台的计划执行日期不正确：%1\r\n请在生产系统中改正后再打印内标签。";
        QTest::newRow("double covered") << "BF8005"
                                        << "10:00:00" << true << 0 << qint64(1002) << "无"
                                        << "无"
                                        << "B230613-02"
                                        << "";
        // Sheet 1003 has an empty first twist, so the "S" expected here can only come from the
        // plan.
        QTest::newRow("plan twists over an unknown sheet twist")
            << "BF8010"
            << "10:00:00" << true << 0 << qint64(1003) << "S"
            << "Z"
            << "B230613-03"
            << "";
    }
    void startPlan() {
        QFETCH(QString, machine);
        QFETCH(QString, time);
        QFETCH(bool, ok);
        QFETCH(int, planDay);
        QFETCH(qint64, techId);
        QFETCH(QString, upper);
        QFETCH(QString, lower);
        QFETCH(QString, batch);
        QFETCH(QString, message);
        // The clock has to be moved before the plan is loaded, because the choice between today
        // and tomorrow depends on it.
        setServerTime(0, time);
        ScriptedPrompter prompts;
        TErpBFMachine m;
        QVERIFY(m.loadMachine(machine));
        QCOMPARE(m.loadStartPlan(), ok);
        const QString planDate = m_today.addDays(planDay).toString(QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(prompts.messages(), message.isEmpty() ? QStringList() : QStringList{message.arg(planDate)});
        QCOMPARE(prompts.shownInTransaction(), QStringList());
        QVERIFY(!fmDM->ErpDBTran.Active());
        QCOMPARE(m.TechId, techId);
        if (!techId)
            return;
        QVERIFY(m.PlanLoaded);
        QCOMPARE(m.PlanDate, m_today.addDays(planDay));
        QCOMPARE(m.UpperTwist, upper);
        QCOMPARE(m.LowerTwist, lower);
        QCOMPARE(m.planBatchNum(), batch);
        // Two twists of "无" on a double-covered sheet count as the same twist too.
        QCOMPARE(m.sameTwist(), upper == lower);
        // A sheet id alone does not show that the sheet was loaded: a refused plan keeps TechId
        // while the specification stays empty.
        if (ok)
            QCOMPARE(m.Tech.id, techId);
        else
            QVERIFY(m.planSpec().isEmpty());
    }

    // The record above would be empty for any prompt if the module's guard never reported anything.
    void promptSeesTheOpenTransaction() {
        ScriptedPrompter prompts;
        // One message is shown inside the transaction and one after the rollback, and only the
        // first may be recorded. This shows that the recorder tells the two apart.
        fmDM->ErpDBTran.StartTransaction();
        showMessage(QStringLiteral("在事务中"));
        fmDM->ErpDBTran.Rollback();
        showMessage(QStringLiteral("事务之后"));
        QCOMPARE(prompts.shownInTransaction(), QStringList{QStringLiteral("在事务中")});
    }

    void startPlanWithoutMachine() {
        ScriptedPrompter prompts;
        TErpBFMachine m;
        QVERIFY(!m.loadMachine(QStringLiteral("BF9999")));
        QVERIFY(!m.loadStartPlan());
        // loadMachine has already shown its own message about the unknown number, so only the last
        // one is compared.
        QCOMPARE(prompts.lastMessage(), QStringLiteral("没有机台信息，无法加载相应的开机计划和工艺信息"));
    }

    void clearMachineKeepsGeometry() {
        ScriptedPrompter prompts;
        TErpBFMachine m;
        QVERIFY(m.loadMachine(QStringLiteral("BF8003")));
        QVERIFY(m.loadStartPlan());
        m.clearMachine();
        QVERIFY(!m.Valid);
        QCOMPARE(m.Id, 0);
        QVERIFY(m.Number.isEmpty());
        QVERIFY(!m.PlanLoaded);
        QCOMPARE(m.TechId, qint64(0));
        QVERIFY(!m.Tech.isLoaded());
        QCOMPARE(m.planBatchNum(), QString());
        // The spindle count and twists of the cleared machine stay readable. Whether a machine or
        // plan is present must be judged by Valid and PlanLoaded, not by these fields.
        QCOMPARE(m.Spindles, 256);
        QCOMPARE(m.UpperTwist, QStringLiteral("Z"));
    }

    void databaseErrorReachesCallerAndEndsTransaction() {
        TCyTechInfo t;
        // The argument goes into the statement as a condition, so a column that does not exist
        // makes the server reject it. The transaction must be ended on the way out, and the load
        // that follows uses the same connection.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.loadTechInfo(QStringLiteral("no_such_column = 1")));
        QVERIFY(!fmDM->ErpDBTran.Active());
        QVERIFY(t.loadTechById(1001));
    }

    void failedLoadKeepsTheHeldSheetWhole_data() {
        QTest::addColumn<QString>("load");
        QTest::addColumn<QString>("batch");
        // The source sheet reads fine; the rewinding row then lacks a column.
        QTest::newRow("rewound batch read halfway") << "rewound"
                                                    << "DT230613-01";
        QTest::newRow("sheet statement fails") << "condition"
                                               << "";
    }
    void failedLoadKeepsTheHeldSheetWhole() {
        QFETCH(QString, load);
        QFETCH(QString, batch);
        // The broken database is built once for both rows, as a static is initialised a single
        // time. The error text is kept with it, so each row reports a failed preparation; the
        // column is dropped only if the database could be created.
        static const QString prepared = [] {
            QString error = ErpTestServer::createFixtureDatabase(BrokenDb);
            if (error.isEmpty())
                error = ErpTestServer::runAsRoot(
                    BrokenDb, QStringLiteral("ALTER TABLE yt_rewind_cy_info DROP COLUMN pt_code_s"));
            return error;
        }();
        QVERIFY2(prepared.isEmpty(), qPrintable(prepared));

        TCyTechInfo t;
        // Read while the session is still on the intact database. The held sheet is 1002 and the
        // failing loads aim at others, so a field overwritten by the failed read shows up in the
        // comparison.
        QVERIFY(t.loadTechById(1002));
        const QStringList held = sheetFields(t);
        useDatabase(BrokenDb);
        if (load == QLatin1String("rewound"))
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.loadRewoundBatch(batch));
        else
            QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                                     t.loadTechInfo(QStringLiteral("`id`=1001 AND no_such_column")));
        QVERIFY(!fmDM->ErpDBTran.Active());
        // The held batch number matters most: a look-up for the batch already held runs no
        // statement. Had the failed load left DT230613-01 there, the look-up below would return
        // true, although no technology sheet carries that number.
        QCOMPARE(sheetFields(t), held);
        // Nothing of the failed read answers a later look-up.
        if (!batch.isEmpty())
            QVERIFY(!t.loadTechByBatchNum(batch));
        else
            QVERIFY(t.loadTechById(1002));
    }
};

// This main creates a QCoreApplication without a GUI, so messages can only be observed through the
// scripted prompter. The moc file is included below because the Q_OBJECT class is defined in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestErpDb)
#include "test_erp_db.moc"
