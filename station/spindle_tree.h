#pragma once

#include <QAbstractItemModel>
#include <QStringList>

#include <memory>
#include <vector>

// The tick-state tree of a covering machine: root (machine number), layers ("上层", "下层"), sides
// ("L侧", "R侧"), sections ("第%d节") and spindles ("第%d锭 BF8001L01S01"). Every node has a tick
// state: Unticked 0, Ticked 1, PartlyTicked 2; the reset tree's single node has none (NoTick).
//
// The model is window-free: tests drive it directly, the main window shows it in a QTreeView
// (Qt::CheckStateRole answers Unchecked / Checked / PartiallyChecked). A click on a tick image reaches
// setData(Qt::CheckStateRole), which acts as toggleNode. After every change the chosen spindles are
// recomputed and selectionChanged() is emitted.
class TSpindleTree : public QAbstractItemModel {
    Q_OBJECT
public:
    enum State { NoTick = -1, Unticked = 0, Ticked = 1, PartlyTicked = 2 };

    struct Node {
        QString text;
        int state = Unticked;
        bool expanded = false; // as the tree is first shown
        bool spindle = false;  // a spindle node, whose text ends with its identifier
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    // Starts as the reset tree.
    explicit TSpindleTree(QObject* parent = nullptr);
    ~TSpindleTree() override;

    // The full tree of a machine: rootText is the machine number ("BF8001", or "<无包覆机台号>" when
    // empty); nominal spindles 256/288/312/192 (0 or another count: no sections, so only root, layers
    // and sides); typeSpindles 190 leaves the last section of each side one spindle short. Every node
    // gets the given state.
    void buildSpindleTree(const QString& machineText, int nominalSpindles, int typeSpindles, int state);
    // Only the root, unticked.
    void buildEmptySpindleTree(const QString& machineText);
    // The window reset: a single node "包覆机" without a tick image. The chosen-spindle lists are
    // emptied too, so a batch never holds spindles the tree does not show.
    void resetTree();

    // Ticked becomes unticked, anything else ticked; nodes without a tick image are left alone.
    void toggleNode(Node* node);
    // 0 or 1 also sets the whole subtree; the ancestors then take the common state of their
    // children, or PartlyTicked when these differ.
    void setNodeState(Node* node, int state);
    // Toggles every node whose text is the caption ("L侧" / "R侧"), in tree order. Returns what the
    // view should collapse: each toggled node and every node below it that has children, in tree
    // order (their expanded flags are cleared).
    QModelIndexList invertSide(const QString& caption);

    // Chosen spindles in tree order: identifiers of ticked spindle leaves (text after the first
    // blank) whose layer letter (third-last character) is S, and the others.
    const QStringList& upperSpindleIds() const { return m_upper; }
    const QStringList& lowerSpindleIds() const { return m_lower; }
    QStringList selectedSpindleIds() const { return m_upper + m_lower; }
    int checkedCount() const { return int(m_upper.size() + m_lower.size()); }

    Node* root() const { return m_root.get(); }
    // Depth-first search by text; nullptr when absent.
    Node* findNode(const QString& text) const;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    // The nodes to expand after a build, in tree order.
    QModelIndexList initiallyExpanded() const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void selectionChanged();

private:
    void replaceRoot(std::unique_ptr<Node> root);
    void setSubtreeState(Node* node, int state);
    void updateSelectedSpindles();

    std::unique_ptr<Node> m_root;
    QStringList m_upper;
    QStringList m_lower;
};
