// The department tree built from any rows of the department procedure: every row becomes exactly one
// node, parents and the lists that hold the nodes agree, there is no loop, a node sits under a node of
// its parent's id, a root never moves, and a row left at the top level with a parent id has every node
// of that id in its own subtree (the loop that kept it there).

#include "fuzz/fuzz_check.h"
#include "users/user_info.h"

#include <QStringBuilder>

#include <cstdio>
#include <map>
#include <set>

namespace {

// Walks the tree checking the links; the nodes in depth-first order.
void walk(const TDeptList& list, TDept* owner, std::vector<TDept*>& nodes, std::set<const TDept*>& seen,
          int depth) {
    FUZZ_CHECK(depth < 100000);
    for (int i = 0; i < list.count(); ++i) {
        TDept* node = list.at(i);
        FUZZ_CHECK(node != nullptr);
        FUZZ_CHECK_MSG(seen.insert(node).second, QStringLiteral("a node is held twice"));
        FUZZ_CHECK(node->Parent == owner);
        FUZZ_CHECK(node->ownerList() == &list);
        nodes.push_back(node);
        walk(node->Children, node, nodes, seen, depth + 1);
    }
}

// The nodes of each id, so that the checks stay linear in the rows.
std::map<int, std::vector<const TDept*>> byId(const std::vector<TDept*>& nodes) {
    std::map<int, std::vector<const TDept*>> out;
    for (const TDept* n : nodes)
        out[n->Id].push_back(n);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    std::vector<TDeptRow> rows;
    // A mill has tens of departments. Every shape (duplicates, loops, rows waiting for a parent that
    // comes later) shows in a few rows; building is quadratic in the rows, so more of them only slow
    // the fuzzing down.
    while (!in.empty() && rows.size() < 256) {
        const uint8_t control = in.byte();
        TDeptRow row;
        // Mostly small ids, so that parents, duplicates and loops are common.
        row.deptId = (control & 0x80) ? int(in.u32()) : in.byte() % 24;
        row.hasParent = control & 0x01;
        row.parentId = (control & 0x40) ? int(in.u32()) : in.byte() % 24;
        // The row's number leads the name, so that every node can be told back to its row. Built
        // with one allocation: a name per row is most of what the target allocates.
        char number[16];
        const int length = std::snprintf(number, sizeof number, "%zu|", rows.size());
        if (control & 0x20) {
            row.name = QLatin1String(number, length) % in.text(8);
        } else {
            char id[16];
            const int idLength = std::snprintf(id, sizeof id, "%d", row.deptId);
            row.name = QLatin1String(number, length) % QStringView(u"部门") % QLatin1String(id, idLength);
        }
        rows.push_back(row);
    }

    const std::unique_ptr<TDeptList> top = buildDeptTree(rows);
    FUZZ_CHECK(top != nullptr);
    std::vector<TDept*> nodes;
    std::set<const TDept*> seen;
    walk(*top, nullptr, nodes, seen, 0);
    FUZZ_CHECK_MSG(nodes.size() == rows.size(),
                   QStringLiteral("%1 rows, %2 nodes").arg(rows.size()).arg(nodes.size()));

    // Each row is one node with its values.
    const std::map<int, std::vector<const TDept*>> nodesOf = byId(nodes);
    std::vector<int> seenRows(rows.size(), 0);
    for (const TDept* n : nodes) {
        const size_t index = size_t(n->Name.left(n->Name.indexOf(QLatin1Char('|'))).toInt());
        FUZZ_CHECK(index < rows.size() && ++seenRows[index] == 1);
        const TDeptRow& row = rows[index];
        FUZZ_CHECK(n->Id == row.deptId && n->ParentId == (row.hasParent ? row.parentId : 0) &&
                   n->Name == row.name);
        if (!row.hasParent) {
            // A root stays at the top.
            FUZZ_CHECK(n->Parent == nullptr);
        } else if (n->Parent) {
            // Under a node of its parent's id.
            FUZZ_CHECK(n->Parent->Id == row.parentId);
            FUZZ_CHECK(n->GetParentId() == row.parentId);
        } else {
            // Waiting at the top: every node of the parent's id is the row's own node or below it.
            const auto parents = nodesOf.find(row.parentId);
            if (parents != nodesOf.end())
                for (const TDept* p : parents->second)
                    FUZZ_CHECK_MSG(n->contains(p),
                                   QStringLiteral("department %1 waits at the top though %2 is there")
                                       .arg(n->Id)
                                       .arg(row.parentId));
        }
    }

    // The listings cover every node once.
    QStringList lines;
    std::vector<TDept*> listed;
    top->AddToStrings(QString(), lines, listed);
    FUZZ_CHECK(listed == nodes);
    FUZZ_CHECK(lines.size() == qsizetype(nodes.size()));
    const QString ids = top->GetIdList();
    FUZZ_CHECK(ids.isEmpty() == nodes.empty());
    if (!nodes.empty())
        FUZZ_CHECK(ids.split(QLatin1Char(',')).size() == qsizetype(nodes.size()));
    for (const auto& entry : nodesOf) {
        const TDept* found = top->FindById(entry.first);
        FUZZ_CHECK(found != nullptr && found->Id == entry.first);
    }
    return 0;
}
