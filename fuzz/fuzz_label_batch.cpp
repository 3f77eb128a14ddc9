// The batch tool's label files, read from any bytes as JSON and as TSV: either the labels or an
// AppError, nothing else; and labels read from one form, written in the other, read back equal.

#include "app/app_error.h"
#include "fuzz/fuzz_check.h"
#include "label/label_batch_file.h"

namespace {

// Each input is tried as both forms on its own, so one run can exercise both readers. A batch that
// a reader accepts passes through toJson or toTsv into the opposite reader, and sameLabels
// compares the result with the first reading. The two writers, the TSV filter and the mismatch
// text take their field names and order from labelBatchFields() and their values from fieldText,
// so a name in that list needs a branch in fieldText.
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

// Decides two things: toJson writes these fields without quotes, and writableAsTsv need not look
// at them. A field listed here must therefore be one that fieldText turns into plain digits.
bool isNumberField(const QString& field) {
    return field == QLatin1String("ActualTubeWeight") || field == QLatin1String("NamedTubeWeight") ||
           field == QLatin1String("QualityLevel");
}

// Compares the members themselves, not their texts, and does not depend on labelBatchFields(). A
// member left out here could change on the way through a file unnoticed. A null and an empty
// QString count as equal.
bool sameLabel(const TInsideLabelContent& a, const TInsideLabelContent& b) {
    return a.Title == b.Title && a.CorpNameCn == b.CorpNameCn && a.CorpNameEn == b.CorpNameEn &&
           a.BatchText == b.BatchText && a.Twist == b.Twist && a.YarnSpec == b.YarnSpec &&
           a.PrintedSpec == b.PrintedSpec && a.MaterialAttr == b.MaterialAttr &&
           a.MaterialDesc == b.MaterialDesc && a.ActualTubeWeight == b.ActualTubeWeight &&
           a.NamedTubeWeight == b.NamedTubeWeight && a.MachineText == b.MachineText &&
           a.SpindleText == b.SpindleText && a.TubeColor == b.TubeColor && a.ProdDate == b.ProdDate &&
           a.QualityLevel == b.QualityLevel && a.PrintedBy == b.PrintedBy;
}

bool sameLabels(const QVector<TInsideLabelContent>& a, const QVector<TInsideLabelContent>& b, QString& diff) {
    // The sizes are settled first because the loop uses one index for both vectors.
    if (a.size() != b.size()) {
        diff = QStringLiteral("%1 labels, then %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        // The fields compared as texts only to name the one that differs.
        if (sameLabel(a[i], b[i]))
            continue;
        for (const QString& field : labelBatchFields())
            if (fieldText(a[i], field) != fieldText(b[i], field)) {
                // The three texts go into one arg() call, so they are filled in together: a title
                // that itself holds "%4" is shown as it is and not taken for a placeholder. Labels
                // are counted from 1 here.
                diff = QStringLiteral("label %1 %2: [%3], then [%4]")
                           .arg(i + 1)
                           .arg(field, fieldText(a[i], field), fieldText(b[i], field));
                return false;
            }
        // Reached when sameLabel finds a difference that no listed field's text shows.
        diff = QStringLiteral("label %1 differs").arg(i + 1);
        return false;
    }
    return true;
}

// A text that UTF-8 carries unchanged (no lone surrogate).
bool encodable(const QString& text) {
    return text.isValidUtf16();
}

// toTsv has no way to escape a separator: a title "a\tb" would become two cells and shift the rest
// of its row. Such a batch is left out of the round trip, not reported as a failure. An empty
// batch passes.
bool writableAsTsv(const QVector<TInsideLabelContent>& labels) {
    for (const TInsideLabelContent& l : labels)
        for (const QString& field : labelBatchFields()) {
            // Numbers and dates are written in digits and dashes.
            if (isNumberField(field) || field == QLatin1String("ProdDate"))
                continue;
            const QString text = fieldText(l, field);
            if (text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\n')) ||
                text.contains(QLatin1Char('\r')) || !encodable(text))
                return false;
        }
    return true;
}

QByteArray toTsv(const QVector<TInsideLabelContent>& labels) {
    // The header and every row below follow the same list, which keeps each value under its own
    // name. Without labels the header is the whole output.
    QStringList lines{labelBatchFields().join(QLatin1Char('\t'))};
    for (const TInsideLabelContent& l : labels) {
        QStringList cells;
        for (const QString& field : labelBatchFields())
            cells << fieldText(l, field);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

// A JSON string: quotes, backslashes and control characters escaped, everything else as it is.
void appendJsonString(QString& out, const QString& text) {
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
}

// Written as text, without building a document: a file of many labels is written at the cost of its
// length.
QByteArray toJson(const QVector<TInsideLabelContent>& labels) {
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < labels.size(); ++i) {
        out += i == 0 ? QStringLiteral("{") : QStringLiteral(",{");
        bool first = true;
        for (const QString& field : labelBatchFields()) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            appendJsonString(out, field);
            out += QLatin1Char(':');
            // Digits, with a minus sign if negative, are already a valid JSON number.
            if (isNumberField(field))
                out += fieldText(labels[i], field);
            else
                appendJsonString(out, fieldText(labels[i], field));
        }
        out += QLatin1Char('}');
    }
    out += QLatin1Char(']');
    return out.toUtf8();
}

// The labels, or false for a file that was refused with AppError; anything else thrown is a failure.
bool read(QVector<TInsideLabelContent> (*reader)(const QByteArray&), const QByteArray& data,
          QVector<TInsideLabelContent>& labels) {
    try {
        // Assigned only once the reader has returned, so a refusal leaves the caller's vector as
        // it was.
        labels = reader(data);
        return true;
    } catch (const AppError& e) {
        FUZZ_CHECK(!e.text().isEmpty());
        return false;
    }
}

// Labels go through the other form only from files of at most this many: every label takes the same
// way, and a few hundred bytes can hold hundreds of blank labels, each one written out and read back.
constexpr qsizetype RoundTripLabels = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString diff;

    QVector<TInsideLabelContent> fromJson;
    if (read(readLabelBatchJson, bytes, fromJson) && fromJson.size() <= RoundTripLabels &&
        writableAsTsv(fromJson)) {
        QVector<TInsideLabelContent> back;
        FUZZ_CHECK(read(readLabelBatchTsv, toTsv(fromJson), back));
        FUZZ_CHECK_MSG(sameLabels(fromJson, back, diff), diff);
    }

    QVector<TInsideLabelContent> fromTsv;
    if (read(readLabelBatchTsv, bytes, fromTsv) && fromTsv.size() <= RoundTripLabels) {
        QVector<TInsideLabelContent> back;
        FUZZ_CHECK(read(readLabelBatchJson, toJson(fromTsv), back));
        FUZZ_CHECK_MSG(sameLabels(fromTsv, back, diff), diff);
    }
    return 0;
}
