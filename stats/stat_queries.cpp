/*
 * Reads print records and their grouped statistics for a time window, and writes the statistics
 * flags back. Both reads go through bindFilter, which turns the pickers' times into a half-open
 * range and leaves parameters unset for filters that are off. The rows are copied into plain
 * structs, so callers do not depend on the query. saveStatFlags goes the other way, with one
 * UPDATE per flag value inside a transaction. fmDM has to exist before any of this reaches the
 * database.
 */
#include "stats/stat_queries.h"

#include "app/app_logger.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "stats/stat_period.h"

namespace StatSql {

// The time window is half-open (see StatPeriod::boundsOf): a record printed at 07:59:30 belongs to
// exactly one production day.
const QString DetailSql = QStringLiteral(
    "SELECT L.rec_id, L.strict_mode, L.rec_time, L.machine_num, L.spindles, L.spindles_text, "
    "concat(L.cy_no, '*', L.cy_twist) AS cy, L.tube_spec, L.tube_named_weight, L.tube_actual_weight, "
    "L.worker_name, L.stat_include FROM yt_inside_labels L WHERE (L.rec_time >= :t0) AND (L.rec_time < :t1) "
    "AND (label_type = IFNULL(:label_type, label_type)) AND (stat_include = IFNULL(:stat_include, "
    "stat_include)) ORDER BY rec_id");

// Unweighed records (weight 0: free-mode prints) count with their spindles but stay out of the
// weight figures, which they would pull towards 0 g.
//
// The inner query sums each batch and machine of a group first (byte-wise, which only splits what the
// outer grouping joins again): the DISTINCT lists then take a few thousand rows instead of a month's
// hundred thousand, which cost the server most of a second.
const QString StatSql = QStringLiteral(
    "SELECT G.tube_spec, G.named_w, SUM(G.spindles) AS sum_count, MIN(G.min_w) AS min_w, MAX(G.max_w) AS "
    "max_w, "
    "SUM(G.weighed_grams) / SUM(G.weighed_spindles) AS avg_w, "
    "GROUP_CONCAT(DISTINCT CONCAT(G.cy_no, '*', G.cy_twist) ORDER BY G.cy_no) AS cy_list, "
    "GROUP_CONCAT(DISTINCT G.machine_num ORDER BY G.machine_num) AS machines FROM ("
    "SELECT L.tube_spec, L.tube_named_weight AS named_w, L.cy_no, L.cy_twist, L.machine_num, "
    "SUM(L.spindles) AS spindles, MIN(NULLIF(L.tube_actual_weight, 0)) AS min_w, "
    "MAX(NULLIF(L.tube_actual_weight, 0)) AS max_w, "
    "SUM(IF(L.tube_actual_weight > 0, L.tube_actual_weight * L.spindles, 0)) AS weighed_grams, "
    "SUM(IF(L.tube_actual_weight > 0, L.spindles, 0)) AS weighed_spindles FROM yt_inside_labels L "
    "WHERE (L.rec_time >= :t0) AND (L.rec_time < :t1) AND (label_type = IFNULL(:label_type, label_type)) "
    "AND L.stat_include = 1 GROUP BY CAST(L.tube_spec AS BINARY), L.tube_named_weight, "
    "CAST(L.machine_num AS BINARY), CAST(L.cy_no AS BINARY), CAST(L.cy_twist AS BINARY)) G "
    "GROUP BY G.tube_spec, G.named_w ORDER BY G.tube_spec, G.named_w");

const QString GroupConcatSql = QStringLiteral("SET SESSION group_concat_max_len = :len");

// These texts are compared with the label_type column, so they have to match what is stored there.
// The null QString for All tells bindFilter to bind nothing; it is not a value to search for.
QString labelTypeOf(TLabelKind kind) {
    switch (kind) {
    case TLabelKind::Covering:
        return QStringLiteral("包覆内标签");
    case TLabelKind::Rewinding:
        return QStringLiteral("倒筒内标签");
    case TLabelKind::All:
        break;
    }
    return QString();
}

// A count of 2 gives IN (:id0,:id1). A count of 0 would give IN (), which MySQL rejects, so
// callers have to leave out empty lists. The names must agree with the ones saveStatFlags binds.
QString saveFlagsSql(int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral(":id%1").arg(i);
    return QStringLiteral("UPDATE yt_inside_labels SET stat_include=:stat_include WHERE rec_id IN (%1)")
        .arg(ids.join(QLatin1Char(',')));
}

// A filter that is off works through NULL: without a value for :label_type, IFNULL makes the SQL
// compare the column with itself. This relies on an unset parameter being sent as NULL.
void bindFilter(TSQLQuery& q, const TStatFilter& filter) {
    const StatPeriod::Bounds b = StatPeriod::boundsOf(filter.from, filter.to);
    q.ParamByName(QStringLiteral("t0")).setText(StatPeriod::sqlText(b.begin));
    q.ParamByName(QStringLiteral("t1")).setText(StatPeriod::sqlText(b.end));
    const QString type = labelTypeOf(filter.kind);
    if (!type.isNull())
        q.ParamByName(QStringLiteral("label_type")).setText(type);
    // StatSql has no such parameter, as it fixes stat_include at 1 itself; only the detail list
    // can show records that are left out of the statistics.
    if (filter.onlyStatRecords && q.paramNames().contains(QStringLiteral("stat_include")))
        q.ParamByName(QStringLiteral("stat_include")).setInteger(1);
}

} // namespace StatSql

namespace {

// Keeps NULL apart from 0, so a group without a weighed record has no minimum instead of a minimum
// of 0 g.
std::optional<int> optionalInt(const TField& f) {
    if (f.isNull())
        return std::nullopt;
    return f.asInteger();
}

// Has to run before the first use of fmDM. It raises EDatabaseError, so callers can handle a
// missing module like a failed query.
void requireModule() {
    if (!fmDM)
        throw EDatabaseError(QStringLiteral("数据库模块尚未创建"));
}

} // namespace

QVector<TDetailRecord> queryDetailRecords(const TStatFilter& filter) {
    requireModule();
    auto q = fmDM->NewStatQuery();
    q->setSQL(StatSql::DetailSql);
    StatSql::bindFilter(*q, filter);
    q->Open();
    QVector<TDetailRecord> records;
    records.reserve(q->recordCount());
    // The fields are looked up once and read the row the query stands on, which saves a search by
    // name for each value.
    const TField recId = q->fieldByName(QStringLiteral("rec_id"));
    const TField strict = q->fieldByName(QStringLiteral("strict_mode"));
    const TField recTime = q->fieldByName(QStringLiteral("rec_time"));
    const TField machine = q->fieldByName(QStringLiteral("machine_num"));
    const TField spindles = q->fieldByName(QStringLiteral("spindles"));
    const TField spindlesText = q->fieldByName(QStringLiteral("spindles_text"));
    const TField cy = q->fieldByName(QStringLiteral("cy"));
    const TField tubeSpec = q->fieldByName(QStringLiteral("tube_spec"));
    const TField named = q->fieldByName(QStringLiteral("tube_named_weight"));
    const TField actual = q->fieldByName(QStringLiteral("tube_actual_weight"));
    const TField worker = q->fieldByName(QStringLiteral("worker_name"));
    const TField include = q->fieldByName(QStringLiteral("stat_include"));
    for (; !q->eof(); q->next()) {
        TDetailRecord r;
        r.recId = recId.asLargeInt();
        r.strictMode = strict.asInteger() != 0;
        r.recTime = recTime.asString();
        r.machineNum = machine.asString();
        r.spindles = spindles.asInteger();
        r.spindlesText = spindlesText.asString();
        r.cy = cy.asString();
        r.tubeSpec = tubeSpec.asString();
        r.namedWeight = named.asInteger();
        r.actualWeight = actual.asInteger();
        r.workerName = worker.asString();
        r.storedInclude = include.asInteger() != 0;
        // Both flags start equal, so changed() is false until statInclude is altered in the list.
        r.statInclude = r.storedInclude;
        records << r;
    }
    return records;
}

QVector<TStatGroup> queryStatGroups(const TStatFilter& filter) {
    requireModule();
    // A session setting: set before every query, because the client library reconnects a lost
    // connection by itself and the new session starts from the server's default.
    {
        auto set = fmDM->NewStatQuery();
        set->setSQL(StatSql::GroupConcatSql);
        set->ParamByName(QStringLiteral("len")).setInteger(StatSql::GroupConcatMaxLen);
        set->ExecSQL();
    }
    auto q = fmDM->NewStatQuery();
    // The average is total grams by total spindles of the weighed records: 10 spindles at 50 g and
    // 20 at 53 g give 1560 / 30 = 52.0, where the plain mean would be 51.5. Five unweighed
    // spindles raise sum_count to 35 and leave the average alone.
    q->setSQL(StatSql::StatSql);
    StatSql::bindFilter(*q, filter);
    q->Open();
    QVector<TStatGroup> groups;
    groups.reserve(q->recordCount());
    const TField spec = q->fieldByName(QStringLiteral("tube_spec"));
    const TField named = q->fieldByName(QStringLiteral("named_w"));
    const TField sum = q->fieldByName(QStringLiteral("sum_count"));
    const TField minW = q->fieldByName(QStringLiteral("min_w"));
    const TField maxW = q->fieldByName(QStringLiteral("max_w"));
    const TField avgW = q->fieldByName(QStringLiteral("avg_w"));
    const TField cyList = q->fieldByName(QStringLiteral("cy_list"));
    const TField machines = q->fieldByName(QStringLiteral("machines"));
    for (; !q->eof(); q->next()) {
        TStatGroup g;
        g.tubeSpec = spec.asString();
        g.namedWeight = named.asInteger();
        g.sumCount = sum.asLargeInt();
        g.minWeight = optionalInt(minW);
        g.maxWeight = optionalInt(maxW);
        // Without weighed spindles the SQL divides by 0, which MySQL answers with NULL in a
        // SELECT, and avgWeight stays empty.
        if (!avgW.isNull())
            g.avgWeight = avgW.asFloat();
        g.cyList = cyList.asString();
        g.machines = machines.asString();
        groups << g;
    }
    return groups;
}

void saveStatFlags(const QVector<TStatFlagChange>& changes) {
    if (changes.isEmpty())
        return;
    requireModule();
    // Split by value, because each UPDATE sets one value: records 5 and 9 on and 7 off give {7}
    // and {5, 9}, so two statements at most. If a record is listed with both values, the later
    // statement leaves it on.
    QVector<qint64> byValue[2];
    for (const TStatFlagChange& c : changes)
        byValue[c.statInclude ? 1 : 0] << c.recId;

    TSQLTransaction& transaction = fmDM->ErpDBTran;
    // A transaction that is already open belongs to the caller: it is neither committed nor rolled
    // back here, and a failure is only passed on.
    const bool own = !transaction.Active();
    if (own)
        transaction.StartTransaction();
    try {
        for (int value = 0; value < 2; ++value) {
            const QVector<qint64>& ids = byValue[value];
            if (ids.isEmpty())
                continue;
            auto q = fmDM->NewQuery();
            q->setSQL(StatSql::saveFlagsSql(int(ids.size())));
            q->ParamByName(QStringLiteral("stat_include")).setInteger(value);
            for (int i = 0; i < ids.size(); ++i)
                q->ParamByName(QStringLiteral("id%1").arg(i)).setInteger(ids.at(i));
            q->ExecSQL();
        }
        if (own)
            transaction.Commit();
    } catch (...) {
        if (own && transaction.Active()) {
            try {
                transaction.Rollback();
            } catch (const std::exception& e) {
                // A failed rollback is only logged, so that the throw below passes on the first
                // error, the one that tells why saving failed.
                AppLog().ErrorFmt(QStringLiteral("回滚事务[%s]失败：%s"), transaction.Name,
                                  QString::fromUtf8(e.what()));
            }
        }
        throw;
    }
}
