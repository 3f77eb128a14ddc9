#pragma once

#include "stats/stat_queries.h"

#include <QAbstractTableModel>
#include <QVector>

// The statistics as listed: one row per group and, when any record counts, the "合计" row with the
// sum of all spindles.
class TStatResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColTubeSpec,
        ColNamedWeight,
        ColSumCount,
        ColMinWeight,
        ColMaxWeight,
        ColAvgWeight,
        ColCyList,
        ColMachines,
        ColumnCount
    };

    explicit TStatResultModel(QObject* parent = nullptr);

    static QString title(int column);
    static int width(int column);
    static QVector<int> shownColumns();
    static inline const QString TotalText = QStringLiteral("合计");

    // "%.1f"; a group without weighed spindles (a division by zero in the query) shows "0.0".
    static QString averageText(const std::optional<double>& average);
    static qint64 totalSpindles(const QVector<TStatGroup>& groups);

    void setGroups(QVector<TStatGroup> groups);
    const QVector<TStatGroup>& groups() const { return m_groups; }
    bool isTotalRow(int row) const { return !m_groups.isEmpty() && row == m_groups.size(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVariant displayText(int row, int column) const;

    QVector<TStatGroup> m_groups;
};
