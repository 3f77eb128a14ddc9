// The station through an ERP outage, on a private server of this test and a label queue of the private
// CUPS: a machine is loaded, the server is killed (or silenced), the same and another machine are
// typed again and answered from the day's copy, two whole-machine prints are made in strict mode and
// kept in the journal, the server comes back, the probe takes the station online again and the
// journal is written. The rows, their times and their supersede flags are those of the same day with
// the server up all along. A copy of yesterday is never used.

#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "erp/day_copy.h"
#include "erp/sql_error.h"
#include "label/label_sheet.h"
#include "records/print_recorder.h"
#include "station/erp_station_data.h"
#include "station/label_compose.h"
#include "station/print_workflow.h"
#include "station/station_model.h"
#include "tests/faults/print_jobs.h"
#include "tests/faults/private_mariadb.h"
#include "tests/support/cups_env.h"
#include "tests/support/private_queue.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Machine = QStringLiteral("BF8003"); // 256 spindles, sheet B230613-05 (Z over S)
constexpr int Spindles = 256;

enum class Outage { None, Killed, Silenced };

// A row as the statistics see it; the time apart.
struct Row {
    QString fields;
    QDateTime recTime;
};

// Catches what the data module posts to the main window.
class Receiver : public QObject {
public:
    int backOnline = 0;
    bool event(QEvent* e) override {
        if (e->type() == WM_DB_BACK_ONLINE)
            ++backOnline;
        return QObject::event(e);
    }
};

} // namespace

class TestOfflineStation : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateMariaDb> m_server;
    std::unique_ptr<TfmDM> m_dm;
    QString m_rootFile;
    int m_runs = 0;

    TfmDM& dm() { return *m_dm; }

    QList<Row> rows() {
        TSQLConnection c(QStringLiteral("check"));
        c.OptionFile = m_rootFile;
        c.OptionGroup = TfmDM::OptionGroup;
        c.Open();
        TSQLQuery q(&c);
        q.setSQL(QStringLiteral("SELECT CONCAT_WS('|', machine_num, cy_no, cy_twist, spindles, tube_spec, "
                                "tube_named_weight, tube_actual_weight, stat_include, strict_mode, worker_name) "
                                "AS fields, rec_time FROM yt_inside_labels ORDER BY rec_id"));
        q.Open();
        QList<Row> out;
        for (; !q.eof(); q.next())
            out.append({q.fieldByName(QStringLiteral("fields")).asString(),
                        q.fieldByName(QStringLiteral("rec_time")).asDateTime()});
        return out;
    }

    // The operator enters a machine as the machine panel hands it over.
    bool enter(TStationModel& station, const QString& number) {
        station.forgetMachine();
        if (!station.loadMachine(number))
            return false;
        station.loadStartPlan();
        return station.sheetLoaded();
    }

    // Both layers of the whole machine weighed and ticked, printed in strict mode by a typed name;
    // the times around the print.
    QPair<QDateTime, QDateTime> printWholeMachine(TStationModel& station, const std::shared_ptr<TPrintRecords>& records,
                                                  ScriptedPrompter& prompts) {
        TLabelInputs in;
        LabelCompose::clearLabelInputs(in);
        LabelCompose::applyMachineSheet(in, station.machine());
        LabelCompose::setWeighed(in, true, 31);
        LabelCompose::setWeighed(in, false, 32);
        in.bfMachineNum = Machine.mid(2);
        in.upperSpindleIds = PrintJobs::coveringIds(Machine, Spindles, QStringLiteral("S"));
        in.lowerSpindleIds = PrintJobs::coveringIds(Machine, Spindles, QStringLiteral("X"));
        prompts.answerInput(QStringLiteral("李娜"));
        std::optional<TPreparedPrint> prepared = preparePrint(station, in, LabelCompose::DeviationRange{});
        if (!prepared)
            return {};
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        if (!carryOutPrint(station, *prepared, records, false))
            return {};
        return {before, QDateTime::currentDateTime().addSecs(1)};
    }

    // One production day of the station; the rows it leaves, each with the times around its print.
    QList<QPair<Row, QPair<QDateTime, QDateTime>>> stationDay(Outage outage, QStringList& told) {
        PrivateQueue queue(QStringLiteral("TubrikaOffline"));
        if (!queue.create())
            return {};
        TestEnv::resetSettings({{LabelSheetKeys::Printer, queue.name},
                                {LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40")},
                                {LabelSheetKeys::Columns, QStringLiteral("3")},
                                {LabelSheetKeys::Rows, QStringLiteral("2")}});
        m_server->runAsRoot(QStringLiteral("vivizi"), QStringLiteral("DELETE FROM yt_inside_labels"));
        ScriptedPrompter prompts;
        Receiver receiver;
        dm().setMainWindow(&receiver);
        const QString copyFile = m_dir.filePath(QStringLiteral("copy-%1.cbor").arg(++m_runs));
        TBackgroundErpDB loader(dm().ErpDB, monotonicSeconds, true, copyFile);
        [&] { QTRY_COMPARE(loader.copyReadCount(), 1); }();
        auto data = std::make_unique<TErpStationData>();
        data->setLoader(&loader);
        TStationModel station(std::move(data));
        QStringList offlineTexts;
        connect(&station, &TStationModel::offlineChanged, this, [&](const QString& t) { offlineTexts << t; });
        auto records = std::make_shared<TPrintRecords>();
        QList<QPair<QDateTime, QDateTime>> printed;

        if (!enter(station, Machine))
            return {};
        if (outage == Outage::Killed && !m_server->killHard().isEmpty())
            return {};
        if (outage == Outage::Silenced && !m_server->silence().isEmpty())
            return {};
        // The same machine, another one, one that does not exist, and the same again to print.
        const bool same = enter(station, Machine);
        told << QString::number(same) << station.machine().planBatchNum();
        told << QString::number(enter(station, QStringLiteral("BF8004"))) << station.machine().planBatchNum();
        prompts.clear();
        told << QString::number(enter(station, QStringLiteral("BF8999"))) << prompts.messages();
        told << QString::number(enter(station, Machine));
        for (int i = 0; i < 2; ++i)
            printed << printWholeMachine(station, records, prompts);
        told << QString::number(records->journal.pending().size());

        if (outage == Outage::Killed && !m_server->restart().isEmpty())
            return {};
        if (outage == Outage::Silenced && !m_server->wakeUp().isEmpty())
            return {};
        if (outage != Outage::None) {
            // What the keep-alive does once the loader reached the server again.
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT((loader.roundSoon(), loader.lastAnswer() > dm().unreachableSince()),
                                         40000);
            }();
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT((dm().probeServer(), receiver.backOnline == 1), 20000);
            }();
            station.checkOnline();
            dm().run([records] { records->recorder.flush(); });
        }
        told << offlineTexts;
        told << QString::number(records->journal.pending().size());
        dm().setMainWindow(nullptr);

        QList<QPair<Row, QPair<QDateTime, QDateTime>>> out;
        const QList<Row> written = rows();
        // A whole machine in two colours: two rows per print.
        for (int i = 0; i < written.size(); ++i)
            out.append({written[i], printed.value(i / 2)});
        return out;
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY(m_dir.isValid());
        m_server = std::make_unique<PrivateMariaDb>(m_dir.filePath(QStringLiteral("mariadb")));
        QCOMPARE(m_server->start(), QString());
        m_rootFile = m_server->writeRootOptionFile(m_dir.filePath(QStringLiteral("root-erp.cnf")),
                                                   QStringLiteral("vivizi"));
        m_dm = std::make_unique<TfmDM>();
        dm().ErpDB.OptionFile = m_server->programOptionFile();
        dm().ErpDB.Open();
        // A silent server holds a statement for the read time-out: short here.
        dm().ErpDB.ReadTimeout = 3;
        dm().ErpDB.WriteTimeout = 3;
        dm().ErpDB.Close();
        dm().ErpDB.Open();
    }

    void cleanupTestCase() {
        m_dm.reset();
        m_server.reset();
    }

    void init() {
        if (!m_server->running())
            QCOMPARE(m_server->restart(), QString());
    }

    void printsThroughTheOutage_data() {
        QTest::addColumn<int>("outage");
        QTest::newRow("server killed") << int(Outage::Killed);
        QTest::newRow("server silenced") << int(Outage::Silenced);
    }
    void printsThroughTheOutage() {
        QFETCH(int, outage);
        QStringList onlineTold;
        const auto online = stationDay(Outage::None, onlineTold);
        QCOMPARE(online.size(), 4);
        QStringList offlineTold;
        const auto offline = stationDay(Outage(outage), offlineTold);
        QCOMPARE(offline.size(), online.size());

        const QString note = QStringLiteral("\n（现在离线，是按本机保存的生产数据查的，数据来自 ");
        QCOMPARE(offlineTold.mid(0, 4), onlineTold.mid(0, 4)); // the same sheets for 8003 and 8004
        QCOMPARE(offlineTold.at(4), QStringLiteral("0"));
        QCOMPARE(offlineTold.at(5).section(note, 0, 0), onlineTold.at(5)); // 没有指定的机台号：BF8999
        QVERIFY2(offlineTold.at(5).contains(note), qPrintable(offlineTold.at(5)));
        QCOMPARE(offlineTold.at(6), QStringLiteral("1"));
        QCOMPARE(onlineTold.at(7), QStringLiteral("0"));
        QCOMPARE(offlineTold.at(7), QStringLiteral("2")); // both prints kept while offline
        QCOMPARE(offlineTold.size(), 11);
        QVERIFY2(offlineTold.at(8).startsWith(QStringLiteral("离线：数据来自 ")), qPrintable(offlineTold.at(8)));
        QCOMPARE(offlineTold.at(9), QString()); // back online
        QCOMPARE(offlineTold.at(10), QStringLiteral("0"));

        for (int i = 0; i < online.size(); ++i) {
            QCOMPARE(offline[i].first.fields, online[i].first.fields);
            // Written late, with the time of the print.
            const QPair<QDateTime, QDateTime> window = offline[i].second;
            QVERIFY2(offline[i].first.recTime >= window.first && offline[i].first.recTime <= window.second,
                     qPrintable(offline[i].first.recTime.toString(Qt::ISODate)));
        }
        // The second print superseded the first, as on time.
        QVERIFY(online[0].first.fields.contains(QStringLiteral("|0|1|李娜")));
        QVERIFY(online[3].first.fields.contains(QStringLiteral("|1|1|李娜")));
    }

    // Yesterday's copy is never used: the operator gets the server's error as without a copy.
    void copyOfYesterdayIsRefused() {
        const QString file = m_dir.filePath(QStringLiteral("yesterday.cbor"));
        TErpDayCopy yesterday;
        {
            TBackgroundErpDB reader(dm().ErpDB, monotonicSeconds, true, file);
            QTRY_COMPARE(reader.copyReadCount(), 1);
            yesterday = *reader.dayCopy();
        }
        yesterday.serverTime = yesterday.serverTime.addDays(-1);
        yesterday.readAt = yesterday.readAt.addDays(-1);
        QVERIFY(yesterday.save(file));

        TSQLConnection nowhere(QStringLiteral("nowhere"));
        nowhere.copySettingsFrom(dm().ErpDB);
        nowhere.OptionFile.clear();
        nowhere.HostName = QStringLiteral("127.0.0.1");
        nowhere.Port = 1;
        TBackgroundErpDB loader(nowhere, monotonicSeconds, true, file);
        QTRY_VERIFY(loader.dayCopy());
        auto data = std::make_unique<TErpStationData>();
        data->setLoader(&loader);
        TStationModel station(std::move(data));
        ScriptedPrompter prompts;
        QCOMPARE(m_server->killHard(), QString());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, enter(station, Machine));
        QVERIFY(prompts.messages().isEmpty());
        QVERIFY(!station.sheetLoaded());
        QCOMPARE(station.offlineText(), QStringLiteral("离线：本机没有今天的生产数据"));
        QCOMPARE(m_server->restart(), QString());
        Receiver receiver;
        dm().setMainWindow(&receiver);
        QTRY_VERIFY_WITH_TIMEOUT((dm().probeServer(), receiver.backOnline == 1), 20000);
        dm().setMainWindow(nullptr);
        QVERIFY(enter(station, Machine));
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestOfflineStation)
#include "test_offline_station.moc"
