// Printing a batch through the private CUPS label queue and reading the sheets back from its PDF.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "label/label_draw.h"
#include "label/qr_payload.h"
#include "tests/support/private_queue.h"
#include "tests/label/test_label_draw_support.h"
#include "tests/support/cups_env.h"
#include "tests/support/scripted_prompter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace LabelDrawTest;

namespace {

// Blocks for up to 60 seconds and returns only standard output. A program that cannot be started
// gives an empty string, so the checks on its text or on the files it should write are what fail.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestLabelDrawCups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        AppIdentity::registerIdentity();
        // libcups takes its server from CUPS_SERVER. Without this check the test could talk to the
        // machine's own print service.
        QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "the cups fixture has not started");
    }

    // Sends seven labels for a six-cell sheet from the settings through loadLabelSheet and
    // printLabelSheets to the queue, then rasterises the queue's PDF and compares every cell with
    // the batch.
    void sevenLabelsOnTwoSheetsThroughTheQueue() {
        PrivateQueue queue(QStringLiteral("TubrikaDrawTest"));
        QVERIFY(queue.create());

        // The sheet as a print run reloads and binds it from the settings.
        AppConfig().SetValue(LabelSheetKeys::Printer, queue.name);
        AppConfig().SetValue(LabelSheetKeys::PaperName, QStringLiteral("Zemrath内标签纸 100x40"));
        AppConfig().SetValue(LabelSheetKeys::Columns, QStringLiteral("3"));
        AppConfig().SetValue(LabelSheetKeys::Rows, QStringLiteral("2"));
        AppConfig().SetValue(LabelSheetKeys::GapH, QStringLiteral("0.2"));
        AppConfig().SetValue(LabelSheetKeys::GapV, QStringLiteral("0.2"));
        ScriptedPrompter prompts;
        LabelSheet sheet;
        QPrinter printer(QPrinter::HighResolution);
        QVERIFY(loadLabelSheet(sheet, printer, false));
        QVERIFY(prompts.shown().isEmpty());
        QCOMPARE(sheet.DPI, 203);
        // The figures fit a page rounded to whole points: 100 mm is 283.46 points, kept as 283,
        // and 283 / 72 x 203 gives 798 dots; 40 mm becomes 113 points and 319 dots.
        QCOMPARE(sheet.PaperRect.size(), QSize(798, 319));

        LabelPrintOptions options;
        options.PrintCorpName = true; // the company prefix is part of the QR text
        const QVector<TInsideLabelContent> labels = sampleBatch(7);
        printLabelSheets(printer, sheet, labels, options);
        QVERIFY2(queue.waitForOutput(), "the queue wrote no output");

        const QString info = run(QStringLiteral("pdfinfo"), {queue.output});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), qPrintable(info));
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
        QVERIFY(size.hasMatch());
        QVERIFY(qAbs(size.captured(1).toDouble() / 72 * 25.4 - 100) < 0.5);
        QVERIFY(qAbs(size.captured(2).toDouble() / 72 * 25.4 - 40) < 0.5);

        QTemporaryDir dir;
        // At 203 dpi one pixel of the raster is one printer dot, so cell rectangles computed in
        // dots can be applied to the images without scaling.
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-mono"),
                                         queue.output, dir.filePath("page")});
        const int gap = printDots(203, 0.2f);
        const SheetCells cells = sheetCells(sheet.PaperRect, 3, 2, gap, gap);
        // Page 1 is the second sheet: label 7 alone in the top-left cell. Page 2: labels 1 to 6.
        const QVector<QVector<int>> pages = {{6, -1, -1, -1, -1, -1}, {0, 1, 2, 3, 4, 5}};
        // Entries of pages are indexes into labels, so 6 is label 7; -1 marks a cell that must
        // hold no ink at all.
        for (int page = 0; page < 2; ++page) {
            const QImage image(dir.filePath(QStringLiteral("page-%1.pbm").arg(page + 1)));
            QCOMPARE(image.size(), QSize(798, 319));
            for (int k = 0; k < 6; ++k) {
                const QRect cell = cells.cell(sheet.PaperRect, 3, k, gap, gap);
                const int label = pages[page][k];
                if (label < 0) {
                    QVERIFY2(inkBounds(image, cell).isNull(), qPrintable(QStringLiteral("cell %1").arg(k)));
                    continue;
                }
                // Only the cell is handed over, so a symbol printed in the wrong cell cannot
                // satisfy the comparison. The true matches PrintCorpName above.
                QCOMPARE(decodeQR(image.copy(cell), dir.path()), makeQRText(labels[label], true));
            }
        }
        // No offset: the symbol of the top-left label ends 2 mm inside the cell's lower-right corner
        // (one dot of leeway for the page size rounded to whole points).
        const QImage first(dir.filePath(QStringLiteral("page-1.pbm")));
        // The search starts at dot 180 so that ink further left does not widen the bounds. The
        // cell is 265 x 159 dots and 2 mm are 16 dots, so the symbol should end near 265 - 16 =
        // 249 and 159 - 16 = 143.
        const QRect symbol = inkBounds(first, QRect(180, 0, 85, 159));
        QVERIFY2(qAbs(symbol.right() - 249) <= 1 && qAbs(symbol.bottom() - 143) <= 1,
                 qPrintable(QDebug::toString(symbol)));
    }
};

TUBRIKA_CUPS_TEST_MAIN(TestLabelDrawCups)
#include "test_label_draw_cups.moc"
