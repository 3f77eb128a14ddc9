/*
 * Keeps the edited cell texts of each row beside pointers to the stored user and the department
 * node, and derives the rest by comparing the two. Edits touch only the cells and the node
 * pointer, never the stored TUserInfo, so restoring a row means copying the stored values back,
 * and userChanges finds what to save by asking rowModified. The rows do not own their users: the
 * TUserInfoList passed to fill, addNewUser and undoAll does, and it has to outlive the rows that
 * point into it. Changes are announced to the view row by row or for the whole grid, while the
 * counts in the titles move only when updateSummary runs.
 */
#include "users/user_man_grid.h"

#include "app/app_error.h"

#include <QHash>

namespace {

const QString DeleteMark = QStringLiteral("-");
// Permission cells hold one of these two texts. An empty cell is neither, and data then reports no
// check state for it.
const QString Ticked = QStringLiteral("1");
const QString Unticked = QStringLiteral("0");

// The permissions that only print; a user holding any other one is kept by the inactivity mark.
constexpr TPrivSet PrintingOnly = (1u << privPrintBF) | (1u << privPrintDT);

} // namespace

QStringList TUserGrid::defaultTitles() {
    // The constructor looks columns up by these exact texts, line breaks included. Only the first
    // permission title is looked up and the others are reached by offset, so they have to stay
    // together in the order of the privilege numbers.
    return {QStringLiteral("总人数"),
            QStringLiteral("待删除"),
            QStringLiteral("卡号"),
            QStringLiteral("姓名"),
            QStringLiteral("部门"),
            QStringLiteral("允许\r\n管理用户"),
            QStringLiteral("允许\r\n解锁设置"),
            QStringLiteral("允许打印\r\n包覆内标签"),
            QStringLiteral("允许打印\r\n倒筒内标签"),
            QStringLiteral("允许\r\n查询与统计"),
            QStringLiteral("复原")};
}

TUserGrid::TUserGrid(const QStringList& titles, QObject* parent)
    : QAbstractTableModel(parent), m_titles(titles) {
    const auto find = [this](const QString& title) {
        const int column = int(m_titles.indexOf(title));
        // Column 0 holds the row numbers, whatever its title.
        if (column < 1)
            throw AppError(QStringLiteral("列[%1]不存在").arg(title));
        return column;
    };
    colCard = find(QStringLiteral("卡号"));
    colName = find(QStringLiteral("姓名"));
    colDept = find(QStringLiteral("部门"));
    colDelete = find(QStringLiteral("待删除"));
    colRestore = find(QStringLiteral("复原"));
    const QString firstPriv = QStringLiteral("允许\r\n") + PrivNames().at(privManageUsers);
    colFirstPriv = find(firstPriv);
    // The permission columns must all fit behind the first one. The number of columns left is also
    // the index of the first privilege without one: with 7 titles and the first permission at
    // column 5, the error names privilege 2.
    if (colFirstPriv + PrivCount > m_titles.size())
        throw AppError(QStringLiteral("列[%1]不存在").arg(PrivNames().at(m_titles.size() - colFirstPriv)));
}

QString TUserGrid::title(int column) const {
    const QString base = m_titles.value(column);
    if (column == 0)
        return QStringLiteral("%1\r\n%2").arg(base).arg(m_summary.total);
    if (column == colDelete)
        return QStringLiteral("%1\r\n%2").arg(base).arg(m_summary.marked);
    if (column == colRestore)
        return QStringLiteral("%1\r\n%2").arg(base).arg(m_summary.modified);
    return base;
}

void TUserGrid::updateSummary() {
    // The counts overlap, because a marked row is also a modified one: of 5 users with one marked
    // and another renamed, total is 5, marked 1 and modified 2.
    Summary counts;
    for (int row = 0; row < rows(); ++row) {
        if (!rowUser(row))
            continue;
        ++counts.total;
        if (rowMarkedDelete(row))
            ++counts.marked;
        if (rowModified(row))
            ++counts.modified;
    }
    m_summary = counts;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

QString TUserGrid::cell(int row, int column) const {
    // A row or column out of range reads as an empty text, so callers can pass the result of a
    // failed search without checking it.
    if (row < 0 || row >= rows())
        return QString();
    return m_rows[size_t(row)].cells.value(column);
}

void TUserGrid::setCell(int row, int column, const QString& text) {
    if (row < 0 || row >= rows() || column < 0 || column >= columnCount())
        return;
    QString& current = m_rows[size_t(row)].cells[column];
    // Writing the same text again sends no signal, which lets validateNames store trimmed names
    // without needless repaints.
    if (current == text)
        return;
    current = text;
    // Bold, strike line and restore mark depend on the whole row.
    rowChanged(row);
}

// ---- row predicates

TUserInfo* TUserGrid::rowUser(int row) const {
    return row >= 0 && row < rows() ? m_rows[size_t(row)].user : nullptr;
}

TDept* TUserGrid::rowDept(int row) const {
    return row >= 0 && row < rows() ? m_rows[size_t(row)].dept : nullptr;
}

TPrivSet TUserGrid::rowPrivs(int row) const {
    // Bit i stands for privilege i: ticks at privileges 0 and 2 give 1 + 4 = 5.
    TPrivSet privs = 0;
    for (int i = 0; i < PrivCount; ++i)
        if (cell(row, privColumn(i)) == Ticked)
            privs |= 1u << i;
    return privs;
}

QString TUserGrid::rowPrivText(int row) const {
    return privText(rowPrivs(row));
}

bool TUserGrid::rowMarkedDelete(int row) const {
    return rowUser(row) && cell(row, colDelete) == DeleteMark;
}

bool TUserGrid::rowModified(int row) const {
    const TUserInfo* user = rowUser(row);
    if (!user)
        return false;
    if (user->IsNew)
        return true;
    // The department is compared by node, not by text, so an indented line from the pick list does
    // not make a row modified. Card and name are compared trimmed, so spaces typed around them do
    // not count as a change.
    return !cell(row, colDelete).isEmpty() || cell(row, colCard).trimmed() != user->CardNo ||
           cell(row, colName).trimmed() != user->WorkerName || rowDept(row) != user->Dept ||
           rowPrivs(row) != user->Privs;
}

bool TUserGrid::anyModified() const {
    for (int row = 0; row < rows(); ++row)
        if (rowModified(row))
            return true;
    return false;
}

// ---- row operations

void TUserGrid::showUserInRow(int row, TUserInfo* user) {
    if (row < 0 || row >= rows())
        return;
    if (!user) {
        clearRow(row);
        return;
    }
    Row& r = m_rows[size_t(row)];
    r.user = user;
    r.dept = user->Dept;
    // The mark goes together with the edits, which is what restoreRow and undoAll rely on to bring
    // a row back to its stored state.
    r.cells[colDelete].clear();
    r.cells[colCard] = user->CardNo;
    r.cells[colName] = user->WorkerName;
    r.cells[colDept] = user->Dept ? user->Dept->Name : QString();
    for (int i = 0; i < PrivCount; ++i)
        r.cells[privColumn(i)] = user->has(i) ? Ticked : Unticked;
    rowChanged(row);
}

void TUserGrid::clearRow(int row) {
    if (row < 0 || row >= rows())
        return;
    Row& r = m_rows[size_t(row)];
    // Without a user the predicates report the row as neither marked nor modified, and setData
    // refuses to edit it.
    r.user = nullptr;
    r.dept = nullptr;
    for (QString& text : r.cells)
        text.clear();
    // Grid columns 3 to 7 as the grid has always had them: a placeholder's name reads "0", which
    // the name check accepts.
    for (int column = 3; column <= 7 && column < columnCount(); ++column)
        r.cells[column] = Unticked;
    rowChanged(row);
}

void TUserGrid::fill(const TUserInfoList& users) {
    beginResetModel();
    // While the model is resetting, rowChanged stays silent, because a dataChanged between begin
    // and end of a reset would refer to rows the view does not know yet.
    m_resetting = true;
    m_rows.clear();
    m_rows.resize(size_t(qMax(1, users.count())));
    // The cell lists get their full length first, since clearRow and showUserInRow write to cells
    // by index.
    for (Row& r : m_rows)
        r.cells = QStringList(m_titles.size());
    if (users.count() == 0)
        clearRow(0);
    for (int i = 0; i < users.count(); ++i)
        showUserInRow(i, users.at(i));
    m_resetting = false;
    endResetModel();
    updateSummary();
}

void TUserGrid::appendRow() {
    beginInsertRows(QModelIndex(), rows(), rows());
    Row r;
    // The new row has empty cells and no user; addNewUser fills it right afterwards.
    r.cells = QStringList(m_titles.size());
    m_rows.push_back(std::move(r));
    endInsertRows();
}

void TUserGrid::removeRow(int row) {
    if (row < 0 || row >= rows())
        return;
    // Views must be told before the row goes, while the indexes they hold still match the data.
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    // The row numbers below it moved up.
    if (row < rows())
        emit dataChanged(index(row, 0), index(rows() - 1, 0));
}

void TUserGrid::setRowDept(int row, TDept* dept, const QString& text) {
    if (row < 0 || row >= rows())
        return;
    Row& r = m_rows[size_t(row)];
    r.dept = dept;
    // The cell keeps the text it was given, indentation included, while data and the painting show
    // the node's own name. Without a text the name is used here too.
    r.cells[colDept] = dept ? (text.isEmpty() ? dept->Name : text) : QString();
    rowChanged(row);
}

void TUserGrid::setDeleteMark(int row, bool marked) {
    if (!rowUser(row))
        return;
    // Sends no signal and leaves the counts alone, so that the bulk marks can change many rows and
    // announce them once; each caller has to do both afterwards.
    m_rows[size_t(row)].cells[colDelete] = marked ? DeleteMark : QString();
}

void TUserGrid::toggleDeleteMark(int row) {
    if (!rowUser(row))
        return;
    setDeleteMark(row, !rowMarkedDelete(row));
    rowChanged(row);
    updateSummary();
}

void TUserGrid::restoreRow(int row) {
    TUserInfo* user = rowUser(row);
    if (!user)
        return;
    showUserInRow(row, user);
    updateSummary();
}

void TUserGrid::setPriv(int row, int privilege, bool held) {
    if (!rowUser(row) || privilege < 0 || privilege >= PrivCount)
        return;
    setCell(row, privColumn(privilege), held ? Ticked : Unticked);
    updateSummary();
}

int TUserGrid::findCard(const QString& cardNo) const {
    for (int row = 0; row < rows(); ++row)
        if (cell(row, colCard).trimmed() == cardNo)
            return row;
    return -1;
}

int TUserGrid::addNewUser(const QString& cardNo, const TDeptList& depts, TUserInfoList& users) {
    TDept* dept = depts.isEmpty() ? nullptr : depts.at(0);
    // The list takes ownership first and the row then keeps the plain pointer that add returns.
    TUserInfo* user = users.add(std::make_unique<TUserInfo>(cardNo, dept));
    // With a single placeholder the new user lands in row 0; with three users a row is appended
    // and the result is 3. The counts in the titles stay as they were until the next
    // updateSummary.
    if (rows() == 0 || rowUser(rows() - 1))
        appendRow();
    const int row = rows() - 1;
    showUserInRow(row, user);
    return row;
}

void TUserGrid::markDiscardedCards(const QList<QPair<QString, QString>>& latestCardOfName) {
    for (const auto& [name, card] : latestCardOfName) {
        // Records without a name would otherwise match every new user's empty name.
        if (name.isEmpty())
            continue;
        for (int row = 0; row < rows(); ++row) {
            const TUserInfo* user = rowUser(row);
            // Compares the stored name and card, not the edited cells. If the list pairs a name
            // with card B, a user of that name on card A is marked and the one on card B is left
            // as it is. Marks are only added here, never taken away.
            if (user && user->WorkerName == name && user->CardNo != card)
                setDeleteMark(row, true);
        }
    }
    allChanged();
    updateSummary();
}

void TUserGrid::markInactiveUsers(const QStringList& cards) {
    // A whole staff may come back from the query: look the cards up once, first row of a card wins.
    QHash<QString, int> rowOfCard;
    // Inserting replaces an earlier entry, so walking from the bottom up leaves the topmost row of
    // each card in the table.
    for (int row = rows() - 1; row >= 0; --row)
        rowOfCard.insert(cell(row, colCard).trimmed(), row);
    for (const QString& card : cards) {
        // An unknown card gives row -1, for which rowUser returns null, so it is passed over.
        const int row = rowOfCard.value(card, -1);
        const TUserInfo* user = rowUser(row);
        // Stored and shown permissions are joined, so taking a tick away without saving does not
        // expose a user to the mark. Any bit outside the printing ones keeps the user; a user with
        // no permissions at all is marked.
        if (user && ((user->Privs | rowPrivs(row)) & ~PrintingOnly) == 0)
            setDeleteMark(row, true);
    }
    allChanged();
    updateSummary();
}

void TUserGrid::clearDeleteMarks() {
    for (int row = 0; row < rows(); ++row)
        setDeleteMark(row, false);
    allChanged();
    updateSummary();
}

void TUserGrid::undoAll(TUserInfoList& users) {
    // Goes from the bottom up because removeRow shifts only the rows below, which have been dealt
    // with by then.
    for (int row = rows() - 1; row >= 0; --row) {
        TUserInfo* user = rowUser(row);
        if (!user)
            continue;
        if (!user->IsNew) {
            showUserInRow(row, user);
            continue;
        }
        // The row lets go of the user before the list destroys it.
        if (rows() == 1)
            clearRow(row);
        else
            removeRow(row);
        users.remove(users.indexOf(user));
    }
    updateSummary();
}

int TUserGrid::validateNames(QString& message) {
    QHash<QString, int> kept;
    for (int row = 0; row < rows(); ++row) {
        // Marked rows are left out of the comparison, so a person's old card can be marked for
        // deletion while the new card carries the same name.
        if (rowMarkedDelete(row))
            continue;
        const QString name = cell(row, colName).trimmed();
        // Names are trimmed as the check proceeds, so the rows up to and including a failing one
        // stay trimmed even when it fails.
        setCell(row, colName, name);
        if (name.isEmpty()) {
            message = QStringLiteral("名字不能为空");
            return row;
        }
        if (kept.contains(name)) {
            message = QStringLiteral("名字不能重复。如果员工更换了卡片，需要删除旧卡号。");
            return row;
        }
        kept.insert(name, row);
    }
    message.clear();
    return -1;
}

void TUserGrid::rowChanged(int row) {
    if (m_resetting)
        return;
    // The signal covers the whole row because one changed cell can alter how the others are drawn.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TUserGrid::allChanged() {
    if (rows() > 0)
        emit dataChanged(index(0, 0), index(rows() - 1, columnCount() - 1));
}

// ---- item model

int TUserGrid::rowCount(const QModelIndex& parent) const {
    // The table is flat: an item under a valid parent would be a child, and cells have none.
    return parent.isValid() ? 0 : rows();
}

int TUserGrid::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant TUserGrid::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows())
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    if (column == 0) {
        // The number is worked out from the position and not stored, so rows renumber themselves
        // after a removal.
        if (role == Qt::DisplayRole)
            return row + 1;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    }
    // Permission cells have no display text, which keeps the raw "1" and "0" off the screen; the
    // delegate draws the box from the check state.
    if (isPrivColumn(column)) {
        if (role == Qt::CheckStateRole) {
            const QString text = cell(row, column);
            if (text == Ticked)
                return Qt::Checked;
            if (text == Unticked)
                return Qt::Unchecked;
            return QVariant();
        }
        if (role == Qt::EditRole)
            return cell(row, column);
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        if (column == colDept && rowDept(row))
            return rowDept(row)->Name;
        if (column == colRestore)
            return QVariant();
        return cell(row, column);
    case Qt::EditRole:
        return cell(row, column);
    case Qt::TextAlignmentRole:
        if (column == colCard || column == colDelete)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

bool TUserGrid::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Placeholders refuse every edit. Beyond that only ticks and names are accepted here; a
    // department arrives through setRowDept and delete marks through toggleDeleteMark.
    if (!index.isValid() || !rowUser(index.row()))
        return false;
    const int column = index.column();
    if (isPrivColumn(column) && role == Qt::CheckStateRole) {
        setPriv(index.row(), column - colFirstPriv, value.toInt() == Qt::Checked);
        return true;
    }
    if (column == colName && role == Qt::EditRole) {
        setCell(index.row(), column, value.toString());
        return true;
    }
    return false;
}

QVariant TUserGrid::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QVariant();
    // Titles carry "\r\n", which the lookup in the constructor depends on, so the carriage return
    // is dropped only for display.
    if (role == Qt::DisplayRole)
        return title(section).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return QVariant();
}

Qt::ItemFlags TUserGrid::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Placeholders are not edited.
    if (!rowUser(index.row()))
        return f;
    // The department is editable so that the view asks the delegate for its drop-down list.
    if (index.column() == colName || index.column() == colDept)
        f |= Qt::ItemIsEditable;
    if (isPrivColumn(index.column()))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

// ---- saving

TUserChanges userChanges(const TUserGrid& grid) {
    TUserChanges changes;
    for (int row = 0; row < grid.rows(); ++row) {
        // This also drops placeholders, which are never modified, so rowUser is not null below.
        if (!grid.rowModified(row))
            continue;
        const bool marked = grid.rowMarkedDelete(row);
        if (grid.rowUser(row)->IsNew && marked)
            continue;
        const QString card = grid.cell(row, grid.colCard).trimmed();
        // A kept row is written as a delete followed by an insert, a marked one as a delete alone.
        // With A renamed, B marked, C untouched and D new, deleteCards holds A, B, D and inserts
        // holds A and D.
        changes.deleteCards << card;
        if (marked)
            continue;
        TWorkerRecord record;
        record.cardNo = card;
        record.workerName = grid.cell(row, grid.colName).trimmed();
        record.privText = grid.rowPrivText(row);
        // Without a department hasDept stays false, and the 0 in deptId is then only a default,
        // not an id.
        if (const TDept* dept = grid.rowDept(row)) {
            record.hasDept = true;
            record.deptId = dept->Id;
        }
        changes.inserts << record;
    }
    return changes;
}
