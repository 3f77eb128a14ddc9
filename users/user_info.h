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

// A permission is held when its name occurs anywhere in the text.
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

    bool has(int privilege) const { return Privs & (1u << privilege); }
};

// Owns its members when created owning; removing a member by index destroys it then.
class TUserInfoList {
public:
    explicit TUserInfoList(bool owning = true);
    ~TUserInfoList();
    TUserInfoList(const TUserInfoList&) = delete;
    TUserInfoList& operator=(const TUserInfoList&) = delete;

    void add(TUserInfo* user);
    void remove(int index);
    void clear();
    int count() const;
    TUserInfo* at(int index) const;

private:
    bool m_owning;
    std::vector<TUserInfo*> m_items;
};

class TDeptList;

class TDept {
public:
    TDept(int id, int parentId, const QString& name);
    ~TDept();

    TDept* Parent = nullptr;
    int ParentId = 0;
    int Id = 0;
    QString Name;
    std::unique_ptr<TDeptList> Children;

    // Moves the node under newParent (nullptr: out of its parent, owned by nobody until the caller
    // puts it somewhere). Returns the node's ownership when it leaves a parent for none.
    std::unique_ptr<TDept> SetParent(TDept* newParent);
    int GetParentId() const;
    TDept* FindById(int id);
    QString GetIdList() const;
    // prefix + Name with the node, then the children with four more blanks.
    void AddToStrings(const QString& prefix, QStringList& lines, std::vector<TDept*>& nodes);
};

// A list of departments that owns its members.
class TDeptList {
public:
    void append(std::unique_ptr<TDept> node);
    // Takes a member out without destroying it.
    std::unique_ptr<TDept> take(TDept* node);
    int count() const { return int(m_items.size()); }
    TDept* at(int index) const { return m_items[size_t(index)].get(); }

    TDept* FindById(int id) const;
    QString GetIdList() const;
    void AddToStrings(const QString& prefix, QStringList& lines, std::vector<TDept*>& nodes) const;

private:
    std::vector<std::unique_ptr<TDept>> m_items;
};

struct TDeptRow {
    int deptId = 0;
    bool hasParent = false;
    int parentId = 0;
    QString name;
};
// Builds the tree from rows in the procedure's order; a row whose parent arrives later ends under it.
std::unique_ptr<TDeptList> buildDeptTree(const std::vector<TDeptRow>& rows);

// The user of a card for this program, or nullptr. Raises EDatabaseError.
std::unique_ptr<TUserInfo> findUserByCardNo(const QString& cardNo);
// The departments the card's holder manages (all of them for an empty card). Raises EDatabaseError.
std::unique_ptr<TDeptList> loadDepts(const QString& uid);
