/*
 * Presents the statistics groups as a table with a totals row after the last group. setGroups
 * swaps the whole list; data then serves the cells from it, through displayText for the texts and
 * by row and column for alignment, font and colours. The totals row is not part of m_groups: its
 * sum is computed each time the cell is asked for.
 */
#include "stats/stat_result.h"

#include "stats/grid_header.h"

#include <QColor>
#include <QFont>

namespace {

QString optionalText(const std::optional<int>& value) {
    return value ? QString::number(*value) : QString();
}

} // namespace

TStatResultModel::TStatResultModel(QObject* parent) : QAbstractTableModel(parent) {}

QString TStatResultModel::title(int column) {
    switch (column) {
    case ColTubeSpec:
        return QStringLiteral("纸管代码和颜色");
    case ColNamedWeight:
        return QStringLiteral("工艺\n克重");
    case ColSumCount:
        return QStringLiteral("合计锭数");
    case ColMinWeight:
        return QStringLiteral("最小\n称量克重");
    case ColMaxWeight:
        return QStringLiteral("最大\n称量克重");
    case ColAvgWeight:
        return QStringLiteral("称量克重\n加权平均");
    case ColCyList:
        return QStringLiteral("包纱批号*捻向");
    case ColMachines:
        return QStringLiteral("机台号列表");
    default:
        return QString();
    }
}

int TStatResultModel::width(int column) {
    // One width per column, in the order of the column numbers. A new column needs an entry here
    // and in title; a missing entry would silently be 0.
    static const int widths[ColumnCount] = {140, 60, 84, 96, 96, 96, 200, 173};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

QVector<int> TStatResultModel::shownColumns() {
    QVector<int> columns;
    for (int c = 0; c < ColumnCount; ++c)
        columns << c;
    return columns;
}

// Without a weighed record this gives "0.0", unlike the minimum and maximum, which stay blank.
// asprintf writes a decimal point whatever the locale.
QString TStatResultModel::averageText(const std::optional<double>& average) {
    return QString::asprintf("%.1f", average.value_or(0.0));
}

qint64 TStatResultModel::totalSpindles(const QVector<TStatGroup>& groups) {
    qint64 total = 0;
    for (const TStatGroup& g : groups)
        total += g.sumCount;
    return total;
}

// The list is replaced between the two reset calls, so that views drop their old indexes along
// with the old row count.
void TStatResultModel::setGroups(QVector<TStatGroup> groups) {
    beginResetModel();
    m_groups = std::move(groups);
    endResetModel();
}

// Three groups give four rows, while no groups give 0 instead of a lone totals row. A valid parent
// gets 0 because the cells of a table have no children.
int TStatResultModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || m_groups.isEmpty())
        return 0;
    return int(m_groups.size()) + 1;
}

int TStatResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// The totals row has to be handled first: its row number equals m_groups.size(), which is past the
// end for at().
QVariant TStatResultModel::displayText(int row, int column) const {
    if (isTotalRow(row)) {
        if (column == ColTubeSpec)
            return TotalText;
        if (column == ColSumCount)
            return QString::number(totalSpindles(m_groups));
        return QString();
    }
    const TStatGroup& g = m_groups.at(row);
    switch (column) {
    case ColTubeSpec:
        return g.tubeSpec;
    case ColNamedWeight:
        return QString::number(g.namedWeight);
    case ColSumCount:
        return QString::number(g.sumCount);
    case ColMinWeight:
        return optionalText(g.minWeight);
    case ColMaxWeight:
        return optionalText(g.maxWeight);
    case ColAvgWeight:
        return averageText(g.avgWeight);
    case ColCyList:
        return g.cyList;
    case ColMachines:
        return g.machines;
    default:
        return QVariant();
    }
}

QVariant TStatResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    const bool total = isTotalRow(row);
    switch (role) {
    case Qt::DisplayRole:
        return displayText(row, column);
    case Qt::TextAlignmentRole:
        // The range test relies on the number columns standing together, from ColNamedWeight to
        // ColAvgWeight; a column inserted between them would be right-aligned too.
        if ((total && column == ColTubeSpec) || (column >= ColNamedWeight && column <= ColAvgWeight))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        if (total) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return QVariant();
    case Qt::ForegroundRole:
        return total ? QVariant(QColor(255, 255, 0)) : QVariant();
    case Qt::BackgroundRole:
        return total ? QVariant(QColor(0, 102, 102)) : QVariant();
    default:
        return QVariant();
    }
}

QVariant TStatResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return gridHeaderData(*this, orientation == Qt::Horizontal ? title(section) : QString(), section,
                          orientation, role);
}
