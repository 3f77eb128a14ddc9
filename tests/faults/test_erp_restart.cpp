// The ERP server killed (kill -9) and started again on the same port and data while the program is
// connected, on a private server of this test: the data module's connection comes back by the
// keep-alive or by the next statement, machine look-ups work again at once, a print record that could
// not be written meanwhile is written later from the journal, and nothing is lost or written twice.
// The background batch loader keeps its lists through the outage and reads them again afterwards.

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/background_erp_db.h"
#include "erp/erp_bf_machine.h"
#include "records/print_recorder.h"
#include "records/print_record.h"
#include "tests/faults/print_jobs.h"
#include "tests/faults/private_mariadb.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

const QString Machine = QStringLiteral("BF8003");

QStringList texts(const TBatchList& list) {
    QStringList out;
    for (const TBatchItem& i : list)
        out << i.text;
    return out;
}

} // namespace

class TestErpRestart : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateMariaDb> m_server;
    std::unique_ptr<TfmDM> m_dm;
    std::atomic<qint64> m_now{100000};
    QString m_rootFile;
    int m_journals = 0;

    TfmDM& dm() { return *m_dm; }

    // Rows of the machine, seen by root on a connection of its own.
    int rowCount(const QString& machine) {
        TSQLConnection c(QStringLiteral("check"));
        c.OptionFile = m_rootFile;
        c.OptionGroup = TfmDM::OptionGroup;
        c.Open();
        TSQLQuery q(&c);
        q.setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM yt_inside_labels WHERE machine_num = :m"));
        q.ParamByName(QStringLiteral("m")).setText(machine);
        q.Open();
        return q.fieldByName(QStringLiteral("n")).asInteger();
    }

    // What the operator's machine entry does: the machine, its plan and its sheet.
    QString lookUp() {
        ScriptedPrompter prompts;
        TErpBFMachine m;
        try {
            if (!m.loadMachine(Machine) || !m.loadStartPlan())
                return QStringLiteral("look-up refused: ") + prompts.messages().join(QLatin1Char('|'));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return m.Spindles == 256 && m.planBatchNum() == QStringLiteral("B230613-05")
                   ? QString()
                   : QStringLiteral("wrong machine");
    }

    void tick() {
        m_now += 61;
        dm().tmKeepConnectionTimer();
    }

    QString newJournalFolder() { return m_dir.filePath(QStringLiteral("journal-%1").arg(++m_journals)); }

    static TPrintJob fullJob() {
        return PrintJobs::covering(Machine, PrintJobs::coveringIds(Machine, 256), QStringLiteral("红色"),
                                   QStringLiteral("红色"));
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
        // The program's own account, as a workstation has it.
        dm().ErpDB.OptionFile = m_server->programOptionFile();
        dm().setClock([this] { return m_now.load(); });
        dm().ErpDB.Open();
    }

    void cleanupTestCase() {
        m_dm.reset();
        m_server.reset();
    }

    void init() {
        // A case that failed half-way may have left the server down.
        if (!m_server->running())
            QCOMPARE(m_server->restart(), QString());
    }

    void serverKilledAndRestarted_data() {
        QTest::addColumn<bool>("printWhileDown");
        QTest::addColumn<bool>("tickWhileDown");
        QTest::addColumn<bool>("tickAfterRestart");
        QTest::newRow("keep-alive after the restart, print while down") << true << false << true;
        QTest::newRow("keep-alive while down, print while down") << true << true << false;
        QTest::newRow("keep-alive after the restart") << false << false << true;
        // Nothing noticed the outage: the look-up is the first statement on the dead connection.
        QTest::newRow("look-up first after the restart") << false << false << false;
    }
    void serverKilledAndRestarted() {
        QFETCH(bool, printWhileDown);
        QFETCH(bool, tickWhileDown);
        QFETCH(bool, tickAfterRestart);
        ScriptedPrompter prompts;
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        const int before = rowCount(Machine);

        QCOMPARE(lookUp(), QString());
        QVERIFY(recorder.afterPrint(recorder.beforePrint(fullJob())));

        QCOMPARE(m_server->killHard(), QString());
        if (printWhileDown) {
            QVERIFY(!recorder.afterPrint(recorder.beforePrint(fullJob())));
            QCOMPARE(journal.pending().size(), 1);
            QCOMPARE(recorder.takeNotices().size(), 1);
        }
        if (tickWhileDown)
            tick();
        QCOMPARE(m_server->restart(), QString());
        if (tickAfterRestart) {
            tick();
            QCOMPARE(dm().LastActivity(), m_now.load()); // it pinged
        }

        QCOMPARE(lookUp(), QString());
        QVERIFY(dm().ErpDB.Connected());
        // The keep-alive's flush writes what waited; a print after it goes straight in.
        QCOMPARE(recorder.flush(), printWhileDown ? 1 : 0);
        QVERIFY(journal.pending().isEmpty());
        QVERIFY(recorder.afterPrint(recorder.beforePrint(fullJob())));
        // The row committed before the kill survived it; every print is there once.
        QCOMPARE(rowCount(Machine), before + (printWhileDown ? 3 : 2));
        QVERIFY(recorder.takeNotices().isEmpty());
        QVERIFY(prompts.shown().isEmpty());
    }

    // The server dies in the middle of the write: nothing of the batch stays, it is written from
    // the journal once the server is back.
    void serverKilledInsideTheWrite() {
        ScriptedPrompter prompts;
        TPrintJournal journal(newJournalFolder());
        TPrintRecorder recorder(journal);
        const int before = rowCount(Machine);
        TPrintJob job = PrintJobs::covering(Machine, PrintJobs::coveringIds(Machine, 256),
                                            QStringLiteral("红色"), QStringLiteral("绿色"));
        auto log = dm().ErpDB.OnLog;
        int statements = 0;
        QString killError = QStringLiteral("not killed");
        // After the first group's insert and supersede, before the second group's insert.
        dm().ErpDB.OnLog = [&](TSQLConnection& c, TDBEventType e, const QString& text) {
            log(c, e, text);
            if (e == TDBEventType::detExecute && ++statements == 4)
                killError = m_server->killHard();
        };
        const bool written = recorder.afterPrint(recorder.beforePrint(job));
        dm().ErpDB.OnLog = log;
        QCOMPARE(killError, QString());
        QVERIFY(!written);
        QVERIFY(!dm().ErpDBTran.Active());
        QCOMPARE(m_server->restart(), QString());
        QCOMPARE(rowCount(Machine), before);
        QCOMPARE(journal.pending().size(), 1);
        QCOMPARE(recorder.flush(), 1);
        QCOMPARE(rowCount(Machine), before + 2);
        QCOMPARE(recorder.flush(), 0);
        QCOMPARE(rowCount(Machine), before + 2);
    }

    // The loader's own connection dies with the server: the lists stay, reads are tried again after
    // the pause while the server is down, and the first one after the restart brings the lists back.
    void loaderRetriesUntilTheServerIsBack() {
        std::atomic<qint64> now{500000};
        TBackgroundErpDB loader(dm().ErpDB, [&] { return now.load(); });
        QTRY_COMPARE(loader.refreshCount(), 1);
        TBatchList first;
        loader.copyBatchList(first, false);
        QVERIFY(!first.isEmpty());

        QCOMPARE(m_server->killHard(), QString());
        const LogMark mark;
        now += 61;
        QTRY_COMPARE(loader.failureCount(), 1);
        now += TBackgroundErpDB::RetryPause;
        QTRY_COMPARE(loader.failureCount(), 2);
        TBatchList kept;
        loader.copyBatchList(kept, false);
        QCOMPARE(texts(kept), texts(first));
        QVERIFY(!loader.isFinished());

        QCOMPARE(m_server->restart(), QString());
        QCOMPARE(m_server->runAsRoot(QStringLiteral("vivizi"),
                                     QStringLiteral("INSERT INTO ct_technology (batch_num, parameters_json) "
                                                    "VALUES ('A-AFTER-RESTART', '{}')")),
                 QString());
        now += TBackgroundErpDB::RetryPause;
        QTRY_COMPARE(loader.refreshCount(), 2);
        TBatchList back;
        loader.copyBatchList(back, false);
        QCOMPARE(texts(back), QStringList{"A-AFTER-RESTART"} + texts(first));
        QCOMPARE(loader.failureCount(), 2);
        const QString log = mark.text();
        QCOMPARE(log.count(QStringLiteral("后台读取批号列表失败")), 1);
        QVERIFY(log.contains(QStringLiteral("后台读取批号列表已恢复")));
    }
};

QTEST_GUILESS_MAIN(TestErpRestart)
#include "test_erp_restart.moc"
