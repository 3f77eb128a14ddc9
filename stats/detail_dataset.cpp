/*
 * Serves print records as a table that can be filtered by machine, sorted by column and edited
 * only in its include flag. m_records holds all records, and m_rows lists the positions of those
 * that pass the filter, in display order, so a view row reaches its record through m_rows. New
 * records or a new filter rebuild m_rows, while sorting only reorders it. Toggles change
 * statInclude in memory; changedFlags collects the changes for saving, and acceptSaved then makes
 * the saved values the stored ones.
 */
#include "stats/detail_dataset.h"

#include "stats/grid_header.h"

#include <QColor>
#include <QFont>

#include <algorithm>

namespace {

const QColor ExcludedColor(102, 102, 102);
const QColor ExcludedSelectedColor(204, 204, 204);

QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Negative, zero or positive as a sorts before, with or after b by the column's value.
int compareBy(int column, const TDetailRecord& a, const TDetailRecord& b) {
    const auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // Texts compare character by character and not as numbers: "BF10" sorts before "BF9". Flags
    // sort false before true.
    switch (column) {
    case TDetailDataset::ColStrictMode:
        return cmp(a.strictMode, b.strictMode);
    case TDetailDataset::ColRecTime:
        return a.recTime.compare(b.recTime);
    case TDetailDataset::ColMachineNum:
        return a.machineNum.compare(b.machineNum);
    case TDetailDataset::ColSpindles:
        return cmp(a.spindles, b.spindles);
    case TDetailDataset::ColSpindlesText:
        return a.spindlesText.compare(b.spindlesText);
    case TDetailDataset::ColCy:
        return a.cy.compare(b.cy);
    case TDetailDataset::ColTubeSpec:
        return a.tubeSpec.compare(b.tubeSpec);
    case TDetailDataset::ColNamedWeight:
        return cmp(a.namedWeight, b.namedWeight);
    case TDetailDataset::ColActualWeight:
        return cmp(a.actualWeight, b.actualWeight);
    case TDetailDataset::ColWorkerName:
        return a.workerName.compare(b.workerName);
    case TDetailDataset::ColStoredStatInclude:
        return cmp(a.storedInclude, b.storedInclude);
    case TDetailDataset::ColStatInclude:
        return cmp(a.statInclude, b.statInclude);
    // Serves ColRecId as well as any column not listed above.
    default:
        return cmp(a.recId, b.recId);
    }
}

} // namespace

TDetailDataset::TDetailDataset(QObject* parent) : QAbstractTableModel(parent) {}

QString TDetailDataset::title(int column) {
    switch (column) {
    case ColRecId:
        return QStringLiteral("rec_id");
    // The line break lets the title fit a narrow column; CsvExport::csvOf takes such breaks out.
    case ColStrictMode:
        return QStringLiteral("严格\n模式");
    case ColRecTime:
        return QStringLiteral("打印时间");
    case ColMachineNum:
        return QStringLiteral("机台号");
    case ColSpindles:
        return QStringLiteral("锭数");
    case ColSpindlesText:
        return QStringLiteral("锭位列表");
    case ColCy:
        return QStringLiteral("包纱批号*捻向");
    case ColTubeSpec:
        return QStringLiteral("纸管代码和颜色");
    case ColNamedWeight:
        return QStringLiteral("工艺\n克重");
    case ColActualWeight:
        return QStringLiteral("称量\n克重");
    case ColWorkerName:
        return QStringLiteral("打印人");
    case ColStoredStatInclude:
        return QStringLiteral("数据库中的统计标志");
    case ColStatInclude:
        return QStringLiteral("纳入\n统计");
    default:
        return QString();
    }
}

int TDetailDataset::width(int column) {
    // Indexed by the column constants, so an entry must move with its column. Width 0 means
    // hidden: shownColumns leaves such columns out. An entry missing at the end would count as 0
    // too.
    static const int widths[ColumnCount] = {0, 36, 140, 72, 40, 140, 150, 170, 40, 40, 96, 0, 36};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

QVector<int> TDetailDataset::shownColumns() {
    QVector<int> columns;
    for (int c = 0; c < ColumnCount; ++c)
        if (width(c) > 0)
            columns << c;
    return columns;
}

void TDetailDataset::setRecords(QVector<TDetailRecord> records) {
    beginResetModel();
    m_records = std::move(records);
    // Rebuilt inside the reset, because the old positions mean nothing for the new records. The
    // filter and the sort column carry over.
    rebuildRows();
    endResetModel();
    emit changedFlagsChanged(anyChanged());
}

void TDetailDataset::setMachineFilter(const QString& text) {
    const QString filter = text.trimmed();
    // Blanks around the text do not count, and an unchanged filter returns before the reset, which
    // would cost views their selection.
    if (filter == m_filter)
        return;
    beginResetModel();
    m_filter = filter;
    rebuildRows();
    endResetModel();
}

bool TDetailDataset::DetailDatasetFilterRecord(const TDetailRecord& record) const {
    // A substring match: "80" finds "BF8001", "bf" does not. An empty filter passes every record.
    return m_filter.isEmpty() || record.machineNum.contains(m_filter, Qt::CaseSensitive);
}

bool TDetailDataset::anyChanged() const {
    return std::any_of(m_records.cbegin(), m_records.cend(),
                       [](const TDetailRecord& r) { return r.changed(); });
}

QVector<TStatFlagChange> TDetailDataset::changedFlags() const {
    QVector<TStatFlagChange> changes;
    // Goes over m_records rather than m_rows, so changes on rows hidden by the filter are
    // collected too.
    for (const TDetailRecord& r : m_records)
        if (r.changed())
            changes << TStatFlagChange{r.recId, r.statInclude};
    return changes;
}

void TDetailDataset::acceptSaved(const QVector<TStatFlagChange>& saved) {
    for (TDetailRecord& r : m_records)
        for (const TStatFlagChange& c : saved)
            if (c.recId == r.recId) {
                // Both flags take the saved value, matched by rec_id; records not in saved keep
                // their pending change.
                r.storedInclude = c.statInclude;
                r.statInclude = c.statInclude;
            }
    // index(0, 0) is valid only when a row exists. The range covers the whole table, as the saved
    // records can sit in any row.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    emit changedFlagsChanged(anyChanged());
}

void TDetailDataset::toggleStatInclude(int row) {
    if (row < 0 || row >= m_rows.size())
        return;
    TDetailRecord& r = m_records[m_rows.at(row)];
    r.statInclude = !r.statInclude;
    // The whole row is reported, since the flag also decides the font and colour of its other
    // cells. The row keeps its place until the next sort or rebuild, even when the table is sorted
    // by this flag.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    emit changedFlagsChanged(anyChanged());
}

void TDetailDataset::rebuildRows() {
    m_rows.clear();
    m_rows.reserve(m_records.size());
    for (int i = 0; i < m_records.size(); ++i)
        if (DetailDatasetFilterRecord(m_records.at(i)))
            m_rows << i;
    sortRows();
}

void TDetailDataset::sortRows() {
    // Without a sort column the rows go by ascending rec_id, and m_sortOrder is not looked at.
    if (m_sortColumn < 0) {
        std::sort(m_rows.begin(), m_rows.end(),
                  [this](int a, int b) { return m_records.at(a).recId < m_records.at(b).recId; });
        return;
    }
    const int column = m_sortColumn;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Equal values keep rec_id order whichever way the column sorts.
    std::sort(m_rows.begin(), m_rows.end(), [&](int ia, int ib) {
        const TDetailRecord& a = m_records.at(ia);
        const TDetailRecord& b = m_records.at(ib);
        const int c = compareBy(column, a, b);
        // Descending turns round only this test and not the tie-break below, which is needed
        // because std::sort keeps no order among equals. With weights 85, 90, 85 for rec_id 1, 2,
        // 3, descending gives 2, 1, 3.
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return a.recId < b.recId;
    });
}

void TDetailDataset::sort(int column, Qt::SortOrder order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal, on which views may save their state as persistent indexes, and
    // before the rows move.
    const QModelIndexList before = persistentIndexList();
    QVector<int> recordOfRow;
    // The position in m_records survives the sort, the row does not. If m_rows goes from 2, 0, 1
    // to 0, 1, 2, an index on row 0 belongs to record 2 and moves to row 2.
    for (const QModelIndex& i : before)
        recordOfRow << m_rows.at(i.row());
    // A column outside the range, such as -1, brings back rec_id order.
    m_sortColumn = column >= 0 && column < ColumnCount ? column : -1;
    m_sortOrder = order;
    sortRows();
    QModelIndexList after;
    for (int k = 0; k < before.size(); ++k)
        after << index(int(m_rows.indexOf(recordOfRow.at(k))), before.at(k).column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TDetailDataset::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TDetailDataset::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TDetailDataset::displayText(const TDetailRecord& r, int column) const {
    switch (column) {
    case ColRecId:
        return QString::number(r.recId);
    case ColStrictMode:
        return flagText(r.strictMode);
    case ColRecTime:
        // Shows at most 16 characters, which drops the seconds of a text in the form yyyy-MM-dd
        // HH:mm:ss; sorting still compares the whole text.
        return r.recTime.left(16);
    case ColMachineNum:
        return r.machineNum;
    case ColSpindles:
        return QString::number(r.spindles);
    case ColSpindlesText:
        return r.spindlesText;
    case ColCy:
        return r.cy;
    case ColTubeSpec:
        return r.tubeSpec;
    case ColNamedWeight:
        return QString::number(r.namedWeight);
    case ColActualWeight:
        return QString::number(r.actualWeight);
    case ColWorkerName:
        return r.workerName;
    case ColStoredStatInclude:
        return flagText(r.storedInclude);
    case ColStatInclude:
        return flagText(r.statInclude);
    default:
        return QVariant();
    }
}

QVariant TDetailDataset::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const TDetailRecord& r = recordAt(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return displayText(r, column);
    case Qt::CheckStateRole:
        if (column == ColStrictMode)
            return r.strictMode ? Qt::Checked : Qt::Unchecked;
        if (column == ColStatInclude)
            return r.statInclude ? Qt::Checked : Qt::Unchecked;
        // An invalid answer keeps check boxes out of the other columns.
        return QVariant();
    case Qt::TextAlignmentRole:
        switch (column) {
        case ColStrictMode:
        case ColRecTime:
        case ColMachineNum:
        case ColWorkerName:
        case ColStatInclude:
            return int(Qt::AlignCenter);
        case ColSpindles:
        case ColNamedWeight:
        case ColActualWeight:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case Qt::FontRole:
        // The two marks are independent: bold for a changed record, italic for an excluded one,
        // both for a record just excluded. Any other record gets no font, so the view's own
        // applies.
        if (r.changed() || !r.statInclude) {
            QFont font;
            font.setBold(r.changed());
            font.setItalic(!r.statInclude);
            return font;
        }
        return QVariant();
    case Qt::ForegroundRole:
        return r.statInclude ? QVariant() : QVariant(ExcludedColor);
    case SelectedForegroundRole:
        return r.statInclude ? QVariant() : QVariant(ExcludedSelectedColor);
    default:
        return QVariant();
    }
}

QVariant TDetailDataset::headerData(int section, Qt::Orientation orientation, int role) const {
    return gridHeaderData(*this, orientation == Qt::Horizontal ? title(section) : QString(), section,
                          orientation, role);
}

Qt::ItemFlags TDetailDataset::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only this column can be ticked; ColStrictMode shows a check state but stays read-only.
    if (index.isValid() && index.column() == ColStatInclude)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool TDetailDataset::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != ColStatInclude || role != Qt::CheckStateRole)
        return false;
    // Qt::Checked is 2, so 0 and the partial state 1 both count as off.
    const bool on = value.toInt() == Qt::Checked;
    // Going through toggleStatInclude sends its signals. A value the record already has sends none
    // and still counts as handled.
    if (recordAt(index.row()).statInclude != on)
        toggleStatInclude(index.row());
    return true;
}
