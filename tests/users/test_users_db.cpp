// Staff cards and departments read from the ERP fixture through the program's own account.

#include "app/app_identity.h"
#include "erp/DM.h"
#include "tests/erp/erp_test_server.h"
#include "users/user_info.h"

#include <QtTest>

// The tests only read, so they share one open data module and do not depend on each other's order.
// The functions under test take no connection as argument, so the module must be open before the
// first of them is called.
class TestUsersDb : public QObject {
    Q_OBJECT
    std::unique_ptr<TfmDM> m_dm;

private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        // Checked before the module is made, so that a missing server is reported in plain words
        // and not as a failed connection. If it fails, QtTest runs none of the tests, and the
        // reset in cleanupTestCase finds a null pointer, which is harmless.
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        m_dm = std::make_unique<TfmDM>();
        // The option file must be set before Open, which makes the connection with it.
        m_dm->ErpDB.OptionFile = ErpTestServer::programOptionFile();
        m_dm->ErpDB.Open();
    }

    void cleanupTestCase() { m_dm.reset(); }

    // The permissions are given as a bit set: 31 is 1 + 2 + 4 + 8 + 16, all five, while 4 and 16
    // are the single bits 2 and 4. An empty storedCardNo makes the test expect a null pointer.
    void findUserByCardNo_data() {
        QTest::addColumn<QString>("cardNo");
        QTest::addColumn<QString>("storedCardNo"); // empty: no user
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("privs");
        QTest::newRow("demo card, all five") << "001234567818824910"
                                             << "001234567818824910"
                                             << "张伟" << 31u;
        QTest::newRow("card another program keeps too") << "271828182800545156"
                                                        << "271828182800545156"
                                                        << "王芳" << 4u;
        QTest::newRow("user without a department") << "161803398811315684"
                                                   << "161803398811315684"
                                                   << "陈静" << 16u;
        // The column's collation ignores trailing blanks and reads full-width digits as digits.
        QTest::newRow("trailing blanks") << "001234567818824910  "
                                         << "001234567818824910"
                                         << "张伟" << 31u;
        QTest::newRow("full-width digits") << "００１２３４５６７８１８８２４９１０"
                                           << "001234567818824910"
                                           << "张伟" << 31u;
        QTest::newRow("leading blank") << " 001234567818824910"
                                       << ""
                                       << "" << 0u;
        QTest::newRow("trailing tab") << "001234567818824910\t"
                                      << ""
                                      << "" << 0u;
        QTest::newRow("unknown card") << "999999999900000000"
                                      << ""
                                      << "" << 0u;
        QTest::newRow("empty") << ""
                               << ""
                               << "" << 0u;
        // The quotes must be matched as part of the card number. If they ended the text in the
        // statement, the condition would be true for every row and a user would be found.
        QTest::newRow("quote in the text") << "' OR '1'='1"
                                           << ""
                                           << "" << 0u;
    }
    void findUserByCardNo() {
        QFETCH(QString, cardNo);
        QFETCH(QString, storedCardNo);
        QFETCH(QString, name);
        QFETCH(uint, privs);
        const std::unique_ptr<TUserInfo> user = ::findUserByCardNo(cardNo);
        if (storedCardNo.isEmpty()) {
            QVERIFY(!user);
            return;
        }
        QVERIFY(user);
        // The user carries the card number as stored, not as it was passed in: the number with two
        // trailing blanks comes back without them.
        QCOMPARE(user->CardNo, storedCardNo);
        QCOMPARE(user->WorkerName, name);
        QCOMPARE(user->Privs, TPrivSet(privs));
        QVERIFY(!user->IsNew);
        // The lookup leaves the department unset for every user found here, not just for the one
        // without a department.
        QCOMPARE(user->Dept, nullptr);
    }

    // Each level is indented by four blanks, and a department is followed by everything below it
    // before the next one on its level. The id list has the same order: 3 lies below 2, so it
    // comes before 4.
    void loadDepts_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("idList");
        QTest::newRow("manager of 包覆车间")
            << "314159265306458957" << QStringList{"包覆车间", "    纸管站"} << "2,3";
        QTest::newRow("manager of 生产部")
            << "001234567818824910" << QStringList{"生产部", "    包覆车间", "        纸管站", "    倒筒车间"}
            << "1,2,3,4";
        QTest::newRow("manager of 质检部") << "161803398811315684" << QStringList{"质检部"} << "5";
        QTest::newRow("no card: every department")
            << "" << QStringList{"生产部", "    包覆车间", "        纸管站", "    倒筒车间", "质检部"}
            << "1,2,3,4,5";
        // A manager of nothing gets an empty list and not a null pointer; the test uses the result
        // without asking.
        QTest::newRow("manages nothing") << "271828182800545156" << QStringList() << "";
    }
    void loadDepts() {
        QFETCH(QString, uid);
        QFETCH(QStringList, lines);
        QFETCH(QString, idList);
        const std::unique_ptr<TDeptList> depts = ::loadDepts(uid);
        QStringList shown;
        std::vector<TDept*> nodes;
        depts->AddToStrings(QString(), shown, nodes);
        QCOMPARE(shown, lines);
        QCOMPARE(depts->GetIdList(), idList);
    }

    // The top node of a manager's part keeps the parent id the row gave, though its parent is absent.
    void parentIdsAsRead() {
        const auto part = ::loadDepts(QStringLiteral("314159265306458957"));
        // Only the top level is counted: 纸管站 with the id 3 is in the tree as well, but below the
        // department at 0.
        QCOMPARE(part->count(), 1);
        QCOMPARE(part->at(0)->Parent, nullptr);
        QCOMPARE(part->at(0)->ParentId, 1);
        QCOMPARE(part->FindById(3)->Parent, part->at(0));

        const auto all = ::loadDepts(QString());
        QCOMPARE(all->FindById(1)->ParentId, 0);
        QCOMPARE(all->FindById(5)->ParentId, 0);
        QCOMPARE(all->FindById(4)->Parent, all->FindById(1));
    }
};

// The tests need no GUI, but they do need the running database server.
QTEST_GUILESS_MAIN(TestUsersDb)
#include "test_users_db.moc"
