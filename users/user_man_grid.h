#pragma once

#include "users/user_info.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

// The user-management grid without its window: one row per user (or one placeholder), the cells as
// the operator sees and edits them, the stored TUserInfo and the department node of each row, the
// row predicates and the row operations. It is the item model of the window's table view.
//
// Columns keep the grid's numbering: column 0 holds the row numbers, so the delete mark is column 1
// and the restore button column 10. Rows are the data rows, counted from 0; the titles are the
// header.
class TUserGrid : public QAbstractTableModel {
    Q_OBJECT
public:
    // The titles of columns 0 to 10 as the grid has them; column 0's title carries the total.
    static QStringList defaultTitles();

    // Finds the six columns by their titles; a missing one raises AppError "列[%s]不存在".
    explicit TUserGrid(const QStringList& titles = defaultTitles(), QObject* parent = nullptr);

    int colCard = -1, colName = -1, colDept = -1, colDelete = -1, colRestore = -1, colFirstPriv = -1;
    int privColumn(int privilege) const { return colFirstPriv + privilege; }
    bool isPrivColumn(int column) const {
        return column >= colFirstPriv && column < colFirstPriv + PrivCount;
    }

    // A title with the counts of the latest updateSummary ("待删除\r\n2").
    QString title(int column) const;
    struct Summary {
        int total = 0;
        int marked = 0;
        int modified = 0;
    };
    Summary summary() const { return m_summary; }
    // Counts the users, the rows marked for deletion and the modified rows into the titles.
    void updateSummary();

    int rows() const { return int(m_rows.size()); }
    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);

    // Row predicates.
    TUserInfo* rowUser(int row) const;
    TDept* rowDept(int row) const;
    TPrivSet rowPrivs(int row) const;
    QString rowPrivText(int row) const;
    bool rowMarkedDelete(int row) const;
    bool rowModified(int row) const;
    bool anyModified() const;

    // Row operations.
    void showUserInRow(int row, TUserInfo* user);
    void clearRow(int row);
    // One row per user in list order, or one placeholder for an empty list. The grid refers to the
    // list's users from now on.
    void fill(const TUserInfoList& users);
    void appendRow();
    void removeRow(int row);
    // Attaches a department to the row's department cell; nullptr detaches it and empties the cell.
    void setRowDept(int row, TDept* dept, const QString& text = QString());
    // The two button columns and the check boxes; each refreshes the counts.
    void toggleDeleteMark(int row);
    void restoreRow(int row);
    void setPriv(int row, int privilege, bool held);
    // The first row whose trimmed card cell is the number; -1 when none.
    int findCard(const QString& cardNo) const;

    // Appends a user for a new card (in the first top-level department, if any) to users and shows
    // it in the last row, reusing a trailing placeholder. Returns the row.
    int addNewUser(const QString& cardNo, const TDeptList& depts, TUserInfoList& users);
    // The bulk marks below refresh the counts.
    // Marks every row whose user bears a name of the list but not that name's latest card.
    void markDiscardedCards(const QList<QPair<QString, QString>>& latestCardOfName);
    // Marks the listed cards whose users may only print: a user who manages users, unlocks the
    // settings or queries statistics (stored or as shown) is never marked.
    void markInactiveUsers(const QStringList& cards);
    void clearDeleteMarks();
    // Puts back the stored values; new users leave the grid and the list (the last row left becomes
    // a placeholder).
    void undoAll(TUserInfoList& users);

    // Trims the names of the rows to be kept and checks them from the top: none empty, none equal to
    // an earlier row that is kept. Returns the first failing row and sets message; -1 when all pass.
    int validateNames(QString& message);

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        QStringList cells;
        TUserInfo* user = nullptr;
        TDept* dept = nullptr;
    };
    void rowChanged(int row);
    void allChanged();
    void setDeleteMark(int row, bool marked);

    QStringList m_titles;
    std::vector<Row> m_rows;
    Summary m_summary;
    bool m_resetting = false;
};

// One yt_worker row as a save writes it.
struct TWorkerRecord {
    QString cardNo;
    QString workerName;
    QString privText;
    bool hasDept = false;
    int deptId = 0;
};

// What saving the grid writes: the cards whose rows go (every modified row's card) and the rows that
// are written again (the modified rows that are kept).
struct TUserChanges {
    QStringList deleteCards;
    QList<TWorkerRecord> inserts;
    bool isEmpty() const { return deleteCards.isEmpty() && inserts.isEmpty(); }
};

// The changes of the grid in grid order. A new user marked for deletion has nothing stored, so it
// writes nothing: its card may belong to a stored user that this manager does not see.
TUserChanges userChanges(const TUserGrid& grid);
