/*
 * Turns the bytes of a batch file into label records, all or nothing: the first bad value raises
 * AppError and no labels are returned. Both readers copy a blank label for each entry and
 * overwrite it through setField, which matches the field name and converts the text. JSON values
 * become text first, so both formats go through the same integer and date checks. Labels keep the
 * order of the file, and messages count them from 1.
 */
#include "label/label_batch_file.h"

#include "app/app_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

// Blanks around the number are accepted; empty text, a fraction or a value outside the int range
// is refused. Zero and negative numbers pass.
int toInt(const QString& field, const QString& text, int line) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // The two-argument arg fills %2 and %3 in one pass, so a percent sequence inside the text is
    // printed as it stands.
    if (!ok)
        throw AppError(QStringLiteral("第%1个标签的“%2”不是整数：%3").arg(line).arg(field, text));
    return value;
}

// Names must match exactly, case included, and text values are stored untrimmed. This chain does
// not consult labelBatchFields(), so a new field has to be added in both places.
void setField(TInsideLabelContent& l, const QString& field, const QString& value, int line) {
    if (field == QLatin1String("Title"))
        l.Title = value;
    else if (field == QLatin1String("CorpNameCn"))
        l.CorpNameCn = value;
    else if (field == QLatin1String("CorpNameEn"))
        l.CorpNameEn = value;
    else if (field == QLatin1String("BatchText"))
        l.BatchText = value;
    else if (field == QLatin1String("Twist"))
        l.Twist = value;
    else if (field == QLatin1String("YarnSpec"))
        l.YarnSpec = value;
    else if (field == QLatin1String("PrintedSpec"))
        l.PrintedSpec = value;
    else if (field == QLatin1String("MaterialAttr"))
        l.MaterialAttr = value;
    else if (field == QLatin1String("MaterialDesc"))
        l.MaterialDesc = value;
    else if (field == QLatin1String("ActualTubeWeight"))
        l.ActualTubeWeight = toInt(field, value, line);
    else if (field == QLatin1String("NamedTubeWeight"))
        l.NamedTubeWeight = toInt(field, value, line);
    else if (field == QLatin1String("MachineText"))
        l.MachineText = value;
    else if (field == QLatin1String("SpindleText"))
        l.SpindleText = value;
    else if (field == QLatin1String("TubeColor"))
        l.TubeColor = value;
    else if (field == QLatin1String("ProdDate")) {
        // Text that misses the pattern or names no real day, such as 2024-02-30, gives an invalid
        // date. Empty text does too, so the default of today holds only when the field is left
        // out.
        l.ProdDate = QDate::fromString(value.trimmed(), QStringLiteral("yyyy-MM-dd"));
        if (!l.ProdDate.isValid())
            throw AppError(QStringLiteral("第%1个标签的生产日期不是yyyy-mm-dd格式：%2").arg(line).arg(value));
    } else if (field == QLatin1String("QualityLevel"))
        l.QualityLevel = toInt(field, value, line);
    else if (field == QLatin1String("PrintedBy"))
        l.PrintedBy = value;
    else
        throw AppError(QStringLiteral("未知的标签字段：%1").arg(field));
}

} // namespace

const QStringList& labelBatchFields() {
    static const QStringList fields = {QStringLiteral("Title"),           QStringLiteral("CorpNameCn"),
                                       QStringLiteral("CorpNameEn"),      QStringLiteral("BatchText"),
                                       QStringLiteral("Twist"),           QStringLiteral("YarnSpec"),
                                       QStringLiteral("PrintedSpec"),     QStringLiteral("MaterialAttr"),
                                       QStringLiteral("MaterialDesc"),    QStringLiteral("ActualTubeWeight"),
                                       QStringLiteral("NamedTubeWeight"), QStringLiteral("MachineText"),
                                       QStringLiteral("SpindleText"),     QStringLiteral("TubeColor"),
                                       QStringLiteral("ProdDate"),        QStringLiteral("QualityLevel"),
                                       QStringLiteral("PrintedBy")};
    return fields;
}

// The weights stay 0 and QualityLevel stays 3, from the record's own initializers.
TInsideLabelContent blankBatchLabel() {
    TInsideLabelContent l;
    l.Title = TInsideLabelContent::CoveringTitle;
    l.CorpNameCn = QStringLiteral("Zemrath");
    l.CorpNameEn = QStringLiteral("ZMR");
    l.Twist = QStringLiteral("无");
    l.PrintedBy = TInsideLabelContent::NoOperator;
    l.ProdDate = QDate::currentDate();
    return l;
}

QVector<TInsideLabelContent> readLabelBatchJson(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // A syntax error leaves a null document, which is not an array either, so this one test covers
    // both cases. An empty array passes and gives no labels.
    if (!doc.isArray())
        throw AppError(QStringLiteral("标签文件不是JSON数组：%1").arg(error.errorString()));
    // Today's date is read once for the file, not once for every label.
    const TInsideLabelContent blank = blankBatchLabel();
    const QJsonArray array = doc.array();
    QVector<TInsideLabelContent> labels;
    labels.reserve(array.size());
    int line = 0;
    for (const QJsonValue& v : array) {
        ++line;
        if (!v.isObject())
            throw AppError(QStringLiteral("第%1个标签不是JSON对象").arg(line));
        TInsideLabelContent l = blank;
        const QJsonObject o = v.toObject();
        // For a weight, 12 arrives as "12" and passes, while 12.5 arrives as "12.5" and is
        // refused. A null arrives as empty text, which clears a text field but is refused for an
        // integer or date.
        for (auto it = o.begin(); it != o.end(); ++it)
            // A number goes in with all its digits, so that a fraction or an out-of-range weight is
            // refused like any other text that is not an integer.
            setField(l, it.key(), it->isDouble() ? QString::number(it->toDouble(), 'g', 17) : it->toString(),
                     line);
        labels.append(std::move(l));
    }
    return labels;
}

QVector<TInsideLabelContent> readLabelBatchTsv(const QByteArray& data) {
    QStringList lines = QString::fromUtf8(data).split(QLatin1Char('\n'));
    for (QString& s : lines)
        if (s.endsWith(QLatin1Char('\r')))
            s.chop(1);
    // Runs after the carriage returns are cut, since a last line holding only one would not count
    // as empty. Blank lines between rows stay and count as labels.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        throw AppError(QStringLiteral("标签文件是空的"));
    const QStringList header = lines.takeFirst().split(QLatin1Char('\t'));
    const TInsideLabelContent blank = blankBatchLabel();
    QVector<TInsideLabelContent> labels;
    labels.reserve(lines.size());
    int line = 0;
    for (const QString& row : lines) {
        ++line;
        const QStringList cells = row.split(QLatin1Char('\t'));
        // Equal counts keep cells[i] in range below.
        if (cells.size() != header.size())
            throw AppError(QStringLiteral("第%1个标签有%2列，标题行有%3列")
                               .arg(line)
                               .arg(cells.size())
                               .arg(header.size()));
        TInsideLabelContent l = blank;
        // An empty cell still overwrites the default. If the header repeats a name, the rightmost
        // column wins.
        for (int i = 0; i < header.size(); ++i)
            setField(l, header[i].trimmed(), cells[i], line);
        labels.append(std::move(l));
    }
    return labels;
}
