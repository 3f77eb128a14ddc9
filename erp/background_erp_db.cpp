/*
 * Runs a loop on its own thread that reads the batch numbers from the ERP server, sorts them into
 * ordinary and rewound ones, and then refreshes the day's production copy over the same
 * connection. An exception from either read travels up to work(), which closes the connection and
 * sets the time of the retry. Callers get the batch lists as copies made under ListLock and the
 * day copy as a shared pointer taken under m_copyLock. Their requests go the other way as atomic
 * flags that a later pass picks up.
 */
#include "erp/background_erp_db.h"

#include "app/app_logger.h"
#include "erp/sql_error.h"
#include "erp/sql_query.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <exception>

const QString TBackgroundErpDB::BatchListSQL =
    QStringLiteral("SELECT cy_no, is_rewinded, ori_cy_no FROM vwAllCyNo ORDER BY cy_no");

TBackgroundErpDB::TBackgroundErpDB(const TSQLConnection& erpDB, MonotonicClock clock, bool start,
                                   const QString& copyFile)
    : m_connection(QStringLiteral("BackgroundErpDB")),
      m_transaction(QStringLiteral("BackgroundErpDBTran"), &m_connection), m_clock(std::move(clock)),
      m_copyFile(copyFile) {
    m_connection.copySettingsFrom(erpDB);
    // The main connection's character set (batch numbers may hold Chinese characters) and its
    // time-outs: connecting is tried again after every failure, and a silent server must not hold a
    // read for the operating system's minutes.
    m_connection.copyLinkOptionsFrom(erpDB);
    m_connection.Transaction = &m_transaction;
    // Started last, because work() opens m_connection, which needs its settings and transaction by
    // then.
    if (start)
        QThread::start();
}

TBackgroundErpDB::~TBackgroundErpDB() {
    // The thread has to end here, while the members it works on still exist.
    requestInterruption();
    join();
}

bool TBackgroundErpDB::finishWithin(int ms) {
    requestInterruption();
    if (!wait(QDeadlineTimer(ms)))
        return false;
    join();
    return true;
}

void TBackgroundErpDB::work() {
    loadCopyFile();
    emit copyFileChecked();
    bool failing = false;
    while (!isInterruptionRequested()) {
        // refreshBatchLists() also returns normally when nothing is due, so a pass without an
        // exception does not prove that the server answered; a changed count does.
        const int refreshed = m_refreshCount.load();
        try {
            refreshBatchLists();
            if (m_refreshCount.load() != refreshed) {
                m_gone = false;
                m_lastAnswer = m_clock();
            }
            if (failing && m_refreshCount.load() != refreshed) {
                failing = false;
                AppLog().Info(QStringLiteral("后台读取批号列表已恢复"));
            }
        } catch (const std::exception& e) {
            const auto* database = dynamic_cast<const EDatabaseError*>(&e);
            m_gone = database && serverUnreachable(*database);
            // The operator is not told: the lists simply stay as they were. One line per outage.
            if (!failing)
                AppLog().ErrorFmt(QStringLiteral("后台读取批号列表失败：%s（每%s秒重试）"),
                                  QString::fromUtf8(e.what()), QString::number(RetryPause));
            failing = true;
            ++m_failureCount;
            // A connection that failed once is not trusted again: the next attempt connects anew.
            m_connection.Close();
            // Counted from the failure, not from the start of the attempt, which may have hung for
            // a while. The less-one offsets the >= in refreshBatchLists(): a failure at 100 sets
            // 109, and 110 is the first second that reads.
            NextRefresh = m_clock() + RetryPause - 1;
        }
        ++m_passCount;
        msleep(50);
    }
    m_connection.Close();
}

void TBackgroundErpDB::refreshBatchLists() {
    const qint64 now = m_clock();
    // The exchange stands first so that it runs on every pass; after a pending copy request, ||
    // would skip it and leave the flag set for one more round.
    const bool wanted = m_roundWanted.exchange(false) || m_copyWanted.load();
    if (NextRefresh >= now && !wanted)
        return;
    m_connection.Open();
    inTransaction(m_transaction, [this] {
        TSQLQuery query(&m_connection, &m_transaction);
        query.setSQL(BatchListSQL);
        query.Open();
        const TField cyNo = query.fieldByName(QStringLiteral("cy_no"));
        const TField rewound = query.fieldByName(QStringLiteral("is_rewinded"));
        const TField source = query.fieldByName(QStringLiteral("ori_cy_no"));
        {
            // Held while both lists are cleared and refilled, so copyBatchList() cannot run in
            // between.
            QMutexLocker lock(&ListLock);
            PlainBatches.clear();
            RewoundBatches.clear();
            for (query.first(); !query.eof(); query.next()) {
                if (rewound.asInteger() == 0)
                    PlainBatches.append({cyNo.asString(), false});
                else
                    RewoundBatches.append({cyNo.asString() + QLatin1Char('=') + source.asString(), true});
            }
        }
        query.Close();
    });
    // If this throws, the schedule and the count below stay as they were, and work() treats the
    // round as failed although the lists are already new.
    refreshCopy(now);
    NextRefresh = now + 60;
    ++m_refreshCount;
}

// The lock covers the pointer alone. The copy itself is const, and a caller's pointer keeps it
// alive after takeCopy() has put a newer one in place.
std::shared_ptr<const TErpDayCopy> TBackgroundErpDB::dayCopy() const {
    QMutexLocker lock(&m_copyLock);
    return m_copy;
}

void TBackgroundErpDB::refreshCopySoon() {
    m_copyWanted = true;
}

void TBackgroundErpDB::takeCopy(std::shared_ptr<const TErpDayCopy> copy) {
    QMutexLocker lock(&m_copyLock);
    m_copy = std::move(copy);
}

void TBackgroundErpDB::loadCopyFile() {
    if (m_copyFile.isEmpty() || !QFileInfo::exists(m_copyFile))
        return;
    QString error;
    std::optional<TErpDayCopy> copy = TErpDayCopy::load(m_copyFile, &error);
    if (!copy) {
        AppLog().ErrorFmt(QStringLiteral("本机的生产数据副本[%s]无法读取：%s"), m_copyFile, error);
        return;
    }
    AppLog().InfoFmt(QStringLiteral("本机的生产数据副本[%s]：数据来自%s"), m_copyFile,
                     copy->serverTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    takeCopy(std::make_shared<const TErpDayCopy>(std::move(*copy)));
}

void TBackgroundErpDB::refreshCopy(qint64 now) {
    if (m_copyFile.isEmpty())
        return;
    // Cleared before the read, so a request arriving during it stays set for the next pass.
    const bool asked = m_copyWanted.exchange(false);
    const std::shared_ptr<const TErpDayCopy> held = dayCopy();
    const qint64 age = now - m_lastCopyRead;
    // A copy taken up from the file leaves m_copyReadOnce false, so the first round still reads a
    // whole one; until then m_lastCopyRead is 0 and age means nothing.
    bool due = asked || !held || !m_copyReadOnce || age >= MaxCopyAge;
    if (!due) {
        const TErpDayCopy::Mark mark = TErpDayCopy::readMark(m_connection, m_transaction);
        // A new production day does not wait for MinCopyPause, a changed mark does. With a copy
        // read at 1000, a change seen at 1061 (age 61) is put off; held->mark is still the old one
        // at 1122 (age 122), and the copy is read.
        due = TErpDayCopy::productionDayOf(mark.serverTime) != held->productionDay() ||
              (mark.mark != held->mark && age >= MinCopyPause);
    }
    if (!due)
        return;
    auto copy = std::make_shared<const TErpDayCopy>(TErpDayCopy::read(m_connection, m_transaction));
    m_lastCopyRead = now;
    m_copyReadOnce = true;
    takeCopy(copy);
    ++m_copyReadCount;
    QString error;
    if (!copy->save(m_copyFile, &error)) {
        if (!m_copyWriteFailing)
            AppLog().ErrorFmt(QStringLiteral("生产数据副本无法写入[%s]：%s"), m_copyFile, error);
        m_copyWriteFailing = true;
    } else if (m_copyWriteFailing) {
        m_copyWriteFailing = false;
        AppLog().InfoFmt(QStringLiteral("生产数据副本又能写入[%s]了"), m_copyFile);
    }
}

void TBackgroundErpDB::copyBatchList(TBatchList& dest, bool rewound) {
    QMutexLocker lock(&ListLock);
    if (!rewound) {
        dest = PlainBatches;
        return;
    }
    dest.clear();
    dest.reserve(RewoundBatches.size());
    for (const TBatchItem& item : RewoundBatches) {
        // "A1=B2" gives "A1"; an entry without "=" is passed on whole.
        const qsizetype eq = item.text.indexOf(QLatin1Char('='));
        dest.append({eq < 0 ? item.text : item.text.left(eq), item.rewound});
    }
}
