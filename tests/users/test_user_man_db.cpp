// The user-management statements against the ERP fixture: whom a manager sees and in which order,
// what a save writes (delete-then-insert in one transaction), and names and cards that try to
// rewrite the statement.

#include "app/app_identity.h"
#include "erp/DM.h"
#include "erp/sql_error.h"
#include "tests/users/test_user_man_fixture.h"
#include "users/user_man_grid.h"
#include "users/user_man_sql.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace UserManFixture;

namespace {

// This name differs from the one in the window tests, which keeps the two programs from changing
// each other's rows.
const QString Db = QStringLiteral("erp_test_user_man_db");

// "name@dept" per user in list order ("-" without a department); fails when a user's department
// is not the node of the tree it was read against.
QStringList shown(const TUserInfoList& users, const TDeptList& depts) {
    // The check compares addresses and not ids: looking up the user's department id in the tree
    // has to give the very node the user points to. A copy with the same id would fail.
    QStringList lines;
    for (int i = 0; i < users.count(); ++i) {
        const TUserInfo* u = users.at(i);
        if (u->Dept && depts.FindById(u->Dept->Id) != u->Dept)
            QTest::qFail("a user's department is not a node of the tree", __FILE__, __LINE__);
        lines << u->WorkerName + QLatin1Char('@') +
                     (u->Dept ? QString::number(u->Dept->Id) : QStringLiteral("-"));
    }
    return lines;
}

} // namespace

// Tests here change the stored rows, so init rebuilds the schema before every test function and
// every data row. Expected counts can therefore be fixed numbers.
class TestUserManDb : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TfmDM> m_dm;

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY(m_dir.isValid());
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        m_dm = std::make_unique<TfmDM>();
    }
    void init() {
        const QString error = prepare(*m_dm, Db, m_dir.filePath(QStringLiteral("erp.cnf")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { m_dm.reset(); }

    // Users without a department appear for every manager, even one with no department at all. An
    // empty id stands for no restriction and gives all nine users, ordered by department with
    // those without one last.
    void usersOfAManager_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QStringList>("users");
        const QStringList withoutDept{"Bo@-", "Yu@-", "陈静@-"};
        QTest::newRow("several departments: 2,3")
            << ManagerOfCovering << QStringList{"李娜@2", "An@3", "Zhao@3", "王芳@3"} + withoutDept;
        QTest::newRow("one department: 5") << ManagerOfQuality << withoutDept;
        QTest::newRow("no department") << ManagerOfNothing << withoutDept;
        QTest::newRow("no card: every department")
            << QString()
            << QStringList{"张伟@1", "李娜@2", "An@3", "Zhao@3", "王芳@3", "刘洋@4"} + withoutDept;
    }
    void usersOfAManager() {
        QFETCH(QString, uid);
        QFETCH(QStringList, users);
        // Users point into the department tree, so the tree has to stay alive as long as the list
        // read against it.
        const auto depts = loadDepts(uid);
        const auto loaded = loadUsers(*depts);
        QCOMPARE(shown(*loaded, *depts), users);
        // Reading must not leave a transaction open behind it.
        QVERIFY(!fmDM->ErpDBTran.Active());
    }

    void oneDepartmentBeforeThoseWithout() {
        // runAsRoot returns the error text, so an empty string means that the update worked. It
        // gives department 5 a user, which the data row for that manager does not have.
        QCOMPARE(ErpTestServer::runAsRoot(
                     Db, QStringLiteral("UPDATE yt_worker SET dept_id = 5 WHERE worker_name = 'Bo'")),
                 QString());
        const auto depts = loadDepts(ManagerOfQuality);
        QCOMPARE(shown(*loadUsers(*depts), *depts), (QStringList{"Bo@5", "Yu@-", "陈静@-"}));
    }

    // Each name goes in and comes back as typed, and yt_worker is still there with every other row.
    void namesStoredVerbatim_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("single quote") << "O'Brien";
        QTest::newRow("backslash") << "C:\\temp\\";
        QTest::newRow("backslash before a quote") << "\\' OR 1=1 -- ";
        QTest::newRow("statement of its own") << "'); DROP TABLE yt_worker; --";
        QTest::newRow("double quotes") << "张\"三\"";
        // The name is put together from pieces because a plain C string would end at the NUL.
        QTest::newRow("NUL byte") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }
    void namesStoredVerbatim() {
        QFETCH(QString, name);
        const QStringList before = storedWorkers();
        const QString card = validCard(2024);
        TUserChanges changes;
        // The delete finds no such card and the insert adds it, which is the same pair of steps a
        // changed user goes through. The last two fields mean no department, read back as "-"
        // below.
        changes.deleteCards << card;
        changes.inserts << TWorkerRecord{card, name, QStringLiteral("打印包覆内标签"), false, 0};
        saveUserChanges(changes);

        // The count covers all programs: nine rows of this one, two of the other and the new one
        // make twelve.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM yt_worker")), QStringLiteral("12"));
        const auto depts = loadDepts(QString());
        const auto users = loadUsers(*depts);
        const TUserInfo* stored = nullptr;
        for (int i = 0; i < users->count(); ++i)
            if (users->at(i)->CardNo == card)
                stored = users->at(i);
        QVERIFY(stored);
        QCOMPARE(stored->WorkerName, name);
        QCOMPARE(stored->WorkerName.size(), name.size());
        QStringList after = storedWorkers();
        // Taking out the one expected row has to leave the list as it was before. If the name had
        // been altered on the way, nothing would be removed and the comparison would fail.
        after.removeAll(QStringLiteral("%1|%2|打印包覆内标签|-").arg(card, name));
        QCOMPARE(after, before);
    }

    void cardsThatTryToWidenTheDelete_data() {
        QTest::addColumn<QStringList>("cards");
        QTest::newRow("one card") << QStringList{"' OR '1'='1"};
        // Put into the statement as it stands, this text would close the quote and add a condition
        // that is true for every row. Treated as a value, it matches no card.
        QTest::newRow("several cards") << QStringList{"x', 'y') OR ('1'='1", "\\') OR 1=1 -- "};
    }
    void cardsThatTryToWidenTheDelete() {
        QFETCH(QStringList, cards);
        const QStringList before = storedWorkers();
        TUserChanges changes;
        changes.deleteCards = cards;
        saveUserChanges(changes);
        // No stored card equals these texts, so the save deletes nothing.
        QCOMPARE(storedWorkers(), before);
    }

    // A changed user is deleted and inserted again; another program's row of the card stays.
    void changedRowsWrittenAgain() {
        const auto depts = loadDepts(ManagerOfCovering);
        auto users = loadUsers(*depts);
        TUserGrid grid;
        grid.fill(*users);
        const int wang = grid.findCard(ManagerOfNothing);
        const int li = grid.findCard(ManagerOfCovering);
        // The blanks around the name are trimmed on the way to the database, as the row expected
        // below shows.
        grid.setCell(wang, grid.colName, QStringLiteral(" 王芳芳 "));
        grid.setPriv(wang, privQueryStat, true);
        grid.setRowDept(li, nullptr);
        grid.toggleDeleteMark(grid.findCard(QStringLiteral("A00000000000000002")));
        // The id is remembered because it tells the two ways of writing apart: an update would
        // keep it, while a delete followed by an insert gives a new one.
        const QString oldId =
            scalar(QStringLiteral("SELECT id FROM yt_worker WHERE card_no='%1' AND module_name='Tubrika'")
                       .arg(ManagerOfNothing));
        saveUserChanges(userChanges(grid));

        const QStringList rows = storedWorkers();
        QVERIFY(rows.contains(QStringLiteral("%1|王芳芳|打印包覆内标签,查询与统计|3").arg(ManagerOfNothing)));
        QVERIFY(rows.contains(
            QStringLiteral("%1|李娜|打印包覆内标签,打印倒筒内标签,查询与统计|-").arg(ManagerOfCovering)));
        QVERIFY(!rows.join(QLatin1Char(' ')).contains(QStringLiteral("A00000000000000002")));
        // Nine rows minus the one marked for deletion; the two changed users were replaced and not
        // added.
        QCOMPARE(rows.size(), 8);
        QVERIFY(scalar(QStringLiteral("SELECT id FROM yt_worker WHERE card_no='%1' AND module_name='Tubrika'")
                           .arg(ManagerOfNothing)) != oldId);
        // The other program has a row for the same card, so the delete must be limited by module
        // as well as by card.
        QCOMPARE(storedWorkers(QStringLiteral("YarnWeigh")).size(), 2);
        QVERIFY(!fmDM->ErpDBTran.Active());
    }

    // The manager of 包覆车间 cannot see 刘洋 in 倒筒车间; a new user of the same card, marked for
    // deletion before it was ever saved, must not take 刘洋 away.
    void newUserMarkedForDeletionLeavesTheStoredCard() {
        const auto depts = loadDepts(ManagerOfCovering);
        auto users = loadUsers(*depts);
        TUserGrid grid;
        grid.fill(*users);
        // The card is stored, but outside this manager's departments, so the grid does not know it
        // and takes it as a new user.
        const int row = grid.addNewUser(RewindingWorker, *depts, *users);
        grid.toggleDeleteMark(row);
        // A second, ordinary change makes sure that the save really writes something, so the
        // untouched row is not just the result of an empty save.
        grid.setCell(grid.findCard(ManagerOfNothing), grid.colName, QStringLiteral("王芳二"));
        saveUserChanges(userChanges(grid));
        const QStringList rows = storedWorkers();
        QVERIFY(rows.contains(QStringLiteral("%1|刘洋|打印倒筒内标签|4").arg(RewindingWorker)));
        QVERIFY(rows.contains(QStringLiteral("%1|王芳二|打印包覆内标签|3").arg(ManagerOfNothing)));
    }

    // An insert that fails (a department removed meanwhile) takes the delete back with it.
    void failedInsertKeepsTheStoredRows() {
        const auto depts = loadDepts(QString());
        auto users = loadUsers(*depts);
        TUserGrid grid;
        grid.fill(*users);
        // This department exists only in memory. No row in the database has id 99, so inserting a
        // user with it fails.
        TDept removed(99, 0, QStringLiteral("已撤销"));
        // A valid change goes into the same save, to show that it is rolled back together with the
        // failing one.
        grid.setCell(grid.findCard(ManagerOfNothing), grid.colName, QStringLiteral("王芳二"));
        grid.setRowDept(grid.findCard(RewindingWorker), &removed);
        const QStringList before = storedWorkers();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, saveUserChanges(userChanges(grid)));
        // The exception must not leave the transaction open, or the next statement would run
        // inside it.
        QVERIFY(!fmDM->ErpDBTran.Active());
        QCOMPARE(storedWorkers(), before);
    }
};

// The grid is used here as a model without a view, so no widgets and no display are needed.
QTEST_GUILESS_MAIN(TestUserManDb)
#include "test_user_man_db.moc"
