// Print records of jobs that an earlier run journalled but never saw the print service finish (it ended
// in between: a crash, a kill, the power gone): decided from the service's job history, on a CUPS
// scheduler of the test's own that keeps its history, as the system's does. Written only when the job
// printed; dropped when it was taken back before it began; left while it waits or prints; set aside
// for the supervisor when the history cannot tell or the job ended without all its labels. Also the take-back of a job that the service
// does not confirm: no answer, or the scheduler killed in the middle of the document.

#include "records/print_recorder.h"
#include "records/print_record.h"
#include "label/print_service.h"
#include "label/print_worker.h"

#include "app/app_identity.h"
#include "erp/DM.h"
#include "tests/erp/erp_test_server.h"
#include "tests/faults/print_jobs.h"
#include "tests/support/private_cups.h"
#include "tests/support/scripted_prompter.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cups/cups.h>

namespace {

const QString Database = QStringLiteral("tubrika_print_record_jobs");
const QString Printer = QStringLiteral("TubrikaLabel");
const QString StoppedPrinter = QStringLiteral("TubrikaLabelStopped");

// A one-page PDF with a picture of noise.
QByteArray pdfDocument(int side) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        QImage noise(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                noise.setPixel(x, y, QRandomGenerator::global()->generate() | 0xff000000u);
        painter.drawImage(QRect(0, 0, side * 4, side * 4), noise);
    }
    return buffer.data();
}

bool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A port on which nothing listens.
int deadPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// What the earlier run got to before it ended, and what the print service did with its job since.
enum class Earlier {
    NeverSent,                // journalled; the program ended before the job reached the service
    Printed,                  // the service took the whole job and printed it
    Printing,                 // ... and is printing it (the printer still takes the data)
    InterruptedWhilePrinting, // ... and it was cancelled after it began to print
    WaitingThenPrinted,       // ... it waits on a stopped queue, which is started later
    TakenBackBeforePrinting,  // ... it was cancelled while it waited
    ServiceAway,              // printed, but the service does not answer when the entry is looked up
    NotedServiceAway,         // printed and its job noted in the entry: no look-up needed
};
enum class Outcome { Written, Dropped, Uncertain, Waiting };

// The system's print service, ending the scheduler after the first part of the document.
class KilledMidDocument : public TPrintService {
public:
    explicit KilledMidDocument(PrivateCups& cups) : m_real(*systemPrintService()), m_cups(cups) {}
    Queue queueState(const QString& queue) override { return m_real.queueState(queue); }
    int createJob(const QString& queue, const QString& title, const QString& paperKey,
                  QString& error) override {
        return m_real.createJob(queue, title, paperKey, error);
    }
    bool beginDocument(const QString& queue, int job, QString& error) override {
        return m_real.beginDocument(queue, job, error);
    }
    bool writeDocument(const QByteArray& part, QString& error) override {
        const bool sent = m_real.writeDocument(part, error);
        if (++parts == 1)
            killed = m_cups.kill();
        return sent;
    }
    bool finishDocument(const QString& queue, QString& error) override {
        return m_real.finishDocument(queue, error);
    }
    Job jobState(const QString& queue, int job) override { return m_real.jobState(queue, job); }
    bool cancelJob(const QString& queue, int job) override { return m_real.cancelJob(queue, job); }
    JobRecord findJob(const QString& title) override { return m_real.findJob(title); }

    int parts = 0;
    bool killed = false;

private:
    TPrintService& m_real;
    PrivateCups& m_cups;
};

} // namespace

Q_DECLARE_METATYPE(Earlier)
Q_DECLARE_METATYPE(Outcome)

class TestPrintRecordJobs : public QObject {
    Q_OBJECT
    PrivateCups& m_cups;
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;
    int m_journals = 0;
    int m_machines = 0;

    QString newJournalFolder() { return m_dir.filePath(QStringLiteral("journal-%1").arg(++m_journals)); }

    // A job of the earlier run, sent whole to the queue under the entry's name; its id.
    static int send(const QString& queue, const QString& title, const QByteArray& document) {
        TPrintService& service = *systemPrintService();
        QString error;
        const int job = service.createJob(queue, title, QString(), error);
        if (job == 0)
            return 0;
        if (!service.beginDocument(queue, job, error) || !service.writeDocument(document, error) ||
            !service.finishDocument(queue, error))
            return 0;
        return job;
    }

    // Cancelled by someone at the printer, its history kept (the program's own take-back purges it).
    static bool cancelAtThePrinter(const QString& queue, int job) {
        return runTool(QStringLiteral("cancel"), {queue + QLatin1Char('-') + QString::number(job)});
    }

    static bool waitFor(const QString& queue, int job, TPrintService::Job state) {
        return QTest::qWaitFor([&] { return systemPrintService()->jobState(queue, job) == state; }, 30000);
    }

    // A flush, the print service's answers to what it asked, and the flush that takes them up.
    static int flushAnswered(TPrintRecorder& recorder) {
        const int written = recorder.flush();
        printWorker().run([] {}, QString());
        return written + recorder.flush();
    }

    // Points the print worker's requests at another server (nullptr: the test's own).
    static void serviceOnWorker(const QByteArray& server) {
        printWorker().run([server] { cupsSetServer(server.isEmpty() ? nullptr : server.constData()); },
                          QString());
    }

    static int rowsOf(const QString& machine) {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT COUNT(*) AS n FROM yt_inside_labels WHERE machine_num=:m"));
        q->ParamByName(QStringLiteral("m")).setText(machine);
        q->Open();
        return q->fieldByName(QStringLiteral("n")).asInteger();
    }

public:
    explicit TestPrintRecordJobs(PrivateCups& cups) : m_cups(cups) {}

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        QCOMPARE(ErpTestServer::createFixtureDatabase(Database), QString());
        m_dm = std::make_unique<TfmDM>();
        m_dm->ErpDB.OptionFile =
            ErpTestServer::writeRootOptionFile(m_dir.filePath(QStringLiteral("erp.cnf")), Database);
        m_dm->ErpDB.Open();
        QVERIFY(systemPrintService());
        QCOMPARE(systemPrintService()->queueState(Printer), TPrintService::Queue::Ready);
    }

    void cleanupTestCase() { m_dm.reset(); }

    void earlierRunEndedBeforeTheServiceTookTheJob_data() {
        QTest::addColumn<Earlier>("earlier");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("reason"); // of an uncertain entry, as the operator is told
        QTest::newRow("never sent") << Earlier::NeverSent << Outcome::Uncertain
                                    << QStringLiteral("打印服务的任务记录中没有这次打印");
        QTest::newRow("printed") << Earlier::Printed << Outcome::Written << QString();
        QTest::newRow("printing") << Earlier::Printing << Outcome::Waiting << QString();
        QTest::newRow("cancelled while printing") << Earlier::InterruptedWhilePrinting << Outcome::Uncertain
                                                  << QStringLiteral("没有打印完成");
        QTest::newRow("waiting, then printed")
            << Earlier::WaitingThenPrinted << Outcome::Written << QString();
        QTest::newRow("cancelled while waiting")
            << Earlier::TakenBackBeforePrinting << Outcome::Dropped << QString();
        QTest::newRow("service away")
            << Earlier::ServiceAway << Outcome::Uncertain << QStringLiteral("打印服务没有回应");
        QTest::newRow("job noted, service away, then back")
            << Earlier::NotedServiceAway << Outcome::Written << QString();
    }
    void earlierRunEndedBeforeTheServiceTookTheJob() {
        QFETCH(Earlier, earlier);
        QFETCH(Outcome, outcome);
        QFETCH(QString, reason);
        const QString machine = QStringLiteral("BF81%1").arg(++m_machines, 2, 10, QLatin1Char('0'));
        TPrintJob job = PrintJobs::covering(machine, PrintJobs::coveringIds(machine, 256).mid(0, 8),
                                            QStringLiteral("红色"), QStringLiteral("红色"));
        job.printTime = QDateTime::currentDateTime().addSecs(-120);
        TPrintJournal journal(newJournalFolder());
        const QString id = journal.add(job);
        TJournalPrint print;
        QVERIFY(journal.read(id, job, &print));
        const QByteArray document = pdfDocument(16);

        // The earlier run and the print service since.
        QTcpServer printer; // a printer that takes the job's first bytes and then nothing more
        QString queue = Printer;
        if (earlier == Earlier::Printing || earlier == Earlier::InterruptedWhilePrinting) {
            QVERIFY(printer.listen(QHostAddress::LocalHost));
            queue = QStringLiteral("TubrikaSlow%1").arg(m_machines);
            QVERIFY(runTool(QStringLiteral("lpadmin"),
                            {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                             QStringLiteral("socket://127.0.0.1:%1").arg(printer.serverPort()),
                             QStringLiteral("-P"), m_cups.value(QStringLiteral("ppd"))}));
        } else if (earlier == Earlier::WaitingThenPrinted || earlier == Earlier::TakenBackBeforePrinting) {
            queue = StoppedPrinter;
        }
        int serviceJob = 0;
        if (earlier != Earlier::NeverSent) {
            serviceJob = send(queue, print.serviceTitle, document);
            QVERIFY(serviceJob > 0);
        }
        switch (earlier) {
        case Earlier::Printed:
        case Earlier::ServiceAway:
        case Earlier::NotedServiceAway:
            QVERIFY(waitFor(queue, serviceJob, TPrintService::Job::Done));
            break;
        case Earlier::Printing:
        case Earlier::InterruptedWhilePrinting:
            QVERIFY(waitFor(queue, serviceJob, TPrintService::Job::Printing));
            if (earlier == Earlier::InterruptedWhilePrinting) {
                QVERIFY(cancelAtThePrinter(queue, serviceJob));
                QVERIFY(waitFor(queue, serviceJob, TPrintService::Job::Gone));
            }
            break;
        case Earlier::WaitingThenPrinted:
            QCOMPARE(systemPrintService()->jobState(queue, serviceJob), TPrintService::Job::Waiting);
            break;
        case Earlier::TakenBackBeforePrinting:
            QVERIFY(cancelAtThePrinter(queue, serviceJob));
            QVERIFY(waitFor(queue, serviceJob, TPrintService::Job::Gone));
            break;
        case Earlier::NeverSent:
            break;
        }
        if (earlier == Earlier::NotedServiceAway)
            QVERIFY(journal.setAccepted(id, serviceJob));
        const bool away = earlier == Earlier::ServiceAway || earlier == Earlier::NotedServiceAway;
        if (away)
            serviceOnWorker(QStringLiteral("localhost:%1").arg(deadPort()).toUtf8());

        // This run.
        ScriptedPrompter prompts;
        TPrintRecorder recorder(journal);
        int written = flushAnswered(recorder);
        if (away)
            serviceOnWorker(QByteArray());
        if (earlier == Earlier::NotedServiceAway) {
            // The service took the job: no answer is no reason to give it up; it is asked again.
            QCOMPARE(written, 0);
            QCOMPARE(journal.pending(), QStringList{id});
            QVERIFY(recorder.takeNotices().isEmpty());
            written = flushAnswered(recorder);
        }
        if (earlier == Earlier::WaitingThenPrinted) {
            // Nothing is decided while the job waits; it is written once it has printed.
            QCOMPARE(written, 0);
            QCOMPARE(journal.pending(), QStringList{id});
            QCOMPARE(rowsOf(machine), 0);
            QVERIFY(recorder.takeNotices().isEmpty());
            QCOMPARE(flushAnswered(recorder), 0);
            QVERIFY(runTool(QStringLiteral("cupsenable"), {queue}));
            QVERIFY(waitFor(queue, serviceJob, TPrintService::Job::Done));
            QVERIFY(runTool(QStringLiteral("cupsdisable"), {queue}));
            written = flushAnswered(recorder);
        }
        if (earlier == Earlier::Printing) {
            // Under way is not printed: nothing is decided until it has ended.
            QCOMPARE(flushAnswered(recorder), 0);
            systemPrintService()->cancelJob(queue, serviceJob);
            runTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
        }

        QVERIFY(prompts.shown().isEmpty());
        const QStringList notices = recorder.takeNotices();
        const QStringList files = QDir(journal.folder()).entryList(QDir::Files, QDir::Name);
        switch (outcome) {
        case Outcome::Written:
            QCOMPARE(written, 1);
            QCOMPARE(rowsOf(machine), 1);
            QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char(' '))));
            QVERIFY(notices.isEmpty());
            break;
        case Outcome::Dropped:
            QCOMPARE(written, 0);
            QCOMPARE(rowsOf(machine), 0);
            QVERIFY2(files.isEmpty(),
                     qPrintable(files.join(QLatin1Char(' ')) + notices.join(QLatin1Char(' '))));
            QVERIFY(notices.isEmpty());
            break;
        case Outcome::Waiting:
            QCOMPARE(written, 0);
            QCOMPARE(rowsOf(machine), 0);
            QCOMPARE(journal.pending(), QStringList{id});
            QVERIFY(notices.isEmpty());
            break;
        case Outcome::Uncertain: {
            QCOMPARE(written, 0);
            QCOMPARE(rowsOf(machine), 0);
            const QString kept = id + QStringLiteral(".json.uncertain");
            QCOMPARE(files, QStringList{kept});
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().contains(machine) &&
                         notices.first().contains(journal.folder() + QLatin1Char('/') + kept) &&
                         notices.first().contains(reason),
                     qPrintable(notices.first()));
            // The supervisor's to decide: later runs leave it alone.
            TPrintRecorder later(journal);
            QCOMPARE(flushAnswered(later), 0);
            QCOMPARE(rowsOf(machine), 0);
            break;
        }
        }
        if (earlier == Earlier::InterruptedWhilePrinting)
            runTool(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
    }

    // Only the service's own answer says a job is gone: without one the job may still print.
    void takeBackWithoutAnAnswer() {
        TPrintService& service = *systemPrintService();
        QCOMPARE(service.jobState(Printer, 999999), TPrintService::Job::Gone);
        QVERIFY(service.cancelJob(Printer, 999999));
        cupsSetServer(qPrintable(QStringLiteral("localhost:%1").arg(deadPort())));
        const TPrintService::Job state = service.jobState(Printer, 999999);
        const bool cancelled = service.cancelJob(Printer, 999999);
        const TPrintService::History history = service.findJob(printJobTitle(QStringLiteral("x"))).history;
        cupsSetServer(nullptr);
        QCOMPARE(state, TPrintService::Job::Unknown);
        QVERIFY(!cancelled);
        QCOMPARE(history, TPrintService::History::NoAnswer);
    }

    // The scheduler killed while the document comes in: the take-back finds no one to answer, so
    // the job is not reported as refused but as one that may print.
    void schedulerKilledInTheMiddleOfTheDocument() {
        KilledMidDocument service(m_cups);
        // Sent in several parts: a PDF with a long comment (it never prints).
        QByteArray document = pdfDocument(16);
        QByteArray comment(400 * 1024, 'x');
        document.insert(document.indexOf('\n') + 1, "%" + comment + "\n");
        QBuffer buffer;
        buffer.setData(document);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        bool uncertain = false;
        try {
            submitPrintDocument(service, Printer, printJobTitle(QStringLiteral("killed")), QString(), buffer);
        } catch (const EPrintUncertain& e) {
            uncertain = true;
            QCOMPARE(e.queue(), Printer);
            QVERIFY(e.job() > 0);
        } catch (const AppError& e) {
            QFAIL(qPrintable(QStringLiteral("reported as refused: ") + e.text()));
        }
        QVERIFY2(service.killed, qPrintable(m_cups.error()));
        QVERIFY(uncertain);
        QVERIFY2(m_cups.restart(), qPrintable(m_cups.error()));
    }
};

TUBRIKA_PRIVATE_CUPS_TEST_MAIN(TestPrintRecordJobs, QGuiApplication)

#include "test_print_record_jobs.moc"
