// The batch tool's label files, read from any bytes as JSON and as TSV: either the labels or an
// AppError, nothing else; and labels read from one form, written in the other, read back equal.

#include "app/app_error.h"
#include "fuzz/fuzz_check.h"
#include "label/label_batch_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString fieldText(const TInsideLabelContent& l, const QString& field) {
    if (field == QLatin1String("Title"))
        return l.Title;
    if (field == QLatin1String("CorpNameCn"))
        return l.CorpNameCn;
    if (field == QLatin1String("CorpNameEn"))
        return l.CorpNameEn;
    if (field == QLatin1String("BatchText"))
        return l.BatchText;
    if (field == QLatin1String("Twist"))
        return l.Twist;
    if (field == QLatin1String("YarnSpec"))
        return l.YarnSpec;
    if (field == QLatin1String("PrintedSpec"))
        return l.PrintedSpec;
    if (field == QLatin1String("MaterialAttr"))
        return l.MaterialAttr;
    if (field == QLatin1String("MaterialDesc"))
        return l.MaterialDesc;
    if (field == QLatin1String("ActualTubeWeight"))
        return QString::number(l.ActualTubeWeight);
    if (field == QLatin1String("NamedTubeWeight"))
        return QString::number(l.NamedTubeWeight);
    if (field == QLatin1String("MachineText"))
        return l.MachineText;
    if (field == QLatin1String("SpindleText"))
        return l.SpindleText;
    if (field == QLatin1String("TubeColor"))
        return l.TubeColor;
    if (field == QLatin1String("ProdDate"))
        return l.ProdDate.toString(QStringLiteral("yyyy-MM-dd"));
    if (field == QLatin1String("QualityLevel"))
        return QString::number(l.QualityLevel);
    if (field == QLatin1String("PrintedBy"))
        return l.PrintedBy;
    fuzzFail(__FILE__, __LINE__, "known field", field);
}

bool isNumberField(const QString& field) {
    return field == QLatin1String("ActualTubeWeight") || field == QLatin1String("NamedTubeWeight") ||
           field == QLatin1String("QualityLevel");
}

bool sameLabels(const QVector<TInsideLabelContent>& a, const QVector<TInsideLabelContent>& b, QString& diff) {
    if (a.size() != b.size()) {
        diff = QStringLiteral("%1 labels, then %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i)
        for (const QString& field : labelBatchFields())
            if (fieldText(a[i], field) != fieldText(b[i], field)) {
                diff = QStringLiteral("label %1 %2: [%3], then [%4]")
                           .arg(i + 1)
                           .arg(field, fieldText(a[i], field), fieldText(b[i], field));
                return false;
            }
    return true;
}

// A text that UTF-8 carries unchanged (no lone surrogate).
bool encodable(const QString& text) {
    return QString::fromUtf8(text.toUtf8()) == text;
}

bool writableAsTsv(const QVector<TInsideLabelContent>& labels) {
    for (const TInsideLabelContent& l : labels)
        for (const QString& field : labelBatchFields()) {
            const QString text = fieldText(l, field);
            if (text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\n')) ||
                text.contains(QLatin1Char('\r')) || !encodable(text))
                return false;
        }
    return true;
}

QByteArray toTsv(const QVector<TInsideLabelContent>& labels) {
    QStringList lines{labelBatchFields().join(QLatin1Char('\t'))};
    for (const TInsideLabelContent& l : labels) {
        QStringList cells;
        for (const QString& field : labelBatchFields())
            cells << fieldText(l, field);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

QByteArray toJson(const QVector<TInsideLabelContent>& labels) {
    QJsonArray array;
    for (const TInsideLabelContent& l : labels) {
        QJsonObject o;
        for (const QString& field : labelBatchFields())
            o.insert(field, isNumberField(field) ? QJsonValue(fieldText(l, field).toInt())
                                                 : QJsonValue(fieldText(l, field)));
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The labels, or false for a file that was refused with AppError; anything else thrown is a failure.
bool read(QVector<TInsideLabelContent> (*reader)(const QByteArray&), const QByteArray& data,
          QVector<TInsideLabelContent>& labels) {
    try {
        labels = reader(data);
        return true;
    } catch (const AppError& e) {
        FUZZ_CHECK(!e.text().isEmpty());
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString diff;

    QVector<TInsideLabelContent> fromJson;
    if (read(readLabelBatchJson, bytes, fromJson) && writableAsTsv(fromJson)) {
        QVector<TInsideLabelContent> back;
        FUZZ_CHECK(read(readLabelBatchTsv, toTsv(fromJson), back));
        FUZZ_CHECK_MSG(sameLabels(fromJson, back, diff), diff);
    }

    QVector<TInsideLabelContent> fromTsv;
    if (read(readLabelBatchTsv, bytes, fromTsv)) {
        QVector<TInsideLabelContent> back;
        FUZZ_CHECK(read(readLabelBatchJson, toJson(fromTsv), back));
        FUZZ_CHECK_MSG(sameLabels(fromTsv, back, diff), diff);
    }
    return 0;
}
