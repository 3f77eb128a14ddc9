// What the station makes of the Windows spooler's word on a printer and a job: the spooler's status
// bits and page counts, and for a job it no longer lists, how it was seen last.

#include "label/spooler_job_state.h"

#include <QtTest>

using namespace SpoolerBits;
using Job = TPrintService::Job;
using History = TPrintService::History;
using Queue = TPrintService::Queue;

// QtTest keeps column values in QVariant, so addColumn and QFETCH compile only for types declared
// as metatypes, at global scope and before their first use. QVector of SpoolerJobFields needs no
// line of its own once its element type is declared.
Q_DECLARE_METATYPE(TPrintService::Job)
Q_DECLARE_METATYPE(TPrintService::History)
Q_DECLARE_METATYPE(TPrintService::Queue)
Q_DECLARE_METATYPE(SpoolerJobFields)
Q_DECLARE_METATYPE(SpoolerJobMemory)

namespace {

// A look that finds the job in the queue. Leaving both counts at 0 stands for a driver that counts
// nothing, and the expected page number is then -1, not 0.
SpoolerJobFields listed(std::uint32_t status, int printed = 0, int total = 0,
                        const QString& text = QString()) {
    // The fields are filled by position, and the text comes before the counts here, unlike in the
    // parameters.
    return SpoolerJobFields{true, status, text, printed, total};
}

// What an earlier look left behind. It takes no text, so a reason for a vanished job can rest only
// on status bits and counts.
SpoolerJobMemory seen(std::uint32_t status, int printed = 0, int total = 0) {
    return SpoolerJobMemory{true, status, printed, total};
}

} // namespace

class TestSpoolerJobState : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs this with jobStatus() by name and runs that slot once per row. Rows with
    // several bits set fix which bit wins.
    void jobStatus_data() {
        QTest::addColumn<SpoolerJobFields>("now");
        QTest::addColumn<SpoolerJobMemory>("last");
        QTest::addColumn<bool>("keepsPrinted");
        QTest::addColumn<Job>("state");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("reasonHas");

        // Default-constructed values mean "not listed now" and "no earlier look".
        const SpoolerJobFields gone;
        const SpoolerJobMemory never;
        QTest::newRow("printed") << listed(JobPrinted, 2, 2) << never << false << Job::Done << 2 << "已打印";
        // The page count is passed on as reported: 0 of 2 stays 0 although the state is Done.
        QTest::newRow("handed over whole")
            << listed(JobComplete, 0, 2) << never << false << Job::Done << 0 << "";
        // The error bit outweighs a complete hand-over, even with 2 of 2 pages counted.
        QTest::newRow("handed over, printer in error")
            << listed(JobComplete | JobError, 2, 2) << never << false << Job::Waiting << 2 << "出错";
        // Deletion of a job already marked printed is only its removal from the queue. Without the
        // printed bit, as in the next row, the same deletion makes it Gone.
        QTest::newRow("printed, being removed")
            << listed(JobPrinted | JobDeleting, 2, 2) << never << false << Job::Done << 2 << "";
        QTest::newRow("deleted halfway")
            << listed(JobDeleting | JobPrinting, 1, 3) << never << false << Job::Gone << 1 << "正在删除";
        QTest::newRow("deleted, driver counts nothing")
            << listed(JobDeleted) << never << false << Job::Gone << -1 << "已删除";
        // The spooler's own text has to reach the reason, and the error bit wins over the printing
        // bit.
        QTest::newRow("error, the spooler retries")
            << listed(JobError | JobPrinting, 1, 3, QStringLiteral("端口写入失败")) << never << false
            << Job::Waiting << 1 << "端口写入失败";
        QTest::newRow("paused") << listed(JobPaused) << never << false << Job::Waiting << -1 << "已暂停";
        QTest::newRow("paper out") << listed(JobPaperOut | JobPrinting, 1, 3) << never << false
                                   << Job::Waiting << 1 << "缺纸";
        QTest::newRow("offline") << listed(JobOffline) << never << false << Job::Waiting << -1 << "脱机";
        QTest::newRow("needs someone")
            << listed(JobUserIntervention) << never << false << Job::Waiting << -1 << "人工处理";
        QTest::newRow("blocked") << listed(JobBlockedDevq) << never << false << Job::Waiting << -1
                                 << "被阻止";
        QTest::newRow("printing") << listed(JobPrinting, 1, 3) << never << false << Job::Printing << 1
                                  << "正在打印";
        QTest::newRow("spooling") << listed(JobSpooling) << never << false << Job::Printing << -1
                                  << "后台处理";
        // No bits at all is a valid status and means waiting.
        QTest::newRow("queued") << listed(0) << never << false << Job::Waiting << -1 << "排队等待";

        // From here on the job is not listed, so the verdict comes from the memory and
        // keepsPrinted.
        QTest::newRow("never listed")
            << gone << never << false << Job::Gone << -1 << "打印队列中没有这个任务";
        QTest::newRow("gone after printed")
            << gone << seen(JobPrinted, 2, 2) << false << Job::Done << 2 << "";
        QTest::newRow("gone after handed over, kept printer")
            << gone << seen(JobComplete, 2, 2) << true << Job::Done << 2 << "";
        QTest::newRow("gone after its last page")
            << gone << seen(JobPrinting, 3, 3) << false << Job::Done << 3 << "";
        // A printer that keeps printed jobs would still list this one had it printed, so vanishing
        // at 3 of 3 means deletion. The row before has the same memory without keeping and gives
        // Done.
        QTest::newRow("gone after its last page, kept printer: deleted")
            << gone << seen(JobPrinting, 3, 3) << true << Job::Gone << 3 << "已被删除";
        QTest::newRow("gone halfway")
            << gone << seen(JobPrinting, 1, 3) << false << Job::Gone << 1 << "无法确定";
        QTest::newRow("gone while queued") << gone << seen(0) << false << Job::Gone << -1 << "无法确定";
        QTest::newRow("gone, pages not counted")
            << gone << seen(JobPrinting) << false << Job::Gone << -1 << "无法确定";
        // Reaching the last page counts as printed only if no error was seen with it: 3 of 3 plus
        // the error bit is Gone.
        QTest::newRow("gone after an error on its last page")
            << gone << seen(JobPrinting | JobError, 3, 3) << false << Job::Gone << 3 << "出错";
        QTest::newRow("gone while being deleted")
            << gone << seen(JobDeleting | JobPrinting, 3, 3) << false << Job::Gone << 3 << "正在删除";
    }
    void jobStatus() {
        QFETCH(SpoolerJobFields, now);
        QFETCH(SpoolerJobMemory, last);
        QFETCH(bool, keepsPrinted);
        QFETCH(Job, state);
        QFETCH(int, pages);
        QFETCH(QString, reasonHas);
        const TPrintService::JobStatus s = spoolerJobStatus(now, last, keepsPrinted);
        QCOMPARE(s.state, state);
        QCOMPARE(s.pages, pages);
        // Every string contains an empty one, so the last check proves nothing for an empty
        // reasonHas. For a job that is Done and no longer listed, this asks for no reason at all.
        if (reasonHas.isEmpty() && s.state == Job::Done && !now.listed)
            QVERIFY2(s.reason.isEmpty(), qPrintable(s.reason));
        QVERIFY2(s.reason.contains(reasonHas), qPrintable(s.reason));
    }

    // The looks at one job in order (an empty one: no longer listed) and the state after the last.
    void lastLookDecides_data() {
        QTest::addColumn<QVector<SpoolerJobFields>>("looks");
        QTest::addColumn<Job>("state");
        const SpoolerJobFields gone;
        // The second empty look must still give Done, so remembering an empty look may not wipe
        // out the 3 of 3 seen before it.
        QTest::newRow("printing to its last page, then gone")
            << QVector<SpoolerJobFields>{listed(JobSpooling), listed(JobPrinting, 1, 3),
                                         listed(JobPrinting, 3, 3), gone, gone}
            << Job::Done;
        QTest::newRow("gone halfway, asked again")
            << QVector<SpoolerJobFields>{listed(JobPrinting, 1, 3), gone, gone} << Job::Gone;
        // The memory must follow the count down from 3 to 0. If it kept the highest count, the
        // vanished job would pass for printed.
        QTest::newRow("counted down again after a restart")
            << QVector<SpoolerJobFields>{listed(JobPrinting, 3, 3), listed(JobRestart | JobPrinting, 0, 3),
                                         gone}
            << Job::Gone;
    }
    void lastLookDecides() {
        QFETCH(QVector<SpoolerJobFields>, looks);
        QFETCH(Job, state);
        SpoolerJobMemory memory;
        TPrintService::JobStatus s;
        for (const SpoolerJobFields& look : looks) {
            // Each look is judged against the earlier ones only, then added to the memory for the
            // next.
            s = spoolerJobStatus(look, memory, false);
            memory = rememberSpoolerJob(memory, look);
        }
        QCOMPARE(s.state, state);
    }

    // History is read from a single look, without memory. For a deleted job the printed count
    // decides: 0 gives NotPrinted, 1 of 3 gives Interrupted.
    void history_data() {
        QTest::addColumn<SpoolerJobFields>("job");
        QTest::addColumn<History>("history");
        QTest::newRow("printed") << listed(JobPrinted, 2, 2) << History::Printed;
        QTest::newRow("handed over") << listed(JobComplete) << History::Printed;
        QTest::newRow("deleted before a page") << listed(JobDeleting) << History::NotPrinted;
        QTest::newRow("deleted after a page") << listed(JobDeleted, 1, 3) << History::Interrupted;
        QTest::newRow("printing") << listed(JobPrinting, 1, 3) << History::Printing;
        QTest::newRow("error") << listed(JobError | JobPrinting) << History::Waiting;
        QTest::newRow("queued") << listed(0) << History::Waiting;
        QTest::newRow("not listed") << SpoolerJobFields{} << History::NotFound;
    }
    void history() {
        QFETCH(SpoolerJobFields, job);
        QFETCH(History, history);
        QCOMPARE(spoolerJobHistory(job), history);
    }

    void queue_data() {
        // Streamed values must have exactly the column's type, hence the 0u literals.
        QTest::addColumn<uint>("status");
        QTest::addColumn<uint>("attributes");
        QTest::addColumn<Queue>("queue");
        QTest::newRow("idle") << 0u << 0u << Queue::Ready;
        // A nonzero status is not in itself a stop: this row and the next set bits that leave the
        // queue Ready.
        QTest::newRow("printing") << 0x400u << 0u << Queue::Ready;
        QTest::newRow("power save") << 0x1000000u << 0u << Queue::Ready;
        QTest::newRow("keeps printed documents") << 0u << AttributeKeepPrintedJobs << Queue::Ready;
        QTest::newRow("paused") << PrinterPaused << 0u << Queue::Stopped;
        QTest::newRow("error") << PrinterError << 0u << Queue::Stopped;
        QTest::newRow("offline") << PrinterOffline << 0u << Queue::Stopped;
        QTest::newRow("paper out") << PrinterPaperOut << 0u << Queue::Stopped;
        QTest::newRow("paper jam") << PrinterPaperJam << 0u << Queue::Stopped;
        QTest::newRow("door open") << PrinterDoorOpen << 0u << Queue::Stopped;
        QTest::newRow("needs someone") << PrinterUserIntervention << 0u << Queue::Stopped;
        // The attributes alone can stop a queue whose status is 0, while the attribute for keeping
        // printed jobs does not.
        QTest::newRow("used offline") << 0u << AttributeWorkOffline << Queue::Stopped;
    }
    void queue() {
        QFETCH(uint, status);
        QFETCH(uint, attributes);
        QFETCH(Queue, queue);
        QCOMPARE(spoolerQueueState(status, attributes), queue);
    }
};

// No application object is created, so the functions tested here must work without one.
QTEST_APPLESS_MAIN(TestSpoolerJobState)
#include "test_spooler_job_state.moc"
