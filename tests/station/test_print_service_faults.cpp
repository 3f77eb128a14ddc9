// The print service stops answering (SIGSTOP), is killed, or ends a job without printing it while the
// station prints a whole 312-spindle machine, on a CUPS scheduler of the test's own. The window keeps
// answering and shows that it waits for the print service; the print ends with a clear message once
// the service has been silent for its bound; a record is written only for labels the service reports
// printed; an entry whose job may have gone out is kept for the supervisor and the operator told; the
// database's worker never waits for the print service; closing the window ends a print wait at once.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/window_wait.h"
#include "devices/scale_config.h"
#include "erp/db_messages.h"
#include "label/label_sheet.h"
#include "label/print_run.h"
#include "label/print_service.h"
#include "label/print_worker.h"
#include "records/print_journal.h"
#include "station/machine_panel.h"
#include "station/main_status_bar.h"
#include "station/spindle_tree.h"
#include "tests/devices/scale_pty.h"
#include "tests/station/test_main_support.h"
#include "tests/support/private_cups.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/tick_counter.h"

#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

#include <atomic>
#include <csignal>

using namespace MainWindowTest;

namespace {

const QString Database = QStringLiteral("tubrika_print_service_faults");
const QString Printer = QStringLiteral("TubrikaLabel");

// Where the service stops answering.
enum class Silent {
    BeforeThePrint, // the printer list and binding
    AtTheJob,       // the job is being created
    InTheDocument,  // the first part of the document went out
    AfterTheJob,    // the service has the whole job; its state is asked
};

// The system's print service with a hook before one of its calls (on the print worker's thread).
class HookedPrintService : public TPrintService {
public:
    explicit HookedPrintService(std::function<void(const char* call, int n)> hook)
        : m_real(*systemPrintService()), m_hook(std::move(hook)) {}

    Queue queueState(const QString& queue) override { return m_real.queueState(queue); }
    int createJob(const QString& queue, const QString& title, const QString& paperKey,
                  QString& error) override {
        m_hook("createJob", 1);
        return m_real.createJob(queue, title, paperKey, error);
    }
    bool beginDocument(const QString& queue, int job, QString& error) override {
        return m_real.beginDocument(queue, job, error);
    }
    bool writeDocument(const QByteArray& part, QString& error) override {
        const bool sent = m_real.writeDocument(part, error);
        m_hook("writeDocument", ++m_parts);
        return sent;
    }
    bool finishDocument(const QString& queue, QString& error) override {
        return m_real.finishDocument(queue, error);
    }
    Job jobState(const QString& queue, int job) override { return m_real.jobState(queue, job); }
    JobStatus jobStatus(const QString& queue, int job) override {
        m_hook("jobStatus", ++m_states);
        return m_real.jobStatus(queue, job);
    }
    bool cancelJob(const QString& queue, int job) override { return m_real.cancelJob(queue, job); }
    JobRecord findJob(const QString& title) override {
        m_hook("findJob", 1);
        return m_real.findJob(title);
    }

private:
    TPrintService& m_real;
    std::function<void(const char*, int)> m_hook;
    int m_parts = 0;
    int m_states = 0;
};

bool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int lastRecId() {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT COALESCE(MAX(rec_id), 0) AS id FROM yt_inside_labels"));
    q->Open();
    return q->fieldByName(QStringLiteral("id")).asInteger();
}

// Spindles recorded after a rec_id.
int spindlesAfter(int recId) {
    auto q = fmDM->NewQuery();
    q->setSQL(
        QStringLiteral("SELECT COALESCE(SUM(spindles), 0) AS s FROM yt_inside_labels WHERE rec_id > :id"));
    q->ParamByName(QStringLiteral("id")).setInteger(recId);
    q->Open();
    return q->fieldByName(QStringLiteral("s")).asInteger();
}

} // namespace

Q_DECLARE_METATYPE(Silent)

class TestPrintServiceFaults : public QObject {
    Q_OBJECT
    PrivateCups& m_cups;
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<ScalePty> m_scale;
    std::unique_ptr<TfmMain> m_window;

    void usePrinter(const QString& queue) { AppConfig().SetValue(LabelSheetKeys::Printer, queue); }
    TPrintJournal& journal() { return m_window->printJournal(); }
    QStringList uncertainEntries() {
        return QDir(journal().folder()).entryList({QStringLiteral("*.uncertain")}, QDir::Files, QDir::Name);
    }
    bool addQueue(const QString& name, const QString& device) {
        return runTool(QStringLiteral("lpadmin"),
                       {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"), device,
                        QStringLiteral("-P"), m_cups.value(QStringLiteral("ppd"))});
    }

    // The print click; what the status bar said two seconds into it, and how often the window's
    // timers ticked meanwhile.
    struct Click {
        QString statusWhileWaiting;
        int ticks = 0;
    };
    Click print(const std::function<void()>& during = nullptr) {
        Click c;
        // Gone with the click: a print that ends sooner leaves nothing to fire later.
        QTimer look;
        look.setSingleShot(true);
        connect(&look, &QTimer::timeout, this, [&] {
            c.statusWhileWaiting = m_window->mainStatusBar()->statusText();
            if (during)
                during();
        });
        look.start(2000);
        TickCounter counter;
        child<QToolButton>(m_window.get(), "sbtPrint")->click();
        c.ticks = counter.ticks;
        return c;
    }

    void clearJournal() {
        QDir folder(journal().folder());
        for (const QString& name : folder.entryList(QDir::Files))
            folder.remove(name);
    }

    // The service answers again; what the print left behind at it is cleared.
    void serviceBack() {
        m_cups.resume();
        QTRY_VERIFY_WITH_TIMEOUT(printWorker().idle(), 30000);
        runTool(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("-x")});
    }

public:
    explicit TestPrintServiceFaults(PrivateCups& cups) : m_cups(cups) {}

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        m_dm = std::make_unique<TfmDM>();
        const QString error = useFixtureDatabase(Database, m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_scale = std::make_unique<ScalePty>();
        QVERIFY2(m_scale->isUp(), qPrintable(m_scale->error()));
        m_scale->simulate({QStringLiteral("stable:104.0*4")}, 60, 0, {QStringLiteral("--loop")});
        // Machine 8005: 312 spindles, 52 sheets of 3 x 2 labels; the admin switch prints without a name.
        m_window = readyWindow({QStringLiteral("-admin")},
                               {{LabelSheetKeys::Printer, Printer},
                                {LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40")},
                                {LabelSheetKeys::Columns, QStringLiteral("3")},
                                {LabelSheetKeys::Rows, QStringLiteral("2")},
                                {ScaleConfig::PortKey, m_scale->port()},
                                {ScaleConfig::TubeCountKey, QStringLiteral("4")}});
        QVERIFY(m_window);
        enterMachine(*m_window, QStringLiteral("8005"));
        QCOMPARE(m_window->machinePanel()->spindleTree()->checkedCount(), 312);
        QCOMPARE(child<QLabel>(m_window.get(), "lbWeightWarning")->text(),
                 QStringLiteral("纸管克重偏差合格"));
        clearJournal(); // of an earlier run of this test
    }

    // Whatever a failed case left: the service answering, the print worker idle, no jobs, no entries.
    void cleanup() {
        serviceBack();
        setPrintService(nullptr);
        usePrinter(Printer);
        clearJournal();
    }

    void cleanupTestCase() {
        m_window.reset();
        m_scale.reset();
    }

    // The service goes silent at each of its calls. The window goes on answering and says it waits
    // for the print service; the print ends once the service has been silent for its bound, with
    // the cupsd still stopped.
    void serviceSilentDuringThePrint_data() {
        QTest::addColumn<Silent>("silent");
        QTest::newRow("before the print") << Silent::BeforeThePrint;
        QTest::newRow("at the job") << Silent::AtTheJob;
        QTest::newRow("in the document") << Silent::InTheDocument;
        QTest::newRow("after the job") << Silent::AfterTheJob;
    }
    void serviceSilentDuringThePrint() {
        QFETCH(Silent, silent);
        std::atomic<bool> stopped{false};
        std::atomic<bool> paused{true};
        HookedPrintService service([&](const char* call, int n) {
            const bool here =
                (silent == Silent::AtTheJob && qstrcmp(call, "createJob") == 0) ||
                (silent == Silent::InTheDocument && qstrcmp(call, "writeDocument") == 0 && n == 1) ||
                (silent == Silent::AfterTheJob && qstrcmp(call, "jobStatus") == 0 && n == 1);
            if (here && !stopped.exchange(true))
                paused = m_cups.pause();
        });
        setPrintService(&service);
        if (silent == Silent::BeforeThePrint) {
            QVERIFY(m_cups.pause());
            stopped = true;
        }
        ScriptedPrompter prompts;
        const int before = lastRecId();
        const Click click = print();

        QVERIFY(stopped);
        QVERIFY2(paused, qPrintable(m_cups.error()));
        // The window answered throughout: a frozen one ticks once at most.
        QCOMPARE(click.statusWhileWaiting, TPrintWorker::WaitText);
        QVERIFY2(click.ticks >= 100, qPrintable(QString::number(click.ticks)));
        QCOMPARE(prompts.messages().size(), 1);
        const QString message = prompts.lastMessage();
        QCOMPARE(spindlesAfter(before), 0);
        switch (silent) {
        case Silent::BeforeThePrint:
            // Nothing was sent: nothing is kept.
            QCOMPARE(message, printNotSentText());
            QVERIFY(journal().pending().isEmpty());
            QVERIFY(uncertainEntries().isEmpty());
            break;
        case Silent::AtTheJob:
        case Silent::InTheDocument: {
            // The job may have gone out: kept for the supervisor, and the operator told where.
            QVERIFY2(message.contains(QStringLiteral("无法确定这批标签是否已经打印")) &&
                         message.contains(QStringLiteral("BF8005")) &&
                         message.contains(QStringLiteral("312张标签")),
                     qPrintable(message));
            QVERIFY(journal().pending().isEmpty());
            const QStringList kept = uncertainEntries();
            QCOMPARE(kept.size(), 1);
            QVERIFY(message.contains(kept.first()));
            QVERIFY(QFile::remove(QDir(journal().folder()).filePath(kept.first())));
            break;
        }
        case Silent::AfterTheJob:
            // The service holds the whole job: followed, and written once the service says it printed.
            QVERIFY2(message.contains(QStringLiteral("还没有打印完成")), qPrintable(message));
            QCOMPARE(journal().pending().size(), 1);
            break;
        }
        const bool following = silent == Silent::AfterTheJob;
        m_cups.resume();
        QTRY_VERIFY_WITH_TIMEOUT(printWorker().idle(), 30000);
        if (following) {
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    QCoreApplication::postEvent(m_window.get(), new QEvent(WM_DB_KEEPALIVE));
                    QTest::qWait(200);
                    return journal().pending().isEmpty();
                }(),
                30000);
            QCOMPARE(spindlesAfter(before), 312);
        } else {
            QCOMPARE(spindlesAfter(before), 0);
        }
        serviceBack();
    }

    // The service killed while the printer takes the job, and started again without it: no
    // record; the entry is kept for the supervisor and the operator is told the print did not
    // complete.
    void serviceKilledWhileThePrinterTakesTheJob() {
        QTcpServer printer; // takes the job's bytes and never says it is done
        QVERIFY(printer.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held;
        connect(&printer, &QTcpServer::newConnection, this, [&] { held << printer.nextPendingConnection(); });
        const QString queue = QStringLiteral("TubrikaSlow");
        QVERIFY(addQueue(queue, QStringLiteral("socket://127.0.0.1:%1").arg(printer.serverPort())));
        usePrinter(queue);
        std::atomic<bool> restarted{false};
        HookedPrintService service([&](const char* call, int n) {
            if (qstrcmp(call, "jobStatus") == 0 && n == 5 && !restarted.exchange(true))
                if (m_cups.kill(SIGKILL))
                    m_cups.restart();
        });
        setPrintService(&service);
        ScriptedPrompter prompts;
        const int before = lastRecId();
        print();

        QVERIFY(restarted);
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY2(prompts.lastMessage().contains(QStringLiteral("这批标签没有打印完成")) &&
                     prompts.lastMessage().contains(QStringLiteral("BF8005")),
                 qPrintable(prompts.lastMessage()));
        QCOMPARE(uncertainEntries().size(), 1);
        QVERIFY(journal().pending().isEmpty());
        QCOMPARE(spindlesAfter(before), 0);
        QVERIFY(QFile::remove(QDir(journal().folder()).filePath(uncertainEntries().first())));
        qDeleteAll(held);
        runTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
    }

    // The service takes the job and then stops it (it cannot open the printer's output), and someone
    // cancels it: no record, the entry kept, the operator told which print did not complete; the
    // keep-alive leaves the entry alone.
    void jobStoppedAfterTheServiceTookIt() {
        const QString queue = QStringLiteral("TubrikaNoOutput");
        QVERIFY(addQueue(queue, QStringLiteral("file:///nonexistent-folder/labels.pdf")));
        usePrinter(queue);
        ScriptedPrompter prompts;
        const int before = lastRecId();
        print();

        QCOMPARE(prompts.messages().size(), 1);
        const QString message = prompts.lastMessage();
        QVERIFY2(message.contains(QStringLiteral("这批标签没有打印完成")) &&
                     message.contains(QStringLiteral("任务已被打印服务停止")),
                 qPrintable(message));
        QCOMPARE(uncertainEntries().size(), 1);
        QVERIFY(runTool(QStringLiteral("cancel"), {QStringLiteral("-a"), queue}));
        prompts.clear();
        QCoreApplication::postEvent(m_window.get(), new QEvent(WM_DB_KEEPALIVE));
        QTRY_VERIFY(fmDM->workerIdle());
        QCOMPARE(spindlesAfter(before), 0);
        QCOMPARE(uncertainEntries().size(), 1);
        QVERIFY(prompts.messages().isEmpty());
        QVERIFY(QFile::remove(QDir(journal().folder()).filePath(uncertainEntries().first())));
        runTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
    }

    // An entry of an earlier run waits for the service's job history while the service is silent:
    // the database's worker does not wait for it, so a machine look-up answers at once.
    void historyAskedOffTheDatabaseWorker() {
        TPrintJob job;
        job.labels = QVector<TInsideLabelContent>(3);
        for (int i = 0; i < 3; ++i) {
            job.labels[i].MachineText = QStringLiteral("BF8001");
            job.labels[i].SpindleText = QStringLiteral("BF8001L01S0%1").arg(i + 1);
            job.labels[i].BatchText = QStringLiteral("Z23061301");
        }
        job.nominalSpindles = 256;
        job.typeSpindles = 256;
        job.printTime = QDateTime::currentDateTime();
        const QString id = journal().add(job);
        std::atomic<bool> asked{false};
        HookedPrintService service([&](const char* call, int) {
            if (qstrcmp(call, "findJob") == 0 && !asked.exchange(true))
                m_cups.pause();
        });
        setPrintService(&service);
        QCoreApplication::postEvent(m_window.get(), new QEvent(WM_DB_KEEPALIVE));
        QTRY_VERIFY(asked);
        QTRY_VERIFY_WITH_TIMEOUT(fmDM->workerIdle(), 3000);
        QVERIFY(!printWorker().idle());
        enterMachine(*m_window, QStringLiteral("8003"));
        QCOMPARE(m_window->machinePanel()->spindleTree()->checkedCount(), 256);
        QVERIFY(!printWorker().idle()); // the service is still silent
        serviceBack();
        QVERIFY(QFile::remove(journal().filePath(id)) ||
                QFile::remove(journal().filePath(id) + QStringLiteral(".uncertain")));
        enterMachine(*m_window, QStringLiteral("8005"));
    }

    // Closing the window ends a print that waits for a silent service at once: without a message,
    // which the service's bound would have brought; nothing was sent, so nothing is kept.
    void closingEndsThePrintWait() {
        QVERIFY(m_cups.pause());
        bool closed = false;
        ScriptedPrompter prompts;
        const Click click = print([&] { closed = m_window->close(); });
        QVERIFY(closed);
        QVERIFY(programEnding());
        QCOMPARE(click.statusWhileWaiting, TPrintWorker::WaitText);
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QTRY_VERIFY(journal().pending().isEmpty());
        QVERIFY(uncertainEntries().isEmpty());
        serviceBack();
    }
};

TUBRIKA_PRIVATE_CUPS_TEST_MAIN(TestPrintServiceFaults, QApplication)

#include "test_print_service_faults.moc"
