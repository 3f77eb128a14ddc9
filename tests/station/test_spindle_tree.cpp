/*
 * Builds spindle trees for several machine layouts and checks that the item model, the node tree
 * behind it and the lists of ticked spindle ids agree. The helpers at the top read the tree from
 * two ends: through model indexes as a view does, and through node pointers found by their text
 * path. The tests then tick, untick, invert or empty the tree and compare node states, the ticked
 * count and the signals sent. Where signals matter, the spy is created or cleared just before the
 * step under test, so earlier steps do not count.
 */
#include "station/spindle_tree.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

using Node = TSpindleTree::Node;

// Leaves reached through the model interface alone, as a view walks it.
QStringList leafTexts(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex()) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        // A row without children counts as a leaf whatever its level, so a side with no sections
        // is listed just like a spindle.
        if (model.rowCount(child) == 0)
            texts << child.data().toString();
        else
            texts << leafTexts(model, child);
    }
    return texts;
}

// Gives the first child with exactly this text, or null. The tree keeps ownership of the node, so
// the pointer must not be deleted here.
Node* childNamed(Node* parent, const QString& text) {
    for (const auto& child : parent->children)
        if (child->text == text)
            return child.get();
    return nullptr;
}

Node* nodeAt(const TSpindleTree& tree, const QStringList& path) {
    Node* node = tree.root();
    for (const QString& text : path) {
        // After the first miss the node stays null for the rest of the path, so a wrong text gives
        // null instead of a crash. An empty path gives the root.
        node = node ? childNamed(node, text) : nullptr;
    }
    return node;
}

// Reads the state through the model role, not the node field, so it checks what a view would show.
// A missing value converts to 0, which is Qt::Unchecked; a test that must tell "no tick box" from
// "unticked" has to look at the QVariant itself.
Qt::CheckState checkState(const TSpindleTree& tree, const Node* node) {
    return Qt::CheckState(tree.indexOf(node).data(Qt::CheckStateRole).toInt());
}

// Whether one of the recorded dataChanged ranges holds the index.
bool announced(const QSignalSpy& spy, const QModelIndex& index) {
    for (const QList<QVariant>& args : spy) {
        const auto first = args.at(0).value<QModelIndex>();
        const auto last = args.at(1).value<QModelIndex>();
        // Row numbers repeat under every parent, so the parents must match before the rows are
        // compared. For the root both parents are invalid indexes, which compare equal.
        if (first.parent() == index.parent() && first.row() <= index.row() && index.row() <= last.row())
            return true;
    }
    return false;
}

} // namespace

// Each test builds its own local tree, so no ticks or signals carry over and the tests can run in
// any order.
class TestSpindleTree : public QObject {
    Q_OBJECT
private slots:
    void layouts_data() {
        QTest::addColumn<int>("nominal");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("spindles");
        QTest::addColumn<QStringList>("layers");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("lastSection"); // spindles in the last section of each side

        const QStringList two = {QStringLiteral("上层"), QStringLiteral("下层")};
        const QStringList lowerOnly = {QStringLiteral("下层")};
        QTest::newRow("256") << 256 << 256 << 256 << two << "BF8001L01S01"
                             << "BF8001R08X08" << 8;
        QTest::newRow("288") << 288 << 288 << 288 << two << "BF8001L01S01"
                             << "BF8001R09X08" << 8;
        // Two layers of two sides with 13 sections of 6 spindles: 2 x 2 x 13 x 6 = 312.
        QTest::newRow("312") << 312 << 312 << 312 << two << "BF8001L01S01"
                             << "BF8001R13X06" << 6;
        QTest::newRow("192") << 192 << 192 << 192 << lowerOnly << "BF8001L01X01"
                             << "BF8001R08X12" << 12;
        // The one row where nominal and type differ: sections are laid out as for 192, but the
        // last one on each side is a spindle short, 2 x (7 x 12 + 11) = 190.
        QTest::newRow("190") << 192 << 190 << 190 << lowerOnly << "BF8001L01X01"
                             << "BF8001R08X11" << 11;
    }
    void layouts() {
        QFETCH(int, nominal);
        QFETCH(int, type);
        QFETCH(int, spindles);
        QFETCH(QStringList, layers);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(int, lastSection);

        TSpindleTree tree;
        // Attached before the build so that it also watches the reset. It is declared after the
        // tree, so it is destroyed first and never outlives its model.
        QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&tree, &QAbstractItemModel::modelReset);
        tree.buildSpindleTree(QStringLiteral("BF8001"), nominal, type, TSpindleTree::Ticked);
        // The whole build must reach views as a single reset, not as a series of row insertions.
        QCOMPARE(reset.count(), 1);

        const QStringList leaves = leafTexts(tree);
        QCOMPARE(leaves.size(), spindles);
        QCOMPARE(leaves.first(), QStringLiteral("第1锭 ") + first);
        QCOMPARE(tree.checkedCount(), spindles);
        QCOMPARE(tree.selectedSpindleIds().first(), first);
        QCOMPARE(tree.selectedSpindleIds().last(), last);

        QCOMPARE(tree.root()->text, QStringLiteral("BF8001"));
        QStringList layerTexts;
        for (const auto& layer : tree.root()->children) {
            layerTexts << layer->text;
            for (const auto& side : layer->children)
                QCOMPARE(int(side->children.back()->children.size()), lastSection);
        }
        QCOMPARE(layerTexts, layers);
        QCOMPARE(checkState(tree, tree.root()), Qt::Checked);
    }

    void upperIdsComeFirstInTreeOrder() {
        TSpindleTree tree;
        tree.buildSpindleTree(QStringLiteral("BF8001"), 256, 256, TSpindleTree::Ticked);
        const QStringList upper = tree.upperSpindleIds();
        const QStringList lower = tree.lowerSpindleIds();
        QCOMPARE(upper.size(), 128);
        QCOMPARE(lower.size(), 128);
        // An id ends in side, section, layer letter and spindle, as in L01S08, so the third
        // character from the end tells the layer: S for upper, X for lower.
        for (const QString& id : upper)
            QCOMPARE(id.at(id.size() - 3), QLatin1Char('S'));
        for (const QString& id : lower)
            QCOMPARE(id.at(id.size() - 3), QLatin1Char('X'));
        // L side sections upward, then the R side.
        QCOMPARE(upper.at(7), QStringLiteral("BF8001L01S08"));
        QCOMPARE(upper.at(8), QStringLiteral("BF8001L02S01"));
        QCOMPARE(upper.at(64), QStringLiteral("BF8001R01S01"));
        // The upper layer fills positions 0 to 127, so this pair is its last id followed by the
        // first id of the lower layer.
        QCOMPARE(tree.selectedSpindleIds().mid(127, 2),
                 QStringList({QStringLiteral("BF8001R08S08"), QStringLiteral("BF8001L01X01")}));
    }

    void untickedBuildChoosesNothing() {
        TSpindleTree tree;
        tree.buildSpindleTree(QStringLiteral("BF8001"), 312, 312, TSpindleTree::Unticked);
        QCOMPARE(leafTexts(tree).size(), 312);
        QCOMPARE(tree.checkedCount(), 0);
        QCOMPARE(checkState(tree, tree.root()), Qt::Unchecked);
    }

    // Without a layout a side is a leaf; a ticked side must not become a label.
    void treeWithoutSectionsHasNoSpindles() {
        TSpindleTree tree;
        QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        tree.buildSpindleTree(QString(), 0, 0, TSpindleTree::Ticked);
        QCOMPARE(tree.root()->text, QStringLiteral("<无包覆机台号>"));
        QCOMPARE(leafTexts(tree), QStringList({"L侧", "R侧", "L侧", "R侧"}));
        QCOMPARE(tree.checkedCount(), 0);
    }

    void sectionStatePropagatesUpward() {
        TSpindleTree tree;
        QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        tree.buildSpindleTree(QStringLiteral("BF8001"), 256, 256, TSpindleTree::Ticked);
        Node* layer = nodeAt(tree, {"上层"});
        Node* side = nodeAt(tree, {"上层", "L侧"});
        Node* section = nodeAt(tree, {"上层", "L侧", "第3节"});
        QVERIFY(section);
        QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
        QSignalSpy selection(&tree, &TSpindleTree::selectionChanged);

        // Unticks one section of 8 spindles, which leaves 256 - 8 = 248. Its descendants follow it
        // down, its ancestors become partly ticked, and the other side and layer keep their ticks.
        tree.toggleNode(section);
        QCOMPARE(checkState(tree, section), Qt::Unchecked);
        for (const auto& spindle : section->children)
            QCOMPARE(checkState(tree, spindle.get()), Qt::Unchecked);
        QCOMPARE(checkState(tree, side), Qt::PartiallyChecked);
        QCOMPARE(checkState(tree, layer), Qt::PartiallyChecked);
        QCOMPARE(checkState(tree, tree.root()), Qt::PartiallyChecked);
        QCOMPARE(checkState(tree, nodeAt(tree, {"上层", "R侧"})), Qt::Checked);
        QCOMPARE(checkState(tree, nodeAt(tree, {"下层"})), Qt::Checked);
        QCOMPARE(tree.checkedCount(), 248);
        QVERIFY(!tree.upperSpindleIds().contains(QStringLiteral("BF8001L03S05")));
        QVERIFY(selection.count() >= 1);
        // A view repaints only what dataChanged covers, so the section, its last spindle and each
        // ancestor up to the root must lie in some announced range.
        for (const Node* n : {section, section->children.back().get(), side, layer, tree.root()})
            QVERIFY2(announced(changed, tree.indexOf(n)), qPrintable(n->text));

        changed.clear();
        tree.toggleNode(section);
        QCOMPARE(checkState(tree, side), Qt::Checked);
        QCOMPARE(checkState(tree, layer), Qt::Checked);
        QCOMPARE(checkState(tree, tree.root()), Qt::Checked);
        QCOMPARE(tree.checkedCount(), 256);
        QVERIFY(announced(changed, tree.indexOf(tree.root())));
    }

    void partlyTickedNodeTogglesToTicked() {
        TSpindleTree tree;
        tree.buildSpindleTree(QStringLiteral("BF8001"), 256, 256, TSpindleTree::Ticked);
        // One spindle unticked leaves 255 and makes its layer partly ticked, the starting point
        // for the clicks below.
        tree.toggleNode(nodeAt(tree, {"上层", "L侧", "第1节", "第2锭 BF8001L01S02"}));
        Node* layer = nodeAt(tree, {"上层"});
        QCOMPARE(layer->state, int(TSpindleTree::PartlyTicked));
        QCOMPARE(tree.checkedCount(), 255);

        // A view's click on the tick image of a partly ticked node asks for Checked.
        QVERIFY(tree.setData(tree.indexOf(layer), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(tree.checkedCount(), 256);
        QCOMPARE(checkState(tree, tree.root()), Qt::Checked);
        QVERIFY(tree.setData(tree.indexOf(layer), Qt::Unchecked, Qt::CheckStateRole));
        // Unticking the upper layer takes away its 128 spindles and leaves the 128 of the lower
        // one.
        QCOMPARE(tree.checkedCount(), 128);
        QVERIFY(tree.upperSpindleIds().isEmpty());
    }

    void invertLeftSideTwice() {
        TSpindleTree tree;
        QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        tree.buildSpindleTree(QStringLiteral("BF8001"), 288, 288, TSpindleTree::Ticked);

        // Inverting acts on the L side of both layers: 2 x 9 x 8 = 144 ticked spindles become
        // unticked, and the 144 on the R sides stay.
        const QModelIndexList collapse = tree.invertSide(QStringLiteral("L侧"));
        QCOMPARE(tree.checkedCount(), 144);
        for (const QString& id : tree.selectedSpindleIds())
            QCOMPARE(id.at(id.size() - 6), QLatin1Char('R'));
        QCOMPARE(checkState(tree, tree.root()), Qt::PartiallyChecked);
        // Both L sides with their nine sections, each side first.
        QCOMPARE(collapse.size(), 20);
        // Each side is followed by its nine sections, so the second side starts at position 10 and
        // the list holds 2 x (1 + 9) = 20 indexes.
        QCOMPARE(tree.nodeOf(collapse.at(0)), nodeAt(tree, {"上层", "L侧"}));
        QCOMPARE(tree.nodeOf(collapse.at(10)), nodeAt(tree, {"下层", "L侧"}));
        QVERIFY(!tree.initiallyExpanded().isEmpty());

        tree.invertSide(QStringLiteral("L侧"));
        QCOMPARE(tree.checkedCount(), 288);
        QCOMPARE(checkState(tree, tree.root()), Qt::Checked);
    }

    void resetEmptiesTreeAndLists() {
        TSpindleTree tree;
        QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        tree.buildSpindleTree(QStringLiteral("BF8001"), 256, 256, TSpindleTree::Ticked);
        QSignalSpy selection(&tree, &TSpindleTree::selectionChanged);

        tree.resetTree();
        QCOMPARE(tree.rowCount(), 1);
        const QModelIndex root = tree.index(0, 0);
        QCOMPARE(root.data().toString(), QStringLiteral("包覆机"));
        QCOMPARE(tree.rowCount(root), 0);
        // The role must return no value at all, because a view draws a tick box as soon as it gets
        // a valid check state.
        QVERIFY(!root.data(Qt::CheckStateRole).isValid());
        QVERIFY(!(tree.flags(root) & Qt::ItemIsUserCheckable));
        QVERIFY(tree.upperSpindleIds().isEmpty());
        QVERIFY(tree.lowerSpindleIds().isEmpty());
        QCOMPARE(tree.checkedCount(), 0);
        QCOMPARE(selection.count(), 1);

        // A root without a tick must ignore toggling and refuse setData, or an empty tree could
        // end up looking ticked.
        tree.toggleNode(tree.root());
        QVERIFY(!tree.setData(root, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(tree.root()->state, int(TSpindleTree::NoTick));
    }

    void emptyTreeIsOneUntickedNode() {
        TSpindleTree tree;
        // A full tree is built first, so the test also shows that the old spindles and their ticks
        // are gone after the empty build.
        tree.buildSpindleTree(QStringLiteral("BF8001"), 256, 256, TSpindleTree::Ticked);
        tree.buildEmptySpindleTree(QString());
        QCOMPARE(tree.rowCount(), 1);
        QCOMPARE(tree.root()->text, QStringLiteral("<无包覆机台号>"));
        QCOMPARE(checkState(tree, tree.root()), Qt::Unchecked);
        QCOMPARE(tree.rowCount(tree.index(0, 0)), 0);
        QCOMPARE(tree.checkedCount(), 0);
    }
};

// The tests use the model without widgets, so a core application is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestSpindleTree)
#include "test_spindle_tree.moc"
