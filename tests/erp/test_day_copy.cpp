// The station's copy of the day's production data, read from a database of the ERP fixture: it answers
// every machine, plan, sheet and rewound batch exactly as the server does at the same clock, with the
// same messages; it survives its file; it serves only its own production day; its change mark moves
// with the plans and not with the print records; the loader keeps it in an owner-only file and takes
// it up from there.

#include "app/app_identity.h"
#include "app/private_files.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "erp/day_copy.h"
#include "erp/erp_db.h"
#include "tests/erp/erp_test_server.h"
#include "tests/support/scripted_prompter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

const QString Db = QStringLiteral("erp_test_day_copy");

QStringList sheetFields(const TCyTechInfo& t) {
    return {QString::number(t.id), t.spec, t.batch_num, QString::number(t.is_double_covered), t.mCoreSpec,
            t.twist1, t.mSpec1, t.mType1, t.mFeatures1, t.mShine1, t.tube_color1.text(),
            QString::number(t.named_tube_weight1), t.twist2, t.mSpec2, t.mType2, t.mFeatures2, t.mShine2,
            t.tube_color2.text(), QString::number(t.named_tube_weight2), t.weight_ranges};
}

// What a machine entry leaves behind: the machine, its plan and sheet, and the messages shown.
QStringList entryOutcome(const TErpBFMachine& m, bool found, bool planned, const QStringList& messages) {
    QStringList out{QString::number(found), QString::number(planned), QString::number(m.Valid),
                    QString::number(m.Id), m.Number, QString::number(m.Spindles), QString::number(m.TechId),
                    m.PlanDate.toString(Qt::ISODate), m.UpperTwist, m.LowerTwist};
    out << sheetFields(m.Tech) << messages;
    return out;
}

QStringList sheetOutcome(const std::optional<TCyTechInfo>& t) {
    return t ? sheetFields(*t) : QStringList{QStringLiteral("none")};
}

} // namespace

class TestDayCopy : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    QDate m_today;

    // Moves the server's clock of the module's session to a time of the fixture's day (or a day after).
    void setServerTime(int dayOffset, const QString& time) {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SET timestamp = UNIX_TIMESTAMP(:t)"));
        q->ParamByName(QStringLiteral("t"))
            .setText(m_today.addDays(dayOffset).toString(Qt::ISODate) + QLatin1Char(' ') + time);
        q->ExecSQL();
    }

    TErpDayCopy readCopy() { return TErpDayCopy::read(m_dm->ErpDB, m_dm->ErpDBTran); }

    QString optionFile() {
        return ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Db);
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QCOMPARE(ErpTestServer::createFixtureDatabase(Db), QString());
        m_dm = std::make_unique<TfmDM>();
        m_dm->ErpDB.OptionFile = optionFile();
        m_dm->ErpDB.Open();
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT CURDATE() AS today"));
        q->Open();
        m_today = q->fieldByName(QStringLiteral("today")).asDate();
        QVERIFY(m_today.isValid());
    }

    void cleanupTestCase() { m_dm.reset(); }

    // Every machine number of the fixture and two it does not have, at a time of day and late in the
    // evening (tomorrow's plans count then): the copy, straight and through its file, answers as the
    // server, messages included.
    void answersAsTheServer_data() {
        QTest::addColumn<QString>("time");
        QTest::newRow("morning") << "10:00:00";
        QTest::newRow("late evening") << "22:30:00";
    }
    void answersAsTheServer() {
        QFETCH(QString, time);
        setServerTime(0, time);
        const TErpDayCopy copy = readCopy();
        QCOMPARE(copy.serverTime.time().toString(QStringLiteral("HH:mm")), time.left(5));
        std::optional<TErpDayCopy> reread = TErpDayCopy::fromBytes(copy.toBytes());
        QVERIFY(reread);
        QStringList numbers;
        for (int n = 8001; n <= 8010; ++n)
            numbers << QStringLiteral("BF%1").arg(n);
        numbers << QStringLiteral("BF8999") << QStringLiteral("BF");
        for (const TErpDayCopy* c : std::initializer_list<const TErpDayCopy*>{&copy, &*reread}) {
            for (const QString& number : numbers) {
                ScriptedPrompter online;
                TErpBFMachine server;
                const bool serverFound = server.loadMachine(number);
                const bool serverPlanned = serverFound && server.loadStartPlan();
                const QStringList expected = entryOutcome(server, serverFound, serverPlanned, online.messages());

                ScriptedPrompter offline;
                TErpBFMachine local;
                const bool found = local.takeMachine(number, c->machine(number.mid(2)));
                const auto sheetOf = [c](TCyTechInfo& sheet, qint64 id) {
                    sheet = c->sheet(id).value_or(TCyTechInfo());
                    return sheet.isLoaded();
                };
                const bool planned = found && local.takeStartPlan(c->startPlan(local.Id, c->serverTime), sheetOf);
                QCOMPARE(entryOutcome(local, found, planned, offline.messages()), expected);
            }
            // Rewound batches: with a source, with an empty or unknown source, and none at all.
            for (const QString& batch : QStringList{QStringLiteral("DT230613-01"), QStringLiteral("DT230613-02"),
                                                     QStringLiteral("DT230613-03"), QStringLiteral("DT230613-04"),
                                                     QStringLiteral("DT9")}) {
                TCyTechInfo server;
                const bool found = server.loadRewoundBatch(batch);
                QCOMPARE(sheetOutcome(c->rewoundSheet(batch)),
                         sheetOutcome(found ? std::optional<TCyTechInfo>(server) : std::nullopt));
            }
            // The sheets the plans name answer by their batch number.
            for (int n = 1; n <= 5; ++n) {
                const QString batch = QStringLiteral("B230613-0%1").arg(n);
                TCyTechInfo server;
                QVERIFY(server.loadTechByBatchNum(batch));
                QCOMPARE(sheetOutcome(c->sheetOfBatch(batch)), sheetFields(server));
            }
            // A sheet no plan of today or tomorrow names and no rewound batch comes from is not kept.
            QVERIFY(!c->sheetOfBatch(QStringLiteral("T230613'\\07")));
        }
        setServerTime(0, QStringLiteral("10:00:00"));
    }

    // Only the production day the copy was read in (08:00 to 08:00 on the server's clock) is served.
    void servesItsProductionDayOnly_data() {
        QTest::addColumn<QString>("readAt");     // server clock at the read, on day 0
        QTest::addColumn<int>("secondsLater");   // station clock since the read
        QTest::addColumn<bool>("current");
        QTest::newRow("an hour later") << "10:00:00" << 3600 << true;
        QTest::newRow("night of the same production day") << "10:00:00" << 19 * 3600 + 59 * 60 << true;
        QTest::newRow("08:00 next morning") << "10:00:00" << 22 * 3600 << false;
        QTest::newRow("read before 08:00, used after") << "07:59:00" << 120 << false;
        QTest::newRow("read before 08:00, used before") << "06:00:00" << 3600 << true;
        QTest::newRow("station clock put back before the read") << "10:00:00" << -3600 << false;
    }
    void servesItsProductionDayOnly() {
        QFETCH(QString, readAt);
        QFETCH(int, secondsLater);
        QFETCH(bool, current);
        TErpDayCopy copy;
        copy.serverTime = QDateTime(QDate(2026, 12, 14), QTime::fromString(readAt, Qt::ISODate));
        copy.readAt = QDateTime(QDate(2026, 12, 14), QTime(2, 0), Qt::UTC);
        QCOMPARE(copy.current(copy.readAt.addSecs(secondsLater)), current);
    }

    void refusesWhatIsNotACopy_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray() << "文件格式不正确";
        QTest::newRow("text") << QByteArray("machines=8001") << "文件格式不正确";
        QTest::newRow("other document") << QCborValue(QCborMap{{QStringLiteral("format"), QStringLiteral("x")}}).toCbor()
                                        << "不是生产数据副本";
        QTest::newRow("later version")
            << QCborValue(QCborMap{{QStringLiteral("format"), QStringLiteral("tubrika-day-copy")},
                                   {QStringLiteral("version"), 2}})
                   .toCbor()
            << "副本的版本不对";
        QByteArray cut = TErpDayCopy().toBytes();
        cut.chop(cut.size() / 2);
        QTest::newRow("cut short") << cut << "文件格式不正确";
    }
    void refusesWhatIsNotACopy() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!TErpDayCopy::fromBytes(bytes, &error));
        QVERIFY2(error.startsWith(reason), qPrintable(error));
    }

    // The mark moves with a plan, a sheet a plan names and the rewinding table, not with print records.
    void changeMarkFollowsThePlans() {
        const QString first = TErpDayCopy::readMark(m_dm->ErpDB, m_dm->ErpDBTran).mark;
        QCOMPARE(ErpTestServer::runAsRoot(Db, QStringLiteral(
                     "INSERT INTO yt_inside_labels (rec_time, label_type, machine_num, spindle_bmp) "
                     "VALUES (NOW(), '包覆', 'BF8001', '')")),
                 QString());
        QCOMPARE(TErpDayCopy::readMark(m_dm->ErpDB, m_dm->ErpDBTran).mark, first);
        const QStringList changes = {
            QStringLiteral("UPDATE ct_plan_detail SET plan_action_technology_id = 1004 WHERE machine_id = 1 "
                           "AND plan_id = 1"),
            QStringLiteral("UPDATE ct_technology SET spec = '2070/24F+30D' WHERE id = 1004"),
            QStringLiteral("UPDATE yt_rewind_cy_info SET pt_weight_s = '34' WHERE cy_no = 'DT230613-01'"),
            QStringLiteral("UPDATE ct_machine SET type = CONCAT(type, 'X') WHERE id = 9"),
        };
        QString previous = first;
        for (const QString& change : changes) {
            QCOMPARE(ErpTestServer::runAsRoot(Db, change), QString());
            const QString now = TErpDayCopy::readMark(m_dm->ErpDB, m_dm->ErpDBTran).mark;
            QVERIFY2(now != previous, qPrintable(change));
            previous = now;
        }
        QCOMPARE(ErpTestServer::createFixtureDatabase(Db), QString());
    }

    // The loader writes the copy whole and owner-only, reads it again when asked, and a loader that
    // cannot reach its server takes up the copy of the file.
    void loaderKeepsTheCopyInItsFile() {
        const QString file = m_dir.filePath(QStringLiteral("day-copy.cbor"));
        {
            TBackgroundErpDB loader(m_dm->ErpDB, monotonicSeconds, true, file);
            QTRY_COMPARE(loader.copyReadCount(), 1);
            QVERIFY(loader.dayCopy());
            QVERIFY(loader.dayCopy()->machine(QStringLiteral("8003")));
            QVERIFY(!PrivateFiles::othersCanRead(file));
            loader.refreshCopySoon();
            QTRY_COMPARE(loader.copyReadCount(), 2);
        }
        std::optional<TErpDayCopy> saved = TErpDayCopy::load(file);
        QVERIFY(saved);
        QCOMPARE(saved->machines.size(), 10);

        TSQLConnection nowhere(QStringLiteral("nowhere"));
        nowhere.copySettingsFrom(m_dm->ErpDB);
        nowhere.OptionFile.clear();
        nowhere.HostName = QStringLiteral("127.0.0.1");
        nowhere.Port = 1; // nothing listens there
        TBackgroundErpDB offline(nowhere, monotonicSeconds, true, file);
        QTRY_VERIFY(offline.failureCount() > 0);
        QVERIFY(offline.serverGone());
        QVERIFY(offline.dayCopy());
        QCOMPARE(offline.dayCopy()->serverTime, saved->serverTime);
        QCOMPARE(offline.copyReadCount(), 0);
    }

    // A changed plan is read again at the first round after the pause; an unchanged day is not read
    // again before the copy's age runs out.
    void loaderReadsAgainOnChange() {
        std::atomic<qint64> now{1000};
        const QString file = m_dir.filePath(QStringLiteral("changes.cbor"));
        TBackgroundErpDB loader(m_dm->ErpDB, [&] { return now.load(); }, true, file);
        QTRY_COMPARE(loader.copyReadCount(), 1);
        const auto round = [&](qint64 seconds) {
            const int passes = loader.refreshCount();
            now += seconds;
            QTRY_VERIFY(loader.refreshCount() > passes);
        };
        round(61);
        QCOMPARE(loader.copyReadCount(), 1);
        QCOMPARE(ErpTestServer::runAsRoot(Db, QStringLiteral("UPDATE ct_plan_detail SET down_nian = '2' "
                                                             "WHERE machine_id = 3 AND plan_id = 1")),
                 QString());
        round(TBackgroundErpDB::MinCopyPause);
        QCOMPARE(loader.copyReadCount(), 2);
        QCOMPARE(loader.dayCopy()->startPlan(3, loader.dayCopy()->serverTime)->lowerTwist, QStringLiteral("Z"));
        round(61);
        QCOMPARE(loader.copyReadCount(), 2);
        round(TBackgroundErpDB::MaxCopyAge);
        QCOMPARE(loader.copyReadCount(), 3);
        QCOMPARE(ErpTestServer::createFixtureDatabase(Db), QString());
    }
};

QTEST_GUILESS_MAIN(TestDayCopy)
#include "test_day_copy.moc"
