// The Windows spooler as the service that follows a job, on the system's own spooler (under Wine: the
// private CUPS's queues, which Wine's spooler lists as printers). A job is opened at the spooler as
// Qt's print engine opens one, looked at, taken back, or ended empty where the spooler keeps it.

#include "label/print_service.h"
#include "tests/support/test_env.h"

#include <QtTest>

#include <windows.h>

#include <winspool.h>

namespace {

// A job opened at the spooler under a title, with its document not yet ended.
class OpenJob {
public:
    OpenJob(const QString& printer, const QString& title) : m_title(title.toStdWString()) {
        std::wstring name = printer.toStdWString();
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!::OpenPrinterW(name.data(), &m_printer, &access)) {
            m_printer = nullptr;
            return;
        }
        wchar_t raw[] = L"RAW";
        DOC_INFO_1W doc{m_title.data(), nullptr, raw};
        m_job = int(::StartDocPrinterW(m_printer, 1, reinterpret_cast<BYTE*>(&doc)));
    }
    ~OpenJob() {
        abort();
        if (m_printer)
            ::ClosePrinter(m_printer);
    }
    int id() const { return m_job; }
    // Ends the document, empty: the spooler hands the job on.
    bool end() {
        m_job = 0;
        return m_printer && ::EndDocPrinter(m_printer);
    }
    // Takes the job off the queue: nothing of it prints.
    void abort() {
        if (m_printer && m_job)
            ::AbortPrinter(m_printer);
        m_job = 0;
    }

private:
    std::wstring m_title;
    HANDLE m_printer = nullptr;
    int m_job = 0;
};

} // namespace

class TestSpoolerJobs : public QObject {
    Q_OBJECT

private slots:
    void missingPrinter() {
        TPrintService* spooler = spoolerJobs();
        QVERIFY(spooler);
        const QString name = QStringLiteral("没有这台打印机");
        QCOMPARE(spooler->queueState(name), TPrintService::Queue::Missing);
        const TPrintService::JobStatus s = spooler->jobStatus(name, 7);
        QCOMPARE(s.state, TPrintService::Job::Gone);
        QCOMPARE(s.reason, QStringLiteral("打印队列中没有这个任务"));
        QVERIFY(spooler->cancelJob(name, 7));
    }

    // The driver takes the job: the spooler never creates one.
    void takesNoJob() {
        TPrintService* spooler = spoolerJobs();
        QString error;
        QCOMPARE(spooler->createJob(QStringLiteral("TubrikaLabel"), printJobTitle(), QString(), error), 0);
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!spooler->beginDocument(QStringLiteral("TubrikaLabel"), 1, error));
        QVERIFY(!error.isEmpty());
    }

    // Seen in the queue, then gone from it without having printed: not reported as printed, and the
    // reason says that the spooler could not tell.
    void jobSeenThenGone() {
        const QString printer = TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("printer"));
        QVERIFY2(!printer.isEmpty(), "the private print service is not running");
        TPrintService* spooler = spoolerJobs();
        QCOMPARE(spooler->queueState(printer), TPrintService::Queue::Ready);

        const QString title =
            printJobTitle(QStringLiteral("spooler-%1").arg(QCoreApplication::applicationPid()));
        OpenJob job(printer, title);
        QVERIFY(job.id() > 0);
        const TPrintService::JobStatus open = spooler->jobStatus(printer, job.id());
        QVERIFY2(open.state == TPrintService::Job::Waiting || open.state == TPrintService::Job::Printing,
                 qPrintable(open.reason));
        // Where the spooler lists its jobs (Windows) it finds this one by its title; Wine's does not list
        // them, and then it must not say that there is no such job.
        const TPrintService::JobRecord found = spooler->findJob(title);
        if (found.history == TPrintService::History::NoAnswer) {
            QCOMPARE(found.job, 0);
        } else {
            QCOMPARE(found.job, job.id());
            QCOMPARE(found.queue, printer);
        }

        // Taken back only where the spooler deleted it (Windows); Wine's accepts the delete and keeps the
        // job, and then it is not reported taken back.
        const int id = job.id();
        const bool cancelled = spooler->cancelJob(printer, id);
        TPrintService::JobStatus after = spooler->jobStatus(printer, id);
        QCOMPARE(after.state == TPrintService::Job::Gone, cancelled);
        if (!cancelled) {
            // Handed on whole (Wine passes it to CUPS and lists it no more) after it was last seen
            // queued: gone, and the reason says how it was last seen.
            QVERIFY(job.end());
            after = spooler->jobStatus(printer, id);
            QCOMPARE(after.state, TPrintService::Job::Gone);
        }
        QVERIFY2(after.reason.contains(QStringLiteral("删除")) ||
                     after.reason.contains(QStringLiteral("最后看到时")),
                 qPrintable(after.reason));
    }
};

QTEST_GUILESS_MAIN(TestSpoolerJobs)
#include "test_spooler_jobs.moc"
