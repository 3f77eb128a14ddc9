/*
 * Turns the chosen columns of a model into CSV text and saves it. writeFile calls csvOf, which
 * passes each title and cell through field. Cells are read with the display role, so the file
 * holds the model's display text.
 */
#include "stats/csv_export.h"

#include "app/app_error.h"

#include <QAbstractItemModel>
#include <QSaveFile>

namespace CsvExport {

// Inner quotes are doubled before the whole is wrapped: 5" tube becomes "5"" tube". Text without a
// special character, empty text included, is returned as it is.
QString field(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    for (QChar c : text)
        if (special.contains(c))
            return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                   QLatin1Char('"');
    return text;
}

QByteArray csvOf(const QAbstractItemModel& model, const QVector<int>& columns) {
    QStringList lines;
    QStringList cells;
    for (int c : columns) {
        QString title = model.headerData(c, Qt::Horizontal).toString();
        title.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        cells << field(title);
    }
    lines << cells.join(QLatin1Char(','));
    for (int row = 0; row < model.rowCount(); ++row) {
        cells.clear();
        for (int c : columns)
            cells << field(model.data(model.index(row, c)).toString());
        lines << cells.join(QLatin1Char(','));
    }
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

void writeFile(const QString& path, const QAbstractItemModel& model, const QVector<int>& columns) {
    // When a step fails, the later ones are skipped and the QSaveFile is destroyed uncommitted,
    // which leaves an existing file at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csvOf(model, columns)) < 0 || !file.commit())
        throw AppError(QStringLiteral("无法写入文件%1：%2").arg(path, file.errorString()));
}

} // namespace CsvExport
