#pragma once

#include "app/joinable_thread.h"
#include "erp/day_copy.h"
#include "erp/monotonic_clock.h"
#include "erp/sql_connection.h"
#include "erp/sql_transaction.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

// One entry of a batch list. `rewound` is the marker that tells a rewound batch from an ordinary one.
struct TBatchItem {
    QString text;
    bool rewound = false;

    bool operator==(const TBatchItem& o) const { return text == o.text && rewound == o.rewound; }
};
using TBatchList = QList<TBatchItem>;

// Keeps the lists of batch numbers fresh on a thread with its own connection, so the batch input can
// offer them while the operator types. The first read happens at once, then about every 61 seconds.
// After a database error (the server gone, a statement refused) the lists keep what they last held;
// the connection is closed and the read tried again, connecting anew, about RetryPause seconds later,
// for as long as it takes.
//
// Given a file, it also keeps the day's copy of the production data (TErpDayCopy) there and in
// memory: the copy in the file is taken up at the start; every round then reads the cheap change
// mark, and the whole copy is read again when there is none yet, when asked (refreshCopySoon), when
// the production day changed, when the mark changed and the last read is MinCopyPause old, and at
// least every MaxCopyAge. A copy that cannot be written to the file is still used from memory.
class TBackgroundErpDB : public TJoinableThread {
    Q_OBJECT
public:
    // Copies where to connect from erpDB and starts the thread (unless start is false).
    explicit TBackgroundErpDB(const TSQLConnection& erpDB, MonotonicClock clock = monotonicSeconds,
                              bool start = true, const QString& copyFile = QString());
    // Asks the thread to stop and waits for it.
    ~TBackgroundErpDB() override;

    // Asks the thread to stop and waits up to ms for it: true when it has ended. A thread inside a
    // statement to a silent server ends only at the read time-out; the owner then leaves it behind
    // (releases it unjoined) rather than hold the end of the program.
    bool finishWithin(int ms);

    // Without rewound: dest becomes a copy of PlainBatches. With it: dest receives the batch number
    // (the part before "=") of every entry of RewoundBatches, each with its marker.
    void copyBatchList(TBatchList& dest, bool rewound);

    // The day's copy last read or taken up from the file; null when there is none. Any thread.
    std::shared_ptr<const TErpDayCopy> dayCopy() const;
    // The next pass reads the batch lists and the whole copy, whatever the schedule says.
    void refreshCopySoon();
    // The next pass reads the batch lists and the change mark, whatever the schedule says: while the
    // station's own connection cannot reach the server, the loader tells when it answers again.
    void roundSoon() { m_roundWanted = true; }
    int copyReadCount() const { return m_copyReadCount.load(); }
    // The last pass failed because the server could not be reached.
    bool serverGone() const { return m_gone.load(); }
    // Monotonic seconds of the last pass that read from the server; 0 before the first.
    qint64 lastAnswer() const { return m_lastAnswer.load(); }

    static constexpr int MinCopyPause = 120;
    static constexpr int MaxCopyAge = 30 * 60;

    // Completed reads, failed ones, and passes of the thread's loop (for tests and diagnostics).
    int refreshCount() const { return m_refreshCount.load(); }
    int failureCount() const { return m_failureCount.load(); }
    int passCount() const { return m_passCount.load(); }

    // Seconds between a failed read and the next attempt.
    static constexpr int RetryPause = 10;

    static const QString BatchListSQL;

signals:
    // The thread has taken up the copy in the file, or found none it could use (dayCopy() tells),
    // before its first read from the server. Emitted on the thread.
    void copyFileChecked();

public:
    // Guarded by ListLock.
    TBatchList PlainBatches;   // ordinary batches (cy_no), in the view's order
    TBatchList RewoundBatches; // "cy_no=ori_cy_no", marked
    QMutex ListLock;
    // Monotonic seconds before which the lists are not read again. Only the thread uses it.
    qint64 NextRefresh = 0;

protected:
    void work() override;

private:
    void refreshBatchLists();
    void loadCopyFile();
    // Reads the mark, and the whole copy when it is due; the connection is open.
    void refreshCopy(qint64 now);
    void takeCopy(std::shared_ptr<const TErpDayCopy> copy);

    TSQLConnection m_connection;
    TSQLTransaction m_transaction;
    MonotonicClock m_clock;
    std::atomic<int> m_refreshCount{0};
    std::atomic<int> m_failureCount{0};
    std::atomic<int> m_passCount{0};

    QString m_copyFile;
    mutable QMutex m_copyLock;
    std::shared_ptr<const TErpDayCopy> m_copy;
    std::atomic<bool> m_copyWanted{false};
    std::atomic<bool> m_roundWanted{false};
    std::atomic<int> m_copyReadCount{0};
    std::atomic<bool> m_gone{false};
    std::atomic<qint64> m_lastAnswer{0};
    qint64 m_lastCopyRead = 0;
    bool m_copyReadOnce = false;
    bool m_copyWriteFailing = false;
};
