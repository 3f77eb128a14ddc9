// The ERP server silent (SIGSTOP: its connections stay open and nothing answers) while the station is
// connected, on a private server of this test with read and write time-outs of two seconds. The
// window's thread never waits on it: the keep-alive returns at once, a machine entry waits with the
// window painting and input swallowed, shows that it waits, and at the read time-out goes on from the
// day's copy; once the server answers again (SIGCONT) the station is back online and works on. A print meanwhile keeps
// its record in the journal and writes it later, as it does while a vanished station holds the
// records' write lock. Ending the program during such a wait ends the action at once, without a
// message.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/window_wait.h"
#include "devices/scale_config.h"
#include "erp/DM.h"
#include "label/label_sheet.h"
#include "station/machine_panel.h"
#include "station/main_connection.h"
#include "station/main_window.h"
#include "station/main_status_bar.h"
#include "records/print_recorder.h"
#include "records/print_record.h"
#include "station/spindle_tree.h"
#include "tests/faults/print_jobs.h"
#include "tests/faults/private_mariadb.h"
#include "tests/station/test_main_support.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/tick_counter.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace MainWindowTest;

namespace {

constexpr int ReadTimeout = 2;

} // namespace

class TestSilentServer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateMariaDb> m_server;
    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<TfmMain> m_window;
    std::atomic<qint64> m_now{100000};

    // The program's account with short time-outs, as an installer could write them.
    QString writeOptionFile() {
        QFile source(m_server->programOptionFile());
        if (!source.open(QIODevice::ReadOnly))
            return QString();
        QByteArray text = source.readAll();
        text += QStringLiteral("read-timeout=%1\nwrite-timeout=%1\nconnect-timeout=%1\n").arg(ReadTimeout).toUtf8();
        const QString path = m_dir.filePath(QStringLiteral("erp.cnf"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return QString();
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // The machine the window holds now (empty when none is loaded).
    QString loadedMachine() const {
        const TErpBFMachine& m = m_window->machinePanel()->machine();
        return m.Valid ? m.Number : QString();
    }

    void waitIdle() { QVERIFY(QTest::qWaitFor([&] { return m_dm->workerIdle(); }, 20000)); }

    int rowsOf(const QString& machine) const {
        return m_server
            ->valueAsRoot(QStringLiteral("vivizi"),
                          QStringLiteral("SELECT COUNT(*) FROM yt_inside_labels WHERE machine_num = '%1'").arg(machine))
            .toInt();
    }

    // What the print button does with the record, on the ERP worker while the window waits: journal,
    // the print service took it, write. True when the record is in the database.
    bool print(TPrintRecorder& recorder, const TPrintJob& job) {
        bool written = false;
        try {
            m_dm->run([&] {
                const QString entry = recorder.beforePrint(job);
                recorder.printCompleted(entry, 0);
                written = recorder.afterPrint(entry);
            });
        } catch (...) {
            // A wait given up (the end of the program) leaves the work running on this frame.
            waitIdle();
            throw;
        }
        return written;
    }

    // The keep-alive's writing of what the journal holds, on the worker; the number written.
    int flushOnWorker(TPrintRecorder& recorder) {
        // Shared with the work, which a time-out here leaves running.
        auto written = std::make_shared<std::atomic<int>>(-1);
        m_dm->post([written, &recorder] { *written = recorder.flush(); });
        if (!QTest::qWaitFor([&] { return *written >= 0; }, 30000))
            return -1;
        return *written;
    }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        m_server = std::make_unique<PrivateMariaDb>(m_dir.filePath(QStringLiteral("server")));
        const QString error = m_server->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_dm = std::make_unique<TfmDM>();
        m_dm->setClock([this] { return m_now.load(); });
        m_dm->ErpDB.OptionFile = writeOptionFile();
        QVERIFY(!m_dm->ErpDB.OptionFile.isEmpty());
        m_window = readyWindow({QStringLiteral("-no-print")},
                               {{LabelSheetKeys::Printer, QStringLiteral("TubrikaLabel")},
                                {ScaleConfig::PortKey, QStringLiteral("/dev/null")}});
        QVERIFY(m_window);
        QCOMPARE(m_dm->ErpDB.ReadTimeout, ReadTimeout);
    }

    void cleanupTestCase() {
        if (m_server)
            m_server->wakeUp();
        m_window.reset();
        m_dm.reset();
    }

    // The session's settings hold for every connection the station opens, and again after the
    // client library reconnected by itself: four-byte UTF-8, and a server-side end of a silent
    // session after minutes (a vanished station holding the write lock).
    void sessionSettings() {
        unsigned long killedSession = 0;
        for (int round = 0; round < 2; ++round) {
            auto q = m_dm->NewQuery();
            q->setSQL(QStringLiteral("SELECT @@session.wait_timeout AS w, @@character_set_client AS cs"));
            q->Open();
            QCOMPARE(q->fieldByName(QStringLiteral("w")).asInteger(), TfmDM::SessionWaitTimeout);
            QCOMPARE(q->fieldByName(QStringLiteral("cs")).asString(), QStringLiteral("utf8mb4"));
            q.reset();
            if (round == 1)
                QVERIFY(m_dm->ErpDB.threadId() != killedSession);
            if (round == 0) {
                // The server ends the session; the next statement reconnects. The session is gone
                // only once the server has dropped it from its list (KILL returns before that).
                killedSession = m_dm->ErpDB.threadId();
                const QString killed = m_server->runAsRoot(QStringLiteral("vivizi"),
                                                           QStringLiteral("KILL %1").arg(killedSession));
                QVERIFY2(killed.isEmpty(), qPrintable(killed));
                QTRY_COMPARE_WITH_TIMEOUT(
                    m_server->valueAsRoot(
                        QStringLiteral("vivizi"),
                        QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1")
                            .arg(killedSession)),
                    QStringLiteral("0"), 10000);
                try {
                    auto probe = m_dm->NewQuery();
                    probe->setSQL(QStringLiteral("SELECT 1 AS one"));
                    probe->Open();
                } catch (const std::exception&) {
                    // The first statement after the kill may meet the dead session.
                }
            }
        }
    }

    // The keep-alive's ping goes to the worker: the tick returns at once, the window's thread keeps
    // ticking, and a busy worker is not given a second ping.
    void keepAliveDuringSilence() {
        waitIdle();
        QVERIFY(m_server->silence().isEmpty());
        m_now += 61;
        m_dm->tmKeepConnectionTimer();
        QVERIFY(!m_dm->workerIdle());
        TickCounter counter;
        QTest::qWait(500);
        QVERIFY2(counter.ticks >= 5, qPrintable(QString::number(counter.ticks)));
        m_now += 61;
        m_dm->tmKeepConnectionTimer();
        QVERIFY(m_server->wakeUp().isEmpty());
        waitIdle();
    }

    // Enter with the server silent: the window keeps painting, shows that it waits, swallows what is
    // typed meanwhile, and at the read time-out answers from the day's copy, saying so in the status
    // bar. Once the server answers and the probe finds it, the station is online again and the next
    // entry loads the machine from the server.
    void machineEntryDuringSilence() {
        waitIdle();
        QTRY_VERIFY(QFileInfo::exists(dayCopyFile()));
        ScriptedPrompter prompts;
        QVERIFY(m_server->silence().isEmpty());
        auto* edit = child<QLineEdit>(m_window.get(), "leBFMachineNum");
        QString statusWhileWaiting;
        bool busyCursor = false;
        QString textAfterTyping;
        QTimer::singleShot(600, this, [&] {
            statusWhileWaiting = m_window->mainStatusBar()->statusText();
            busyCursor = QApplication::overrideCursor() &&
                         QApplication::overrideCursor()->shape() == Qt::BusyCursor;
            QTest::keyClicks(edit, QStringLiteral("77"));
            QTest::keyClick(edit, Qt::Key_Return);
            textAfterTyping = edit->text();
        });
        TickCounter counter;
        // Returns while the server is still silent: the wait ends at the read time-out.
        enterMachine(*m_window, QStringLiteral("8003"));
        QVERIFY(m_server->wakeUp().isEmpty());

        QCOMPARE(statusWhileWaiting, TErpWorker::DefaultWaitText);
        QVERIFY(busyCursor);
        QCOMPARE(textAfterTyping, QStringLiteral("8003"));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY2(counter.ticks >= 10, qPrintable(QString::number(counter.ticks)));
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QCOMPARE(loadedMachine(), QStringLiteral("BF8003"));
        QVERIFY(m_dm->unreachable());
        QVERIFY2(m_window->mainStatusBar()->offlineText().startsWith(QStringLiteral("离线：数据来自 ")),
                 qPrintable(m_window->mainStatusBar()->offlineText()));

        QTRY_VERIFY_WITH_TIMEOUT((m_dm->probeServer(), !m_dm->unreachable()), 20000);
        QTRY_COMPARE(m_window->mainStatusBar()->offlineText(), QString());
        QCOMPARE(m_window->mainStatusBar()->statusText(), QStringLiteral("服务器已恢复连接，恢复在线工作"));
        waitIdle();
        enterMachine(*m_window, QStringLiteral("8004"));
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QCOMPARE(loadedMachine(), QStringLiteral("BF8004"));
    }

    // A print while the server is silent: the window waits for the record without freezing, the
    // record stays in the journal and the operator is told; once the server answers, the keep-alive's
    // writing puts it in.
    void printDuringSilence() {
        waitIdle();
        TPrintJournal journal(m_dir.filePath(QStringLiteral("journal-silence")));
        TPrintRecorder recorder(journal);
        const QString machine = QStringLiteral("BF8006");
        const TPrintJob job = PrintJobs::covering(machine, PrintJobs::coveringIds(machine, 256), QStringLiteral("红色"),
                                                  QStringLiteral("红色"));
        QVERIFY(m_server->silence().isEmpty());
        TickCounter counter;
        const bool written = print(recorder, job);
        QVERIFY(m_server->wakeUp().isEmpty());
        QVERIFY(!written);
        QVERIFY2(counter.ticks >= 10, qPrintable(QString::number(counter.ticks)));
        QCOMPARE(journal.pending().size(), 1);
        const QStringList notices = recorder.takeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(QStringLiteral("打印记录暂时无法写入数据库，已保存在本机，稍后会自动写入：")),
                 qPrintable(notices.first()));
        QCOMPARE(rowsOf(machine), 0);

        // The dead session is replaced by the client library's reconnect on the next statement.
        QVERIFY(flushOnWorker(recorder) >= 0);
        if (!journal.pending().isEmpty())
            QCOMPARE(flushOnWorker(recorder), 1);
        QVERIFY(journal.pending().isEmpty());
        QCOMPARE(rowsOf(machine), 1);
    }

    // A station that vanished while it held the print records' write lock (its session idle, its
    // client gone without a word): the server ends its session after the session's wait_timeout and
    // the lock with it. Meanwhile this station keeps its record in the journal, and writes it once the
    // lock is free. The vanished station's sessions end after 3 s here instead of the station's
    // minutes, which sessionSettings() checks.
    void vanishedStationHoldingTheWriteLock() {
        waitIdle();
        TSQLConnection vanished(QStringLiteral("Vanished"));
        vanished.copySettingsFrom(m_dm->ErpDB);
        vanished.copyLinkOptionsFrom(m_dm->ErpDB);
        vanished.InitCommands = {QStringLiteral("SET SESSION wait_timeout = 3")};
        vanished.Open();
        {
            TSQLQuery lock(&vanished);
            lock.setSQL(printRecordLockSql());
            lock.ParamByName(QStringLiteral("secs")).setInteger(0);
            lock.Open();
            QCOMPARE(lock.fieldByName(QStringLiteral("locked")).asInteger(), 1);
        }
        TPrintJournal journal(m_dir.filePath(QStringLiteral("journal-lock")));
        TPrintRecorder recorder(journal);
        const QString machine = QStringLiteral("BF8007");
        const TPrintJob job = PrintJobs::covering(machine, PrintJobs::coveringIds(machine, 256), QStringLiteral("红色"),
                                                  QStringLiteral("红色"));
        QVERIFY(!print(recorder, job));
        QCOMPARE(journal.pending().size(), 1);
        QCOMPARE(rowsOf(machine), 0);
        // Nothing of the vanished station answers any more; the server ends its session by itself.
        QVERIFY(QTest::qWaitFor([&] { return flushOnWorker(recorder) == 1; }, 30000));
        QVERIFY(journal.pending().isEmpty());
        QCOMPARE(rowsOf(machine), 1);
    }

    // Ending the program while an action waits: the action ends at once without a message, and later
    // waits do not start. Last, because the process then counts as ending.
    void endDuringWait() {
        waitIdle();
        ScriptedPrompter prompts;
        QVERIFY(m_server->silence().isEmpty());
        // What closing the window and a termination signal do first.
        QTimer::singleShot(400, qApp, [] { setProgramEnding(); });
        enterMachine(*m_window, QStringLiteral("8005"));
        // The statement is still at the silent server: the action did not wait for it.
        QVERIFY(!m_dm->workerIdle());
        QVERIFY(programEnding());
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QVERIFY_THROWS_EXCEPTION(EProgramEnding, m_dm->run([] {}));
        QVERIFY(m_server->wakeUp().isEmpty());
        // The statement left at the server comes back to the worker, which finishes it on its own
        // copy of the text and answer: the window's action that handed it over is long gone.
        waitIdle();
    }
};

QTEST_MAIN(TestSilentServer)
#include "test_silent_server.moc"
