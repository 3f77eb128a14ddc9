// The preview: layout arithmetic, the visible band, and the widget that the main window embeds.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_options.h"
#include "label/label_draw.h"
#include "label/label_preview.h"
#include "label/label_preview_paint.h"
#include "label/qr_payload.h"
#include "tests/label/test_label_draw_support.h"

#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace LabelDrawTest;

namespace {

const QRgb Grey = qRgb(0xA0, 0xA0, 0xA0);
// Test images start out red, so a pixel that is still red afterwards was not painted.
const QRgb Red = qRgb(255, 0, 0);

QImage redImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Red);
    return image;
}

// A 1040-pixel wide box: 10 pixels per millimetre for 100 mm paper.
constexpr int BoxWidth = 1040;

} // namespace

class TestLabelDrawPreview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AppIdentity::registerIdentity(); }

    void sheetGap_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<float>("gapV");
        QTest::addColumn<double>("gap");
        // With two rows the sheets stand 2 mm apart and the row gap of 0.2 is not used; with one
        // row the gap between sheets equals the gap set for rows, 3.5.
        QTest::newRow("two rows: 2 mm") << 2 << 0.2f << 2.0;
        QTest::newRow("one row: its row gap") << 1 << 3.5f << 3.5;
    }
    void sheetGap() {
        QFETCH(int, rows);
        QFETCH(float, gapV);
        QFETCH(double, gap);
        LabelSheet sheet = sheet3x2();
        sheet.setRows(rows);
        sheet.GapV = gapV;
        QCOMPARE(LabelPreviewPaint::sheetGap(sheet), gap);
    }

    void layoutArithmetic() {
        const LabelSheet sheet = sheet3x2();
        // 100 mm of paper and 2 mm of ground on each side make 104 mm, and 1040 / 104 = 10 pixels
        // per millimetre.
        QCOMPARE(LabelPreviewPaint::scale(sheet, BoxWidth), 10.0);
        // Two sheets: ((2 + 40) x 2 + 2) x 10.
        QCOMPARE(LabelPreviewPaint::boxHeight(sheet, 7, BoxWidth, 500), 860);
        // Without labels there is no sheet to measure, so the height is the one passed as the last
        // argument.
        QCOMPARE(LabelPreviewPaint::boxHeight(sheet, 0, BoxWidth, 500), 500);
        QCOMPARE(LabelPreviewPaint::sheetRect(sheet, BoxWidth, 0), QRect(20, 20, 1000, 400));
        QCOMPARE(LabelPreviewPaint::sheetRect(sheet, BoxWidth, 1), QRect(20, 440, 1000, 400));
    }

    void noLabelsShowOnlyTheGround() {
        QImage image = redImage(BoxWidth, 600);
        QPainter canvas(&image);
        const QVector<int> drawn =
            LabelPreviewPaint::paint(canvas, BoxWidth, 100, 300, sheet3x2(), {}, LabelPrintOptions());
        canvas.end();
        QVERIFY(drawn.isEmpty());
        // The band covers rows 100 to 399. Rows 99 and 400 must keep their red, which shows that
        // paint stays inside the band it was given.
        QCOMPARE(image.pixel(500, 99), Red);
        QCOMPARE(image.pixel(500, 100), Grey);
        QCOMPARE(image.pixel(BoxWidth - 1, 399), Grey);
        QCOMPARE(image.pixel(500, 400), Red);
    }

    void onlyTheSheetsInTheBandAreDrawn_data() {
        QTest::addColumn<int>("bandTop");
        QTest::addColumn<int>("bandHeight");
        QTest::addColumn<QVector<int>>("sheets");
        // Sheet p spans rows 20 + 420p to 419 + 420p.
        QTest::newRow("top of the batch") << 0 << 800 << QVector<int>{0, 1};
        QTest::newRow("between two sheets") << 420 << 19 << QVector<int>{};
        // 420 + 20 = 440 is the top of sheet 1, and paint counts a sheet that begins exactly at
        // the band's end, while 420 + 19 = 439 in the case before still misses it.
        QTest::newRow("band ending at a sheet's top") << 420 << 20 << QVector<int>{1};
        QTest::newRow("last row of a sheet") << 419 << 1 << QVector<int>{0};
        // Sheet 23 ends at row 10079 and sheet 25 begins at 10520, both inside rows 10000 to
        // 10799; sheet 22 ends at 9659 and sheet 26 begins at 10940.
        QTest::newRow("middle of the batch") << 10000 << 800 << QVector<int>{23, 24, 25};
        // The box is 21860 rows high, so this band reaches past its end, and the rows below must
        // be painted as ground too.
        QTest::newRow("end of the batch") << 21400 << 800 << QVector<int>{50, 51};
    }
    void onlyTheSheetsInTheBandAreDrawn() {
        QFETCH(int, bandTop);
        QFETCH(int, bandHeight);
        QFETCH(QVector<int>, sheets);
        const LabelSheet sheet = sheet3x2();
        const QVector<TInsideLabelContent> labels = sampleBatch(312);
        const int height = LabelPreviewPaint::boxHeight(sheet, 312, BoxWidth, 800);
        QCOMPARE(height, ((2 + 40) * 52 + 2) * 10);
        QImage band = redImage(BoxWidth, bandHeight);
        QPainter canvas(&band);
        // paint works in box coordinates while the image holds just the band; the shift puts box
        // row bandTop on image row 0.
        canvas.translate(0, -bandTop);
        const QVector<int> drawn = LabelPreviewPaint::paint(canvas, BoxWidth, bandTop, bandHeight, sheet,
                                                            labels, LabelPrintOptions());
        canvas.end();
        QCOMPARE(drawn, sheets);
        // Column 0 lies left of the sheets, which begin at x = 20, so it has to be ground in each
        // row of the band.
        for (int y = 0; y < bandHeight; ++y)
            QVERIFY(band.pixel(0, y) == Grey);
    }

    void aSheetIsThePageAtPrinterResolutionScaled() {
        const LabelSheet sheet = sheet3x2();
        const QVector<TInsideLabelContent> labels = sampleBatch(7);
        QImage image = redImage(BoxWidth, 860);
        {
            QPainter canvas(&image);
            LabelPreviewPaint::paint(canvas, BoxWidth, 0, 860, sheet, labels, LabelPrintOptions());
        }
        // Sheet 1 holds label 7 in its top-left cell; the other cells show the grey sheet.
        const QRect second = LabelPreviewPaint::sheetRect(sheet, BoxWidth, 1);
        const double s = second.width() / 798.0; // screen pixels per printer dot
        const int gap = previewDots(203, 0.2f);
        const SheetCells cells = sheetCells(QRect(0, 0, 798, 319), 3, 2, gap, gap);
        // Turns a printer dot of the page into a pixel of the second sheet. With s = 1000 / 798,
        // about 1.25, dot (100, 0) lands 125 pixels right of the sheet's edge.
        const auto onScreen = [&](const QPoint& dot) {
            return QPoint(second.left() + int(dot.x() * s), second.top() + int(dot.y() * s));
        };
        // The cell's margin is white, the other cells' grey.
        QCOMPARE(
            image.pixel(onScreen(cells.cell(QRect(0, 0, 798, 319), 3, 0, gap, gap).topLeft() + QPoint(5, 5))),
            qRgb(255, 255, 255));
        for (int k = 1; k < 6; ++k)
            QCOMPARE(image.pixel(onScreen(cells.cell(QRect(0, 0, 798, 319), 3, k, gap, gap).center())), Grey);
        // The QR symbol of label 7 is readable on screen.
        const QRect symbol = layoutLabel(cells.cell(QRect(0, 0, 798, 319), 3, 0, gap, gap), 203 / 25.4,
                                         LabelPrintOptions(), 66)
                                 .symbol;
        // Four dots are added on each side so that cutting the coordinates to whole pixels does
        // not trim the edge of the symbol.
        const QRect onScreenSymbol(onScreen(symbol.topLeft() - QPoint(4, 4)),
                                   onScreen(symbol.bottomRight() + QPoint(4, 4)));
        QTemporaryDir dir;
        QCOMPARE(decodeQR(image.copy(onScreenSymbol), dir.path()), makeQRText(labels[6], false));
    }

    void widgetNamesAndLayout() {
        TLabelPreview preview;
        preview.setSheetSource([] { return sheet3x2(); });
        preview.resize(1064, 600);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QCOMPARE(preview.objectName(), QStringLiteral("sbxLabelPreview"));
        QWidget* pb = preview.findChild<QWidget*>(QStringLiteral("pb"));
        QVERIFY(pb);
        QCOMPARE(pb, preview.paintBox());

        preview.refresh();
        QCOMPARE(pb->width(), preview.viewport()->width());
        QCOMPARE(pb->height(), preview.viewport()->height());

        preview.setLabels(sampleBatch(312));
        preview.refresh();
        QCOMPARE(pb->pos(), QPoint(0, 0));
        // The scale follows the box width, so the expected height is computed from pb->width() and
        // not from a constant; 312 labels need 52 sheets, more than the viewport shows.
        QCOMPARE(pb->height(), LabelPreviewPaint::boxHeight(sheet3x2(), 312, pb->width(), 0));
        QVERIFY(preview.verticalScrollBar()->maximum() > 0);

        // A resize lays the box out again for the new width.
        preview.resize(800, 600);
        // The new size may be applied only once events run, so the comparison is retried until it
        // holds or times out.
        QTRY_COMPARE(pb->width(), preview.viewport()->width());
        QCOMPARE(pb->height(), LabelPreviewPaint::boxHeight(sheet3x2(), 312, pb->width(), 0));

        // Painting the scrolled box shows the sheets of the band.
        preview.verticalScrollBar()->setValue(preview.verticalScrollBar()->maximum() / 2);
        const QImage shot = preview.grab().toImage();
        // Counts white in every fourth pixel of every fourth row. The ground is grey, so white in
        // this number points to painted labels.
        int white = 0;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                white += shot.pixel(x, y) == qRgb(255, 255, 255);
        QVERIFY(white > 100);
    }

    void noPrintModePreviewsTheBuiltInStrip() {
        AppOptions::setCurrent({QStringLiteral("-no-print")});
        AppConfig().SetValue(LabelSheetKeys::FactoryName, QStringLiteral("Kelvaro"));
        const LabelSheet sheet = TLabelPreview::previewSheet();
        QCOMPARE(sheet.PaperHeight, 19.0);
        QCOMPARE(sheet.columns(), 3);
        QCOMPARE(sheet.rows(), 1);
        QCOMPARE(LabelPreviewPaint::sheetGap(sheet), 2.0);

        TLabelPreview preview;
        preview.resize(1064, 600);
        preview.show();
        preview.setLabels(sampleBatch(7));
        preview.refresh();
        // Three sheets of 19 mm with 2 mm between them.
        const double k = preview.paintBox()->width() / 104.0;
        QCOMPARE(preview.paintBox()->height(), int(((2.0 + 19.0) * 3 + 2.0) * k));
        // The options are shared by the whole process, so they are put back to none for whatever
        // runs next.
        AppOptions::setCurrent({});
    }
};

QTEST_MAIN(TestLabelDrawPreview)
#include "test_label_draw_preview.moc"
