// Spindle identifiers, ordinals, spindle texts and bitmaps of the four machine layouts.

#include "label/spindle_set.h"

#include "app/app_error.h"

#include <QSet>
#include <QtTest>

using namespace SpindleSet;

namespace {

// The identifiers of a machine in tree order (layers, then sides, sections and spindles), limited to
// the given layer and side letters; a 190-spindle machine lacks the last spindle of each side.
QStringList machineIds(const QString& machine, int nominal, int type,
                       const QString& layers = QStringLiteral("SX"),
                       const QString& sides = QStringLiteral("LR")) {
    // A count without a layout has zero sections, and the list then comes out empty.
    const Layout l = layoutOf(nominal);
    QStringList ids;
    // The loops run over fixed letters and the parameters merely filter them, so the order of the
    // result does not depend on the order of letters passed in. A one-layer machine has only X
    // spindles, so S is skipped there.
    for (QChar layer : QStringLiteral("SX")) {
        if (!layers.contains(layer) || (l.layers == 1 && layer == QLatin1Char('S')))
            continue;
        for (QChar side : QStringLiteral("LR")) {
            if (!sides.contains(side))
                continue;
            for (int section = 1; section <= l.sections; ++section) {
                // A 190-spindle machine is passed as nominal 192 with type 190. Its section 8 has
                // 11 spindles instead of 12 on each side, so a side has 7 * 12 + 11 = 95.
                int per = l.perSectionLayer;
                if (type == 190 && section == l.sections)
                    --per;
                for (int spindle = 1; spindle <= per; ++spindle)
                    ids << spindleId(machine, side, section, layer, spindle);
            }
        }
    }
    return ids;
}

// Puts the machine number in front of each tail and keeps the given order, which matters to
// spindleText because runs are formed from neighbours in the list.
QStringList tails(const QString& machine, const QStringList& tailList) {
    QStringList ids;
    for (const QString& t : tailList)
        ids << machine + t;
    return ids;
}

// Builds the expected bitmap from bit numbers. Bit 14, for example, sets bit 6 of byte 1, which is
// 0x40. Each number must lie between 0 and BitmapBytes * 8 - 1, since the index is not checked
// here.
QByteArray bitmapOf(const QList<int>& bits) {
    QByteArray b(BitmapBytes, '\0');
    // The cast to quint8 keeps a byte with its top bit set from being sign-extended where char is
    // signed.
    for (int k : bits)
        b[k / 8] = char(quint8(b.at(k / 8)) | (1u << (k % 8)));
    return b;
}

} // namespace

class TestSpindleSet : public QObject {
    Q_OBJECT
private slots:
    // For the four known machines, two sides times sections times layers times spindles per
    // section gives the nominal count: 2 * 13 * 2 * 6 = 312 and 2 * 8 * 1 * 12 = 192. A count
    // outside these yields zeros, not an error.
    void layouts_data() {
        QTest::addColumn<int>("nominal");
        QTest::addColumn<int>("sections");
        QTest::addColumn<int>("layers");
        QTest::addColumn<int>("per");
        QTest::newRow("256") << 256 << 8 << 2 << 8;
        QTest::newRow("288") << 288 << 9 << 2 << 8;
        QTest::newRow("312") << 312 << 13 << 2 << 6;
        QTest::newRow("192") << 192 << 8 << 1 << 12;
        QTest::newRow("other count") << 300 << 0 << 0 << 0;
    }
    void layouts() {
        QFETCH(int, nominal);
        QFETCH(int, sections);
        QFETCH(int, layers);
        QFETCH(int, per);
        const Layout l = layoutOf(nominal);
        QCOMPARE(l.sections, sections);
        QCOMPARE(l.layers, layers);
        QCOMPARE(l.perSectionLayer, per);
        QCOMPARE(l.valid(), sections > 0);
    }

    // Section and spindle are padded to two digits, which gives the part after the machine number
    // a fixed length of six characters. The parsing tests below depend on that.
    void identifiers() {
        QCOMPARE(spindleId(QStringLiteral("BF8001"), QLatin1Char('L'), 1, QLatin1Char('S'), 1),
                 QStringLiteral("BF8001L01S01"));
        QCOMPARE(spindleId(QStringLiteral("BF8001"), QLatin1Char('R'), 13, QLatin1Char('X'), 6),
                 QStringLiteral("BF8001R13X06"));
        QCOMPARE(spindleNodeText(QStringLiteral("BF8001"), QLatin1Char('L'), 2, QLatin1Char('X'), 12),
                 QStringLiteral("第12锭 BF8001L02X12"));
    }

    // Parts are found by counting from the end, so the machine number may have any length. Each
    // part is judged by itself: a bad section gives 0 while side and spindle are still read. Under
    // six characters there are no parts, and the tail is the whole text.
    void idParts_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("side");
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("layer");
        QTest::addColumn<int>("spindle");
        QTest::addColumn<QString>("tail");
        QTest::newRow("design pattern") << "BF8001L01S01"
                                        << "L" << 1 << "S" << 1 << "L01S01";
        QTest::newRow("longer machine number") << "BF80012R13X06"
                                               << "R" << 13 << "X" << 6 << "R13X06";
        QTest::newRow("shorter machine number") << "BF801L09S08"
                                                << "L" << 9 << "S" << 8 << "L09S08";
        QTest::newRow("tail only") << "R02X11"
                                   << "R" << 2 << "X" << 11 << "R02X11";
        QTest::newRow("too short") << "01S01"
                                   << "" << 0 << "" << 0 << "01S01";
        QTest::newRow("letters in section") << "BF8001LA1S01"
                                            << "L" << 0 << "S" << 1 << "LA1S01";
        QTest::newRow("wrong letters") << "BF8001M01Y01"
                                       << "" << 1 << "" << 1 << "M01Y01";
    }
    void idParts() {
        QFETCH(QString, id);
        QFETCH(QString, side);
        QFETCH(int, section);
        QFETCH(QString, layer);
        QFETCH(int, spindle);
        QFETCH(QString, tail);
        // A null letter is mapped to an empty string first, because QString(QChar()) would be a
        // string of length one and never equal the empty expectation.
        QCOMPARE(sideLetter(id).isNull() ? QString() : QString(sideLetter(id)), side);
        QCOMPARE(sectionOf(id), section);
        QCOMPARE(layerLetter(id).isNull() ? QString() : QString(layerLetter(id)), layer);
        QCOMPARE(spindleOf(id), spindle);
        QCOMPARE(idTail(id), tail);
    }

    // An ordinal is twice the spindle's position along both sides, plus 1 for the lower layer.
    // L02S01 on 256 has position 8 and gives 16; R01S01 comes after 64 L positions and gives 128.
    // One-layer machines therefore use odd ordinals only.
    void ordinals_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("nominal");
        QTest::addColumn<int>("ordinal");
        QTest::newRow("first upper") << "BF8001L01S01" << 256 << 0;
        QTest::newRow("first lower") << "BF8001L01X01" << 256 << 1;
        QTest::newRow("end of section 1") << "BF8001L01S08" << 256 << 14;
        QTest::newRow("start of section 2") << "BF8001L02S01" << 256 << 16;
        QTest::newRow("first of R side") << "BF8001R01S01" << 256 << 128;
        QTest::newRow("last of 256") << "BF8001R08X08" << 256 << 255;
        QTest::newRow("last of 288") << "BF8002R09X08" << 288 << 287;
        QTest::newRow("last of 312") << "BF8003R13X06" << 312 << 311;
        QTest::newRow("192 first") << "BF8004L01X01" << 192 << 1;
        QTest::newRow("192 last") << "BF8004R08X12" << 192 << 383;
        QTest::newRow("longer machine number") << "BF80012L02S01" << 256 << 16;
        // 78 is one side of a 312 machine (13 * 6), 9 * 6 the sections before section 10 and 2 the
        // spindles before the third: 2 * 134 + 1 = 269.
        QTest::newRow("longer machine number, section 10")
            << "BF80012R10X03" << 312 << 2 * (78 + 9 * 6 + 2) + 1;
        // Without the range check this would give 2 * 64 = 128, the ordinal of R01S01. In the same
        // way L01S09 in the next row would collide with L02S01 at 16.
        QTest::newRow("section beyond the machine") << "BF8001L09S01" << 256 << -1;
        QTest::newRow("spindle beyond the section") << "BF8001L01S09" << 256 << -1;
        QTest::newRow("spindle 0") << "BF8001L01S00" << 256 << -1;
        QTest::newRow("upper layer on a one-layer machine") << "BF8004L01S01" << 192 << -1;
        QTest::newRow("bad side") << "BF8001M01S01" << 256 << -1;
        QTest::newRow("count without layout") << "BF8001L01S01" << 300 << -1;
        QTest::newRow("too short") << "S01" << 256 << -1;
    }
    void ordinals() {
        QFETCH(QString, id);
        QFETCH(int, nominal);
        QFETCH(int, ordinal);
        QCOMPARE(spindleOrdinal(id, nominal), ordinal);
    }

    // Every spindle of every layout has its own ordinal within the bitmap, and consecutive spindles of
    // one layer and side differ by 2, across section boundaries too.
    void ordinalsOfWholeMachines_data() {
        QTest::addColumn<int>("nominal");
        QTest::addColumn<QString>("machine");
        for (int n : {256, 288, 312, 192})
            QTest::newRow(qPrintable(QString::number(n))) << n << "BF8001";
        QTest::newRow("312, longer machine number") << 312 << "BF80012";
    }
    void ordinalsOfWholeMachines() {
        QFETCH(int, nominal);
        QFETCH(QString, machine);
        const QStringList ids = machineIds(machine, nominal, nominal);
        // Guards the helper as well: if machineIds produced too few identifiers, the checks below
        // would pass without covering the machine.
        QCOMPARE(ids.size(), nominal);
        QSet<int> seen;
        for (const QString& id : ids) {
            const int k = spindleOrdinal(id, nominal);
            QVERIFY2(k >= 0 && k < BitmapBytes * 8, qPrintable(id));
            QVERIFY2(!seen.contains(k), qPrintable(id));
            seen.insert(k);
        }
        for (const QString& layer : {QStringLiteral("S"), QStringLiteral("X")})
            for (const QString& side : {QStringLiteral("L"), QStringLiteral("R")}) {
                // On the 192 machine the upper layer gives an empty run, so the inner loop does
                // nothing. On 312 the step from L01S06 to L02S01 goes from 10 to 12.
                const QStringList run = machineIds(machine, nominal, nominal, layer, side);
                for (qsizetype i = 1; i < run.size(); ++i)
                    QCOMPARE(spindleOrdinal(run.at(i), nominal), spindleOrdinal(run.at(i - 1), nominal) + 2);
            }
    }

    // The nominal count selects the layout and the type says how many spindles are fitted; they
    // differ only for 190. Kinds 0 to 3 stand for a whole machine, an upper layer, a lower layer
    // and one side, and 5 for a list of runs.
    void texts_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("nominal");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        const QString m = QStringLiteral("BF8001");
        QTest::newRow("whole 256") << machineIds(m, 256, 256) << 256 << 256 << "所有锭位" << 0;
        QTest::newRow("upper layer of 312")
            << machineIds(m, 312, 312, "S") << 312 << 312 << "所有上层锭位" << 1;
        QTest::newRow("lower layer of 256")
            << machineIds(m, 256, 256, "X") << 256 << 256 << "所有下层锭位" << 2;
        QTest::newRow("all R sides of 312")
            << machineIds(m, 312, 312, "SX", "R") << 312 << 312 << "所有R侧锭位" << 3;
        QTest::newRow("all L sides of 288")
            << machineIds(m, 288, 288, "SX", "L") << 288 << 288 << "所有L侧锭位" << 3;
        // Neighbours whose ordinals differ by 2 join into a run written with a tilde; runs are
        // separated by a comma and a blank.
        QTest::newRow("design's runs") << tails(m, {"L01S01", "L01S02", "L01S03", "L01S05"}) << 256 << 256
                                       << "L01S01~L01S03, L01S05" << 5;
        QTest::newRow("spindles 1, 2 and 4")
            << tails(m, {"L01S01", "L01S02", "L01S04"}) << 312 << 312 << "L01S01~L01S02, L01S04" << 5;
        QTest::newRow("one spindle") << tails(m, {"R03X02"}) << 256 << 256 << "R03X02" << 5;
        QTest::newRow("run across a section")
            << tails(m, {"L01S08", "L02S01", "L02S02"}) << 256 << 256 << "L01S08~L02S02" << 5;
        // These ordinals are 0 and 1. A difference of 1 means the other layer, so they stay apart.
        QTest::newRow("no run across layers")
            << tails(m, {"L01S01", "L01X01"}) << 256 << 256 << "L01S01, L01X01" << 5;
        // One missing spindle turns the group name into two runs. The second passes from the L
        // side to the R side, because L08S08 is 126 and R01S01 is 128.
        QStringList gap = machineIds(m, 256, 256, "S");
        gap.removeOne(m + "L04S03");
        QTest::newRow("upper layer less one") << gap << 256 << 256 << "L01S01~L04S02, L04S04~R08S08" << 5;
        // The list still has 128 entries, half the machine, but one is a duplicate. The size alone
        // must not be taken for a full layer, and the repeated spindle is listed where it stands,
        // at the end.
        QStringList repeated = machineIds(m, 256, 256, "S");
        repeated.last() = repeated.first();
        QTest::newRow("half the count with a repeat")
            << repeated << 256 << 256 << "L01S01~R08S07, L01S01" << 5;
        QTest::newRow("longer machine number, upper layer")
            << machineIds("BF80012", 256, 256, "S") << 256 << 256 << "所有上层锭位" << 1;
        // Sections of a 312 machine hold six spindles, so L09S02 and L10S01 are not neighbours.
        QTest::newRow("longer machine number, runs")
            << tails("BF80012", {"L09S01", "L09S02", "L10S01"}) << 312 << 312 << "L09S01~L09S02, L10S01" << 5;
        // One-layer machines: the lower layer is the whole machine, half of it is one side.
        QTest::newRow("whole 192") << machineIds(m, 192, 192) << 192 << 192 << "所有锭位" << 0;
        QTest::newRow("L side of 192")
            << machineIds(m, 192, 192, "X", "L") << 192 << 192 << "所有L侧锭位" << 3;
        QTest::newRow("R side of 192")
            << machineIds(m, 192, 192, "X", "R") << 192 << 192 << "所有R侧锭位" << 3;
        const QStringList whole190 = machineIds(m, 192, 190);
        QTest::newRow("whole 190") << whole190 << 192 << 190 << "所有锭位" << 0;
        QTest::newRow("L side of 190")
            << machineIds(m, 192, 190, "X", "L") << 192 << 190 << "所有L侧锭位" << 3;
        QTest::newRow("R side of 190")
            << machineIds(m, 192, 190, "X", "R") << 192 << 190 << "所有R侧锭位" << 3;
        // 95 spindles is the size of one side, yet these lie on both. The run breaks after L08X11
        // (189) because L08X12 is not fitted and R01X01 is 193.
        QTest::newRow("95 of both sides of 190")
            << whole190.mid(48, 95) << 192 << 190 << "L05X01~L08X11, R01X01~R04X12" << 5;
        // With L08X12 present the ordinals go 189, 191, 193, so the same stretch is a single run
        // over both sides.
        QTest::newRow("96 of both sides of 192")
            << machineIds(m, 192, 192).mid(48, 96) << 192 << 192 << "L05X01~R04X12" << 5;
    }
    void texts() {
        QFETCH(QStringList, ids);
        QFETCH(int, nominal);
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(int, kind);
        const Text t = spindleText(ids, nominal, type);
        QCOMPARE(t.text, text);
        QCOMPARE(t.kind, kind);
        // A run list is the one kind for which counts() is false.
        QCOMPARE(t.counts(), kind != Runs);
    }

    void bitmaps_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("nominal");
        QTest::addColumn<QList<int>>("bits");
        const QString m = QStringLiteral("BF8001");
        QTest::newRow("first upper") << tails(m, {"L01S01"}) << 256 << QList<int>{0};
        QTest::newRow("first lower and end of section")
            << tails(m, {"L01X01", "L01S08"}) << 256 << QList<int>{1, 14};
        QTest::newRow("last of 256") << tails(m, {"R08X08"}) << 256 << QList<int>{255};
        QTest::newRow("last of 192") << tails(m, {"R08X12"}) << 192 << QList<int>{383};
        QTest::newRow("longer machine number") << tails("BF80012", {"L02S01"}) << 256 << QList<int>{16};
        // An empty list is valid and gives a bitmap of zeros, unlike an empty identifier, which is
        // refused in outOfRange.
        QTest::newRow("none") << QStringList() << 256 << QList<int>{};
    }
    void bitmaps() {
        QFETCH(QStringList, ids);
        QFETCH(int, nominal);
        QFETCH(QList<int>, bits);
        QCOMPARE(spindleBitmap(ids, nominal), bitmapOf(bits));
    }

    // Compares literal bytes instead of using bitmapOf, so a bit order shared by that helper and
    // spindleBitmap cannot hide a mistake. The two ordinals are 1 and 16.
    void bitmapByteOrder() {
        // Bit k is bit k mod 8 (least significant first) of byte k div 8.
        const QByteArray b =
            spindleBitmap({QStringLiteral("BF8001L01X01"), QStringLiteral("BF8001L02S01")}, 256);
        QCOMPARE(b.size(), 50);
        QCOMPARE(quint8(b.at(0)), quint8(0x02));
        QCOMPARE(quint8(b.at(2)), quint8(0x01));
    }

    // A two-layer machine fills its ordinals without gaps: 0 to 311 is exactly 39 full bytes, and
    // 11 zero bytes make up the fixed 50.
    void wholeMachineBitmap() {
        const QByteArray b = spindleBitmap(machineIds(QStringLiteral("BF8001"), 312, 312), 312);
        QCOMPARE(b, QByteArray(39, '\xff') + QByteArray(11, '\0'));
    }

    // Range numbers start at 1 while bits start at 0. Thus 1..60 sets bits 0 to 59, seven full
    // bytes and the low four bits of the eighth, and 400 sets bit 7 of the last byte.
    void rangeBitmaps_data() {
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<QByteArray>("bitmap");
        QTest::newRow("1..60") << 1 << 60 << QByteArray(7, '\xff') + '\x0f' + QByteArray(42, '\0');
        QTest::newRow("9..9") << 9 << 9 << QByteArray(1, '\0') + '\x01' + QByteArray(48, '\0');
        QTest::newRow("all 400") << 1 << 400 << QByteArray(50, '\xff');
        QTest::newRow("last bit") << 400 << 400 << QByteArray(49, '\0') + '\x80';
    }
    void rangeBitmaps() {
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(QByteArray, bitmap);
        QCOMPARE(rangeBitmap(low, high), bitmap);
    }

    // spindleOrdinal answers -1 for such identifiers, but spindleBitmap must throw. One bad entry
    // rejects the whole list, so a caller never gets a bitmap with a spindle silently missing.
    void outOfRange_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("nominal");
        QTest::newRow("malformed among good ones")
            << QStringList{"BF8001L01S01", "BF8001L0XS01", "BF8001L01S02"} << 256;
        QTest::newRow("section beyond the machine") << QStringList{"BF8001L09S01"} << 256;
        // 400 is the number of bits in the bitmap, but no machine layout has that count.
        QTest::newRow("count without layout") << QStringList{"BF8001L01S01"} << 400;
        QTest::newRow("empty identifier") << QStringList{""} << 256;
    }
    void outOfRange() {
        QFETCH(QStringList, ids);
        QFETCH(int, nominal);
        QVERIFY_THROWS_EXCEPTION(AppError, spindleBitmap(ids, nominal));
    }

    // Both ends must lie within 1 to 400 with low not above high. A reversed pair is an error, not
    // an empty range.
    void rangeOutOfRange_data() {
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("below 1") << 0 << 60;
        QTest::newRow("negative") << -8 << 3;
        QTest::newRow("beyond 400") << 1 << 401;
        QTest::newRow("reversed") << 60 << 59;
    }
    void rangeOutOfRange() {
        QFETCH(int, low);
        QFETCH(int, high);
        QVERIFY_THROWS_EXCEPTION(AppError, rangeBitmap(low, high));
    }
};

// Only strings and byte arrays are involved, so a core application is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestSpindleSet)
#include "test_spindle_set.moc"
