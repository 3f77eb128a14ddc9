/*
 * Holds the permission codec, the user and department containers, and the queries that fill them.
 * A department sits in exactly one TDeptList, which owns it; append and take keep Parent and
 * m_ownerList in step with that, and SetParent moves a node by using the two in turn. loadDepts
 * collects plain rows first and leaves their nesting to buildDeptTree, which accepts them in any
 * order.
 */
#include "users/user_info.h"

#include "app/app_error.h"
#include "app/app_identity.h"
#include "erp/DM.h"

#include <algorithm>
#include <set>

// The position in this list is the TPrivilege index and thus the bit number, so the order must
// match the enum and there must be at least PrivCount entries. The names are also what stored
// texts are searched for: renaming one drops that permission from texts already saved.
const QStringList& PrivNames() {
    static const QStringList names{QStringLiteral("管理用户"), QStringLiteral("解锁设置"),
                                   QStringLiteral("打印包覆内标签"), QStringLiteral("打印倒筒内标签"),
                                   QStringLiteral("查询与统计")};
    return names;
}

TPrivSet parsePrivText(const QString& text) {
    TPrivSet privs = 0;
    if (text.isEmpty())
        return privs;
    const QStringList& names = PrivNames();
    // Works by substring, which is sound while no name contains another. "查询与统计;管理用户" sets bits 4
    // and 0, giving 17; privText(17) returns them in index order as "管理用户,查询与统计".
    for (int i = 0; i < PrivCount; ++i)
        if (text.contains(names.at(i)))
            privs |= 1u << i;
    return privs;
}

QString privText(TPrivSet privs) {
    QStringList held;
    const QStringList& names = PrivNames();
    for (int i = 0; i < PrivCount; ++i)
        if (privs & (1u << i))
            held << names.at(i);
    return held.join(QLatin1Char(','));
}

// ---- users

TUserInfo::TUserInfo(const QString& cardNo, const QString& workerName, const QString& privText, TDept* dept)
    : IsNew(false), Privs(parsePrivText(privText)), CardNo(cardNo), WorkerName(workerName), Dept(dept) {}

TUserInfo::TUserInfo(const QString& cardNo, TDept* dept) : IsNew(true), CardNo(cardNo), Dept(dept) {}

TUserInfoList::TUserInfoList(bool owning) : m_owning(owning) {}

TUserInfoList::~TUserInfoList() = default;

TUserInfo* TUserInfoList::add(std::unique_ptr<TUserInfo> user) {
    if (!m_owning)
        throw AppError(QStringLiteral("用户列表不拥有其成员，不能接管用户"));
    if (!user)
        return nullptr;
    TUserInfo* raw = user.get();
    // Both vectors grow together, so an index in m_items names the same user in m_owned; remove
    // relies on this.
    m_owned.push_back(std::move(user));
    m_items.push_back(raw);
    return raw;
}

TUserInfo* TUserInfoList::add(TUserInfo* user) {
    if (m_owning)
        throw AppError(QStringLiteral("用户列表拥有其成员，不能加入别处的用户"));
    if (user)
        m_items.push_back(user);
    return user;
}

void TUserInfoList::remove(int index) {
    if (index < 0 || index >= count())
        return;
    // The plain pointer goes first, so m_items never holds a user that is already destroyed.
    m_items.erase(m_items.begin() + index);
    if (m_owning)
        m_owned.erase(m_owned.begin() + index);
}

void TUserInfoList::clear() {
    m_items.clear();
    m_owned.clear();
}

int TUserInfoList::indexOf(const TUserInfo* user) const {
    const auto it = std::find(m_items.begin(), m_items.end(), user);
    return it == m_items.end() ? -1 : int(it - m_items.begin());
}

// ---- departments

TDeptList::~TDeptList() = default;

TDept* TDeptList::append(std::unique_ptr<TDept> node) {
    if (!node)
        return nullptr;
    // A set m_ownerList means that another list's unique_ptr already owns the node; a second owner
    // would destroy it twice.
    if (node->m_ownerList)
        throw AppError(QStringLiteral("部门[%1]已属于另一个列表").arg(node->Name));
    TDept* raw = node.get();
    raw->m_ownerList = this;
    raw->Parent = m_ownerNode;
    m_items.push_back(std::move(node));
    return raw;
}

std::unique_ptr<TDept> TDeptList::take(TDept* node) {
    const int index = indexOf(node);
    if (index < 0)
        return nullptr;
    std::unique_ptr<TDept> taken = std::move(m_items[size_t(index)]);
    // The move left a null slot behind. It has to go, since the searches dereference each member
    // without a test.
    m_items.erase(m_items.begin() + index);
    taken->m_ownerList = nullptr;
    taken->Parent = nullptr;
    return taken;
}

int TDeptList::indexOf(const TDept* node) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == node)
            return int(i);
    return -1;
}

TDept* TDeptList::FindById(int id) const {
    for (const auto& node : m_items)
        if (TDept* hit = node->FindById(id))
            return hit;
    return nullptr;
}

QString TDeptList::GetIdList() const {
    QStringList ids;
    for (const auto& node : m_items)
        ids << node->GetIdList();
    return ids.join(QLatin1Char(','));
}

void TDeptList::AddToStrings(const QString& prefix, QStringList& lines, std::vector<TDept*>& nodes) const {
    for (const auto& node : m_items)
        node->AddToStrings(prefix, lines, nodes);
}

TDept::TDept(int id, int parentId, const QString& name) : ParentId(parentId), Id(id), Name(name) {}

TDept::~TDept() = default;

std::unique_ptr<TDept> TDept::SetParent(TDept* newParent) {
    // A top-level node has a null Parent, so SetParent(nullptr) ends here: the node stays in its
    // list and null is returned. take on that list is what removes it.
    if (newParent == Parent)
        return nullptr;
    // Checked before take, so a refused move leaves the tree unchanged. contains is also true for
    // the node itself, which covers newParent == this.
    if (newParent && contains(newParent))
        throw AppError(QStringLiteral("部门[%1]不能移到自己或下级部门[%2]之下").arg(Name, newParent->Name));
    if (!m_ownerList) {
        if (newParent)
            throw AppError(QStringLiteral("部门[%1]不属于任何列表，不能移动").arg(Name));
        return nullptr;
    }
    // self now owns this object and keeps it alive until append takes it over or the caller
    // receives it.
    std::unique_ptr<TDept> self = m_ownerList->take(this);
    if (!newParent)
        return self;
    newParent->Children.append(std::move(self));
    return nullptr;
}

// The live Parent wins over the id as read, which moves do not update. For a node without a Parent
// the result is the id its row asked for, and buildDeptTree finds waiting nodes by it.
int TDept::GetParentId() const {
    return Parent ? Parent->Id : ParentId;
}

TDept* TDept::FindById(int id) {
    return Id == id ? this : Children.FindById(id);
}

QString TDept::GetIdList() const {
    QString ids = QString::number(Id);
    if (!Children.isEmpty())
        ids += QLatin1Char(',') + Children.GetIdList();
    return ids;
}

void TDept::AddToStrings(const QString& prefix, QStringList& lines, std::vector<TDept*>& nodes) {
    // Each node adds one line and one pointer together, so lists that start empty can be matched
    // by index: lines[i] belongs to nodes[i].
    lines << prefix + Name;
    nodes.push_back(this);
    Children.AddToStrings(prefix + QStringLiteral("    "), lines, nodes);
}

bool TDept::contains(const TDept* node) const {
    // Climbs from node towards the root, so the cost is the depth rather than the size of the
    // subtree. It ends only because Parent links never form a loop; a null node gives false.
    for (; node; node = node->Parent)
        if (node == this)
            return true;
    return false;
}

// Rows (4, parent 2), (2, parent 1), (1, root) show the late parents: 4 waits at the top, 2
// arrives there and takes 4, then 1 arrives and takes 2 with its subtree, leaving 1 > 2 > 4.
std::unique_ptr<TDeptList> buildDeptTree(const std::vector<TDeptRow>& rows) {
    auto top = std::make_unique<TDeptList>();
    // A root's ParentId 0 stands for null and must not read as a parent whose id is 0.
    std::set<const TDept*> roots;
    for (const TDeptRow& row : rows) {
        auto fresh = std::make_unique<TDept>(row.deptId, row.hasParent ? row.parentId : 0, row.name);
        TDept* node = fresh.get();
        if (!row.hasParent)
            roots.insert(node);
        // The node's place comes first: it is not in the tree yet, so no loop can form here.
        TDept* parent = row.hasParent ? top->FindById(row.parentId) : nullptr;
        if (parent)
            parent->Children.append(std::move(fresh));
        else
            top->append(std::move(fresh));
        // Then the rows that came before it and wait for it at the top level, roots included.
        // A waiting node above the new one would close a loop; it stays where it is. The parent id is
        // asked first: it rules out nearly every node at the top, and asking it costs the least.
        for (int i = 0; i < top->count();) {
            // SetParent takes the node out of top, so the next one slides into index i; i advances
            // only when nothing moved.
            TDept* waiting = top->at(i);
            // With rows (1, parent 2) and (2, parent 1), 2 goes under 1; 1 then asks for 2 but
            // already contains it, so it stays at the top. A row naming itself as parent stays
            // there by the same test.
            if (waiting->GetParentId() == node->Id && !roots.count(waiting) && !waiting->contains(node))
                waiting->SetParent(node);
            else
                ++i;
        }
    }
    return top;
}

// ---- the ERP

std::unique_ptr<TUserInfo> findUserByCardNo(const QString& cardNo) {
    auto q = fmDM->NewQuery();
    q->setSQL(QStringList{QStringLiteral("SELECT card_no, worker_name, priv, dept_id FROM yt_worker"),
                          QStringLiteral("WHERE module_name=:app_name AND card_no=:card_no")});
    q->ParamByName(QStringLiteral("app_name")).setText(AppIdentity::ApplicationName);
    q->ParamByName(QStringLiteral("card_no")).setText(cardNo);
    q->Open();
    if (q->eof())
        return nullptr;
    // The collation matches trailing blanks and other spellings of a number, so the stored
    // card number is the one the user is known by.
    return std::make_unique<TUserInfo>(q->fieldByName(QStringLiteral("card_no")).asString(),
                                       q->fieldByName(QStringLiteral("worker_name")).asString(),
                                       q->fieldByName(QStringLiteral("priv")).asString(), nullptr);
}

std::unique_ptr<TDeptList> loadDepts(const QString& uid) {
    std::vector<TDeptRow> rows;
    {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("CALL `yt_spGetWorkerDepts`(:app_name, :uid)"));
        q->ParamByName(QStringLiteral("app_name")).setText(AppIdentity::ApplicationName);
        if (uid.isEmpty())
            q->ParamByName(QStringLiteral("uid")).setNull();
        else
            q->ParamByName(QStringLiteral("uid")).setText(uid);
        q->Open();
        for (; !q->eof(); q->next()) {
            TDeptRow row;
            row.name = q->fieldByName(QStringLiteral("dept_name")).asString();
            const TField parent = q->fieldByName(QStringLiteral("parent_id"));
            // Keeps a null parent apart from a stored id 0, as parentId is 0 in both cases;
            // buildDeptTree exempts only the former from being moved under a department with id 0.
            row.hasParent = !parent.isNull();
            row.parentId = row.hasParent ? parent.asInteger() : 0;
            row.deptId = q->fieldByName(QStringLiteral("dept_id")).asInteger();
            rows.push_back(std::move(row));
        }
    }
    return buildDeptTree(rows);
}
