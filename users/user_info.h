#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Staff, departments and the five permissions of the label station (yt_worker rows whose
// module_name is the program's name; departments from yt_spGetWorkerDepts).

// Permission indexes; the bit of index i is 1 << i.
enum TPrivilege {
    privManageUsers = 0,    // "管理用户"
    privUnlockSettings = 1, // "解锁设置"
    privPrintBF = 2,        // "打印包覆内标签"
    privPrintDT = 3,        // "打印倒筒内标签"
    privQueryStat = 4,      // "查询与统计"
};
inline constexpr int PrivCount = 5;
const QStringList& PrivNames();
using TPrivSet = quint32;

// A permission is held when its name occurs anywhere in the text, whatever the order and the
// separators; an empty or null text holds none.
TPrivSet parsePrivText(const QString& text);
// The names of the held permissions in index order, joined with ",".
QString privText(TPrivSet privs);

class TDept;

class TUserInfo {
public:
    // From stored values.
    TUserInfo(const QString& cardNo, const QString& workerName, const QString& privText, TDept* dept);
    // A new card.
    TUserInfo(const QString& cardNo, TDept* dept);

    bool IsNew = false;
    TPrivSet Privs = 0;
    QString CardNo;
    QString WorkerName;
    TDept* Dept = nullptr; // not owned

    bool has(int privilege) const {
        return privilege >= 0 && privilege < PrivCount && (Privs & (1u << privilege));
    }
};

// Owns its members when created owning (removing or clearing destroys them then); otherwise it
// only refers to users owned elsewhere.
class TUserInfoList {
public:
    explicit TUserInfoList(bool owning = true);
    ~TUserInfoList();
    TUserInfoList(const TUserInfoList&) = delete;
    TUserInfoList& operator=(const TUserInfoList&) = delete;

    bool owning() const { return m_owning; }
    // An owning list takes the user; a list that does not own raises AppError.
    TUserInfo* add(std::unique_ptr<TUserInfo> user);
    // A list that does not own keeps the pointer; an owning list raises AppError, since the user
    // belongs to someone else already.
    TUserInfo* add(TUserInfo* user);
    void remove(int index);
    void clear();
    int count() const { return int(m_items.size()); }
    TUserInfo* at(int index) const { return m_items.at(size_t(index)); }
    int indexOf(const TUserInfo* user) const;

private:
    bool m_owning;
    // Every member in order; when owning, m_owned holds the same members in the same order.
    std::vector<TUserInfo*> m_items;
    std::vector<std::unique_ptr<TUserInfo>> m_owned;
};

// A list of departments that owns its members. The list inside a node (its Children) makes that
// node the Parent of whatever it holds; a top-level list makes its members parentless.
class TDeptList {
public:
    explicit TDeptList(TDept* ownerNode = nullptr) : m_ownerNode(ownerNode) {}
    ~TDeptList();
    // Members point back at their list, so a list never moves or copies.
    TDeptList(const TDeptList&) = delete;
    TDeptList& operator=(const TDeptList&) = delete;

    // Takes a node that no list holds; raises AppError for a node that already belongs to one.
    TDept* append(std::unique_ptr<TDept> node);
    // Takes a member out without destroying it; nullptr when the node is not a member.
    std::unique_ptr<TDept> take(TDept* node);
    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    TDept* at(int index) const { return m_items.at(size_t(index)).get(); }
    int indexOf(const TDept* node) const;

    // Depth-first, parents before children; nullptr when no node has the id.
    TDept* FindById(int id) const;
    // The members' id lists joined with ","; empty for an empty list.
    QString GetIdList() const;
    void AddToStrings(const QString& prefix, QStringList& lines, std::vector<TDept*>& nodes) const;

private:
    TDept* m_ownerNode;
    std::vector<std::unique_ptr<TDept>> m_items;
};

class TDept {
public:
    TDept(int id, int parentId, const QString& name);
    ~TDept();
    TDept(const TDept&) = delete;
    TDept& operator=(const TDept&) = delete;

    // Kept by the list that holds the node; change it through SetParent only.
    TDept* Parent = nullptr;
    int ParentId = 0; // as read; 0 when the column was null
    int Id = 0;
    QString Name;
    TDeptList Children{this};

    // Moves the node, with its subtree, out of the list that holds it and into newParent's
    // Children. With newParent null the node leaves its list and its ownership is returned to the
    // caller. Nothing happens when newParent already is the Parent. Raises AppError when newParent
    // lies in the node's own subtree, or when the node belongs to no list and is to get a parent.
    std::unique_ptr<TDept> SetParent(TDept* newParent);
    int GetParentId() const;
    // The node itself, else the first hit among its descendants.
    TDept* FindById(int id);
    // Its id, then "," and the children's id list when it has children: "3,4,7".
    QString GetIdList() const;
    // prefix + Name with the node, then the children with four more blanks.
    void AddToStrings(const QString& prefix, QStringList& lines, std::vector<TDept*>& nodes);
    // True when node is this one or one of its descendants.
    bool contains(const TDept* node) const;
    // The list that holds the node; nullptr while nobody holds it.
    TDeptList* ownerList() const { return m_ownerList; }

private:
    friend class TDeptList;
    TDeptList* m_ownerList = nullptr;
};

struct TDeptRow {
    int deptId = 0;
    bool hasParent = false;
    int parentId = 0;
    QString name;
};
// Builds the tree from rows in the procedure's order. A row that arrives before its parent ends
// under that parent once it arrives, whether the parent is a root or not; a row whose parent never
// comes stays at the top level. Parent links that form a loop are cut where the loop closes.
std::unique_ptr<TDeptList> buildDeptTree(const std::vector<TDeptRow>& rows);

// The user of a card for this program, with the card number as stored, or nullptr.
// Raises EDatabaseError.
std::unique_ptr<TUserInfo> findUserByCardNo(const QString& cardNo);
// The departments the card's holder manages (all of them for an empty card). Raises EDatabaseError.
std::unique_ptr<TDeptList> loadDepts(const QString& uid);
