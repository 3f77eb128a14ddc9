#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class QAbstractItemModel;

// A grid written as it is listed (its rows in their order, the given columns) to a CSV file that a
// spreadsheet opens with its Chinese text intact: UTF-8 with a byte-order mark, CR LF line ends,
// fields quoted where they hold a comma, a quote or a line break. Titles are written on one line.
namespace CsvExport {

QString field(const QString& text);
QByteArray csvOf(const QAbstractItemModel& model, const QVector<int>& columns);
// Writes the file whole or not at all. Raises AppError ("无法写入文件…") on failure.
void writeFile(const QString& path, const QAbstractItemModel& model, const QVector<int>& columns);

} // namespace CsvExport
