// The ERP server silent (SIGSTOP: its connections stay open and nothing answers) while the station is
// connected, on a private server of this test with read and write time-outs of two seconds. The
// window's thread never waits on it: the keep-alive returns at once, a machine entry waits with the
// window painting and input swallowed, shows that it waits, and ends with the database error at the
// read time-out; once the server answers again (SIGCONT) the station works on. Ending the program
// during such a wait ends the action at once, without a message.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/window_wait.h"
#include "devices/scale_config.h"
#include "erp/DM.h"
#include "label/label_sheet.h"
#include "label/machine_panel.h"
#include "label/main.h"
#include "label/main_status_bar.h"
#include "label/spindle_tree.h"
#include "tests/faults/private_mariadb.h"
#include "tests/label/test_main_support.h"
#include "tests/support/scripted_prompter.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace MainWindowTest;

namespace {

constexpr int ReadTimeout = 2;

// Counts the window thread's timer ticks while something else runs: a thread that waits on the
// network would not count.
class TickCounter : public QObject {
public:
    TickCounter() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] { ++ticks; });
        m_timer.start();
    }
    int ticks = 0;

private:
    QTimer m_timer;
};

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
        for (int round = 0; round < 2; ++round) {
            auto q = m_dm->NewQuery();
            q->setSQL(QStringLiteral("SELECT @@session.wait_timeout AS w, @@character_set_client AS cs"));
            q->Open();
            QCOMPARE(q->fieldByName(QStringLiteral("w")).asInteger(), TfmDM::SessionWaitTimeout);
            QCOMPARE(q->fieldByName(QStringLiteral("cs")).asString(), QStringLiteral("utf8mb4"));
            q.reset();
            if (round == 0) {
                // The server ends the session; the next statement reconnects.
                const QString killed = m_server->runAsRoot(
                    QStringLiteral("vivizi"), QStringLiteral("KILL %1").arg(m_dm->ErpDB.threadId()));
                QVERIFY2(killed.isEmpty(), qPrintable(killed));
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
    // typed meanwhile, and ends the action with the database error at the read time-out. The next
    // entry with the server back loads the machine.
    void machineEntryDuringSilence() {
        waitIdle();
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
        QCOMPARE(prompts.messages().size(), 1);
        QCOMPARE(prompts.shown().first().kind, Prompter::Kind::Error);
        QVERIFY(loadedMachine().isEmpty());

        prompts.clear();
        waitIdle();
        enterMachine(*m_window, QStringLiteral("8004"));
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QCOMPARE(loadedMachine(), QStringLiteral("BF8004"));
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
    }
};

QTEST_MAIN(TestSilentServer)
#include "test_silent_server.moc"
