#pragma once

#include <QAbstractTableModel>
#include <QString>

// Header cells of the statistics grids: column titles centred, row numbers centred.
inline QVariant gridHeaderData(const QAbstractTableModel& model, const QString& title, int section,
                               Qt::Orientation orientation, int role) {
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (orientation == Qt::Horizontal)
        return role == Qt::DisplayRole ? QVariant(title) : QVariant();
    return model.QAbstractTableModel::headerData(section, orientation, role);
}
