/*
 * Checks label drawing at three depths: the layout arithmetic and the texts as plain values,
 * single text lines and whole cells as pixels of an image, and printed batches through a PDF that
 * host tools read back. The pixel tests draw an expected line alone with drawTextLine and compare
 * it with the same box of a full label, so both must use one font, pen and ground. Most figures
 * come from one worked case, a cell of 265 x 159 dots at 203 dpi with a symbol 66 dots wide. The
 * test class has no fields, so each test builds its own labels, options and sheet.
 */
#include "app/app_error.h"
#include "label/label_draw.h"
#include "label/qr_payload.h"

#include "tests/label/test_label_draw_support.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtTest>

using namespace LabelDrawTest;

namespace {

// Dots in a millimetre at 203 dpi, about 7.99. It is kept as a fraction: the layout takes this
// value, while printDots, tested further down, works with the whole number 7.
constexpr double Dpm203 = 203 / 25.4;
// Neither black nor white, so a pixel that still has this colour was not painted by the drawing
// under test.
const QRgb Grey = qRgb(0xA0, 0xA0, 0xA0);
const QRgb Red = qRgb(255, 0, 0);

// Every line of the label is switched on and the company name is off; tests copy this and switch
// off what they need. PrintCorpName also goes into makeQRText, so the tests that compare QR texts
// must pass the same value there.
LabelPrintOptions allOptions() {
    LabelPrintOptions o;
    o.PrintCorpName = false;
    o.PrintCyNoAndTwist = o.PrintCySpec = o.PrintMaterialAttr = true;
    o.PrintTubeColor = o.PrintSpindle = o.PrintQL = o.PrintProdDate = true;
    return o;
}

// A new QImage has undefined pixels, hence the fill. The format matters as well: QImage comparison
// takes images of different formats as different, so an image compared with one of these has to be
// RGB32 too.
QImage filled(const QSize& size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// One label drawn into a cell of an image of that cell's size.
QImage drawnLabel(const TInsideLabelContent& label, const LabelPrintOptions& options, bool onPaper,
                  const LabelSheet& sheet = sheet3x2(), QRgb ground = Grey) {
    // The size is that of one cell of the 3 x 2 sheet in cellsOfASheet. The image rectangle is
    // passed as the cell, so the sheet's columns, rows and gaps do not move the drawing here.
    QImage image = filled(QSize(265, 159), ground);
    QPainter canvas(&image);
    LabelDraw(sheet, options, onPaper).drawLabel(canvas, image.rect(), label);
    return image;
}

// What drawTextLine alone puts into box on a white image of the given size, with the label font.
QImage textLineAlone(const QSize& size, const QRect& box, const QString& left,
                     const QString& right = QString()) {
    // White like the cell that a preview draws, so that the blended edges of the glyphs come out
    // the same as in drawnLabel with onPaper false. On another ground sameRegion would differ at
    // each of those edges.
    QImage image = filled(size, qRgb(255, 255, 255));
    QPainter canvas(&image);
    ensureLabelFont();
    // drawTextLine draws with the font and pen it finds on the canvas. They must match what
    // LabelDraw sets for a label, bold included, or the comparisons of whole labels fail.
    QFont font(LabelFontFamily);
    font.setBold(true);
    canvas.setFont(font);
    canvas.setPen(Qt::black);
    drawTextLine(canvas, box, left, right);
    return image;
}

// The comparison is exact to the pixel, so a line shifted by one dot or squeezed to another width
// counts as different.
bool sameRegion(const QImage& a, const QImage& b, const QRect& region) {
    return a.copy(region) == b.copy(region);
}

// A label whose QR text needs a 33-module symbol (version 4 at level L).
TInsideLabelContent label33() {
    TInsideLabelContent l = sampleLabel();
    int modules = 0;
    // The second argument is the requested side in dots; the number of modules comes back through
    // the pointer. Version 4 has 17 + 4 x 4 = 33 modules.
    makeQRBitmapForText(makeQRText(l, false), 86, &modules);
    // An empty label says that the sample has changed size. The caller tests SpindleText for that,
    // so the sample itself must have a spindle text.
    return modules == 33 ? l : TInsideLabelContent();
}

} // namespace

// For a test with a _data slot, Qt Test runs that slot first and then the test once for each row.
// QFETCH finds a column by its name and type, so both must agree with addColumn.
class TestLabelDraw : public QObject {
    Q_OBJECT
private slots:
    // One cell followed from the requested symbol side to the rows of each box. A change to any
    // rounding in the layout shows here first, and the figures noted in the other tests have to
    // follow it.
    void workedExampleAt203Dpi() {
        const TInsideLabelContent label = label33();
        QVERIFY2(!label.SpindleText.isEmpty(), "the sample label no longer needs a 33-module symbol");
        const QRect cell(0, 0, 265, 159);
        QCOMPARE(requestedQRSide(cell, Dpm203), 86);
        const int side = makeQRBitmap(label, false, requestedQRSide(cell, Dpm203)).width();
        // A module gets a whole number of dots: 86 / 33 gives 2, and 2 x 33 = 66. The layout must
        // therefore be given the side of the finished symbol and not the requested one.
        QCOMPARE(side, 66);

        const LabelLayout l = layoutLabel(cell, Dpm203, allOptions(), side);
        QCOMPARE(l.margin, 15);
        // The margin is taken off on both sides: 265 - 30 = 235 and 159 - 30 = 129.
        QCOMPARE(l.inner, QRect(15, 15, 235, 129));
        // 86 is two thirds of the inner height 129.
        QCOMPARE(l.requestedQR, 86);
        QCOMPARE(l.symbolSide, 66);
        // The symbol's 66 dots and 4 more that keep the text away from it.
        QCOMPARE(l.qrColumn, 70);
        // The three bands fill the inner height: 25 + 18 + 86 = 129. The QR band keeps the
        // requested 86 rows although the symbol fills only 66 of them.
        QCOMPARE(l.qrBand, 86);
        QCOMPARE(l.bandA, 25);
        QCOMPARE(l.bandB, 18);
        QCOMPARE(l.bandC, 27);
        QCOMPARE(l.smallLineCount, 3);
        // What the spindle band leaves of the QR band is shared by the small lines: (86 - 27) / 3
        // = 19, with 2 rows left over.
        QCOMPARE(l.smallLine, 19);
        // Rows and columns counted inside I, which starts at (15, 15).
        const auto rows = [](const QRect& r) { return std::make_pair(r.top() - 15, r.bottom() - 15); };
        // The boxes are taller than their bands. The title starts at row 0 and ends at row 28,
        // while the material box already starts at row 25, which is where band A ends.
        QCOMPARE(rows(l.title), std::make_pair(0, 28));
        QCOMPARE(rows(l.material), std::make_pair(25, 46));
        // The date slot starts at 25 + 18 = 43, so its first four rows, 43 to 46, also belong to
        // the material box. Tests that look for ink in the date slot have to leave these rows out.
        QCOMPARE(rows(l.date), std::make_pair(43, 61));
        QCOMPARE(rows(l.grade), std::make_pair(62, 80));
        QCOMPARE(rows(l.tubeColor), std::make_pair(81, 99));
        // The spindle line is set from the bottom: 129 - 27 = 102. The two rows left over by the
        // division, 100 and 101, stay free above it.
        QCOMPARE(rows(l.spindle), std::make_pair(102, 128));
        QCOMPARE(rows(l.symbol), std::make_pair(63, 128));
        // The symbol sits in the lower-right corner: 235 - 66 = 169. QRect::right() is the last
        // column inside the box, hence 234 and not 235.
        QCOMPARE(l.symbol.left() - 15, 169);
        QCOMPARE(l.symbol.right() - 15, 234);
        QCOMPARE(l.title.width(), 235);
        QCOMPARE(l.material.width(), 235);
        for (const QRect& r : {l.date, l.grade, l.tubeColor, l.spindle}) {
            QCOMPARE(r.left(), 15);
            // The inner width without the QR column: 235 - 70 = 165. These boxes start beside the
            // band where the symbol stands, so a full width would run the text into it.
            QCOMPARE(r.width(), 165);
        }
    }

    void layoutFollowsTheCell() {
        // The same cell at two places on the page must give the same boxes, only shifted. Rounding
        // that depended on the absolute position would make labels of one sheet differ from each
        // other.
        const LabelLayout atOrigin = layoutLabel(QRect(0, 0, 265, 159), Dpm203, allOptions(), 66);
        const LabelLayout moved = layoutLabel(QRect(281, 161, 265, 159), Dpm203, allOptions(), 66);
        const QPoint d(281, 161);
        QCOMPARE(moved.title, atOrigin.title.translated(d));
        QCOMPARE(moved.material, atOrigin.material.translated(d));
        QCOMPARE(moved.grade, atOrigin.grade.translated(d));
        QCOMPARE(moved.spindle, atOrigin.spindle.translated(d));
        QCOMPARE(moved.symbol, atOrigin.symbol.translated(d));
    }

    void materialBoxStopsAboveTheSymbol() {
        // A large symbol in a flat cell: the material box would reach below I.Bottom - S.
        const LabelLayout l = layoutLabel(QRect(0, 0, 400, 100), Dpm203, allOptions(), 60);
        QCOMPARE(l.inner.height(), 70);
        // The inner height is 70 and the symbol takes 60, so the box has to end 10 rows below the
        // top of the inner rectangle. It is as wide as the inner rectangle, so a lower end would
        // cross the symbol.
        QCOMPARE(l.material.top() + l.material.height(), l.inner.top() + l.inner.height() - 60);
    }

    // The count n has the tube colour, spindle and date options in it, and d is 59 / n rounded
    // down. With n = 0 the divisor is 2, which also avoids a division by zero.
    void smallLineHeight_data() {
        QTest::addColumn<bool>("tubeColor");
        QTest::addColumn<bool>("spindle");
        QTest::addColumn<bool>("date");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("d");
        // Q - C = 86 - 27 = 59 in the worked example.
        QTest::newRow("all three") << true << true << true << 3 << 19;
        QTest::newRow("no tube colour") << false << true << true << 2 << 29;
        QTest::newRow("only the spindle") << false << true << false << 1 << 59;
        QTest::newRow("none: date slot and grade line share the band") << false << false << false << 0 << 29;
    }
    void smallLineHeight() {
        QFETCH(bool, tubeColor);
        QFETCH(bool, spindle);
        QFETCH(bool, date);
        QFETCH(int, n);
        QFETCH(int, d);
        LabelPrintOptions o = allOptions();
        o.PrintTubeColor = tubeColor;
        o.PrintSpindle = spindle;
        o.PrintProdDate = date;
        const LabelLayout l = layoutLabel(QRect(0, 0, 265, 159), Dpm203, o, 66);
        QCOMPARE(l.smallLineCount, n);
        QCOMPARE(l.smallLine, d);
        // The grade line comes one line height below the top of the date slot whether or not the
        // date is printed.
        QCOMPARE(l.grade.top(), l.date.top() + d);
    }

    // Each row names one field of LabelTexts and its expected text. Rows change a copy of the
    // plain sample or of the full options, so a row shows the effect of the members set just above
    // it.
    void texts_data() {
        QTest::addColumn<TInsideLabelContent>("label");
        QTest::addColumn<LabelPrintOptions>("options");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        const TInsideLabelContent plain = sampleLabel();
        const LabelPrintOptions all = allOptions();
        QTest::newRow("title: batch and twist") << plain << all << "titleLeft"
                                                << "Z23061301*S";
        QTest::newRow("title: no suffix") << plain << all << "titleRight"
                                          << "";

        TInsideLabelContent suffixed = plain;
        // The leading blanks go first; without that the split at the first blank would leave an
        // empty batch number. The rest splits into Z23061301, which gets the twist, and B, trimmed
        // on both sides.
        suffixed.BatchText = QStringLiteral("  Z23061301  B ");
        QTest::newRow("title: suffix split at the first blank") << suffixed << all << "titleLeft"
                                                                << "Z23061301*S";
        QTest::newRow("title: suffix trimmed on the right") << suffixed << all << "titleRight"
                                                            << "B";

        // The company name is trimmed as well, and a single blank joins it to the batch number.
        LabelPrintOptions corp = all;
        corp.PrintCorpName = true;
        corp.CorpName = QStringLiteral(" Zemrath ");
        QTest::newRow("title: company first") << plain << corp << "titleLeft"
                                              << "Zemrath Z23061301*S";
        corp.PrintCyNoAndTwist = false;
        QTest::newRow("title: company alone") << suffixed << corp << "titleLeft"
                                              << "Zemrath";
        QTest::newRow("title: suffix with the company alone") << suffixed << corp << "titleRight"
                                                              << "B";
        LabelPrintOptions noTitle = all;
        // The suffix depends on there being something on the left: the company name alone is
        // enough to keep it, and with neither company nor batch it goes too. drawTextLine follows
        // the same rule in emptyLeftTextDrawsNothing.
        noTitle.PrintCyNoAndTwist = false;
        QTest::newRow("title: nothing, no suffix either") << suffixed << noTitle << "titleRight"
                                                          << "";

        QTest::newRow("material: spec and attribute") << plain << all << "material"
                                                      << "20D/24F+70D/半消光";
        // The slash belongs to the two options and not to the texts: with both options on it
        // stays, even when no attribute follows.
        TInsideLabelContent noAttr = plain;
        noAttr.MaterialAttr.clear();
        noAttr.MaterialDesc.clear();
        QTest::newRow("material: empty attribute leaves the slash") << noAttr << all << "material"
                                                                    << "20D/24F+70D/";
        LabelPrintOptions specOnly = all;
        specOnly.PrintMaterialAttr = false;
        QTest::newRow("material: spec only") << plain << specOnly << "material"
                                             << "20D/24F+70D";
        LabelPrintOptions attrOnly = all;
        attrOnly.PrintCySpec = false;
        QTest::newRow("material: attribute only") << plain << attrOnly << "material"
                                                  << "半消光";

        // With these values the description takes the place of specification and attribute. It is
        // printed as it stands, both with English chosen and with the two material options off.
        TInsideLabelContent composed = plain;
        composed.MaterialAttr = QStringLiteral("有光");
        composed.MaterialDesc = QStringLiteral("有光锦纶66 70D");
        LabelPrintOptions english = all;
        english.English = true;
        LabelPrintOptions neither = all;
        neither.PrintCySpec = neither.PrintMaterialAttr = false;
        QTest::newRow("material: description untranslated") << composed << english << "material"
                                                            << "有光锦纶66 70D";
        QTest::newRow("material: description whatever the options") << composed << neither << "material"
                                                                    << "有光锦纶66 70D";
        QTest::newRow("material: English shine words") << plain << english << "material"
                                                       << "20D/24F+70D/Semi-dull";
        QTest::newRow("material: Chinese keeps the words") << plain << all << "material"
                                                           << "20D/24F+70D/半消光";

        QTest::newRow("date") << plain << all << "date"
                              << "2023-06-13";
        LabelPrintOptions noDate = all;
        noDate.PrintProdDate = false;
        QTest::newRow("date: option off") << plain << noDate << "date"
                                          << "";

        QTest::newRow("grade: Chinese mark") << plain << all << "grade"
                                             << "检①G032031";
        TInsideLabelContent second = plain;
        // The level is written as a circled digit after the mark, and the mark is the part that
        // changes with the language.
        second.QualityLevel = 2;
        QTest::newRow("grade: English mark") << second << english << "grade"
                                             << "Q②G032031";
        TInsideLabelContent third = plain;
        third.QualityLevel = 3;
        QTest::newRow("grade: level 3") << third << all << "grade"
                                        << "检③G032031";
        LabelPrintOptions noQl = all;
        noQl.PrintQL = false;
        QTest::newRow("grade: weight code alone") << plain << noQl << "grade"
                                                  << "G032031";
        TInsideLabelContent heavy = plain;
        // Each weight is padded to at least three digits but never cut: 7 becomes 007 and 1000
        // keeps its four digits, which together give G0071000.
        heavy.NamedTubeWeight = 7;
        heavy.ActualTubeWeight = 1000;
        QTest::newRow("grade: wide weights") << heavy << noQl << "grade"
                                             << "G0071000";

        QTest::newRow("tube colour") << plain << all << "tubeColor"
                                     << "红色";
        LabelPrintOptions noColour = all;
        noColour.PrintTubeColor = false;
        QTest::newRow("tube colour: off") << plain << noColour << "tubeColor"
                                          << "";

        QTest::newRow("spindle: BF dropped") << plain << all << "spindle"
                                             << "8001L01S01";
        TInsideLabelContent rewound = plain;
        // Only the prefix BF is dropped, and only in capitals; another prefix such as DT stays.
        rewound.SpindleText = QStringLiteral("DT12S01-S08");
        QTest::newRow("spindle: DT kept") << rewound << all << "spindle"
                                          << "DT12S01-S08";
        TInsideLabelContent lower = plain;
        lower.SpindleText = QStringLiteral("bf8001L01S01");
        QTest::newRow("spindle: only upper-case BF") << lower << all << "spindle"
                                                     << "bf8001L01S01";
        LabelPrintOptions noSpindle = all;
        noSpindle.PrintSpindle = false;
        QTest::newRow("spindle: off") << plain << noSpindle << "spindle"
                                      << "";
    }
    void texts() {
        QFETCH(TInsideLabelContent, label);
        QFETCH(LabelPrintOptions, options);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const LabelTexts t = labelTexts(label, options);
        const QMap<QString, QString> fields = {{"titleLeft", t.titleLeft}, {"titleRight", t.titleRight},
                                               {"material", t.material},   {"date", t.date},
                                               {"grade", t.grade},         {"tubeColor", t.tubeColor},
                                               {"spindle", t.spindle}};
        // value() gives an empty string for an unknown key. Without this check a mistyped field
        // name would pass in the rows that expect an empty text.
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), expected);
    }

    void spindleKeepsBFInTheQRText() {
        // Dropping BF concerns the printed line alone. The QR text keeps the full spindle number
        // between its separators, and what reads the symbol gets that form.
        const TInsideLabelContent l = sampleLabel();
        QVERIFY(makeQRText(l, false).contains(QStringLiteral("|BF8001L01S01|")));
    }

    void shineWords_data() {
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("bright") << "有光锦纶"
                                << "Light锦纶";
        QTest::newRow("semi-dull") << "半消光"
                                   << "Semi-dull";
        QTest::newRow("full-dull") << "全消光"
                                   << "Full-dull";
        QTest::newRow("first occurrence only") << "有光/有光"
                                               << "Light/有光";
        // Each of the three words is replaced once, at its first place. The second 半消光 therefore
        // stays, although the other words around it were replaced.
        QTest::newRow("each word once") << "有光半消光全消光半消光"
                                        << "LightSemi-dullFull-dull半消光";
        QTest::newRow("nothing to replace") << "锦纶"
                                            << "锦纶";
    }
    void shineWords() {
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QCOMPARE(englishShineWords(chinese), english);
    }

    void squeezeRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("squeezed");
        QTest::newRow("long title") << QStringLiteral("Zemrath Z23061301-0001-ABCDEFGHIJ*S 长长的批号")
                                    << true;
        QTest::newRow("short title") << QStringLiteral("Z2306*S") << false;
    }
    void squeezeRule() {
        QFETCH(QString, text);
        QFETCH(bool, squeezed);
        // Starts away from the image's corner, so that ink outside the box on the left or above
        // can be seen.
        const QRect box(10, 5, 235, 29);
        const QImage image = textLineAlone(QSize(300, 40), box, text);
        const QRect ink = inkBounds(image, image.rect());
        QVERIFY(!ink.isNull());

        QFont font(LabelFontFamily);
        font.setBold(true);
        // The pixel size that stands for a box of 29 rows. It belongs to the height of the box
        // above: another height needs another size here, or the natural width is wrong.
        font.setPixelSize(20);
        const qreal natural = QFontMetricsF(font, &image).horizontalAdvance(text);
        // Makes sure that the row is the case it claims to be, so that a change of font cannot
        // turn the long title into one that fits.
        QCOMPARE(natural > box.width(), squeezed);

        // Never wrapped: the glyphs stay on one line, within the box's height.
        QVERIFY2(ink.top() >= box.top() && ink.bottom() <= box.bottom(), qPrintable(QDebug::toString(ink)));
        // Glyphs have a small bearing, so the ink may start up to 3 dots after the edge of the
        // box.
        QVERIFY(ink.left() >= box.left() && ink.left() <= box.left() + 3);
        if (squeezed) {
            // Squeezed to the box: it ends inside it, close to its right edge (nothing cut off).
            QVERIFY2(ink.right() <= box.right(), qPrintable(QDebug::toString(ink)));
            QVERIFY2(ink.right() >= box.right() - 6, qPrintable(QDebug::toString(ink)));
        } else {
            // Natural width from the box's left edge.
            QVERIFY2(qAbs(ink.right() + 1 - (box.left() + natural)) <= 3, qPrintable(QDebug::toString(ink)));
        }
    }

    // What a batch keeps of its measuring never changes what is drawn: the same texts in another box,
    // or in another font, are measured anew.
    void keptFitsDrawAsMeasuringAnew() {
        const QString left = QStringLiteral("Z23061301*S");
        const QString right = QStringLiteral("蓝色");
        // The first two boxes are equal, so the second draw can use what the first one measured;
        // the others change height, width or both while the texts stay the same.
        const QVector<QRect> boxes{QRect(10, 5, 235, 29), QRect(10, 5, 235, 29), QRect(4, 2, 120, 18),
                                   QRect(10, 5, 60, 29), QRect(0, 0, 300, 40)};
        // Shared by all rounds on purpose. The third round returns to bold after a round in the
        // normal weight, so a fit kept for the wrong font would show in either direction.
        TextLineFits fits;
        for (const bool bold : {true, false, true}) {
            for (const QRect& box : boxes) {
                QImage kept = filled(QSize(300, 40), qRgb(255, 255, 255));
                QImage anew = kept;
                for (QImage* image : {&kept, &anew}) {
                    QPainter canvas(image);
                    ensureLabelFont();
                    QFont font(LabelFontFamily);
                    font.setBold(bold);
                    canvas.setFont(font);
                    canvas.setPen(Qt::black);
                    // The first image is drawn with the kept fits and the second with none, which
                    // makes drawTextLine measure each time.
                    drawTextLine(canvas, box, left, right, image == &kept ? &fits : nullptr);
                }
                QVERIFY2(kept == anew, qPrintable(QDebug::toString(box)));
                // Two blank images would be equal too, so the comparison above counts only when
                // there is ink.
                QVERIFY(!inkBounds(kept, kept.rect()).isNull());
            }
        }
    }

    void fontCellIsTheBoxHeight() {
        const QRect box(0, 0, 400, 40);
        const QImage image = textLineAlone(QSize(400, 40), box, QStringLiteral("检①G032031"));
        QFont font(LabelFontFamily);
        font.setBold(true);
        font.setPixelSize(100);
        // The height of the font's line for each unit of pixel size, measured at 100 to keep
        // rounding small.
        const qreal perPixel = QFontMetricsF(font, &image).height() / 100;
        // The glyphs of the label font reach most of the cell; a font 'pixel size' of 40 would overflow it.
        const QRect ink = inkBounds(image, image.rect());
        // 40 / perPixel is the pixel size whose line is 40 rows high. If perPixel were 1.25, that
        // would be 32, and the ink would need at least 32 x 0.7 = 22.4 rows.
        QVERIFY(ink.height() >= 40 / perPixel * 0.7);
        QVERIFY(ink.bottom() < 40);
    }

    void rightTextEndsAtTheRightEdge() {
        const QRect box(10, 5, 235, 29);
        const QImage image =
            textLineAlone(QSize(300, 40), box, QStringLiteral("Z23061301*S"), QStringLiteral("B"));
        // Looks from column 160 on, past the end of the left text, so that the ink found is that
        // of the B alone. The box ends at column 244, and the ink must end between 240 and 244.
        const QRect right = inkBounds(image, QRect(box.left() + 150, 0, 300, 40));
        QVERIFY(!right.isNull());
        QVERIFY2(right.right() <= box.right() && right.right() >= box.right() - 4,
                 qPrintable(QDebug::toString(right)));
    }

    void onlyTextPixelsReachTheCanvas() {
        QImage image = filled(QSize(300, 40), Red);
        {
            QPainter canvas(&image);
            canvas.setFont(QFont(LabelFontFamily));
            canvas.setPen(Qt::black);
            drawTextLine(canvas, QRect(10, 5, 100, 29), QStringLiteral("很长的文字会被横向压缩到框里"),
                         QStringLiteral("B"));
        }
        int untouched = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Glyph pixels blend black into the ground; nothing white is ever painted.
                QVERIFY2(qGreen(p) == qBlue(p) && qRed(p) >= qGreen(p), qPrintable(QString::number(p, 16)));
                untouched += p == Red;
            }
        QVERIFY(untouched > image.width() * image.height() / 2);
    }

    void emptyLeftTextDrawsNothing() {
        // The B on the right is given, yet nothing may appear: without a left text the whole line
        // is left out.
        const QImage image =
            textLineAlone(QSize(300, 40), QRect(0, 0, 300, 40), QString(), QStringLiteral("B"));
        QVERIFY(inkBounds(image, image.rect()).isNull());
    }

    void paperGetsNoCellBackground() {
        // A red ground shows a white background, which on white paper nobody would see. The
        // symbol's box is left out of the loop below because the light modules of the symbol are
        // white.
        const QImage paper = drawnLabel(sampleLabel(), allOptions(), true, sheet3x2(), Red);
        const LabelLayout l = layoutLabel(paper.rect(), Dpm203, allOptions(), 66);
        // Outside the symbol nothing white is drawn on paper.
        for (int y = 0; y < paper.height(); ++y)
            for (int x = 0; x < paper.width(); ++x)
                if (!l.symbol.contains(x, y))
                    QVERIFY(paper.pixel(x, y) != qRgb(255, 255, 255));
        QCOMPARE(paper.pixel(0, 0), Red);

        const QImage preview = drawnLabel(sampleLabel(), allOptions(), false, sheet3x2(), Red);
        // In the preview the cell is filled up to its corners; the 3 x 2 sheet has two rows, so
        // the corners are square.
        QCOMPARE(preview.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(preview.pixel(264, 158), qRgb(255, 255, 255));
    }

    void roundedCellsOnSingleRowSheets_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<float>("gapH");
        QTest::addColumn<bool>("rounded");
        // Both conditions are needed: a single row and a gap between the columns. The other two
        // rows of the table each break one of them.
        QTest::newRow("one row with a column gap") << 1 << 2.0f << true;
        QTest::newRow("one row without a gap") << 1 << 0.0f << false;
        QTest::newRow("two rows with a gap") << 2 << 2.0f << false;
    }
    void roundedCellsOnSingleRowSheets() {
        QFETCH(int, rows);
        QFETCH(float, gapH);
        QFETCH(bool, rounded);
        LabelSheet sheet = sheet3x2();
        sheet.setRows(rows);
        sheet.GapH = gapH;
        const QImage image = drawnLabel(sampleLabel(), allOptions(), false, sheet);
        // A rounded corner leaves the corner pixel outside the shape, so it keeps the ground
        // colour.
        QCOMPARE(image.pixel(0, 0) == Grey, rounded);
        QCOMPARE(image.pixel(264, 158) == Grey, rounded);
        // The middle of the top edge is white either way.
        QCOMPARE(image.pixel(132, 0), qRgb(255, 255, 255));
    }

    void labelLinesAreDrawnInTheirBoxes() {
        const TInsideLabelContent label = sampleLabel();
        const LabelPrintOptions o = allOptions();
        const QImage image = drawnLabel(label, o, false);
        // Asked for with 86, as the label itself does, so the 66 dots that come back give the same
        // layout as in the drawing.
        const QImage symbol = makeQRBitmap(label, false, 86);
        const LabelLayout l = layoutLabel(image.rect(), Dpm203, o, symbol.width());

        // The spindle line without "BF", where the spindle box is.
        const QImage spindle = textLineAlone(image.size(), l.spindle, QStringLiteral("8001L01S01"));
        QVERIFY(sameRegion(image, spindle, QRect(l.spindle.left(), l.spindle.top(), l.spindle.width(), 27)));
        const QImage withBF = textLineAlone(image.size(), l.spindle, QStringLiteral("BF8001L01S01"));
        // The counter-check: with BF the line looks different in this box, so the match above does
        // say something about the prefix.
        QVERIFY(!sameRegion(image, withBF, l.spindle));

        // The symbol, unscaled, in the lower-right corner of I.
        QCOMPARE(image.copy(l.symbol), symbol.convertToFormat(QImage::Format_RGB32));
        // The last column and row of the inner rectangle: 15 + 235 - 1 = 249 and 15 + 129 - 1 =
        // 143.
        QCOMPARE(l.symbol.right(), 249);
        QCOMPARE(l.symbol.bottom(), 143);
        QTemporaryDir dir;
        QCOMPARE(decodeQR(image.copy(l.symbol), dir.path()), makeQRText(label, false));
    }

    void dateSlotIsKeptWhenTheDateIsOff() {
        const TInsideLabelContent label = sampleLabel();
        LabelPrintOptions noDate = allOptions();
        noDate.PrintProdDate = false;
        const QImage off = drawnLabel(label, noDate, false);
        // With the date off two small lines are counted, so the line height is 59 / 2 = 29 and the
        // grade starts at inner row 43 + 29 = 72 instead of 62.
        const LabelLayout l = layoutLabel(off.rect(), Dpm203, noDate, 66);
        // The grade line stays below the empty date slot instead of moving up into it.
        QCOMPARE(l.grade.top(), l.date.top() + l.smallLine);
        // The first four rows of the slot are shared with the material box, whose glyphs may reach
        // into them; they are skipped here and in the comparison with the date below.
        QVERIFY(inkBounds(off, l.date.adjusted(0, 4, 0, 0)).isNull());
        const QImage grade = textLineAlone(off.size(), l.grade, QStringLiteral("检①G032031"));
        QVERIFY(!inkBounds(off, l.grade).isNull());
        QVERIFY(sameRegion(off, grade, l.grade));

        const QImage on = drawnLabel(label, allOptions(), false);
        const LabelLayout lOn = layoutLabel(on.rect(), Dpm203, allOptions(), 66);
        const QImage date = textLineAlone(on.size(), lOn.date, QStringLiteral("2023-06-13"));
        QVERIFY(!inkBounds(on, lOn.date.adjusted(0, 4, 0, 0)).isNull());
        QVERIFY(sameRegion(on, date, lOn.date.adjusted(0, 4, 0, 0)));
    }

    void noSmallLineOptionStillRenders() {
        LabelPrintOptions o = allOptions();
        o.PrintTubeColor = o.PrintSpindle = o.PrintProdDate = false;
        const QImage image = drawnLabel(sampleLabel(), o, false);
        const LabelLayout l = layoutLabel(image.rect(), Dpm203, o, 66);
        QVERIFY(!inkBounds(image, l.grade).isNull());
        // The line height is 59 / 2 = 29 here, so the grade takes the inner rows 72 to 100 and
        // ends above the spindle band, which starts at 102.
        QVERIFY(l.grade.bottom() < l.spindle.top());
    }

    void gapsInDots_data() {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<float>("mm");
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("preview");
        // Paper first cuts the dots in a millimetre to a whole number: 7.99 becomes 7, and 7 x 2 =
        // 14. The preview cuts only the product: 7.99 x 2 = 15.98 gives 15.
        QTest::newRow("2 mm at 203 dpi") << 203 << 2.0f << 14 << 15;
        QTest::newRow("0.2 mm at 203 dpi") << 203 << 0.2f << 1 << 1;
        QTest::newRow("2 mm at 300 dpi") << 300 << 2.0f << 22 << 23;
        QTest::newRow("2 mm at 600 dpi") << 600 << 2.0f << 46 << 47;
        // Both cut towards zero: 7 x -1.5 = -10.5 gives -10, and 7.99 x -1.5 = -11.99 gives -11.
        // Rounding down would move a negative offset one dot further.
        QTest::newRow("negative offset") << 203 << -1.5f << -10 << -11;
    }
    void gapsInDots() {
        QFETCH(int, dpi);
        QFETCH(float, mm);
        QFETCH(int, paper);
        QFETCH(int, preview);
        QCOMPARE(printDots(dpi, mm), paper);
        QCOMPARE(previewDots(dpi, mm), preview);
    }

    void cellsOfASheet() {
        const SheetCells cells = sheetCells(QRect(0, 0, 798, 319), 3, 2, 1, 1);
        // The gaps come off before the division, and the rest is dropped: (798 - 2) / 3 = 265 and
        // (319 - 1) / 2 = 159.
        QCOMPARE(cells.width, 265);
        QCOMPARE(cells.height, 159);
        // Cells are counted along the rows from 0, so number 4 is the second column of the second
        // row. It starts one cell and one gap further each way: 265 + 1 = 266 and 159 + 1 = 160.
        QCOMPARE(cells.cell(QRect(0, 0, 798, 319), 3, 4, 1, 1), QRect(266, 160, 265, 159));
        QCOMPARE(cells.cell(QRect(7, 14, 798, 319), 3, 2, 1, 1), QRect(7 + 532, 14, 265, 159));
    }

    void pageOfALaterSheetHoldsTheRest() {
        // 7 labels, 3 x 2: the second sheet has one label, top left.
        const LabelSheet sheet = sheet3x2();
        const QVector<TInsideLabelContent> labels = sampleBatch(7);
        QImage page = filled(sheet.PaperRect.size(), Grey);
        {
            QPainter canvas(&page);
            // The sheet number counts from 0, so sheet 1 starts at label 6. The last two arguments
            // are the gaps in dots and must be the ones given to sheetCells below, or the centres
            // tested there belong to other cells.
            LabelDraw(sheet, allOptions(), false).drawLabelPage(canvas, labels, 1, page.rect(), 1, 1);
        }
        const SheetCells cells = sheetCells(page.rect(), 3, 2, 1, 1);
        QCOMPARE(page.pixel(cells.cell(page.rect(), 3, 0, 1, 1).center()) != Grey, true);
        // Cells without a label are not painted at all, not even white, although this is a
        // preview.
        for (int k = 1; k < 6; ++k)
            QCOMPARE(page.pixel(cells.cell(page.rect(), 3, k, 1, 1).center()), Grey);
        QTemporaryDir dir;
        const LabelLayout l = layoutLabel(cells.cell(page.rect(), 3, 0, 1, 1), Dpm203, allOptions(), 66);
        QCOMPARE(decodeQR(page.copy(l.symbol), dir.path()), makeQRText(labels[6], false));

        // Sheet 2 would start at label 12 of 7. A number past the end must leave the page as it
        // was and not read beyond the labels.
        QImage beyond = filled(sheet.PaperRect.size(), Grey);
        {
            QPainter canvas(&beyond);
            LabelDraw(sheet, allOptions(), false).drawLabelPage(canvas, labels, 2, beyond.rect(), 1, 1);
        }
        QCOMPARE(beyond, filled(sheet.PaperRect.size(), Grey));
    }

    void printsTheLastSheetFirst() {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("batch.pdf"));
        LabelSheet sheet = sheet3x2();
        {
            // The PDF is complete only once the writer is destroyed, so the block has to end
            // before the host tools read the file.
            QPdfWriter writer(pdf);
            writer.setResolution(203);
            writer.setPageLayout(QPageLayout(QPageSize(QSizeF(100, 40), QPageSize::Millimeter),
                                             QPageLayout::Portrait, QMarginsF()));
            printLabelSheets(writer, sheet, sampleBatch(13), allOptions());
        }
        QByteArray info;
        TestEnv::runHost(TestEnv::hostProgram(QStringLiteral("pdfinfo")), {pdf}, {}, &info);
        QVERIFY(QString::fromUtf8(info).contains(QRegularExpression("Pages:\\s+3\\n")));
        TestEnv::runHost(TestEnv::hostProgram(QStringLiteral("pdftoppm")),
                         {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-mono"), pdf,
                          dir.filePath(QStringLiteral("page"))});
        // 13 labels: sheets 2, 1, 0 in that order; the top-left symbol of each page tells which.
        const QRect firstSymbol = layoutLabel(QRect(0, 0, 265, 159), Dpm203, allOptions(), 66).symbol;
        // Six labels go on a sheet: sheet 2 holds label 13 alone, sheet 1 starts with label 7 and
        // sheet 0 with label 1.
        const QStringList expected = {QStringLiteral("BF8001L01S13"), QStringLiteral("BF8001L01S07"),
                                      QStringLiteral("BF8001L01S01")};
        for (int page = 1; page <= 3; ++page) {
            // The names have one digit because the document has fewer than ten pages; pdftoppm
            // pads the page number to the width of the last one.
            const QImage image(dir.filePath(QStringLiteral("page-%1.pbm").arg(page)));
            QVERIFY(!image.isNull());
            // Four dots more on each side allow for a small shift in the PDF. More would reach
            // into the text on the left, which ends four dots before the symbol.
            const QString decoded = decodeQR(image.copy(firstSymbol.adjusted(-4, -4, 4, 4)), dir.path());
            QVERIFY2(decoded.contains(QLatin1Char('|') + expected[page - 1] + QLatin1Char('|')),
                     qPrintable(decoded));
        }
    }

    void offsetsMoveTheGridInWholeDots() {
        QTemporaryDir dir;
        const auto leftInk = [&](float offsetX, const QString& name) {
            LabelSheet sheet = sheet3x2();
            sheet.OffsetX = offsetX;
            const QString pdf = dir.filePath(name + QStringLiteral(".pdf"));
            {
                QPdfWriter writer(pdf);
                // The same resolution as in the pdftoppm call below, so that one pixel of the page
                // image is one dot of the print.
                writer.setResolution(203);
                writer.setPageLayout(QPageLayout(QPageSize(QSizeF(100, 40), QPageSize::Millimeter),
                                                 QPageLayout::Portrait, QMarginsF()));
                printLabelSheets(writer, sheet, sampleBatch(1), allOptions());
            }
            TestEnv::runHost(TestEnv::hostProgram(QStringLiteral("pdftoppm")),
                             {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-mono"),
                              QStringLiteral("-singlefile"), pdf, dir.filePath(name)});
            const QImage page(dir.filePath(name + QStringLiteral(".pbm")));
            return inkBounds(page, page.rect());
        };
        const QRect at0 = leftInk(0, QStringLiteral("zero"));
        const QRect at2 = leftInk(2.0f, QStringLiteral("two"));
        QVERIFY(!at0.isNull());
        // The symbol's right edge is a straight column: it moves by 7 dots/mm x 2 mm.
        QCOMPARE(at2.right() - at0.right(), 14);
    }

    void noLabelsPrintNoDocument() {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("empty.pdf"));
        {
            QPdfWriter writer(pdf);
            printLabelSheets(writer, sheet3x2(), {}, allOptions());
        }
        // size() is 0 for a missing file as well, so the test holds whether the writer leaves an
        // empty file or none.
        QCOMPARE(QFileInfo(pdf).size(), 0);
    }

    // A machine's labels are encoded in two halves at once: the same symbols as one at a time, and
    // the error of the first label that does not fit, whichever half finds it.
    void symbolsOfABatchAsEncodedInTurn() {
        QVector<TInsideLabelContent> labels = sampleBatch(200);
        const QVector<TQrSymbol> symbols = encodeSymbols(labels, allOptions());
        QCOMPARE(symbols.size(), labels.size());
        for (qsizetype i = 0; i < labels.size(); ++i) {
            const TQrSymbol one = TQrSymbol::encode(makeQRText(labels[i], allOptions().PrintCorpName));
            QCOMPARE(symbols[i].modules(), one.modules());
            QVERIFY(symbols[i].image(0) == one.image(0));
        }

        // With 30 and 199 both halves fail, and the earlier label must win; with 150 and 199 both
        // bad labels lie in the later part; with 199 only the last label is bad.
        for (const int tooLong : {30, 150, 199}) {
            QVector<TInsideLabelContent> bad = labels;
            // The largest QR symbol holds 2953 bytes at level L, so 3000 small letters fit in
            // none. The letters a and z tell in the message which label was reported.
            bad[tooLong].MaterialDesc = QString(3000, QLatin1Char('a'));
            if (tooLong != 199)
                bad[199].MaterialDesc = QString(3000, QLatin1Char('z'));
            try {
                encodeSymbols(bad, allOptions());
                QFAIL("a text too long for a symbol was encoded");
            } catch (const AppError& e) {
                QVERIFY2(e.text().contains(bad[tooLong].MaterialDesc), qPrintable(QString::number(tooLong)));
            }
        }
    }

    void anUnencodableLabelPrintsNothing() {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("bad.pdf"));
        QVector<TInsideLabelContent> labels = sampleBatch(7);
        // Label 0 is on the sheet that is printed last. The file stays empty only if all symbols
        // are encoded before the first page begins; otherwise sheet 1 would already be out.
        labels[0].MaterialDesc = QString(3000, QLatin1Char('x'));
        {
            QPdfWriter writer(pdf);
            QVERIFY_THROWS_EXCEPTION(AppError, printLabelSheets(writer, sheet3x2(), labels, allOptions()));
        }
        QCOMPARE(QFileInfo(pdf).size(), 0);
    }

    // Labels 8.5 mm high (69 dots, a QR side of 26): the smallest symbol would get a dot a module, so
    // the sheet binds, but the labels' symbols have more modules than dots: nothing is printed.
    void symbolModulesUnderADotPrintNothing() {
        LabelSheet sheet = sheet3x2();
        sheet.PrinterName = QStringLiteral("TubrikaLabel");
        // Two rows and the gap of one dot: (139 - 1) / 2 = 69. Less the margins that is 39, and
        // two thirds of it are 26.
        sheet.PaperRect.setHeight(139);
        QCOMPARE(sheetQrSide(sheet), 26);
        QVERIFY(sheetResolutionRefusal(sheet).isEmpty());
        const QVector<TInsideLabelContent> labels = sampleBatch(7);
        // Makes sure that the batch is the case meant here: more than 26 modules cannot each get a
        // whole dot of the 26, while the smallest symbol has 21 and can. The check of the sheet
        // alone does not see this, so printLabelSheets has to look at the encoded symbols.
        QVERIFY(TQrSymbol::encode(makeQRText(labels[0], allOptions().PrintCorpName)).modules() > 26);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("coarse.pdf"));
        {
            QPdfWriter writer(pdf);
            writer.setResolution(203);
            try {
                printLabelSheets(writer, sheet, labels, allOptions());
                QFAIL("symbols with modules under a dot were printed");
            } catch (const AppError& e) {
                QVERIFY2(e.text().startsWith(QStringLiteral("打印机\"TubrikaLabel\"的打印精度是203dpi，")) &&
                             e.text().contains(QStringLiteral("二维码的一个模块小于一个打印点")),
                         qPrintable(e.text()));
            }
        }
        // The refusal must come before the first page, since a job that stops halfway would leave
        // sheets with symbols that cannot be read.
        QCOMPARE(QFileInfo(pdf).size(), 0);
    }
};

QTEST_MAIN(TestLabelDraw)
#include "test_label_draw.moc"
