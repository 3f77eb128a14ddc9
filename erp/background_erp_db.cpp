#include "erp/background_erp_db.h"

#include "app/app_logger.h"
#include "erp/sql_query.h"

#include <QMutexLocker>

#include <exception>

const QString TBackgroundErpDB::BatchListSQL =
    QStringLiteral("SELECT cy_no, is_rewinded, ori_cy_no FROM vwAllCyNo ORDER BY cy_no");

TBackgroundErpDB::TBackgroundErpDB(const TSQLConnection& erpDB, MonotonicClock clock, bool start)
    : m_connection(QStringLiteral("BackgroundErpDB")),
      m_transaction(QStringLiteral("BackgroundErpDBTran"), &m_connection), m_clock(std::move(clock)) {
    m_connection.copySettingsFrom(erpDB);
    // The main connection's character set (batch numbers may hold Chinese characters) and its
    // time-outs: connecting is tried again after every failure, and a silent server must not hold a
    // read for the operating system's minutes.
    m_connection.copyLinkOptionsFrom(erpDB);
    m_connection.Transaction = &m_transaction;
    if (start)
        QThread::start();
}

TBackgroundErpDB::~TBackgroundErpDB() {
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
    bool failing = false;
    while (!isInterruptionRequested()) {
        const int refreshed = m_refreshCount.load();
        try {
            refreshBatchLists();
            if (failing && m_refreshCount.load() != refreshed) {
                failing = false;
                AppLog().Info(QStringLiteral("后台读取批号列表已恢复"));
            }
        } catch (const std::exception& e) {
            // The operator is not told: the lists simply stay as they were. One line per outage.
            if (!failing)
                AppLog().ErrorFmt(QStringLiteral("后台读取批号列表失败：%s（每%s秒重试）"),
                                  QString::fromUtf8(e.what()), QString::number(RetryPause));
            failing = true;
            ++m_failureCount;
            // A connection that failed once is not trusted again: the next attempt connects anew.
            m_connection.Close();
            NextRefresh = m_clock() + RetryPause - 1;
        }
        ++m_passCount;
        msleep(50);
    }
    m_connection.Close();
}

void TBackgroundErpDB::refreshBatchLists() {
    const qint64 now = m_clock();
    if (NextRefresh >= now)
        return;
    m_connection.Open();
    try {
        m_transaction.StartTransaction();
        TSQLQuery query(&m_connection, &m_transaction);
        query.setSQL(BatchListSQL);
        query.Open();
        const TField cyNo = query.fieldByName(QStringLiteral("cy_no"));
        const TField rewound = query.fieldByName(QStringLiteral("is_rewinded"));
        const TField source = query.fieldByName(QStringLiteral("ori_cy_no"));
        {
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
        m_transaction.Commit();
    } catch (...) {
        try {
            m_transaction.Rollback();
        } catch (...) {
        }
        throw;
    }
    NextRefresh = now + 60;
    ++m_refreshCount;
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
        const qsizetype eq = item.text.indexOf(QLatin1Char('='));
        dest.append({eq < 0 ? item.text : item.text.left(eq), item.rewound});
    }
}
