#pragma once

#include "stats/stat_queries.h"

#include <QAbstractTableModel>
#include <QVector>

// The local copy of the last detail result and the list it shows: the machine-number filter and the
// sort by a column are applied here, without a new query. The ticks of "纳入统计" live in the copy,
// so a filter change or a new sort keeps them; a new query replaces the copy.
class TDetailDataset : public QAbstractTableModel {
    Q_OBJECT
public:
    // Columns of sgDetail after its row-number column.
    enum Column {
        ColRecId,
        ColStrictMode,
        ColRecTime,
        ColMachineNum,
        ColSpindles,
        ColSpindlesText,
        ColCy,
        ColTubeSpec,
        ColNamedWeight,
        ColActualWeight,
        ColWorkerName,
        ColStoredStatInclude,
        ColStatInclude,
        ColumnCount
    };
    // The text colour of a selected row that does not count (the delegate paints it).
    static constexpr int SelectedForegroundRole = Qt::UserRole + 1;

    explicit TDetailDataset(QObject* parent = nullptr);

    // Title of a column; a line break where the title has two lines.
    static QString title(int column);
    // Column width in pixels (0: hidden).
    static int width(int column);
    // Columns shown and exported (all but rec_id and the stored flag).
    static QVector<int> shownColumns();

    // Takes over the result of a new query.
    void setRecords(QVector<TDetailRecord> records);
    const QVector<TDetailRecord>& records() const { return m_records; }

    // The machine-number filter: a record is listed when the trimmed text is empty or occurs in its
    // machine number (letter case as typed).
    void setMachineFilter(const QString& text);
    const QString& machineFilter() const { return m_filter; }
    bool DetailDatasetFilterRecord(const TDetailRecord& record) const;

    // The record shown in a row.
    const TDetailRecord& recordAt(int row) const { return m_records.at(m_rows.at(row)); }

    bool anyChanged() const;
    // Every record whose tick differs from the stored flag, in rec_id order, with its tick.
    QVector<TStatFlagChange> changedFlags() const;
    // The database now holds these flags: the copy takes them as stored.
    void acceptSaved(const QVector<TStatFlagChange>& saved);
    // Ticks or unticks "纳入统计" of a row.
    void toggleStatInclude(int row);

    // -1: rec_id order.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // After every change of a tick or of the stored flags.
    void changedFlagsChanged(bool anyChanged);

private:
    void rebuildRows();
    void sortRows();
    QVariant displayText(const TDetailRecord& r, int column) const;

    QVector<TDetailRecord> m_records;
    QVector<int> m_rows; // indexes into m_records, as listed
    QString m_filter;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
