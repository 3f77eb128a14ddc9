/*
 * Builds and reads spindle identifiers and turns groups of them into display text or bitmaps. An
 * identifier ends in six characters: side L or R, two-digit section, layer S or X, two-digit
 * spindle; whatever precedes them is the machine's text. spindleOrdinal is the hub: it checks an
 * identifier against layoutOf and maps it to a number that alternates between the layers, on which
 * the run texts, the duplicate check and the bitmap all rely. The functions keep no state between
 * calls.
 */
#include "label/spindle_set.h"

#include "app/app_error.h"

#include <QSet>

namespace SpindleSet {

namespace {

// Accepts ASCII digits only; QChar::isDigit would also take digits of other scripts, for which the
// subtraction gives wrong values.
int digitAt(const QString& id, qsizetype pos) {
    const QChar c = id.at(pos);
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : -1;
}

// Two decimal digits ending `back` characters before the end; 0 when they are not digits.
int twoDigitsFromEnd(const QString& id, qsizetype back) {
    if (id.size() < back + 2)
        return 0;
    const qsizetype pos = id.size() - back - 2;
    const int hi = digitAt(id, pos);
    const int lo = digitAt(id, pos + 1);
    // A real "00" also gives 0; spindleOrdinal rejects both cases because sections and spindles
    // count from 1.
    return hi < 0 || lo < 0 ? 0 : hi * 10 + lo;
}

// The number of spindles the machine really has: the short 192-spindle machines have 190.
int actualSpindles(int nominalSpindles, int typeSpindles) {
    return nominalSpindles == 192 && typeSpindles == 190 ? 190 : nominalSpindles;
}

// Joins neighbours in list order without sorting, so a descending list falls apart into single
// entries.
QString runsText(const QStringList& ids, int nominalSpindles) {
    QStringList runs;
    qsizetype first = 0;
    int previous = 0;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const int ordinal = spindleOrdinal(ids.at(i), nominalSpindles);
        // Neighbours within a layer differ by 2, as the lowest bit holds the layer. An invalid
        // identifier (-1) stands alone: it never equals previous + 2, and the test on previous
        // ends its run. On 256 spindles L08S08 (126) and R01S01 (128) join across the sides.
        if (i > 0 && (previous < 0 || ordinal != previous + 2)) {
            runs << (i - 1 == first ? idTail(ids.at(first))
                                    : idTail(ids.at(first)) + QLatin1Char('~') + idTail(ids.at(i - 1)));
            first = i;
        }
        previous = ordinal;
    }
    // The loop closes a run only when the next one begins, so the last run is still open here.
    if (!ids.isEmpty()) {
        const qsizetype last = ids.size() - 1;
        runs << (last == first ? idTail(ids.at(first))
                               : idTail(ids.at(first)) + QLatin1Char('~') + idTail(ids.at(last)));
    }
    return runs.join(QStringLiteral(", "));
}

void setBit(QByteArray& bitmap, int bit) {
    // The lowest bit of a byte comes first: bit 10 sets value 4 in byte 1.
    bitmap[bit / 8] = char(quint8(bitmap.at(bit / 8)) | (1u << (bit % 8)));
}

} // namespace

Layout layoutOf(int nominalSpindles) {
    Layout l;
    switch (nominalSpindles) {
    case 256:
        l.sections = 8;
        l.layers = 2;
        break;
    case 288:
        l.sections = 9;
        l.layers = 2;
        break;
    case 312:
        l.sections = 13;
        l.layers = 2;
        break;
    case 192:
        l.sections = 8;
        l.layers = 1;
        break;
    default:
        // An unknown size leaves before spindles is set; spindleOrdinal then answers -1 for its
        // identifiers.
        return l;
    }
    l.spindles = nominalSpindles;
    // The last 2 stands for the two sides: 256 / 8 / 2 / 2 = 8, 312 / 13 / 2 / 2 = 6, 192 / 8 / 1
    // / 2 = 12.
    l.perSectionLayer = nominalSpindles / l.sections / l.layers / 2;
    return l;
}

// Section and spindle are padded to two digits, which the readers below depend on as they count
// from the end: machine "12", L, 3, S, 7 gives "12L03S07".
QString spindleId(const QString& machineText, QChar side, int section, QChar layer, int spindle) {
    return QStringLiteral("%1%2%3%4%5")
        .arg(machineText)
        .arg(side)
        .arg(section, 2, 10, QLatin1Char('0'))
        .arg(layer)
        .arg(spindle, 2, 10, QLatin1Char('0'));
}

QString spindleNodeText(const QString& machineText, QChar side, int section, QChar layer, int spindle) {
    return QStringLiteral("第%1锭 ").arg(spindle) + spindleId(machineText, side, section, layer, spindle);
}

// Returns a null QChar for a short identifier or another letter, lower case included.
QChar sideLetter(const QString& id) {
    if (id.size() < 6)
        return QChar();
    const QChar c = id.at(id.size() - 6);
    return c == QLatin1Char('L') || c == QLatin1Char('R') ? c : QChar();
}

int sectionOf(const QString& id) {
    return id.size() < 6 ? 0 : twoDigitsFromEnd(id, 3);
}

QChar layerLetter(const QString& id) {
    if (id.size() < 6)
        return QChar();
    const QChar c = id.at(id.size() - 3);
    return c == QLatin1Char('S') || c == QLatin1Char('X') ? c : QChar();
}

int spindleOf(const QString& id) {
    return id.size() < 6 ? 0 : twoDigitsFromEnd(id, 0);
}

QString idTail(const QString& id) {
    return id.right(6);
}

int spindleOrdinal(const QString& id, int nominalSpindles) {
    const Layout l = layoutOf(nominalSpindles);
    if (!l.valid())
        return -1;
    const QChar side = sideLetter(id);
    const QChar layer = layerLetter(id);
    const int section = sectionOf(id);
    const int spindle = spindleOf(id);
    // Counts one layer of one side, 64 on a 256-spindle machine.
    const int perSide = nominalSpindles / l.layers / 2;
    const int perSection = perSide / l.sections;
    // A one-layer machine has only the lower layer; an upper-layer identifier names no spindle of it.
    if (side.isNull() || layer.isNull() || (l.layers == 1 && layer == QLatin1Char('S')))
        return -1;
    if (section < 1 || section > l.sections || spindle < 1 || spindle > perSection)
        return -1;
    const int sideOffset = side == QLatin1Char('L') ? 0 : perSide;
    const int layerBit = layer == QLatin1Char('S') ? 0 : 1;
    // On 256 spindles R02X03 gives 2 * (64 + 8 + 2) + 1 = 149. A one-layer machine uses the odd
    // numbers only, so 192 spindles reach up to 383.
    return 2 * (sideOffset + (section - 1) * perSection + spindle - 1) + layerBit;
}

Text spindleText(const QStringList& ids, int nominalSpindles, int typeSpindles) {
    Text result;
    if (ids.isEmpty())
        return result;
    // With 190 real spindles, a half is 95.
    const int total = actualSpindles(nominalSpindles, typeSpindles);
    const qsizetype count = ids.size();
    // Other counts cannot be a whole or a half, so the set below is not built for them.
    const bool wholeOrHalf = count == total || count == total / 2;

    // The counts alone would call a group with a repeated or foreign identifier "all"; only a group of
    // distinct spindles of this machine is described as a whole.
    bool distinct = wholeOrHalf && layoutOf(nominalSpindles).valid();
    if (distinct) {
        QSet<int> seen;
        for (const QString& id : ids) {
            const int ordinal = spindleOrdinal(id, nominalSpindles);
            if (ordinal < 0 || seen.contains(ordinal)) {
                distinct = false;
                break;
            }
            seen.insert(ordinal);
        }
    }

    if (distinct && count == total) {
        result.text = QStringLiteral("所有锭位");
        result.kind = AllSpindles;
        return result;
    }
    if (distinct && count == total / 2) {
        QChar layer = layerLetter(ids.first());
        QChar side = sideLetter(ids.first());
        // One deviating identifier turns the letter null, and it stays null, because the check
        // above has ensured that each identifier here has valid letters.
        for (const QString& id : ids) {
            if (layerLetter(id) != layer)
                layer = QChar();
            if (sideLetter(id) != side)
                side = QChar();
        }
        // On a one-layer machine every spindle is in the lower layer: half of them is one side.
        if (layoutOf(nominalSpindles).layers == 2) {
            if (layer == QLatin1Char('S')) {
                result.text = QStringLiteral("所有上层锭位");
                result.kind = AllUpper;
                return result;
            }
            if (layer == QLatin1Char('X')) {
                result.text = QStringLiteral("所有下层锭位");
                result.kind = AllLower;
                return result;
            }
        }
        // On a two-layer machine this is reached when the half mixes the layers but stays on one
        // side.
        if (!side.isNull()) {
            result.text = QStringLiteral("所有%1侧锭位").arg(side);
            result.kind = AllOfSide;
            return result;
        }
    }
    result.text = runsText(ids, nominalSpindles);
    result.kind = Runs;
    return result;
}

// Throws at the first identifier without a valid bit, so no partial bitmap is returned. Repeated
// identifiers set the same bit, and an empty list gives all zeros.
QByteArray spindleBitmap(const QStringList& ids, int nominalSpindles) {
    QVector<int> ordinals;
    ordinals.reserve(ids.size());
    for (const QString& id : ids) {
        const int ordinal = spindleOrdinal(id, nominalSpindles);
        if (ordinal < 0 || ordinal >= BitmapBytes * 8)
            throw AppError(QStringLiteral("锭位编号无效：%1（%2锭机台）").arg(id).arg(nominalSpindles));
        ordinals << ordinal;
    }
    QByteArray bitmap(BitmapBytes, '\0');
    for (int ordinal : ordinals)
        setBit(bitmap, ordinal);
    return bitmap;
}

// Takes positions counted from 1, both ends included, and stores them from bit 0: 3 to 5 sets bits
// 2, 3 and 4, making the first byte 0x1C.
QByteArray rangeBitmap(int low, int high) {
    if (low < 1 || high > BitmapBytes * 8 || low > high)
        throw AppError(QStringLiteral("倒筒锭位范围无效：%1~%2").arg(low).arg(high));
    QByteArray bitmap(BitmapBytes, '\0');
    for (int bit = low - 1; bit < high; ++bit)
        setBit(bitmap, bit);
    return bitmap;
}

} // namespace SpindleSet
