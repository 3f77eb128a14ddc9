#include "records/print_recorder.h"

#include "app/app_error.h"
#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "label/print_service.h"

#include <QMutexLocker>

namespace {

// "机台BF8001，批号Z23061301，打印时间2023-06-13 07:59:58，256张标签": which print an entry is, as the
// operator and the supervisor know it.
QString describe(const TPrintJob& job) {
    QStringList batches;
    for (const TInsideLabelContent& l : job.labels)
        if (!batches.contains(l.BatchText.trimmed()))
            batches << l.BatchText.trimmed();
    return formatText(QStringLiteral("机台%s，批号%s，打印时间%s，%s张标签"),
                      {job.labels.isEmpty() ? QString() : job.labels.first().MachineText,
                       batches.join(QStringLiteral("、")),
                       job.printTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                       QString::number(job.labels.size())});
}

// The server cannot be reached: the entries after it would only fail the same way, each after its
// own time-out, and so would the station's next statements.
bool connectionGone(const EDatabaseError& e) {
    return serverUnreachable(e);
}

// Errors of the moment that say nothing about the entry: a lock wait time-out, a deadlock, a session
// killed or a statement interrupted, the server shutting down. Any other error of the server is its
// answer to the entry (a value too long, a character the connection cannot carry, a trigger, a right
// taken away) and counts towards setting it aside.
bool momentary(const EDatabaseError& e) {
    switch (e.errorCode()) {
    case 1053: // ER_SERVER_SHUTDOWN
    case 1205: // ER_LOCK_WAIT_TIMEOUT
    case 1213: // ER_LOCK_DEADLOCK
    case 1317: // ER_QUERY_INTERRUPTED
    case 1927: // ER_CONNECTION_KILLED
    case 1969: // ER_STATEMENT_TIMEOUT
        return true;
    default:
        return false;
    }
}

} // namespace

QString TPrintRecorder::beforePrint(const TPrintJob& job) {
    printRecordsOf(job);
    const QString id = m_journal.add(job);
    m_inFlight.insert(id);
    return id;
}

void TPrintRecorder::printAccepted(const QString& id, int serviceJob) {
    // Without the note this run still writes the entry; a later run finds the job in the print
    // service's history by the entry's name.
    m_accepted.insert(id);
    m_journal.setAccepted(id, serviceJob);
}

void TPrintRecorder::printRefused(const QString& id) {
    m_inFlight.remove(id);
    m_accepted.remove(id);
    m_journal.drop(id);
}

void TPrintRecorder::printUncertain(const QString& id, const QString& reason) {
    m_inFlight.remove(id);
    m_accepted.remove(id);
    TPrintJob job;
    if (m_journal.read(id, job)) // an entry that cannot be read is set aside by read
        uncertain(id, job, reason);
}

bool TPrintRecorder::afterPrint(const QString& id) {
    m_inFlight.remove(id);
    // The labels went out, whether or not printAccepted came first.
    m_accepted.insert(id);
    bool written = false;
    QString error;
    // While the server is out of reach the entry simply waits: trying would only hold the operator
    // for the time-out of a silent server.
    if (fmDM && fmDM->unreachable())
        error = QStringLiteral("服务器连接不上，本机离线工作");
    else
        writePending(id, &written, &error);
    if (!written && !m_toldKept) {
        m_toldKept = true;
        notify(formatText(QStringLiteral("打印记录暂时无法写入数据库，已保存在本机，稍后会自动写入：%s"),
                          {error}));
    }
    return written;
}

int TPrintRecorder::flush() {
    // The keep-alive ticks whether or not there is a connection, and may tick while a question is
    // open inside someone's transaction: neither is a moment to write.
    if (!fmDM || !fmDM->ErpDB.Connected() || fmDM->ErpDBTran.Active() || fmDM->unreachable())
        return 0;
    return writePending(QString(), nullptr, nullptr);
}

QStringList TPrintRecorder::takeNotices() {
    QMutexLocker lock(&m_noticesLock);
    return std::exchange(m_notices, QStringList());
}

void TPrintRecorder::notify(const QString& text) {
    QMutexLocker lock(&m_noticesLock);
    m_notices << text;
}

void TPrintRecorder::notifyOnce(const QString& id, const QString& text) {
    if (m_told.contains(id))
        return;
    m_told.insert(id);
    notify(text);
}

int TPrintRecorder::writePending(const QString& current, bool* currentWritten, QString* error) {
    int written = 0;
    for (const QString& id : m_journal.pending()) {
        if (m_inFlight.contains(id))
            continue;
        TPrintJob job;
        TJournalPrint print;
        if (!m_journal.read(id, job, &print))
            continue;
        try {
            const Committed committed = alreadyCommitted(id, job);
            if (committed == Committed::Unclear)
                continue;
            // Rows already in the database are the job's own; only new ones need the labels printed.
            if (committed == Committed::No) {
                if (!printed(id, job, print))
                    continue;
                // Without the note (a full disk) the rows still go in: a record in the database now
                // is worth more than the guard against the rare lost answer.
                writePrintRecord(job, id != current,
                                 [&](const QVector<qint64>& recIds) { m_journal.setCommitting(id, recIds); });
            }
        } catch (const EDatabaseError& e) {
            if (error)
                *error = e.text();
            if (connectionGone(e) || momentary(e)) {
                AppLog().ErrorFmt(QStringLiteral("打印记录写入数据库失败，保存在[%s]：%s"),
                                  m_journal.filePath(id), e.text());
                if (connectionGone(e))
                    break;
                continue;
            }
            refused(id, job, e.text());
            continue;
        } catch (const AppError& e) {
            // Nothing in the entry can make a record (an edited or foreign file); retrying cannot help.
            m_journal.setAside(id, e.text());
            continue;
        }
        m_journal.remove(id);
        m_accepted.remove(id);
        m_waiting.remove(id);
        m_refusals.remove(id);
        ++written;
        if (id == current && currentWritten)
            *currentWritten = true;
    }
    return written;
}

bool TPrintRecorder::printed(const QString& id, const TPrintJob& job, const TJournalPrint& print) {
    // Entries of earlier versions named no entry at the print service: written as those versions did.
    if (print.accepted || m_accepted.contains(id) || print.serviceTitle.isEmpty())
        return true;
    TPrintService* service = printService();
    const TPrintService::JobRecord found =
        service ? service->findJob(print.serviceTitle) : TPrintService::JobRecord{};
    const QString serviceJob = found.queue + QLatin1Char('-') + QString::number(found.job);
    switch (found.history) {
    case TPrintService::History::Printed:
    case TPrintService::History::Printing:
        AppLog().InfoFmt(QStringLiteral("打印记录[%s]的打印任务[%s]已打印"), m_journal.filePath(id),
                         serviceJob);
        m_journal.setAccepted(id, found.job);
        return true;
    case TPrintService::History::Waiting:
        if (!m_waiting.contains(id)) {
            m_waiting.insert(id);
            AppLog().InfoFmt(QStringLiteral("打印记录[%s]的打印任务[%s]还在等待打印，打印后写入数据库"),
                             m_journal.filePath(id), serviceJob);
        }
        return false;
    case TPrintService::History::NotPrinted:
        AppLog().InfoFmt(QStringLiteral("打印记录[%s]的打印任务[%s]没有打印"), m_journal.filePath(id),
                         serviceJob);
        m_journal.drop(id);
        return false;
    case TPrintService::History::Interrupted:
        uncertain(id, job, formatText(QStringLiteral("打印任务[%s]开始打印后被取消或中断"), {serviceJob}));
        return false;
    case TPrintService::History::NotFound:
        uncertain(id, job, QStringLiteral("打印服务的任务记录中没有这次打印"));
        return false;
    case TPrintService::History::NoAnswer:
        break;
    }
    uncertain(id, job, QStringLiteral("打印服务没有回应，无法查到这次打印"));
    return false;
}

void TPrintRecorder::refused(const QString& id, const TPrintJob& job, const QString& reason) {
    // Counted in the note beside the entry, so that a restart does not start again from the first.
    const int count = qMax(m_journal.refusals(id), m_refusals.value(id)) + 1;
    m_refusals[id] = count;
    if (count < RefusalsToSetAside) {
        m_journal.setRefusals(id, count, reason);
        AppLog().ErrorFmt(QStringLiteral("打印记录被数据库拒绝（第%s次），保存在[%s]：%s"), count,
                          m_journal.filePath(id), reason);
        return;
    }
    const QString kept = m_journal.setAside(
        id, formatText(QStringLiteral("被数据库拒绝（第%s次）：%s"), {QString::number(count), reason}));
    m_refusals.remove(id);
    notifyOnce(id, formatText(QStringLiteral("打印记录被数据库拒绝了%s次，不再自动写入（%s），已保存在[%s]，"
                                             "请交主管处理：%s"),
                              {QString::number(count), describe(job), kept, reason}));
}

void TPrintRecorder::uncertain(const QString& id, const TPrintJob& job, const QString& reason) {
    const QString kept = m_journal.setUncertain(id, reason);
    m_waiting.remove(id);
    notifyOnce(id, formatText(QStringLiteral("无法确定这批标签是否已经打印（%s），打印记录没有写入数据库，"
                                             "已保存在[%s]，请交主管核对：%s"),
                              {describe(job), kept, reason}));
}

TPrintRecorder::Committed TPrintRecorder::alreadyCommitted(const QString& id, const TPrintJob& job) {
    const QVector<qint64> recIds = m_journal.committing(id);
    if (recIds.isEmpty())
        return Committed::No;
    const int found = printRecordsFound(job, recIds);
    if (found == 0) {
        m_journal.clearCommitting(id);
        return Committed::No;
    }
    if (found == recIds.size()) {
        AppLog().InfoFmt(QStringLiteral("打印记录[%s]已在数据库中"), m_journal.filePath(id));
        return Committed::Yes;
    }
    // One transaction wrote them: only someone else's hand splits them. Neither written again nor
    // dropped.
    m_journal.setAside(id, QStringLiteral("数据库中只有部分记录"));
    return Committed::Unclear;
}
