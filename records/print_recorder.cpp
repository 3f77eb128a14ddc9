#include "records/print_recorder.h"

#include "app/app_error.h"
#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "label/print_service.h"
#include "label/print_worker.h"

#include <QFile>
#include <QMutexLocker>

#include <mutex>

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

// What the print service answered of one entry's job.
struct ServiceAnswer {
    TPrintService::History history = TPrintService::History::NoAnswer;
    QString queue;
    int job = 0;
    QString reason; // the service's words, where it gave any
};

struct ServiceQuestion {
    QString id;
    QString title; // the job's name, to look it up in the history
    QString queue; // or its queue and id, when the service took it in this run or the entry notes it
    int job = 0;
};

// A job the service took, by its state: done, still on its way, or ended without (all) its labels.
ServiceAnswer answerOf(const TPrintService::JobStatus& status, const QString& queue, int job) {
    ServiceAnswer a;
    a.queue = queue;
    a.job = job;
    a.reason = status.reason;
    if (status.pages >= 0)
        a.reason += formatText(QStringLiteral("，已打印%s张"), {QString::number(status.pages)});
    switch (status.state) {
    case TPrintService::Job::Done:
        a.history = TPrintService::History::Printed;
        break;
    case TPrintService::Job::Waiting:
    case TPrintService::Job::Printing:
        a.history = TPrintService::History::Waiting;
        break;
    case TPrintService::Job::Stopped:
        a.history = TPrintService::History::Interrupted;
        break;
    case TPrintService::Job::Gone:
        a.history = TPrintService::History::NotFound;
        break;
    case TPrintService::Job::Unknown:
        a.history = TPrintService::History::NoAnswer;
        break;
    }
    return a;
}

} // namespace

struct TPrintRecorder::ServiceAnswers {
    std::mutex lock;
    QHash<QString, ServiceAnswer> answers; // guarded by lock
    bool asking = false;                   // a round of questions is on the print worker; guarded
    std::function<void()> arrived;         // guarded by lock
};

TPrintRecorder::TPrintRecorder(TPrintJournal& journal)
    : m_journal(journal), m_answers(std::make_shared<ServiceAnswers>()) {
    for (const QString& id : m_journal.pending())
        m_earlier.insert(id);
}

void TPrintRecorder::setAnswersArrived(std::function<void()> arrived) {
    std::lock_guard<std::mutex> hold(m_answers->lock);
    m_answers->arrived = std::move(arrived);
}

QString TPrintRecorder::beforePrint(const TPrintJob& job) {
    printRecordsOf(job);
    const QString id = m_journal.add(job);
    m_inFlight.insert(id);
    return id;
}

void TPrintRecorder::printCompleted(const QString& id, int serviceJob) {
    // Without the note this run still writes the entry; a later run asks the print service.
    m_completed.insert(id);
    m_following.remove(id);
    m_journal.setCompleted(id, serviceJob);
}

void TPrintRecorder::printAccepted(const QString& id, int serviceJob, const QString& queue) {
    m_following.insert(id, {queue, serviceJob});
    m_journal.setAccepted(id, serviceJob, queue);
    TPrintJob job;
    if (m_journal.read(id, job))
        notify(formatText(
            QStringLiteral("这批标签已交给打印服务，但还没有打印完成（%s）。打印完成后会自动写入打印记录；"
                           "如果打印机停止或缺纸，请处理后让它继续打印"),
            {describe(job)}));
}

void TPrintRecorder::printRefused(const QString& id) {
    m_inFlight.remove(id);
    m_completed.remove(id);
    m_following.remove(id);
    m_journal.drop(id);
}

void TPrintRecorder::printUncertain(const QString& id, const QString& reason) {
    m_inFlight.remove(id);
    m_completed.remove(id);
    m_following.remove(id);
    TPrintJob job;
    if (m_journal.read(id, job)) // an entry that cannot be read is set aside by read
        uncertain(id, job, reason);
}

void TPrintRecorder::printFailed(const QString& id, const QString& reason) {
    m_inFlight.remove(id);
    m_completed.remove(id);
    m_following.remove(id);
    TPrintJob job;
    if (m_journal.read(id, job))
        uncertain(id, job, reason, true);
}

bool TPrintRecorder::afterPrint(const QString& id) {
    m_inFlight.remove(id);
    // The labels came out, whether or not printCompleted came first; unless the service still
    // holds the job.
    if (!m_following.contains(id))
        m_completed.insert(id);
    bool written = false;
    QString error;
    // While the server is out of reach the entry simply waits: trying would only hold the operator
    // for the time-out of a silent server.
    if (fmDM && fmDM->unreachable())
        error = QStringLiteral("服务器连接不上，本机离线工作");
    else
        writePending(id, &written, &error);
    askService();
    // A job still at the print service is not kept for the database's sake: it was told of.
    if (!written && !m_toldKept && !m_following.contains(id)) {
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
    const int written = writePending(QString(), nullptr, nullptr);
    askService();
    return written;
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
    const QStringList ids = m_journal.pending();
    for (qsizetype n = 0; n < ids.size(); ++n) {
        const QString& id = ids.at(n);
        if (m_inFlight.contains(id))
            continue;
        // In the database already: only its removal is tried again, quietly.
        if (m_written.contains(id)) {
            if (m_journal.remove(id, false)) {
                m_written.remove(id);
                m_notes.remove(id);
            }
            continue;
        }
        TPrintJob job;
        TJournalPrint print;
        if (!m_journal.read(id, job, &print))
            continue;
        const bool late = id != current;
        try {
            const Committed committed =
                alreadyCommitted(id, job, late, late ? writtenUntilMs(job, ids, n) : 0);
            if (committed == Committed::Unclear)
                continue;
            // Rows already in the database are the job's own; only new ones need the labels printed.
            if (committed == Committed::No) {
                if (!printed(id, job, print))
                    continue;
                // Without the note (a full disk) the rows still go in: a record in the database now
                // is worth more than the guard against the rare lost answer, which the note kept in
                // memory covers for this run.
                QVector<qint64> rowIds;
                writePrintRecord(job, late, [&](const QVector<qint64>& recIds) {
                    rowIds = recIds;
                    TCommitNote note;
                    note.recIds = recIds;
                    note.session = qint64(fmDM->ErpDB.threadId());
                    note.serverMs = fmDM->ServerClock.serverNowMs().value_or(0);
                    if (m_journal.setCommitting(id, note))
                        m_notes.remove(id);
                    else
                        m_notes.insert(id, note);
                });
                for (qint64 recId : rowIds)
                    m_claimed.insert(recId);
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
        if (m_journal.remove(id))
            m_notes.remove(id);
        else
            journalStuck(id);
        m_completed.remove(id);
        m_following.remove(id);
        m_waiting.remove(id);
        m_refusals.remove(id);
        ++written;
        if (id == current && currentWritten)
            *currentWritten = true;
    }
    return written;
}

qint64 TPrintRecorder::writtenUntilMs(const TPrintJob& job, const QStringList& ids, qsizetype n) const {
    const std::optional<qint64> offset = fmDM ? fmDM->ServerClock.offsetMs() : std::nullopt;
    const qint64 own = serverPrintMs(job, offset);
    qint64 until = own + MaxWriteDelayMs;
    // The next print began after this one's write on time (one print at a time): rows of a later
    // time are another print's, however alike.
    for (qsizetype next = n + 1; next < ids.size(); ++next) {
        TPrintJob later;
        if (!QFile::exists(m_journal.filePath(ids.at(next))) || !m_journal.read(ids.at(next), later))
            continue;
        const qint64 at = serverPrintMs(later, offset);
        if (at > own)
            until = qMin(until, at - 1000);
        break;
    }
    return until;
}

void TPrintRecorder::journalStuck(const QString& id) {
    m_written.insert(id);
    if (m_toldStuck)
        return;
    m_toldStuck = true;
    notify(formatText(
        QStringLiteral("打印记录已写入数据库，但本机的打印记录文件夹[%s]无法写入，已写入的记录无法从中删除"
                       "（不会重复写入数据库）。请检查这个文件夹所在的磁盘是否已满或变成只读"),
        {m_journal.folder()}));
}

bool TPrintRecorder::printed(const QString& id, const TPrintJob& job, const TJournalPrint& print) {
    // Entries of earlier versions named no entry at the print service: written as those versions did;
    // so are labels that went to a printer without a service.
    if (print.completed || m_completed.contains(id) || print.serviceTitle.isEmpty() ||
        (print.accepted && print.serviceJob == 0))
        return true;
    ServiceAnswer found;
    {
        std::lock_guard<std::mutex> hold(m_answers->lock);
        auto answer = m_answers->answers.find(id);
        if (answer == m_answers->answers.end()) {
            // Asked for after this round; the entry waits meanwhile.
            m_questions.insert(id, print);
            return false;
        }
        found = answer.value();
        m_answers->answers.erase(answer);
    }
    const QString serviceJob = found.queue + QLatin1Char('-') + QString::number(found.job);
    const QString because = found.reason.isEmpty() ? QString() : QStringLiteral("（%1）").arg(found.reason);
    switch (found.history) {
    case TPrintService::History::Printed:
        AppLog().InfoFmt(QStringLiteral("打印记录[%s]的打印任务[%s]已打印"), m_journal.filePath(id),
                         serviceJob);
        m_completed.insert(id);
        m_journal.setCompleted(id, found.job);
        return true;
    case TPrintService::History::Printing:
    case TPrintService::History::Waiting:
        if (!m_waiting.contains(id)) {
            m_waiting.insert(id);
            AppLog().InfoFmt(QStringLiteral("打印记录[%s]的打印任务[%s]还没有打印完成，打印完成后写入数据库"),
                             m_journal.filePath(id), serviceJob);
        }
        return false;
    case TPrintService::History::NotPrinted:
        AppLog().InfoFmt(QStringLiteral("打印记录[%s]的打印任务[%s]没有打印"), m_journal.filePath(id),
                         serviceJob);
        m_journal.drop(id);
        return false;
    case TPrintService::History::Interrupted:
        uncertain(id, job, formatText(QStringLiteral("打印任务[%s]没有打印完成%s"), {serviceJob, because}),
                  true);
        return false;
    case TPrintService::History::NotFound:
        uncertain(id, job, QStringLiteral("打印服务的任务记录中没有这次打印") + because);
        return false;
    case TPrintService::History::NoAnswer:
        break;
    }
    // A job this run saw the service take is asked about again; of an earlier run's nothing is known.
    if (print.accepted || m_following.contains(id))
        return false;
    uncertain(id, job, QStringLiteral("打印服务没有回应，无法查到这次打印"));
    return false;
}

void TPrintRecorder::askService() {
    if (m_questions.isEmpty())
        return;
    QVector<ServiceQuestion> questions;
    for (auto q = m_questions.constBegin(); q != m_questions.constEnd(); ++q) {
        ServiceQuestion question{q.key(), q.value().serviceTitle, q.value().serviceQueue,
                                 q.value().serviceJob};
        if (const auto following = m_following.constFind(q.key()); following != m_following.constEnd()) {
            question.queue = following->first;
            question.job = following->second;
        }
        if (question.queue.isEmpty())
            question.job = 0; // entries of earlier versions name no queue: looked up by name
        questions << question;
    }
    m_questions.clear();
    {
        std::lock_guard<std::mutex> hold(m_answers->lock);
        if (m_answers->asking)
            return; // the round on its way is asked again after its answers
        m_answers->asking = true;
    }
    std::shared_ptr<ServiceAnswers> answers = m_answers;
    TPrintService* service = jobsService();
    printWorker().post([answers, questions, service] {
        QHash<QString, ServiceAnswer> got;
        for (const ServiceQuestion& q : questions) {
            if (!service) {
                got.insert(q.id, ServiceAnswer{});
            } else if (q.job > 0) {
                got.insert(q.id, answerOf(service->jobStatus(q.queue, q.job), q.queue, q.job));
            } else {
                const TPrintService::JobRecord r = service->findJob(q.title);
                got.insert(q.id, ServiceAnswer{r.history, r.queue, r.job, QString()});
            }
        }
        std::function<void()> arrived;
        bool decided = false;
        {
            std::lock_guard<std::mutex> hold(answers->lock);
            for (auto a = got.constBegin(); a != got.constEnd(); ++a) {
                answers->answers.insert(a.key(), a.value());
                // A job still on its way is asked about again at the next round, not at once.
                decided = decided || (a->history != TPrintService::History::Waiting &&
                                      a->history != TPrintService::History::Printing &&
                                      a->history != TPrintService::History::NoAnswer);
            }
            answers->asking = false;
            arrived = answers->arrived;
        }
        if (arrived && decided)
            arrived();
    });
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

void TPrintRecorder::uncertain(const QString& id, const TPrintJob& job, const QString& reason,
                               bool incomplete) {
    const QString kept = m_journal.setUncertain(id, reason);
    m_waiting.remove(id);
    m_following.remove(id);
    if (incomplete)
        notifyOnce(id, formatText(QStringLiteral("这批标签没有打印完成（%s），打印记录没有写入数据库，"
                                                 "已保存在[%s]，请交主管核对：%s"),
                                  {describe(job), kept, reason}));
    else
        notifyOnce(id,
                   formatText(QStringLiteral("无法确定这批标签是否已经打印（%s），打印记录没有写入数据库，"
                                             "已保存在[%s]，请交主管核对：%s"),
                              {describe(job), kept, reason}));
}

TPrintRecorder::Committed TPrintRecorder::alreadyCommitted(const QString& id, const TPrintJob& job, bool late,
                                                           qint64 untilServerMs) {
    // A note this run could not write is newer than any on the disk.
    const TCommitNote note = m_notes.contains(id) ? m_notes.value(id) : m_journal.commitNote(id);
    PriorRows found = PriorRows::None;
    if (!note.isEmpty()) {
        found = printRecordsCommitted(job, note);
        if (found == PriorRows::None) {
            m_journal.clearCommitting(id);
            m_notes.remove(id);
        }
    } else if (late && m_earlier.contains(id)) {
        // An earlier run may have committed the rows and been unable to note it or to remove the
        // entry (a folder turned read-only): they carry the print, and are looked for before the
        // entry is written again. This run's own entries have no such past (what happened to their
        // writes it knows) and cost no look-up, nor does the print just made.
        const std::optional<qint64> offset = fmDM ? fmDM->ServerClock.offsetMs() : std::nullopt;
        // Rows this run wrote or found for other entries are theirs, however alike.
        QVector<qint64> recIds;
        found = printRecordsPresent(job, serverPrintMs(job, offset), untilServerMs, m_claimed, &recIds);
        if (found == PriorRows::All)
            for (qint64 recId : recIds)
                m_claimed.insert(recId);
    }
    switch (found) {
    case PriorRows::None:
        return Committed::No;
    case PriorRows::All:
        AppLog().InfoFmt(QStringLiteral("打印记录[%s]已在数据库中"), m_journal.filePath(id));
        return Committed::Yes;
    case PriorRows::Some:
        break;
    }
    // One transaction wrote them: only someone else's hand splits them. Neither written again nor
    // dropped.
    m_journal.setAside(id, QStringLiteral("数据库中只有部分记录"));
    return Committed::Unclear;
}
