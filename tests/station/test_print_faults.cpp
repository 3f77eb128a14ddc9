// The label printer's queue stopped or removed while a whole 312-spindle machine is being printed,
// at each step of the job: the operator is told in the printer's words, no print record is written
// for a job the print service did not take, no job of ours is left at the service, and the next
// print to a working queue goes through. When the service does not answer the take-back, the job
// may print: its record is kept apart for the supervisor, and the operator told which print it is.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "devices/scale_config.h"
#include "erp/db_messages.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "station/machine_panel.h"
#include "records/print_journal.h"
#include "label/print_service.h"
#include "station/spindle_tree.h"
#include "tests/devices/scale_pty.h"
#include "tests/label/coarse_queue.h"
#include "tests/support/private_queue.h"
#include "tests/station/test_main_support.h"
#include "tests/support/cups_env.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"

#include <QLabel>
#include <QRegularExpression>
#include <QToolButton>

#include <cups/cups.h>

using namespace MainWindowTest;

namespace {

const QString Database = QStringLiteral("tubrika_print_faults");

enum class QueueFault { Stopped, Removed };

// Where in the job the fault strikes.
enum class Step {
    AfterDrawing,      // every sheet drawn, nothing sent yet
    AfterJobCreated,   // the service has the job, not its document
    HalfwayThrough,    // the first part of the document sent
    AsTheDocumentEnds, // every part sent, the document not yet closed
};

// The system's print service with a fault injected at one step of the job.
class FaultyPrintService : public TPrintService {
public:
    FaultyPrintService(Step step, std::function<void()> fault)
        : m_real(*systemPrintService()), m_step(step), m_fault(std::move(fault)) {}

    Queue queueState(const QString& queue) override {
        at(Step::AfterDrawing);
        return m_real.queueState(queue);
    }
    int createJob(const QString& queue, const QString& title, const QString& paperKey,
                  QString& error) override {
        const int job = m_real.createJob(queue, title, paperKey, error);
        at(Step::AfterJobCreated);
        return job;
    }
    bool beginDocument(const QString& queue, int job, QString& error) override {
        return m_real.beginDocument(queue, job, error);
    }
    bool writeDocument(const QByteArray& part, QString& error) override {
        const bool ok = m_real.writeDocument(part, error);
        ++parts;
        at(Step::HalfwayThrough);
        return ok;
    }
    bool finishDocument(const QString& queue, QString& error) override {
        at(Step::AsTheDocumentEnds);
        return m_real.finishDocument(queue, error);
    }
    Job jobState(const QString& queue, int job) override { return m_real.jobState(queue, job); }
    bool cancelJob(const QString& queue, int job) override {
        ++cancels;
        // A service that does not answer cannot confirm anything.
        return !takeBackUnanswered && m_real.cancelJob(queue, job);
    }
    JobRecord findJob(const QString& title) override { return m_real.findJob(title); }

    bool fired = false;
    bool takeBackUnanswered = false;
    int parts = 0;
    int cancels = 0;

private:
    void at(Step step) {
        if (step != m_step || fired)
            return;
        fired = true;
        m_fault();
    }

    TPrintService& m_real;
    Step m_step;
    std::function<void()> m_fault;
};

bool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Jobs of the queue that the print service still means to print.
int activeJobs(const QString& queue) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
    int ours = 0;
    for (int i = 0; i < count; ++i)
        ours += QString::fromUtf8(jobs[i].dest) == queue;
    cupsFreeJobs(count, jobs);
    return ours;
}

struct Records {
    int rows = 0;
    int spindles = 0;
};

Records recordsAfter(int recId) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT COUNT(*) AS n, COALESCE(SUM(spindles), 0) AS s FROM yt_inside_labels "
                             "WHERE rec_id > :id"));
    q->ParamByName(QStringLiteral("id")).setInteger(recId);
    q->Open();
    return {q->fieldByName(QStringLiteral("n")).asInteger(), q->fieldByName(QStringLiteral("s")).asInteger()};
}

int lastRecId() {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT COALESCE(MAX(rec_id), 0) AS id FROM yt_inside_labels"));
    q->Open();
    return q->fieldByName(QStringLiteral("id")).asInteger();
}

int pages(const QString& pdf) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                          .match(output(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

Q_DECLARE_METATYPE(QueueFault)
Q_DECLARE_METATYPE(Step)

class TestPrintFaults : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    std::unique_ptr<ScalePty> m_scale;
    std::unique_ptr<PrivateQueue> m_faulty;
    std::unique_ptr<PrivateQueue> m_working;
    std::unique_ptr<TfmMain> m_window;

    void usePrinter(const QString& queue) { AppConfig().SetValue(LabelSheetKeys::Printer, queue); }

    void print() { child<QToolButton>(m_window.get(), "sbtPrint")->click(); }

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "the cups fixture has not started");
        QVERIFY(systemPrintService());
        m_dm = std::make_unique<TfmDM>();
        const QString error = useFixtureDatabase(Database, m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_faulty = std::make_unique<PrivateQueue>(QStringLiteral("TubrikaFaulty"));
        m_working = std::make_unique<PrivateQueue>(QStringLiteral("TubrikaWorking"));
        QVERIFY(m_working->create());
        m_scale = std::make_unique<ScalePty>();
        QVERIFY2(m_scale->isUp(), qPrintable(m_scale->error()));
        // Four tubes of 26 g, over and over.
        m_scale->simulate({QStringLiteral("stable:104.0*4")}, 60, 0, {QStringLiteral("--loop")});

        // Machine 8005: 312 spindles, 52 sheets of 3 x 2 labels; the admin switch prints without a name.
        m_window = readyWindow({QStringLiteral("-admin")},
                               {{LabelSheetKeys::Printer, m_working->name},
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
    }

    void cleanupTestCase() {
        m_window.reset();
        m_scale.reset();
    }

    void queueFailsDuringTheJob_data() {
        QTest::addColumn<QueueFault>("fault");
        QTest::addColumn<Step>("step");
        const struct {
            const char* name;
            Step step;
        } steps[] = {{"after drawing", Step::AfterDrawing},
                     {"after the job was created", Step::AfterJobCreated},
                     {"halfway through the document", Step::HalfwayThrough},
                     {"as the document ends", Step::AsTheDocumentEnds}};
        for (const auto& s : steps) {
            QTest::newRow(qPrintable(QStringLiteral("stopped %1").arg(QLatin1String(s.name))))
                << QueueFault::Stopped << s.step;
            QTest::newRow(qPrintable(QStringLiteral("removed %1").arg(QLatin1String(s.name))))
                << QueueFault::Removed << s.step;
        }
    }
    void queueFailsDuringTheJob() {
        QFETCH(QueueFault, fault);
        QFETCH(Step, step);
        QVERIFY(m_faulty->create());
        const QString queue = m_faulty->name;
        usePrinter(queue);
        FaultyPrintService service(step, [&] {
            QVERIFY(fault == QueueFault::Stopped ? runTool(QStringLiteral("cupsdisable"), {queue})
                                                 : m_faulty->remove());
        });
        TPrintService* previous = setPrintService(&service);
        ScriptedPrompter prompts;
        const int before = lastRecId();
        print();
        setPrintService(previous);

        QVERIFY(service.fired);
        if (step == Step::HalfwayThrough)
            QVERIFY2(service.parts > 1, "the document went in one part");
        const QString expected =
            fault == QueueFault::Stopped ? printerStoppedText(queue) : printerMissingText(queue);
        QCOMPARE(prompts.messages(), QStringList{expected});
        // Nothing recorded or kept for later, nothing left at the service, nothing printed.
        QCOMPARE(recordsAfter(before).rows, 0);
        QVERIFY(m_window->printJournal().pending().isEmpty());
        QCOMPARE(activeJobs(queue), 0);
        QCOMPARE(service.cancels, step == Step::AfterDrawing ? 0 : 1);
        QVERIFY(!QFileInfo::exists(m_faulty->output) || QFileInfo(m_faulty->output).size() == 0);
        QVERIFY(m_window->isEnabled());
        m_faulty->remove();

        // The next print, on a queue that works, goes through whole.
        QFile::remove(m_working->output);
        usePrinter(m_working->name);
        prompts.clear();
        print();
        QVERIFY2(prompts.messages().isEmpty(), qPrintable(prompts.messages().join(QLatin1Char('|'))));
        QVERIFY2(m_working->waitForOutput(), "the working queue wrote no output");
        QCOMPARE(pages(m_working->output), 52);
        const Records records = recordsAfter(before);
        QVERIFY(records.rows > 0);
        QCOMPARE(records.spindles, 312);
        QVERIFY(m_window->printJournal().pending().isEmpty());
    }

    // A printer that is not there when 打印 is clicked: the operator is told, and the journal entry,
    // written meanwhile, goes again; nothing is recorded.
    void missingPrinterKeepsNothing() {
        const QString queue = QStringLiteral("TubrikaNoSuchQueue");
        usePrinter(queue);
        ScriptedPrompter prompts;
        const int before = lastRecId();
        print();
        QCOMPARE(prompts.messages(), QStringList{printerMissingText(queue)});
        QCOMPARE(recordsAfter(before).rows, 0);
        QVERIFY(m_window->printJournal().pending().isEmpty());
        QVERIFY(m_window->isEnabled());
    }

    // A driver that reports 20 dpi (as Wine reads "*Resolution 203dpi" as 20 x 3): the print is refused
    // before anything is drawn or sent, with the printer and its resolution named; no record, no
    // journal entry, no job, no output.
    void coarsePrinterIsRefused() {
        PrivateQueue coarse(QStringLiteral("TubrikaCoarse"));
        QVERIFY(createCoarseQueue(coarse));
        usePrinter(coarse.name);
        ScriptedPrompter prompts;
        const int before = lastRecId();
        print();
        usePrinter(m_working->name);

        QCOMPARE(prompts.messages(), QStringList{coarseQueueRefusal(coarse.name)});
        QCOMPARE(recordsAfter(before).rows, 0);
        QVERIFY(m_window->printJournal().pending().isEmpty());
        QCOMPARE(activeJobs(coarse.name), 0);
        QVERIFY(!QFileInfo::exists(coarse.output));
        QVERIFY(m_window->isEnabled());
    }

    // The queue removed while the job comes in, and the service does not answer the take-back: the
    // job may still print, so it is not a refused print. The entry is kept apart (".uncertain") and
    // logged, the operator is told which print it is and where it is kept, no record is written, and
    // the keep-alive leaves the entry alone.
    void takeBackUnanswered_data() {
        QTest::addColumn<Step>("step");
        QTest::newRow("after the job was created") << Step::AfterJobCreated;
        QTest::newRow("halfway through the document") << Step::HalfwayThrough;
        QTest::newRow("as the document ends") << Step::AsTheDocumentEnds;
    }
    void takeBackUnanswered() {
        QFETCH(Step, step);
        QVERIFY(m_faulty->create());
        const QString queue = m_faulty->name;
        usePrinter(queue);
        FaultyPrintService service(step, [&] { QVERIFY(m_faulty->remove()); });
        service.takeBackUnanswered = true;
        TPrintService* previous = setPrintService(&service);
        ScriptedPrompter prompts;
        const int before = lastRecId();
        const LogMark mark;
        print();
        setPrintService(previous);

        QVERIFY(service.fired);
        QCOMPARE(service.cancels, 1);
        TPrintJournal& journal = m_window->printJournal();
        QVERIFY(journal.pending().isEmpty());
        const QStringList kept =
            QDir(journal.folder()).entryList({QStringLiteral("*.uncertain")}, QDir::Files, QDir::Name);
        QCOMPARE(kept.size(), 1);
        const QString keptPath = QDir(journal.folder()).filePath(kept.first());
        QCOMPARE(prompts.messages().size(), 1);
        QCOMPARE(prompts.shown().last().kind, Prompter::Kind::Warning);
        for (const QString& part :
             {printerMissingText(queue), QStringLiteral("BF8005"), QStringLiteral("312张标签"), keptPath})
            QVERIFY2(prompts.lastMessage().contains(part), qPrintable(prompts.lastMessage() + " / " + part));
        QVERIFY2(mark.text().contains(QStringLiteral("无法撤回")) && mark.text().contains(keptPath),
                 qPrintable(mark.text()));
        QCOMPARE(recordsAfter(before).rows, 0);
        QVERIFY(m_window->isEnabled());

        prompts.clear();
        QCoreApplication::postEvent(m_window.get(), new QEvent(WM_DB_KEEPALIVE));
        QCoreApplication::processEvents();
        QVERIFY(prompts.messages().isEmpty());
        QCOMPARE(recordsAfter(before).rows, 0);
        QVERIFY(QFile::exists(keptPath));
        QVERIFY(QFile::remove(keptPath));
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestPrintFaults)
#include "test_print_faults.moc"
