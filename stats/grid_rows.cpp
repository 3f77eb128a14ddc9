#include "stats/grid_rows.h"

TGridRows::TGridRows(QAbstractItemModel* source, QObject* parent) : QIdentityProxyModel(parent) {
    setSourceModel(source);
}

void TGridRows::setSourceModel(QAbstractItemModel* source) {
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
    if (source) {
        // These run before the identity model's own handlers: a reset ends with the new count, and
        // before a layout change (a sort of an empty list) indexes kept on the empty row are let go,
        // since the identity model would look for their rows in the source.
        m_connections << connect(source, &QAbstractItemModel::modelReset, this,
                                 [this] { m_emptyRow = sourceRows() == 0; });
        m_connections << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
            const QModelIndexList kept = persistentIndexList();
            for (const QModelIndex& i : kept)
                if (isEmptyRow(i.row()))
                    changePersistentIndex(i, QModelIndex());
        });
    }
    m_emptyRow = source && source->rowCount() == 0;
    QIdentityProxyModel::setSourceModel(source);
    if (!source)
        return;
    // These run after the identity model has passed the change on: the empty row goes once the first
    // rows are in, and comes back once the last rows are gone.
    m_connections << connect(source, &QAbstractItemModel::rowsInserted, this,
                             [this](const QModelIndex& parent) {
                                 if (parent.isValid() || !m_emptyRow || sourceRows() == 0)
                                     return;
                                 const int row = sourceRows();
                                 beginRemoveRows(QModelIndex(), row, row);
                                 m_emptyRow = false;
                                 endRemoveRows();
                             });
    m_connections << connect(source, &QAbstractItemModel::rowsRemoved, this,
                             [this](const QModelIndex& parent) {
                                 if (parent.isValid() || m_emptyRow || sourceRows() != 0)
                                     return;
                                 beginInsertRows(QModelIndex(), 0, 0);
                                 m_emptyRow = true;
                                 endInsertRows();
                             });
}

int TGridRows::sourceRows() const {
    return sourceModel() ? sourceModel()->rowCount() : 0;
}

bool TGridRows::isEmptyRow(const QModelIndex& index) const {
    return index.isValid() && index.model() == this && isEmptyRow(index.row());
}

// The empty row has no children: asked for them, the identity model would answer for the source's
// top level.
int TGridRows::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return sourceRows() + (m_emptyRow ? 1 : 0);
    return isEmptyRow(parent) ? 0 : QIdentityProxyModel::rowCount(parent);
}

int TGridRows::columnCount(const QModelIndex& parent) const {
    return isEmptyRow(parent) ? 0 : QIdentityProxyModel::columnCount(parent);
}

bool TGridRows::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return rowCount() > 0;
    return !isEmptyRow(parent) && QIdentityProxyModel::hasChildren(parent);
}

QModelIndex TGridRows::index(int row, int column, const QModelIndex& parent) const {
    if (isEmptyRow(parent))
        return QModelIndex();
    if (!parent.isValid() && isEmptyRow(row) && column >= 0 && column < columnCount())
        return createIndex(row, column);
    return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex TGridRows::sibling(int row, int column, const QModelIndex& index) const {
    return this->index(row, column, parent(index));
}

QModelIndex TGridRows::mapToSource(const QModelIndex& proxyIndex) const {
    if (isEmptyRow(proxyIndex))
        return QModelIndex();
    return QIdentityProxyModel::mapToSource(proxyIndex);
}

QVariant TGridRows::data(const QModelIndex& index, int role) const {
    return isEmptyRow(index) ? QVariant() : QIdentityProxyModel::data(index, role);
}

Qt::ItemFlags TGridRows::flags(const QModelIndex& index) const {
    return isEmptyRow(index) ? Qt::ItemNeverHasChildren : QIdentityProxyModel::flags(index);
}

QVariant TGridRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical && role == Qt::DisplayRole && isEmptyRow(section))
        return QVariant();
    return QIdentityProxyModel::headerData(section, orientation, role);
}
