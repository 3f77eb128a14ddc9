/*
 * Keeps the spindles of one machine as a tree with tick boxes and offers it to Qt views as an item
 * model. The levels are machine, layer, side, section and spindle. Building or resetting makes a
 * complete new tree and swaps it in under a model reset. A tick spreads down to the whole subtree
 * and then up through the ancestors, after which the lists of ticked upper and lower spindles are
 * rebuilt and selectionChanged is emitted. Model indexes carry plain node pointers, so they are
 * valid only until the next swap.
 */
#include "station/spindle_tree.h"

#include "label/spindle_set.h"

namespace {

using Node = TSpindleTree::Node;

// The returned pointer stays valid while further siblings are added, because the vector moves the
// owning pointers and not the nodes.
Node* addChild(Node* parent, const QString& text, int state) {
    auto child = std::make_unique<Node>();
    child->text = text;
    child->state = state;
    child->parent = parent;
    parent->children.push_back(std::move(child));
    return parent->children.back().get();
}

// Searches the siblings one by one, since a node does not store its row. The root, having no
// parent, is row 0.
int rowOf(const Node* node) {
    if (!node->parent)
        return 0;
    const auto& siblings = node->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node)
            return int(i);
    return 0;
}

// Visits a parent before its children, in row order. The visitor may change states but must not
// add or remove nodes, as the loop runs over the live child list.
template <typename Visit> void walk(Node* node, Visit&& visit) {
    if (!node)
        return;
    visit(node);
    for (auto& child : node->children)
        walk(child.get(), visit);
}

} // namespace

TSpindleTree::TSpindleTree(QObject* parent) : QAbstractItemModel(parent) {
    auto root = std::make_unique<Node>();
    root->text = QStringLiteral("包覆机");
    root->state = NoTick;
    // Set without a model reset, since no view can be attached during construction.
    m_root = std::move(root);
}

TSpindleTree::~TSpindleTree() = default;

// Assigning the new root frees every old node, so node pointers and indexes kept from before
// dangle. The reset signals around it make attached views drop theirs.
void TSpindleTree::replaceRoot(std::unique_ptr<Node> root) {
    beginResetModel();
    m_root = std::move(root);
    endResetModel();
}

void TSpindleTree::buildSpindleTree(const QString& machineText, int nominalSpindles, int typeSpindles,
                                    int state) {
    const SpindleSet::Layout layout = SpindleSet::layoutOf(nominalSpindles);
    // An unusable layout gives zero sections, and the sides then stay leaves without spindles.
    const int sections = layout.valid() ? layout.sections : 0;
    const int perSection = sections >= 1 ? layout.perSectionLayer : 0;

    auto root = std::make_unique<Node>();
    root->text = machineText.isEmpty() ? QStringLiteral("<无包覆机台号>") : machineText;
    root->state = state;
    root->expanded = true;

    auto addLayer = [&](const QString& caption, QChar layer) {
        Node* layerNode = addChild(root.get(), caption, state);
        layerNode->expanded = true;
        for (QChar side : {QLatin1Char('L'), QLatin1Char('R')}) {
            Node* sideNode = addChild(layerNode, QString(side) + QStringLiteral("侧"), state);
            for (int section = 1; section <= sections; ++section) {
                Node* sectionNode = addChild(sideNode, QStringLiteral("第%1节").arg(section), state);
                // For type 190 the last section of each side has one spindle less. On a nominal
                // 192 machine, with one layer and two sides, that makes two fewer: 192 - 2 = 190.
                const int count = section == sections && typeSpindles == 190 ? perSection - 1 : perSection;
                for (int spindle = 1; spindle <= count; ++spindle) {
                    Node* spindleNode = addChild(
                        sectionNode, SpindleSet::spindleNodeText(machineText, side, section, layer, spindle),
                        state);
                    // updateSelectedSpindles relies on this flag to tell a real spindle from a
                    // side that has no children.
                    spindleNode->spindle = true;
                }
            }
        }
    };
    // A nominal 192 machine gets the lower layer alone; other counts get both, upper first.
    if (nominalSpindles != 192)
        addLayer(QStringLiteral("上层"), QLatin1Char('S'));
    addLayer(QStringLiteral("下层"), QLatin1Char('X'));

    replaceRoot(std::move(root));
    // Needed after a build too, because the starting state may be Ticked and then selects all
    // spindles at once.
    updateSelectedSpindles();
}

void TSpindleTree::buildEmptySpindleTree(const QString& machineText) {
    auto root = std::make_unique<Node>();
    root->text = machineText.isEmpty() ? QStringLiteral("<无包覆机台号>") : machineText;
    // The root can be ticked, unlike the one from resetTree, but with no spindle below it the
    // selection stays empty.
    root->state = Unticked;
    replaceRoot(std::move(root));
    updateSelectedSpindles();
}

void TSpindleTree::resetTree() {
    auto root = std::make_unique<Node>();
    root->text = QStringLiteral("包覆机");
    root->state = NoTick;
    replaceRoot(std::move(root));
    updateSelectedSpindles();
}

void TSpindleTree::toggleNode(Node* node) {
    if (!node || node->state == NoTick)
        return;
    // A partly ticked node becomes fully ticked, not cleared.
    setNodeState(node, node->state == Ticked ? Unticked : Ticked);
}

void TSpindleTree::setSubtreeState(Node* node, int state) {
    node->state = state;
    if (node->children.empty())
        return;
    for (auto& child : node->children)
        setSubtreeState(child.get(), state);
    // One signal covers the whole row of siblings, for instance rows 0 to 11 for twelve children.
    // The top node's own change is reported by setNodeState.
    const QModelIndex first = indexOf(node->children.front().get());
    emit dataChanged(first, first.siblingAtRow(int(node->children.size()) - 1), {Qt::CheckStateRole});
}

void TSpindleTree::setNodeState(Node* node, int state) {
    if (!node || node->state == NoTick || state < Unticked || state > PartlyTicked)
        return;
    // PartlyTicked marks this node alone; handing it down would leave spindles neither ticked nor
    // unticked.
    if (state == PartlyTicked)
        node->state = state;
    else
        setSubtreeState(node, state);
    const QModelIndex changed = indexOf(node);
    emit dataChanged(changed, changed, {Qt::CheckStateRole});

    // A parent takes the state its children share, or PartlyTicked if they differ: Ticked, Ticked,
    // Unticked gives PartlyTicked. The climb stops at a parent that already has the right state,
    // since nothing above it can change then.
    for (Node* parent = node->parent; parent && parent->state != NoTick; parent = parent->parent) {
        int common = parent->children.front()->state;
        for (const auto& child : parent->children)
            if (child->state != common)
                common = PartlyTicked;
        if (parent->state == common)
            break;
        parent->state = common;
        const QModelIndex index = indexOf(parent);
        emit dataChanged(index, index, {Qt::CheckStateRole});
    }
    updateSelectedSpindles();
}

// The same caption, such as L侧, occurs once under each layer, so with two layers both sides are
// toggled, each from its own state. Returns the indexes the caller should collapse; leaves are
// left out.
QModelIndexList TSpindleTree::invertSide(const QString& caption) {
    std::vector<Node*> sides;
    walk(m_root.get(), [&](Node* node) {
        if (node->text == caption)
            sides.push_back(node);
    });
    QModelIndexList collapse;
    for (Node* side : sides) {
        toggleNode(side);
        walk(side, [&](Node* node) {
            if (node->children.empty())
                return;
            node->expanded = false;
            collapse << indexOf(node);
        });
    }
    return collapse;
}

void TSpindleTree::updateSelectedSpindles() {
    m_upper.clear();
    m_lower.clear();
    // Only spindle nodes count: on a tree without sections a side is a leaf, and it names no spindle.
    walk(m_root.get(), [&](Node* node) {
        if (!node->spindle || !node->children.empty() || node->state != Ticked)
            return;
        const qsizetype blank = node->text.indexOf(QLatin1Char(' '));
        // The identifier is what follows the first blank. For a text "7 1L2S05" it is "1L2S05",
        // whose third character from the end is S, so it goes to the upper list; "1L2X05" goes to
        // the lower one.
        const QString id = blank < 0 ? node->text : node->text.mid(blank + 1);
        // The machine-number pattern is a setting, so the layer letter is found from the end.
        if (id.size() >= 3 && id.at(id.size() - 3) == QLatin1Char('S'))
            m_upper << id;
        else
            m_lower << id;
    });
    emit selectionChanged();
}

// Returns the first match from the top, so a side caption finds the upper layer's side where there
// is one. Null if no text matches.
TSpindleTree::Node* TSpindleTree::findNode(const QString& text) const {
    Node* found = nullptr;
    walk(m_root.get(), [&](Node* node) {
        if (!found && node->text == text)
            found = node;
    });
    return found;
}

TSpindleTree::Node* TSpindleTree::nodeOf(const QModelIndex& index) const {
    // The cast below is valid only for indexes made by this model, which put a Node pointer there,
    // so those of another model are turned away.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex TSpindleTree::indexOf(const Node* node) const {
    if (!node)
        return QModelIndex();
    // createIndex stores a non-const pointer, which setData later needs to change the node.
    return createIndex(rowOf(node), 0, const_cast<Node*>(node));
}

// Lists parents before their children. Leaves are skipped even if flagged, as there is nothing to
// open.
QModelIndexList TSpindleTree::initiallyExpanded() const {
    QModelIndexList expanded;
    walk(m_root.get(), [&](Node* node) {
        if (node->expanded && !node->children.empty())
            expanded << indexOf(node);
    });
    return expanded;
}

QModelIndex TSpindleTree::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0)
        return QModelIndex();
    // The invalid index stands for the level above the machine node, which has exactly one row.
    if (!parent.isValid())
        return row == 0 && m_root ? createIndex(0, 0, m_root.get()) : QModelIndex();
    const Node* node = nodeOf(parent);
    if (!node || size_t(row) >= node->children.size())
        return QModelIndex();
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex TSpindleTree::parent(const QModelIndex& child) const {
    const Node* node = nodeOf(child);
    // The machine node has no parent, so indexOf returns the invalid index, which Qt reads as top
    // level.
    return node ? indexOf(node->parent) : QModelIndex();
}

int TSpindleTree::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return m_root ? 1 : 0;
    if (parent.column() != 0)
        return 0;
    const Node* node = nodeOf(parent);
    return node ? int(node->children.size()) : 0;
}

int TSpindleTree::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TSpindleTree::data(const QModelIndex& index, int role) const {
    const Node* node = nodeOf(index);
    if (!node)
        return QVariant();
    if (role == Qt::DisplayRole)
        return node->text;
    if (role == Qt::CheckStateRole) {
        switch (node->state) {
        case Unticked:
            return Qt::Unchecked;
        case Ticked:
            return Qt::Checked;
        case PartlyTicked:
            return Qt::PartiallyChecked;
        default:
            // A NoTick node returns no value at all, which makes the view draw it without a box.
            return QVariant();
        }
    }
    return QVariant();
}

bool TSpindleTree::setData(const QModelIndex& index, const QVariant& value, int role) {
    Node* node = nodeOf(index);
    if (!node || role != Qt::CheckStateRole || node->state == NoTick)
        return false;
    // A view asks for Unchecked on a ticked node and Checked on any other, which is toggleNode.
    const auto wanted = Qt::CheckState(value.toInt());
    // A partial tick is the result of differing children and cannot be asked for from a view.
    if (wanted == Qt::PartiallyChecked)
        return false;
    setNodeState(node, wanted == Qt::Checked ? Ticked : Unticked);
    return true;
}

Qt::ItemFlags TSpindleTree::flags(const QModelIndex& index) const {
    const Node* node = nodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Automatic tristate is not requested from Qt, because setNodeState already carries ticks up
    // and down the tree.
    if (node->state != NoTick)
        f |= Qt::ItemIsUserCheckable;
    return f;
}
