/*
 * Builds the SQL for reading, deleting and inserting rows of yt_worker, and runs it through
 * queries taken from fmDM. The set... functions write the statement text and then bind its
 * parameters, so the placeholder names in the text and those used for binding have to be produced
 * by the same numbering, starting at 1. loadUsers and saveUserChanges run these statements inside
 * the shared transaction ErpDBTran, the first ending it with a commit even after an error, the
 * second with a rollback. The two find... functions run fixed statements without starting a
 * transaction here and collect the rows into plain lists.
 */
#include "users/user_man_sql.h"

#include "app/app_identity.h"
#include "erp/DM.h"

namespace {

const QString AppNameParam = QStringLiteral("app_name");

// ":name1, :name2, ..." for count elements.
QString placeholders(const QString& name, int count) {
    QStringList list;
    list.reserve(count);
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral(":%1%2").arg(name).arg(i);
    return list.join(QStringLiteral(", "));
}

QList<int> idsOf(const TDeptList& depts) {
    QList<int> ids;
    const QString idList = depts.GetIdList();
    // Splitting an empty string yields one empty element, which toInt would turn into a department
    // id of 0.
    if (idList.isEmpty())
        return ids;
    for (const QString& id : idList.split(QLatin1Char(',')))
        ids << id.toInt();
    return ids;
}

// A statement run inside ErpDBTran: the transaction ends with a commit whatever happens, and an
// error reaches the caller only after that, so no message waits with the transaction open.
template <class F> void inErpTransaction(F&& body) {
    fmDM->ErpDBTran.StartTransaction();
    try {
        body();
    } catch (...) {
        try {
            fmDM->ErpDBTran.Commit();
        } catch (...) {
            // The statement's error is the one worth showing.
        }
        throw;
    }
    // Outside the try block, so a failing commit after a successful body reaches the caller and is
    // not attempted twice.
    fmDM->ErpDBTran.Commit();
}

} // namespace

void setUserQuery(TSQLQuery& q, const TDeptList& depts) {
    const QList<int> ids = idsOf(depts);
    QStringList lines{QStringLiteral("SELECT card_no, worker_name, priv, dept_id FROM yt_worker"),
                      QStringLiteral("WHERE module_name=:app_name"), QStringLiteral("AND (dept_id IS NULL")};
    if (ids.size() > 1)
        lines << QStringLiteral("  OR `dept_id` IN (%1)")
                     .arg(placeholders(QStringLiteral("dept_id"), int(ids.size())));
    else if (ids.size() == 1)
        lines << QStringLiteral("  OR `dept_id` = :dept_id");
    // NULL would sort first in ascending order; the large substitute moves users without a
    // department behind ids below 9999999.
    lines << QStringLiteral(")") << QStringLiteral("ORDER BY IFNULL(dept_id, 9999999), worker_name");
    q.setSQL(lines);
    q.ParamByName(AppNameParam).setText(AppIdentity::ApplicationName);
    // The branches mirror those that built the text: one id uses the unnumbered :dept_id, several
    // use :dept_id1 onwards. With no ids the loop does not run, and only :app_name is bound.
    if (ids.size() == 1)
        q.ParamByName(QStringLiteral("dept_id")).setInteger(ids.first());
    else
        for (int i = 0; i < ids.size(); ++i)
            q.ParamByName(QStringLiteral("dept_id%1").arg(i + 1)).setInteger(ids.at(i));
}

// cards must not be empty, as the list form would then be "in ()", which is not valid SQL;
// saveUserChanges returns before calling this in that case.
void setDeleteStatement(TSQLQuery& q, const QStringList& cards) {
    QStringList lines{QStringLiteral("DELETE FROM yt_worker WHERE module_name=:app_name")};
    if (cards.size() == 1)
        lines << QStringLiteral("AND card_no = :card_no");
    else
        lines << QStringLiteral("AND card_no in (%1)")
                     .arg(placeholders(QStringLiteral("card_no"), int(cards.size())));
    q.setSQL(lines);
    q.ParamByName(AppNameParam).setText(AppIdentity::ApplicationName);
    if (cards.size() == 1)
        q.ParamByName(QStringLiteral("card_no")).setText(cards.first());
    else
        for (int i = 0; i < cards.size(); ++i)
            q.ParamByName(QStringLiteral("card_no%1").arg(i + 1)).setText(cards.at(i));
}

// Needs at least one record, or nothing follows VALUES. arg(i) replaces each %1 in the tuple, so
// record 2 gets :card_no2, :worker_name2, :priv2 and :dept_id2, while :app_name stays unnumbered
// and is shared by the tuples.
void setInsertStatement(TSQLQuery& q, const QList<TWorkerRecord>& records) {
    QStringList tuples;
    tuples.reserve(records.size());
    for (int i = 1; i <= records.size(); ++i)
        tuples << QStringLiteral("(:card_no%1, :worker_name%1, :app_name, :priv%1, :dept_id%1)").arg(i);
    q.setSQL(
        QStringLiteral("INSERT INTO yt_worker(card_no, worker_name, module_name, priv, dept_id) VALUES ") +
        tuples.join(QLatin1Char(',')));
    q.ParamByName(AppNameParam).setText(AppIdentity::ApplicationName);
    for (int i = 0; i < records.size(); ++i) {
        const TWorkerRecord& r = records.at(i);
        const QString n = QString::number(i + 1);
        q.ParamByName(QStringLiteral("card_no") + n).setText(r.cardNo);
        q.ParamByName(QStringLiteral("worker_name") + n).setText(r.workerName);
        q.ParamByName(QStringLiteral("priv") + n).setText(r.privText);
        if (r.hasDept)
            q.ParamByName(QStringLiteral("dept_id") + n).setInteger(r.deptId);
        else
            q.ParamByName(QStringLiteral("dept_id") + n).setNull();
    }
}

// The inner query picks the highest rec_id per name, and the join fetches the card of that row. A
// name with card A at rec_id 5 and card B at rec_id 9 yields B; rows with a NULL card count
// neither as a card nor as the latest record.
QStringList discardedCardsStatement() {
    return {QStringLiteral("SELECT worker_name, card_no FROM yt_inside_labels A"),
            QStringLiteral("JOIN ("),
            QStringLiteral("    SELECT MAX(rec_id) AS rec_id"),
            QStringLiteral("    FROM yt_inside_labels L"),
            QStringLiteral("    WHERE L.card_no IS NOT NULL"),
            QStringLiteral("    GROUP BY L.worker_name"),
            QStringLiteral("    HAVING COUNT(DISTINCT L.card_no) > 1"),
            QStringLiteral(") X"),
            QStringLiteral("ON X.rec_id = A.rec_id")};
}

// IFNULL matters here: a single NULL in the subquery would keep NOT IN from ever being true, and
// no card would be found. The subquery does not filter by module, so a recent label from any
// program keeps a card off the list.
QStringList inactiveUsersStatement() {
    return {QStringLiteral("SELECT card_no FROM yt_worker"),
            QStringLiteral("  WHERE (module_name=:app_name) AND (card_no NOT IN ("),
            QStringLiteral("   SELECT DISTINCT IFNULL(card_no, '') FROM yt_inside_labels"),
            QStringLiteral("   WHERE (rec_time > DATE_SUB(CURDATE(), INTERVAL 30 DAY))"),
            QStringLiteral("  ))")};
}

std::unique_ptr<TUserInfoList> loadUsers(const TDeptList& depts) {
    auto users = std::make_unique<TUserInfoList>(true);
    // An exception from the body leaves through here after the commit, and the partly filled list
    // is destroyed with its unique_ptr.
    inErpTransaction([&] {
        auto q = fmDM->NewQuery();
        setUserQuery(*q, depts);
        q->Open();
        // The fields are looked up once, and the loop relies on them giving the values of the
        // current row after each next().
        const TField card = q->fieldByName(QStringLiteral("card_no"));
        const TField name = q->fieldByName(QStringLiteral("worker_name"));
        const TField priv = q->fieldByName(QStringLiteral("priv"));
        const TField dept = q->fieldByName(QStringLiteral("dept_id"));
        for (; !q->eof(); q->next())
            users->add(
                std::make_unique<TUserInfo>(card.asString(), name.asString(), priv.asString(),
                                            dept.isNull() ? nullptr : depts.FindById(dept.asInteger())));
    });
    return users;
}

QList<QPair<QString, QString>> findDiscardedCards() {
    QList<QPair<QString, QString>> found;
    auto q = fmDM->NewQuery();
    q->setSQL(discardedCardsStatement());
    q->Open();
    for (; !q->eof(); q->next())
        found << qMakePair(q->fieldByName(QStringLiteral("worker_name")).asString(),
                           q->fieldByName(QStringLiteral("card_no")).asString());
    return found;
}

QStringList findInactiveCards() {
    QStringList cards;
    auto q = fmDM->NewQuery();
    q->setSQL(inactiveUsersStatement());
    q->ParamByName(AppNameParam).setText(AppIdentity::ApplicationName);
    q->Open();
    for (; !q->eof(); q->next())
        cards << q->fieldByName(QStringLiteral("card_no")).asString();
    return cards;
}

void saveUserChanges(const TUserChanges& changes) {
    // deleteCards alone decides whether anything runs; inserts are written only along with at
    // least one deletion.
    if (changes.deleteCards.isEmpty())
        return;
    fmDM->ErpDBTran.StartTransaction();
    try {
        auto q = fmDM->NewQuery();
        // The deletion comes first, so a card that appears in both lists has its old row removed
        // before the new one is written.
        setDeleteStatement(*q, changes.deleteCards);
        q->ExecSQL();
        if (!changes.inserts.isEmpty()) {
            setInsertStatement(*q, changes.inserts);
            q->ExecSQL();
        }
    } catch (...) {
        try {
            // Unlike the reading path, an error here must undo the work: a commit after a failed
            // INSERT would keep the deletion and lose the rows meant to replace it.
            fmDM->ErpDBTran.Rollback();
        } catch (...) {
            // A lost connection has rolled back by itself; the statement's error is the one to show.
        }
        throw;
    }
    fmDM->ErpDBTran.Commit();
}
