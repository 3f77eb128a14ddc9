// The user-management grid and its statements without a database: columns, row predicates, the
// row operations, the name rules, what a save writes and the statements' text and parameters.

#include "app/app_error.h"
#include "app/app_identity.h"
#include "erp/sql_connection.h"
#include "erp/sql_query.h"
#include "users/user_man_grid.h"
#include "users/user_man_sql.h"

#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

using DeptRows = QList<QPair<int, int>>;

// A tree from (id, parent) pairs in the procedure's order, parent 0 for a root; names "部门<id>".
std::unique_ptr<TDeptList> departments(const DeptRows& idAndParent) {
    // The rows keep the order of the pairs, so a parent is listed before its children, as in {3,
    // 0}, {4, 3}, {7, 3}.
    std::vector<TDeptRow> rows;
    for (const auto& [id, parent] : idAndParent) {
        TDeptRow row;
        row.deptId = id;
        // The parent id 0 stands for no parent, so 0 cannot serve as the id of a parent here. {5,
        // 0} becomes a root, {4, 3} a child of 3.
        row.hasParent = parent != 0;
        row.parentId = parent;
        row.name = QStringLiteral("部门%1").arg(id);
        rows.push_back(row);
    }
    return buildDeptTree(rows);
}

// A grid over three stored users (甲 in 3, 乙 in 4, 丙 without a department) of the given tree.
struct Fixture {
    // Two roots, 3 with the children 4 and 7, and 5 alone. The users point into this tree and the
    // grid's rows point to the users, so the three members are declared in this order: they are
    // destroyed in reverse, and no pointer outlives what it points to.
    std::unique_ptr<TDeptList> depts = departments({{3, 0}, {4, 3}, {7, 3}, {5, 0}});
    TUserInfoList users{true};
    TUserGrid grid;

    Fixture() {
        users.add(std::make_unique<TUserInfo>(QStringLiteral("100"), QStringLiteral("甲"),
                                              QStringLiteral("管理用户"), depts->FindById(3)));
        users.add(std::make_unique<TUserInfo>(QStringLiteral("200"), QStringLiteral("乙"),
                                              QStringLiteral("打印包覆内标签,打印倒筒内标签"),
                                              depts->FindById(4)));
        users.add(
            std::make_unique<TUserInfo>(QStringLiteral("300"), QStringLiteral("丙"), QString(), nullptr));
        // Filled once the list is complete, so that 甲, 乙 and 丙 stand in rows 0, 1 and 2. The steps
        // of the tests count on these numbers; the first new user gets row 3.
        grid.fill(users);
    }

    // Steps written as "<row> <action>": "1 name=王五", "0 card=101", "2 dept=7" (0 detaches),
    // "0 priv=4" (toggles), "1 mark", "0 restore", "new=400" (a new card's user), "undo".
    void apply(const QStringList& steps) {
        // Steps run in the order given and a row number is read when its step runs. "3 name=丁"
        // therefore works only after a "new=400" has made row 3.
        for (const QString& step : steps) {
            // The steps "new=" and "undo" carry no row number, so they are handled before the
            // split below; there they would end up as unknown steps.
            if (step.startsWith(QStringLiteral("new="))) {
                grid.addNewUser(step.mid(4), *depts, users);
                continue;
            }
            if (step == QStringLiteral("undo")) {
                grid.undoAll(users);
                continue;
            }
            const int row = step.section(QLatin1Char(' '), 0, 0).toInt();
            // Takes everything after the first blank and keeps the blanks that follow. "1 name=  乙
            // " gives the action "name=  乙 ", which the trimming tests need.
            const QString action = step.section(QLatin1Char(' '), 1);
            // Everything after the first equals sign. For "mark" and "restore" this is empty and
            // not used.
            const QString value = action.section(QLatin1Char('='), 1);
            if (action.startsWith(QStringLiteral("name=")))
                grid.setCell(row, grid.colName, value);
            else if (action.startsWith(QStringLiteral("card=")))
                grid.setCell(row, grid.colCard, value);
            else if (action.startsWith(QStringLiteral("dept=")))
                grid.setRowDept(row, value.toInt() ? depts->FindById(value.toInt()) : nullptr);
            else if (action.startsWith(QStringLiteral("priv="))) {
                const int i = value.toInt();
                // Flips one bit of the row's present set, so the same step twice cancels itself:
                // row 2 starts at 0, "2 priv=4" makes it 16, and a second one makes it 0 again.
                grid.setPriv(row, i, !(grid.rowPrivs(row) & (1u << i)));
            } else if (action == QStringLiteral("mark"))
                grid.toggleDeleteMark(row);
            else if (action == QStringLiteral("restore"))
                grid.restoreRow(row);
            else
                QTest::qFail(qPrintable(QStringLiteral("unknown step ") + step), __FILE__, __LINE__);
        }
    }

    // Asks the grid row by row and gives the numbers as text, so that the result compares directly
    // with a string list in the test data.
    QStringList modifiedRows() const {
        QStringList rows;
        for (int row = 0; row < grid.rows(); ++row)
            if (grid.rowModified(row))
                rows << QString::number(row);
        return rows;
    }
};

// The department id is shown only if hasDept is set; otherwise its value is ignored and NULL is
// shown. Empty permissions leave two bars together, as in "300|丙二||NULL". The four values are put
// in by one arg call, so a percent sign in a name is not taken for a place marker.
QString describe(const TWorkerRecord& r) {
    return QStringLiteral("%1|%2|%3|%4")
        .arg(r.cardNo, r.workerName, r.privText,
             r.hasDept ? QString::number(r.deptId) : QStringLiteral("NULL"));
}

// The value a statement's parameter would send, as text.
QString paramValue(TSQLQuery& q, const QString& name) {
    // Shows what the parameter holds, not an SQL literal: the quotes are put around the text
    // without escaping, so O'Brien reads 'O'Brien'. NULL and numbers stay without quotes, which
    // tells a missing department from an empty text.
    const TParam& p = q.ParamByName(name);
    switch (p.type()) {
    case TParam::Type::Null:
        return QStringLiteral("NULL");
    case TParam::Type::Integer:
        return QString::number(p.integer());
    default:
        return QStringLiteral("'%1'").arg(p.text());
    }
}

// Follows the order of paramNames, so the expected lists also fix the order of the parameters. A
// name used several times in a statement is expected once, at its first place.
QStringList paramValues(TSQLQuery& q) {
    QStringList values;
    for (const QString& name : q.paramNames())
        values << name + QLatin1Char('=') + paramValue(q, name);
    return values;
}

} // namespace

// QtTest runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot without that ending. The tests that change users build a new Fixture for every data
// row, so no edit reaches another test.
class TestUserManGrid : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. The statement tests expect app_name='Tubrika' without passing
    // that name themselves, so the program's identity is registered first.
    void initTestCase() { AppIdentity::registerIdentity(); }

    void columnsFoundByTitle() {
        TUserGrid grid;
        // Column 0 has the head count, 1 to 4 the delete mark, card, name and department, 5 to 9
        // the five permissions and 10 the restore column.
        QCOMPARE(grid.columnCount(), 11);
        QCOMPARE(grid.colDelete, 1);
        QCOMPARE(grid.colCard, 2);
        QCOMPARE(grid.colName, 3);
        QCOMPARE(grid.colDept, 4);
        QCOMPARE(grid.colFirstPriv, 5);
        QCOMPARE(grid.colRestore, 10);
        // Rearranged titles are found where they stand.
        QStringList moved = TUserGrid::defaultTitles();
        // Moves the entry at 2 to 3, which swaps card and name. The column members must follow the
        // titles and not keep fixed numbers.
        moved.move(2, 3);
        TUserGrid rearranged(moved);
        QCOMPARE(rearranged.colCard, 3);
        QCOMPARE(rearranged.colName, 2);
    }

    // One title from each kind of column. A title may have two lines, and it must be given with
    // its line break exactly as in the default titles, or removeAll takes nothing out and the grid
    // is made after all.
    void missingTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("card") << "卡号";
        QTest::newRow("first permission") << "允许\r\n管理用户";
        QTest::newRow("restore") << "复原";
    }
    void missingTitle() {
        QFETCH(QString, title);
        QStringList titles = TUserGrid::defaultTitles();
        titles.removeAll(title);
        try {
            TUserGrid grid(titles);
            // Reached only if the constructor did not throw; the test passes only through the
            // handler below, where the message must name the missing title.
            QFAIL("a grid without the column was made");
        } catch (const AppError& e) {
            QCOMPARE(e.text(), QStringLiteral("列[%1]不存在").arg(title));
        }
    }

    void rowsAsLoaded() {
        Fixture f;
        QCOMPARE(f.grid.rows(), 3);
        // Compares pointers: the row refers to the very user in the list, not to a copy.
        QCOMPARE(f.grid.rowUser(1), f.users.at(1));
        QCOMPARE(f.grid.cell(1, f.grid.colCard), QStringLiteral("200"));
        QCOMPARE(f.grid.cell(1, f.grid.colName), QStringLiteral("乙"));
        QCOMPARE(f.grid.rowDept(1), f.depts->FindById(4));
        QCOMPARE(f.grid.rowDept(2), nullptr);
        // 12 is 4 + 8, the bits 2 and 3, for the two printing permissions in the stored text of 乙.
        // The text read back in the next line must be the same as the stored one.
        QCOMPARE(f.grid.rowPrivs(1), TPrivSet(12));
        QCOMPARE(f.grid.rowPrivText(1), QStringLiteral("打印包覆内标签,打印倒筒内标签"));
        QCOMPARE(f.grid.rowPrivText(2), QString());
        // 甲 has only 管理用户, which is bit 0, so the first permission column is ticked and the second
        // is not.
        QCOMPARE(f.grid.data(f.grid.index(0, f.grid.privColumn(0)), Qt::CheckStateRole).toInt(),
                 int(Qt::Checked));
        QCOMPARE(f.grid.data(f.grid.index(0, f.grid.privColumn(1)), Qt::CheckStateRole).toInt(),
                 int(Qt::Unchecked));
        // The counts stand in the second line of a title and are right directly after fill,
        // without a call of updateSummary.
        QCOMPARE(f.grid.title(0), QStringLiteral("总人数\r\n3"));
        QCOMPARE(f.grid.title(f.grid.colDelete), QStringLiteral("待删除\r\n0"));
        QCOMPARE(f.grid.title(f.grid.colRestore), QStringLiteral("复原\r\n0"));
        QVERIFY(!f.grid.anyModified());
    }

    // An empty list still leaves one row, which belongs to no user. Code that goes through the
    // rows must expect a null rowUser, and the head count is 0 although rows() gives 1.
    void placeholderWithoutUsers() {
        TUserInfoList none(true);
        TUserGrid grid;
        grid.fill(none);
        QCOMPARE(grid.rows(), 1);
        QCOMPARE(grid.rowUser(0), nullptr);
        QStringList cells;
        // Starts at column 1, as column 0 is left out of the comparison. The zeros are expected in
        // columns 3 to 7, that is name, department and the first three permissions; the rest is
        // blank.
        for (int column = 1; column < grid.columnCount(); ++column)
            cells << grid.cell(0, column);
        QCOMPARE(cells, (QStringList{"", "", "0", "0", "0", "0", "0", "", "", ""}));
        QVERIFY(!grid.rowMarkedDelete(0));
        QVERIFY(!grid.rowModified(0));
        QCOMPARE(grid.title(0), QStringLiteral("总人数\r\n0"));
        // Nothing on a placeholder is edited, ticked or marked.
        QCOMPARE(grid.flags(grid.index(0, grid.colName)) & Qt::ItemIsEditable, Qt::ItemFlags());
        grid.toggleDeleteMark(0);
        QCOMPARE(grid.cell(0, grid.colDelete), QString());
        // The leading colons are needed because the slot userChanges of this class hides the
        // function of that name. A row without a user must yield neither a deletion nor an
        // insertion.
        QVERIFY(::userChanges(grid).isEmpty());
    }

    // A row counts as modified while it differs from what is stored, not because it was once
    // touched. A delete mark counts as well, although it changes no value.
    void rowModified_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("modified");
        QTest::addColumn<int>("marked");
        QTest::newRow("nothing") << QStringList() << QStringList() << 0;
        QTest::newRow("name") << QStringList{"1 name=乙二"} << QStringList{"1"} << 0;
        // Blanks around a name are no difference: "  乙 " counts as the stored 乙.
        QTest::newRow("name with blanks around it") << QStringList{"1 name=  乙 "} << QStringList() << 0;
        QTest::newRow("card") << QStringList{"0 card=101"} << QStringList{"0"} << 0;
        QTest::newRow("department") << QStringList{"0 dept=7"} << QStringList{"0"} << 0;
        QTest::newRow("department taken away") << QStringList{"0 dept=0"} << QStringList{"0"} << 0;
        QTest::newRow("department given") << QStringList{"2 dept=5"} << QStringList{"2"} << 0;
        QTest::newRow("permission") << QStringList{"2 priv=4"} << QStringList{"2"} << 0;
        QTest::newRow("permission ticked twice") << QStringList{"2 priv=4", "2 priv=4"} << QStringList() << 0;
        QTest::newRow("marked") << QStringList{"1 mark"} << QStringList{"1"} << 1;
        QTest::newRow("marked twice") << QStringList{"1 mark", "1 mark"} << QStringList() << 0;
        // Restoring takes back name, permission and delete mark together, so nothing of the three
        // steps remains.
        QTest::newRow("restored") << QStringList{"0 name=x", "0 priv=1", "0 mark", "0 restore"}
                                  << QStringList() << 0;
        QTest::newRow("new user") << QStringList{"new=400"} << QStringList{"3"} << 0;
        // A new user has nothing stored to go back to, so its row stays modified even after a
        // restore.
        QTest::newRow("new user restored") << QStringList{"new=400", "3 restore"} << QStringList{"3"} << 0;
    }
    void rowModified() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, modified);
        QFETCH(int, marked);
        Fixture f;
        f.apply(steps);
        QCOMPARE(f.modifiedRows(), modified);
        QCOMPARE(f.grid.anyModified(), !modified.isEmpty());
        // The summary is brought up to date explicitly before the counts are read, so the test
        // does not rely on each edit doing it.
        f.grid.updateSummary();
        QCOMPARE(f.grid.summary().modified, int(modified.size()));
        QCOMPARE(f.grid.title(f.grid.colDelete), QStringLiteral("待删除\r\n%1").arg(marked));
        QCOMPARE(f.grid.title(f.grid.colRestore), QStringLiteral("复原\r\n%1").arg(modified.size()));
    }

    // The new row goes behind the stored users, except that the first user of an empty grid takes
    // over the placeholder row instead of adding one.
    void addNewUser_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("withDepartments");
        QTest::addColumn<int>("row");
        QTest::newRow("after the stored users") << true << true << 3;
        QTest::newRow("into the placeholder") << false << true << 0;
        QTest::newRow("no department to give") << false << false << 0;
    }
    void addNewUser() {
        QFETCH(bool, stored);
        QFETCH(bool, withDepartments);
        QFETCH(int, row);
        Fixture f;
        if (!stored) {
            // The grid is emptied before the list: its rows point to the users, and clearing the
            // list first would leave them pointing to users that are gone. The temporary list may
            // end with this line because the placeholder row has no user.
            f.grid.fill(TUserInfoList(true));
            f.users.clear();
        }
        TDeptList noDepartments;
        const TDeptList& depts = withDepartments ? *f.depts : noDepartments;
        QCOMPARE(f.grid.addNewUser(QStringLiteral("400"), depts, f.users), row);
        // With the placeholder taken over, one row remains and not two: the new user is in row 0
        // and rows() gives 1.
        QCOMPARE(f.grid.rows(), row + 1);
        TUserInfo* user = f.grid.rowUser(row);
        QVERIFY(user && user->IsNew);
        QCOMPARE(f.users.at(f.users.count() - 1), user);
        QCOMPARE(f.grid.cell(row, f.grid.colCard), QStringLiteral("400"));
        QCOMPARE(f.grid.cell(row, f.grid.colName), QString());
        // A new user starts in the first department of the list, here 3, or in none if the list is
        // empty. at(0) is evaluated only when there are departments.
        QCOMPARE(f.grid.rowDept(row), withDepartments ? depts.at(0) : nullptr);
        QCOMPARE(f.grid.rowPrivs(row), TPrivSet(0));
        QCOMPARE(f.grid.findCard(QStringLiteral("400")), row);
    }

    // If the new users were the only ones, undoing must bring back the placeholder, one row with a
    // blank card, however many were added. With stored users, rows 3 and 4 go and the cards return
    // to 100, 200 and 300.
    void undoAll_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("cards");
        QTest::newRow("one new user only") << false << QStringList{"new=400"} << QStringList{""};
        QTest::newRow("two new users only") << false << QStringList{"new=400", "new=500"} << QStringList{""};
        QTest::newRow("edits and new users")
            << true << QStringList{"new=400", "0 name=x", "1 mark", "2 dept=3", "new=500", "0 card=9"}
            << QStringList{"100", "200", "300"};
    }
    void undoAll() {
        QFETCH(bool, stored);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, cards);
        Fixture f;
        if (!stored) {
            f.grid.fill(TUserInfoList(true));
            f.users.clear();
        }
        f.apply(steps);
        f.apply({"undo"});
        QStringList shown;
        for (int row = 0; row < f.grid.rows(); ++row)
            shown << f.grid.cell(row, f.grid.colCard);
        QCOMPARE(shown, cards);
        QVERIFY(!f.grid.anyModified());
        // The new users must leave the list too, not only the grid, or a later fill would show
        // them again.
        for (int i = 0; i < f.users.count(); ++i)
            QVERIFY(!f.users.at(i)->IsNew);
        QCOMPARE(f.users.count(), stored ? 3 : 0);
        if (!stored)
            QCOMPARE(f.grid.cell(0, f.grid.colName), QStringLiteral("0"));
        else
            QCOMPARE(f.grid.cell(0, f.grid.colName), QStringLiteral("甲"));
    }

    // The row -1 with an empty message means that the names are accepted. Otherwise the result is
    // the first offending row; for a repeated name that is the later of the two, so 甲 in rows 0
    // and 2 gives 2.
    void validateNames_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("failingRow");
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("名字不能为空");
        const QString twice = QStringLiteral("名字不能重复。如果员工更换了卡片，需要删除旧卡号。");
        QTest::newRow("as loaded") << QStringList() << -1 << QString();
        QTest::newRow("empty name") << QStringList{"1 name="} << 1 << empty;
        QTest::newRow("blank name") << QStringList{"2 name=  "} << 2 << empty;
        QTest::newRow("new user without a name") << QStringList{"new=400"} << 3 << empty;
        // A row marked for deletion is not written, so its name may be empty or repeat another.
        QTest::newRow("empty name marked for deletion")
            << QStringList{"1 name=", "1 mark"} << -1 << QString();
        QTest::newRow("same name twice") << QStringList{"2 name=甲"} << 2 << twice;
        QTest::newRow("same name after trimming") << QStringList{"2 name= 甲 "} << 2 << twice;
        QTest::newRow("first of two marked") << QStringList{"2 name=甲", "0 mark"} << -1 << QString();
        QTest::newRow("second of two marked") << QStringList{"2 name=甲", "2 mark"} << -1 << QString();
        // Each row is compared with every earlier row that is kept, not only with the first.
        QTest::newRow("three of one name, first marked")
            << QStringList{"1 name=甲", "2 name=甲", "0 mark"} << 2 << twice;
        // The way to replace a card: the new card takes the name 乙 while the old card of 乙 is
        // marked, so only one row of that name is kept.
        QTest::newRow("new card of a marked old one")
            << QStringList{"new=400", "3 name=乙", "1 mark"} << -1 << QString();
    }
    void validateNames() {
        QFETCH(QStringList, steps);
        QFETCH(int, failingRow);
        QFETCH(QString, message);
        Fixture f;
        f.apply(steps);
        // Starts with a text that no case expects, so an accepted grid passes only if
        // validateNames has emptied the message itself.
        QString said = QStringLiteral("(untouched)");
        QCOMPARE(f.grid.validateNames(said), failingRow);
        QCOMPARE(said, message);
    }

    // After the check the cell holds the trimmed name, without the leading blanks and the tab, so
    // the user sees the text that will be saved.
    void namesTrimmedInPlace() {
        Fixture f;
        f.apply({"1 name=  乙二\t"});
        QString message;
        QCOMPARE(f.grid.validateNames(message), -1);
        QCOMPARE(f.grid.cell(1, f.grid.colName), QStringLiteral("乙二"));
    }

    // A changed row is saved as a deletion of its card and an insertion of the whole record, so
    // its card appears in both lists. A stored row marked for deletion appears only in the first.
    void userChanges_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("deleteCards");
        QTest::addColumn<QStringList>("inserts");
        QTest::newRow("nothing changed") << QStringList() << QStringList() << QStringList();
        QTest::newRow("one name") << QStringList{"1 name= 乙二 "} << QStringList{"200"}
                                  << QStringList{"200|乙二|打印包覆内标签,打印倒筒内标签|4"};
        // Bit 4 is added to the 管理用户 already there and the text is joined with a comma; the
        // detached department becomes NULL.
        QTest::newRow("department taken away, permission given")
            << QStringList{"0 dept=0", "0 priv=4"} << QStringList{"100"}
            << QStringList{"100|甲|管理用户,查询与统计|NULL"};
        QTest::newRow("marked for deletion") << QStringList{"2 mark"} << QStringList{"300"} << QStringList();
        // The steps touch rows 2, 0 and 1, but the result follows the rows: 100, 200, 300. The
        // marked 100 has no insertion.
        QTest::newRow("several rows in grid order")
            << QStringList{"2 priv=0", "0 mark", "1 dept=7"} << QStringList{"100", "200", "300"}
            << QStringList{"200|乙|打印包覆内标签,打印倒筒内标签|7", "300|丙|管理用户|NULL"};
        // The card of a new user is deleted first as well, although the grid did not load it. The
        // department 3 is the one given by default.
        QTest::newRow("new user") << QStringList{"new=400", "3 name=丁", "3 priv=2"} << QStringList{"400"}
                                  << QStringList{"400|丁|打印包覆内标签|3"};
        // Nothing is stored for it, and its card may be a stored user's outside this manager's view.
        QTest::newRow("new user marked for deletion")
            << QStringList{"new=400", "3 name=丁", "3 mark"} << QStringList() << QStringList();
        QTest::newRow("new user marked, another row changed")
            << QStringList{"new=400", "3 mark", "2 name=丙二"} << QStringList{"300"}
            << QStringList{"300|丙二||NULL"};
    }
    void userChanges() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, deleteCards);
        QFETCH(QStringList, inserts);
        Fixture f;
        f.apply(steps);
        const TUserChanges changes = ::userChanges(f.grid);
        QCOMPARE(changes.deleteCards, deleteCards);
        QStringList written;
        for (const TWorkerRecord& r : changes.inserts)
            written << describe(r);
        QCOMPARE(written, inserts);
    }

    void markDiscardedCards() {
        Fixture f;
        // Adds rows 3 and 4, both still without a name.
        f.apply({"new=400", "new=500"});
        // 甲's latest print was with another card; 乙 printed with the card of the grid; a record
        // without a name must not reach the unnamed new users.
        f.grid.markDiscardedCards({{QStringLiteral("甲"), QStringLiteral("999")},
                                   {QStringLiteral("乙"), QStringLiteral("200")},
                                   {QString(), QStringLiteral("888")}});
        QCOMPARE(f.grid.rowMarkedDelete(0), true);
        QCOMPARE(f.grid.rowMarkedDelete(1), false);
        QCOMPARE(f.grid.rowMarkedDelete(3), false);
        QCOMPARE(f.grid.rowMarkedDelete(4), false);
        // The count of 1 also covers row 2, which is not asked for above: 丙 has no record and must
        // stay unmarked.
        QCOMPARE(f.grid.title(f.grid.colDelete), QStringLiteral("待删除\r\n1"));
        f.grid.clearDeleteMarks();
        QCOMPARE(f.grid.title(f.grid.colDelete), QStringLiteral("待删除\r\n0"));
        QVERIFY(!f.grid.rowMarkedDelete(0));
    }

    // A card is marked only if its user holds none of the permissions with bit 0, 1 or 4, both as
    // stored and as now ticked. 乙 with 12 has only printing and is marked; with "1 priv=1" the set
    // is 14 and he is spared.
    void markInactiveUsers_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("card");
        QTest::addColumn<bool>("marked");
        QTest::newRow("manager of users") << QStringList() << "100" << false;
        QTest::newRow("printing only") << QStringList() << "200" << true;
        QTest::newRow("no permission") << QStringList() << "300" << true;
        QTest::newRow("statistics ticked in the grid") << QStringList{"2 priv=4"} << "300" << false;
        QTest::newRow("settings ticked in the grid") << QStringList{"1 priv=1"} << "200" << false;
        // The stored permission still protects the user here, although the grid's own set for the
        // row is already 0.
        QTest::newRow("management taken away in the grid") << QStringList{"0 priv=0"} << "100" << false;
        QTest::newRow("card not in the grid") << QStringList() << "777" << false;
    }
    void markInactiveUsers() {
        QFETCH(QStringList, steps);
        QFETCH(QString, card);
        QFETCH(bool, marked);
        Fixture f;
        f.apply(steps);
        f.grid.markInactiveUsers({card});
        // Counting over the whole grid shows that no other row was marked along with the wanted
        // one.
        int count = 0;
        for (int row = 0; row < f.grid.rows(); ++row)
            count += f.grid.rowMarkedDelete(row);
        QCOMPARE(count, marked ? 1 : 0);
        // For the card 777 there is no row to find, and rowMarkedDelete must answer false for
        // whatever findCard then returns.
        QCOMPARE(f.grid.rowMarkedDelete(f.grid.findCard(card)), marked);
    }

    // The view's contract: every change above is announced as the item model rules want it.
    void itemModelContract() {
        Fixture f;
        // The tester listens to the model's signals and checks the model as they arrive, reporting
        // a breach as a test failure. It is declared after the fixture so that it is destroyed
        // before the grid it watches.
        QAbstractItemModelTester tester(&f.grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.apply({"new=400", "new=500", "1 mark", "0 priv=3", "2 dept=7", "4 restore", "undo"});
        // Fills over existing rows, first with the three users and then with none, so that the
        // change down to the placeholder is checked too.
        f.grid.fill(f.users);
        f.grid.fill(TUserInfoList(true));
        QCOMPARE(f.grid.rows(), 1);
    }

    // ---- statements

    void userQuery_data() {
        // Several departments give an IN list with names numbered from 1, a single one gives an
        // equals sign and a name without a number. With no department the line is left out, as an
        // empty IN list is not valid SQL, and only users without a department remain.
        QTest::addColumn<DeptRows>("tree");
        QTest::addColumn<QString>("deptLine");
        QTest::addColumn<QStringList>("params");
        QTest::newRow("3 with 4 and 7")
            << DeptRows{{3, 0}, {4, 3}, {7, 3}} << "  OR `dept_id` IN (:dept_id1, :dept_id2, :dept_id3)"
            << QStringList{"app_name='Tubrika'", "dept_id1=3", "dept_id2=4", "dept_id3=7"};
        QTest::newRow("5 alone") << DeptRows{{5, 0}} << "  OR `dept_id` = :dept_id"
                                 << QStringList{"app_name='Tubrika'", "dept_id=5"};
        QTest::newRow("none") << DeptRows{} << QString() << QStringList{"app_name='Tubrika'"};
    }
    void userQuery() {
        QFETCH(DeptRows, tree);
        QFETCH(QString, deptLine);
        QFETCH(QStringList, params);
        const auto depts = departments(tree);
        // The connection is never opened: building the text and setting the parameters need no
        // server.
        TSQLConnection connection;
        TSQLQuery q(&connection);
        setUserQuery(q, *depts);
        // The bracket opened in the third line holds both department conditions together. Without
        // it the OR would also let in users of other programs.
        QStringList lines{"SELECT card_no, worker_name, priv, dept_id FROM yt_worker",
                          "WHERE module_name=:app_name", "AND (dept_id IS NULL"};
        if (!deptLine.isEmpty())
            lines << deptLine;
        lines << ")"
              << "ORDER BY IFNULL(dept_id, 9999999), worker_name";
        QCOMPARE(q.SQL(), lines.join(QStringLiteral("\r\n")));
        QCOMPARE(paramValues(q), params);
    }

    void deleteStatement_data() {
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QString>("cardLine");
        QTest::addColumn<QStringList>("params");
        // The quote and the backslash must arrive unchanged in the parameter, while the
        // statement's text holds only the name of the parameter.
        QTest::newRow("one card") << QStringList{"O'1\\"} << "AND card_no = :card_no"
                                  << QStringList{"app_name='Tubrika'", "card_no='O'1\\'"};
        QTest::newRow("two cards") << QStringList{"100", "200"} << "AND card_no in (:card_no1, :card_no2)"
                                   << QStringList{"app_name='Tubrika'", "card_no1='100'", "card_no2='200'"};
    }
    void deleteStatement() {
        QFETCH(QStringList, cards);
        QFETCH(QString, cardLine);
        QFETCH(QStringList, params);
        TSQLConnection connection;
        TSQLQuery q(&connection);
        setDeleteStatement(q, cards);
        QCOMPARE(q.SQL(), QStringLiteral("DELETE FROM yt_worker WHERE module_name=:app_name\r\n") + cardLine);
        QCOMPARE(paramValues(q), params);
    }

    // One statement inserts all records. The names are numbered by record, but app_name is shared,
    // so it is set once for both.
    void insertStatement() {
        TSQLConnection connection;
        TSQLQuery q(&connection);
        TWorkerRecord first{QStringLiteral("100"), QStringLiteral("O'Brien"), QStringLiteral("管理用户"),
                            true, 3};
        // Without hasDept the 0 must not be sent: dept_id2 is NULL. The empty permissions, on the
        // other hand, are sent as an empty text.
        TWorkerRecord second{QStringLiteral("200"), QStringLiteral("');--"), QString(), false, 0};
        setInsertStatement(q, {first, second});
        QCOMPARE(q.SQL(),
                 QStringLiteral("INSERT INTO yt_worker(card_no, worker_name, module_name, priv, dept_id) "
                                "VALUES (:card_no1, :worker_name1, :app_name, :priv1, :dept_id1),"
                                "(:card_no2, :worker_name2, :app_name, :priv2, :dept_id2)"));
        QCOMPARE(paramValues(q),
                 (QStringList{"card_no1='100'", "worker_name1='O'Brien'", "app_name='Tubrika'",
                              "priv1='管理用户'", "dept_id1=3", "card_no2='200'", "worker_name2='');--'",
                              "priv2=''", "dept_id2=NULL"}));
    }
};

// Starts the tests without a GUI, which is enough as the grid is tested as a model without a view.
// The moc file is included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestUserManGrid)
#include "test_user_man_grid.moc"
