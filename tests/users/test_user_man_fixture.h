#pragma once

// A database of its own for each user-management test: the ERP fixture with a few more users, and
// what yt_worker holds afterwards.

#include "erp/DM.h"
#include "tests/erp/erp_test_server.h"

#include <QStringList>
#include <QtTest>

namespace UserManFixture {

// Besides the fixture's five: two more in 纸管站 (3) and two without a department, named so that
// their order is plain, and a user of another program in 纸管站.
inline const QString MoreUsers =
    QStringLiteral("INSERT INTO yt_worker (card_no, worker_name, module_name, priv, dept_id) VALUES\n"
                   "  ('A00000000000000001', 'Zhao', 'Tubrika', '打印包覆内标签', 3),\n"
                   "  ('A00000000000000002', 'An', 'Tubrika', '', 3),\n"
                   "  ('A00000000000000003', 'Yu', 'Tubrika', '打印倒筒内标签', NULL),\n"
                   "  ('A00000000000000004', 'Bo', 'Tubrika', '', NULL),\n"
                   "  ('A00000000000000005', 'Other', 'YarnWeigh', '称重', 3);\n");

// The managers of the fixture: 生产部 and all below it, 包覆车间 (with 纸管站), 质检部, nothing.
inline const QString ManagerOfAll = QStringLiteral("001234567818824910");
inline const QString ManagerOfCovering = QStringLiteral("314159265306458957");
inline const QString ManagerOfQuality = QStringLiteral("161803398811315684");
inline const QString ManagerOfNothing = QStringLiteral("271828182800545156");
// 刘洋, in 倒筒车间: outside the view of the manager of 包覆车间.
inline const QString RewindingWorker = QStringLiteral("400000000110710241");

// A card number that passes the reader's check: digits 11-13 and 14-18 repeat the third byte and
// the low 16 bits of the number the first ten digits give.
inline QString validCard(quint32 n) {
    return QStringLiteral("%1%2%3")
        .arg(n, 10, 10, QLatin1Char('0'))
        .arg((n >> 16) & 0xFF, 3, 10, QLatin1Char('0'))
        .arg(n & 0xFFFF, 5, 10, QLatin1Char('0'));
}

// Re-creates the database with the fixture and the extra SQL, and connects the data module to it
// as root. Returns an error text, empty on success.
inline QString prepare(TfmDM& dm, const QString& database, const QString& optionFile,
                       const QString& extraSql = MoreUsers) {
    dm.ErpDB.Close();
    QString error = ErpTestServer::createFixtureDatabase(database);
    if (error.isEmpty() && !extraSql.isEmpty())
        error = ErpTestServer::runAsRoot(database, extraSql);
    if (!error.isEmpty())
        return error;
    dm.ErpDB.OptionFile = ErpTestServer::writeRootOptionFile(optionFile, database);
    dm.ErpDB.Open();
    return QString();
}

// One value of a statement run on the data module's connection.
inline QString scalar(const QString& sql) {
    auto q = fmDM->NewQuery();
    q->setSQL(sql);
    q->Open();
    return q->eof() ? QString() : q->field(0).asString();
}

// The program's rows of yt_worker as "card|name|priv|dept" ordered by card (NULL department: "-").
inline QStringList storedWorkers(const QString& module = QStringLiteral("Tubrika")) {
    auto q = fmDM->NewQuery();
    q->setSQL(
        QStringLiteral("SELECT card_no, worker_name, priv, dept_id FROM yt_worker WHERE module_name = :m "
                       "ORDER BY card_no"));
    q->ParamByName(QStringLiteral("m")).setText(module);
    q->Open();
    QStringList rows;
    for (; !q->eof(); q->next()) {
        const TField dept = q->fieldByName(QStringLiteral("dept_id"));
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(q->fieldByName(QStringLiteral("card_no")).asString(),
                         q->fieldByName(QStringLiteral("worker_name")).asString(),
                         q->fieldByName(QStringLiteral("priv")).asString(),
                         dept.isNull() ? QStringLiteral("-") : dept.asString());
    }
    return rows;
}

} // namespace UserManFixture
