#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

class TSQLQuery;

// The two queries of the statistics window and the saving of the statistics flags, on fmDM's
// connection. Every value reaches the server as a bound parameter.

// Which labels a page lists: both kinds, or only covering or only rewinding labels.
enum class TLabelKind { All, Covering, Rewinding };

struct TStatFilter {
    QDateTime from, to; // the pickers' values; see StatPeriod::boundsOf
    TLabelKind kind = TLabelKind::All;
    bool onlyStatRecords = false; // detail list only: records that count in the statistics
};

// One row of the detail list.
struct TDetailRecord {
    qint64 recId = 0;
    bool strictMode = true;
    // As the server sends it ("yyyy-MM-dd HH:mm:ss"): shown and sorted as text, which keeps a day's list
    // clear of thousands of local-time conversions.
    QString recTime;
    QString machineNum;
    int spindles = 0;
    QString spindlesText;
    QString cy; // batch "*" twist
    QString tubeSpec;
    int namedWeight = 0;
    int actualWeight = 0;
    QString workerName;
    bool storedInclude = true; // stat_include as the database holds it
    bool statInclude = true;   // as shown and ticked in the list

    bool changed() const { return statInclude != storedInclude; }
};

// One group of the statistics: the records of one tube specification and named weight.
struct TStatGroup {
    QString tubeSpec;
    int namedWeight = 0;
    qint64 sumCount = 0; // every spindle, weighed or not
    // Of the weighed records only (weight above 0); empty when none was weighed.
    std::optional<int> minWeight, maxWeight;
    std::optional<double> avgWeight; // weighted by spindles
    QString cyList;
    QString machines;
};

// A statistics flag to be stored as it is shown.
struct TStatFlagChange {
    qint64 recId = 0;
    bool statInclude = true;
    bool operator==(const TStatFlagChange& o) const {
        return recId == o.recId && statInclude == o.statInclude;
    }
};

namespace StatSql {
// label_type of a kind; null text for all kinds.
QString labelTypeOf(TLabelKind kind);

extern const QString DetailSql;
extern const QString StatSql;
// Group lists longer than the server's default of 1,024 bytes would be cut without a word.
extern const QString GroupConcatSql;
inline constexpr int GroupConcatMaxLen = 4 * 1024 * 1024;

// "UPDATE yt_inside_labels SET stat_include=:stat_include WHERE rec_id IN (:id0,:id1,...)", one
// placeholder per record.
QString saveFlagsSql(int count);

// Binds t0, t1, label_type and, when the statement has it, stat_include.
void bindFilter(TSQLQuery& q, const TStatFilter& filter);
} // namespace StatSql

// Runs the detail query (rec_id order). Raises EDatabaseError.
QVector<TDetailRecord> queryDetailRecords(const TStatFilter& filter);
// Runs the statistics query (tube specification, named weight order). Raises EDatabaseError.
QVector<TStatGroup> queryStatGroups(const TStatFilter& filter);
// Stores each flag as given, in one transaction (the caller's, when one is open). Another
// supervisor's change to the same record meanwhile is overwritten, not flipped back. Raises
// EDatabaseError; nothing is stored then.
void saveStatFlags(const QVector<TStatFlagChange>& changes);
