// Permission texts, user lists and the department tree, without a database.

#include "app/app_error.h"
#include "users/user_info.h"

#include <QtTest>

#include <set>

namespace {

// Rows written as "3<2 2<1 1": department 3 under 2, 2 under 1, 1 a root; names are "d" + id.
std::vector<TDeptRow> parseRows(const QString& text) {
    std::vector<TDeptRow> rows;
    // Skipping empty parts makes an empty text give no rows at all.
    for (const QString& token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = token.split(QLatin1Char('<'));
        TDeptRow row;
        row.deptId = parts.at(0).toInt();
        row.hasParent = parts.size() > 1;
        // 0 is just a filler for a root. Only hasParent tells "7", a root, from "7<0", a child of
        // department 0.
        row.parentId = row.hasParent ? parts.at(1).toInt() : 0;
        row.name = QStringLiteral("d") + parts.at(0);
        rows.push_back(row);
    }
    return rows;
}

// The tree as "1(2(3),4) 5". Fails the test when a node's Parent or owning list disagrees with the
// list it sits in, or when a node turns up twice.
QString shape(const TDeptList& list, const TDept* owner, std::set<const TDept*>& seen) {
    QStringList parts;
    for (int i = 0; i < list.count(); ++i) {
        const TDept* node = list.at(i);
        // The set is shared by the whole walk, so a node held by two different lists is noticed as
        // well.
        if (!seen.insert(node).second)
            QTest::qFail("a node is held twice", __FILE__, __LINE__);
        // Top-level nodes must have a null Parent. ownerList() must be this very list, compared by
        // address.
        if (node->Parent != owner || node->ownerList() != &list)
            QTest::qFail(qPrintable(QStringLiteral("node %1 has a wrong Parent or list").arg(node->Id)),
                         __FILE__, __LINE__);
        QString text = QString::number(node->Id);
        if (!node->Children.isEmpty())
            text += QLatin1Char('(') + shape(node->Children, node, seen) + QLatin1Char(')');
        parts << text;
    }
    // A null owner marks the top level, which is joined with spaces; children are joined with
    // commas.
    return parts.join(owner ? QLatin1Char(',') : QLatin1Char(' '));
}

// Starts each walk with an empty set and no owner, as the top level requires.
QString shape(const TDeptList& top) {
    std::set<const TDept*> seen;
    return shape(top, nullptr, seen);
}

} // namespace

// The first tests cover the conversion between permission texts and bit sets, then come the two
// ownership modes of the user list. The rest build department trees from rows and move nodes
// about, mostly comparing the shape text, which also checks each node's links back to its parent
// and list.
class TestUserInfo : public QObject {
    Q_OBJECT

private slots:
    // Each permission name has an index, and its bit is 1 shifted by that index. All five together
    // give 1 + 2 + 4 + 8 + 16 = 31.
    void parsePrivText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("privs");
        QTest::newRow("all five, as stored")
            << "管理用户,解锁设置,打印包覆内标签,打印倒筒内标签,查询与统计" << 31u;
        QTest::newRow("0 and 2") << "管理用户,打印包覆内标签" << 5u;
        // Order and separator don't matter: indexes 4 and 0 give 16 + 1 = 17.
        QTest::newRow("4 before 0, other separator") << "查询与统计；管理用户" << 17u;
        // Names are found even when run together, here 8 + 2 = 10, so the parser can't depend on
        // splitting.
        QTest::newRow("no separator") << "打印倒筒内标签解锁设置" << 10u;
        QTest::newRow("blanks around names") << " 解锁设置 , 查询与统计 " << 18u;
        // A repeated name sets the same bit again. Adding values instead would give 8.
        QTest::newRow("a name twice") << "打印包覆内标签,打印包覆内标签" << 4u;
        // Only complete names count; fragments and unknown words are ignored without an error.
        QTest::newRow("part of a name and another program's") << "管理,打印,称重" << 0u;
        QTest::newRow("empty") << "" << 0u;
        QTest::newRow("null") << QString() << 0u;
    }
    void parsePrivText() {
        QFETCH(QString, text);
        QFETCH(uint, privs);
        QCOMPARE(::parsePrivText(text), TPrivSet(privs));
    }

    void privText_data() {
        QTest::addColumn<uint>("privs");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0u << "";
        QTest::newRow("0 and 2") << 5u << "管理用户,打印包覆内标签";
        QTest::newRow("4 and 0 in index order") << 17u << "管理用户,查询与统计";
        QTest::newRow("all five") << 31u << "管理用户,解锁设置,打印包覆内标签,打印倒筒内标签,查询与统计";
        // Of the many bits set only 8, index 3, has a name. The upper ones must not produce text
        // or stray separators.
        QTest::newRow("bits above the five ignored") << (0xFFFFFFE0u | 8u) << "打印倒筒内标签";
    }
    void privText() {
        QFETCH(uint, privs);
        QFETCH(QString, text);
        QCOMPARE(::privText(privs), text);
    }

    void privTextReadsBack() {
        // Runs through all 32 combinations of the five bits, so text written by privText can be
        // read back without loss.
        for (TPrivSet privs = 0; privs < 32; ++privs)
            QCOMPARE(::parsePrivText(::privText(privs)), privs);
    }

    void userConstructors() {
        TDept dept(2, 1, QStringLiteral("包覆车间"));
        const TUserInfo stored(QStringLiteral("314159265306458957"), QStringLiteral("李娜"),
                               QStringLiteral("打印包覆内标签,打印倒筒内标签,查询与统计"), &dept);
        QVERIFY(!stored.IsNew);
        // The three names have indexes 2, 3 and 4: 4 + 8 + 16 = 28.
        QCOMPARE(stored.Privs, TPrivSet(28));
        QCOMPARE(stored.WorkerName, QStringLiteral("李娜"));
        // The user refers to the caller's department and makes no copy of it, hence the comparison
        // of addresses.
        QCOMPARE(stored.Dept, &dept);
        QVERIFY(!stored.has(privManageUsers));
        QVERIFY(stored.has(privPrintBF));
        QVERIFY(stored.has(privQueryStat));

        // The constructor without name and permissions marks the user as new and starts it with no
        // rights.
        const TUserInfo fresh(QStringLiteral("271828182800545156"), nullptr);
        QVERIFY(fresh.IsNew);
        QCOMPARE(fresh.Privs, TPrivSet(0));
        QVERIFY(fresh.WorkerName.isEmpty());
        QCOMPARE(fresh.CardNo, QStringLiteral("271828182800545156"));
    }

    // With all bits set, index 5 or 31 would pass a plain bit test, so has() needs a range check.
    // It must come before any shift: shifting by -1, or by 40 in a 32-bit value, is undefined in
    // C++.
    void hasOutsideTheFive_data() {
        QTest::addColumn<int>("privilege");
        QTest::newRow("-1") << -1;
        QTest::newRow("5") << 5;
        QTest::newRow("31") << 31;
        QTest::newRow("40") << 40;
    }
    void hasOutsideTheFive() {
        QFETCH(int, privilege);
        TUserInfo user(QString(), QString(), QString(), nullptr);
        user.Privs = 0xFFFFFFFFu;
        QVERIFY(!user.has(privilege));
    }

    void owningUserList() {
        // A list made without an argument owns its users, and add() returns the plain pointer for
        // later use.
        TUserInfoList users;
        TUserInfo* a = users.add(std::make_unique<TUserInfo>(QStringLiteral("a"), nullptr));
        TUserInfo* b = users.add(std::make_unique<TUserInfo>(QStringLiteral("b"), nullptr));
        TUserInfo* c = users.add(std::make_unique<TUserInfo>(QStringLiteral("c"), nullptr));
        // This destroys b. From here on its pointer serves only as a value to search for and is
        // not dereferenced.
        users.remove(1);
        QCOMPARE(users.count(), 2);
        QCOMPARE(users.at(0), a);
        QCOMPARE(users.at(1), c);
        QCOMPARE(users.indexOf(b), -1);
        QCOMPARE(users.indexOf(c), 1);
        // An index out of range is ignored.
        users.remove(5);
        QCOMPARE(users.count(), 2);
        TUserInfo elsewhere(QStringLiteral("d"), nullptr);
        // An owning list refuses a plain pointer. This user lives on the stack, and a list that
        // took it would later delete it.
        QVERIFY_THROWS_EXCEPTION(AppError, users.add(&elsewhere));
        users.clear();
        QCOMPARE(users.count(), 0);
    }

    void referringUserList() {
        TUserInfo a(QStringLiteral("a"), nullptr);
        TUserInfo b(QStringLiteral("b"), nullptr);
        // With false the list only refers to its users, so they must outlive it.
        TUserInfoList users(false);
        users.add(&a);
        users.add(&b);
        users.remove(0);
        QCOMPARE(users.count(), 1);
        QCOMPARE(users.at(0), &b);
        // Removal took a out of the list but left the object itself alive.
        QCOMPARE(a.CardNo, QStringLiteral("a"));
        // The reverse refusal: a list that only refers would have nobody to delete a user handed
        // over to it.
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 users.add(std::make_unique<TUserInfo>(QStringLiteral("c"), nullptr)));
        QCOMPARE(users.count(), 1);
    }

    void buildDeptTree_data() {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("idList");
        // idList is expected in depth-first order, each node before its children and siblings in
        // list order.
        QTest::newRow("parents first") << "1 2<1 3<2 4<1 5"
                                       << "1(2(3),4) 5"
                                       << "1,2,3,4,5";
        QTest::newRow("node with two children") << "3 4<3 7<3"
                                                << "3(4,7)"
                                                << "3,4,7";
        // Row 1 never comes, so 2 goes to the top level, while 3 still finds its parent 2.
        QTest::newRow("child first, parent under an absent root") << "3<2 2<1"
                                                                  << "2(3)"
                                                                  << "2,3";
        QTest::newRow("child first, parent a root") << "2<1 1"
                                                    << "1(2)"
                                                    << "1,2";
        QTest::newRow("grandchild first, root last") << "3<2 2<1 1"
                                                     << "1(2(3))"
                                                     << "1,2,3";
        QTest::newRow("grandchild first, root first") << "1 3<2 2<1"
                                                      << "1(2(3))"
                                                      << "1,2,3";
        // 3 and 2 wait for 1 and are attached in reading order when it arrives; 4 comes later and
        // goes last. At the top, 1 stands after 5 and 6, where its own row was read.
        QTest::newRow("waiting siblings keep their order") << "5 3<1 6 2<1 1 4<1"
                                                           << "5 6 1(3,2,4)"
                                                           << "5,6,1,3,2,4";
        QTest::newRow("parent never arrives") << "2<1 3<1"
                                              << "2 3"
                                              << "2,3";
        // Department 5 has no parent but carries the filler 0. Matching on parentId alone would
        // wrongly put it under department 0.
        QTest::newRow("root with id 0 adopts only its own") << "5 7<0 0"
                                                            << "5 0(7)"
                                                            << "5,0,7";
        // Both links together would form a ring reachable from no root. The first node stays at
        // the top and keeps the second as its child.
        QTest::newRow("loop is cut") << "1<2 2<1"
                                     << "1(2)"
                                     << "1,2";
        // A node naming itself as parent is treated as a root and can still have children.
        QTest::newRow("own parent") << "4<4 5<4"
                                    << "4(5)"
                                    << "4,5";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void buildDeptTree() {
        QFETCH(QString, rows);
        QFETCH(QString, tree);
        QFETCH(QString, idList);
        const std::unique_ptr<TDeptList> top = ::buildDeptTree(parseRows(rows));
        // The shape is checked first, and with it the Parent and list links; the id list then
        // confirms the order of traversal.
        QCOMPARE(shape(*top), tree);
        QCOMPARE(top->GetIdList(), idList);
    }

    void treeKeepsParentIdAsRead() {
        const auto top = ::buildDeptTree(parseRows(QStringLiteral("3<2 2<1 9")));
        TDept* two = top->FindById(2);
        QVERIFY(two);
        // Department 1 is absent, so there is no Parent to point to. ParentId still holds the 1
        // that was read, and GetParentId() falls back to it.
        QCOMPARE(two->Parent, nullptr);
        QCOMPARE(two->ParentId, 1);
        QCOMPARE(two->GetParentId(), 1);
        TDept* three = top->FindById(3);
        QCOMPARE(three->Parent, two);
        QCOMPARE(three->ParentId, 2);
        QCOMPARE(top->FindById(9)->ParentId, 0);
    }

    void findById() {
        // Id 9 occurs twice, under 1 and at the top. Department 4 goes to the first one, and
        // FindById also returns that one because it searches a node's subtree before the next
        // top-level node.
        const auto top = ::buildDeptTree(parseRows(QStringLiteral("1 9<1 9 4<9")));
        QCOMPARE(shape(*top), QStringLiteral("1(9(4)) 9"));
        TDept* nine = top->FindById(9);
        QVERIFY(nine);
        QCOMPARE(nine->Parent, top->at(0));
        QCOMPARE(top->at(0)->FindById(4), nine->Children.at(0));
        // A search from a node covers only its own subtree, not its siblings.
        QCOMPARE(top->at(1)->FindById(1), nullptr);
        QCOMPARE(top->FindById(8), nullptr);
    }

    void addToStrings() {
        const std::vector<TDeptRow> rows{{3, true, 2, QStringLiteral("纸管站")},
                                         {2, true, 1, QStringLiteral("包覆车间")},
                                         {4, true, 1, QStringLiteral("倒筒车间")},
                                         {1, false, 0, QStringLiteral("生产部")},
                                         {5, false, 0, QStringLiteral("质检部")}};
        const auto top = ::buildDeptTree(rows);
        QStringList lines;
        std::vector<TDept*> nodes;
        // Fills two parallel lists: nodes[i] is the department shown in lines[i]. Each level adds
        // four spaces, so department 3, two levels down, gets eight.
        top->AddToStrings(QString(), lines, nodes);
        QCOMPARE(lines, (QStringList{QStringLiteral("生产部"), QStringLiteral("    包覆车间"),
                                     QStringLiteral("        纸管站"), QStringLiteral("    倒筒车间"),
                                     QStringLiteral("质检部")}));
        QCOMPARE(int(nodes.size()), lines.size());
        const QList<int> ids{1, 2, 3, 4, 5};
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(nodes[size_t(i)], top->FindById(ids[i]));

        lines.clear();
        nodes.clear();
        // Called on a node, it lists that node first and then its subtree. The prefix stands
        // before the indentation.
        top->FindById(2)->AddToStrings(QStringLiteral("> "), lines, nodes);
        QCOMPARE(lines, (QStringList{QStringLiteral("> 包覆车间"), QStringLiteral(">     纸管站")}));
    }

    void setParentMovesTheSubtree() {
        const auto top = ::buildDeptTree(parseRows(QStringLiteral("1 2<1 3<2 4<1 5")));
        TDept* two = top->FindById(2);
        TDept* five = top->FindById(5);
        // The result is null because the node stays in the tree: its new parent's list owns it
        // now.
        QCOMPARE(two->SetParent(five), nullptr);
        QCOMPARE(shape(*top), QStringLiteral("1(4) 5(2(3))"));
        // A move leaves ParentId as it was read. GetParentId() follows the actual Parent instead,
        // so the two differ until something updates ParentId.
        QCOMPARE(two->ParentId, 1);
        QCOMPARE(two->GetParentId(), 5);

        // A top-level node leaves the top list for its new parent.
        TDept* one = top->FindById(1);
        QCOMPARE(five->SetParent(one), nullptr);
        // Department 5 is added behind 4 and brings along the subtree it received above.
        QCOMPARE(shape(*top), QStringLiteral("1(4,5(2(3)))"));
    }

    void setParentToTheSameParentKeepsTheOrder() {
        const auto top = ::buildDeptTree(parseRows(QStringLiteral("1 2<1 4<1")));
        // Removing and appending again would give 1(4,2), so setting the present parent must
        // change nothing.
        QCOMPARE(top->FindById(2)->SetParent(top->FindById(1)), nullptr);
        QCOMPARE(shape(*top), QStringLiteral("1(2,4)"));
    }

    void setParentNullHandsTheNodeOver() {
        const auto top = ::buildDeptTree(parseRows(QStringLiteral("1 2<1 3<2 4<1")));
        // Without a new parent no list would hold the node, so ownership passes to the caller.
        // Dropping the result would delete the whole subtree, here 2 and 3.
        std::unique_ptr<TDept> two = top->FindById(2)->SetParent(nullptr);
        QVERIFY(two);
        QCOMPARE(two->Parent, nullptr);
        QCOMPARE(two->ownerList(), nullptr);
        QCOMPARE(two->GetIdList(), QStringLiteral("2,3"));
        QCOMPARE(shape(*top), QStringLiteral("1(4)"));
        // append() takes ownership back and sets the list link again, which shape() checks.
        top->append(std::move(two));
        QCOMPARE(shape(*top), QStringLiteral("1(4) 2(3)"));
    }

    void setParentRefusesALoop_data() {
        QTest::addColumn<int>("node");
        QTest::addColumn<int>("newParent");
        QTest::newRow("itself") << 2 << 2;
        QTest::newRow("its child") << 2 << 3;
        // Here the loop closes only through department 2, so looking at the direct parent is not
        // enough; the check has to cover all ancestors.
        QTest::newRow("its grandchild") << 1 << 3;
    }
    void setParentRefusesALoop() {
        QFETCH(int, node);
        QFETCH(int, newParent);
        const auto top = ::buildDeptTree(parseRows(QStringLiteral("1 2<1 3<2")));
        QVERIFY_THROWS_EXCEPTION(AppError, top->FindById(node)->SetParent(top->FindById(newParent)));
        // The refusal must come before the node is detached, or the exception would leave a
        // damaged tree.
        QCOMPARE(shape(*top), QStringLiteral("1(2(3))"));
    }

    void setParentOfANodeNoListHolds() {
        TDeptList top;
        TDept* one = top.append(std::make_unique<TDept>(1, 0, QStringLiteral("d1")));
        auto loose = std::make_unique<TDept>(2, 1, QStringLiteral("d2"));
        // loose is owned by the test's own pointer. SetParent moves a node out of the list that
        // holds it, and without one it has nothing to take ownership from.
        QVERIFY_THROWS_EXCEPTION(AppError, loose->SetParent(one));
        QVERIFY(one->Children.isEmpty());
        // A loose node enters the tree by being appended to a Children list, which also sets its
        // Parent.
        one->Children.append(std::move(loose));
        QCOMPARE(shape(top), QStringLiteral("1(2)"));
    }
};

QTEST_GUILESS_MAIN(TestUserInfo)
#include "test_user_info.moc"
