#pragma once

#include <QIdentityProxyModel>
#include <QList>

// The rows a statistics grid lists: the rows of its table model or, while that has none, one empty
// row under the titles, as the grids show a result in which nothing was found. The empty row holds no
// text, no row number and nothing to select or tick; the export reads the table model itself and so
// leaves it out. For table models only (the empty row is told apart by its row number).
class TGridRows : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit TGridRows(QAbstractItemModel* source, QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;

    // The row that stands for a result without rows.
    bool isEmptyRow(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int sourceRows() const;
    // The empty row sits below the model's rows: its row is the model's row count.
    bool isEmptyRow(int row) const { return m_emptyRow && row == sourceRows(); }

    bool m_emptyRow = false;
    QList<QMetaObject::Connection> m_connections;
};
