/*
 * Lays out one label as text boxes around a QR symbol, draws it on paper or in the preview, and
 * prints whole batches at one sheet a page. printLabelSheets gets the symbols encoded and checked
 * against the sheet first, then LabelDraw walks the sheets and their cells. In each cell the QR
 * image is made before the layout, because layoutLabel places the boxes by its real width;
 * labelTexts then decides the words and drawTextLine fits them. The QR side is computed in both
 * requestedQRSide and layoutLabel, and the two must agree. Text measurements are shared by all
 * labels drawn through one LabelDraw.
 */
#include "label/label_draw.h"

#include "app/app_error.h"
#include "label/qr_payload.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <thread>

namespace {

const QString StandInFamily = QStringLiteral("Noto Sans CJK SC");

// Pixel size whose font cell (ascent + descent, internal leading included) is cellHeight high.
int cellPixelSize(QFont font, int cellHeight, QPaintDevice* device) {
    // The font is measured once at a large size, where rounding matters little, and scaled in
    // proportion. If 200 pixels give a cell 264 high, a box of 40 asks for 40 * 200 / 264 = 30.3,
    // so 30. The result is at least 1 for a positive cellHeight, which lets callers use 0 for "not
    // known".
    constexpr int probe = 200;
    font.setPixelSize(probe);
    const qreal probeHeight = QFontMetricsF(font, device).height();
    if (probeHeight <= 0)
        return cellHeight;
    return std::max(1, int(std::lround(cellHeight * probe / probeHeight)));
}

QString resolutionText(int dpi, int vertical) {
    return vertical == dpi ? QStringLiteral("%1dpi").arg(dpi)
                           : QStringLiteral("%1×%2dpi").arg(dpi).arg(vertical);
}

QString moduleUnderADotText(const LabelSheet& sheet, int vertical) {
    // Without a printer name the message speaks of the resolution alone.
    if (sheet.PrinterName.isEmpty())
        return QStringLiteral(
                   "分辨率是%1时，在这样大小的标签上二维码的一个模块小于一个点，打印出的二维码无法识别。"
                   "请设置更大的标签（更少的行列数）或者更高的分辨率")
            .arg(resolutionText(sheet.DPI, vertical));
    return QStringLiteral("打印机\"%1\"的打印精度是%2，在这样大小的标签上二维码的一个模块小于一个打印点，"
                          "打印出的二维码无法识别。请设置更大的标签（更少的行列数）或者更高的打印精度")
        .arg(sheet.PrinterName, resolutionText(sheet.DPI, vertical));
}

} // namespace

void ensureLabelFont() {
    // The static's initialiser runs on the first call only, so later labels cost no font lookup.
    static const bool done = [] {
        if (!QFontDatabase::hasFamily(LabelFontFamily))
            QFont::insertSubstitution(LabelFontFamily, StandInFamily);
        return true;
    }();
    (void)done;
}

int requestedQRSide(const QRect& cell, double dotsPerMM) {
    // Must stay the same sum as margin, inner and requestedQR in layoutLabel. A cell 280 high at
    // 203 dpi has m = int(15.98) = 15, which leaves 250 inside and asks for 500 / 3 = 166. A cell
    // lower than two margins gives a negative side.
    const int m = int(2 * dotsPerMM);
    return (2 * (cell.height() - 2 * m)) / 3;
}

LabelLayout layoutLabel(const QRect& cell, double dotsPerMM, const LabelPrintOptions& options,
                        int symbolSide) {
    LabelLayout l;
    l.margin = int(2 * dotsPerMM);
    l.inner = cell.adjusted(l.margin, l.margin, -l.margin, -l.margin);
    const int left = l.inner.left();
    const int top = l.inner.top();
    const int width = l.inner.width();
    const int height = l.inner.height();
    const int right = left + width; // one past the last column
    const int bottom = top + height;

    // Example with an inner height of 250, 203 dpi, a symbol 147 wide and three small lines:
    // requestedQR 166, qrColumn 147 + 4 = 151, qrBand 166, bandA 84 * 12 / 20 = 50, bandB 34,
    // bandC 35 * 15 / 10 = 52, smallLine 114 / 3 = 38.
    l.requestedQR = (2 * height) / 3;
    l.symbolSide = symbolSide;
    l.qrColumn = symbolSide + int(std::lround(dotsPerMM / 2));
    // A symbol that comes out larger than asked widens its band, and the title and material bands
    // shrink to make room.
    l.qrBand = std::max(l.requestedQR, l.qrColumn);
    l.bandA = ((height - l.qrBand) * 12) / 20;
    // Taken as the remainder, so that the rounding of bandA loses no pixel.
    l.bandB = (height - l.qrBand) - l.bandA;
    l.bandC = ((height / 7) * 15) / 10;
    l.smallLineCount = int(options.PrintTubeColor) + int(options.PrintSpindle) + int(options.PrintProdDate);
    // The fallback of 2 also keeps the division from meeting a zero count.
    l.smallLine = (l.qrBand - l.bandC) / (l.smallLineCount > 0 ? l.smallLineCount : 2);

    // The boxes overlap by 4 pixels so that tall glyphs of one line may reach into the next.
    l.title = QRect(left, top, width, l.bandA + 4);
    int boxTop = l.title.top() + l.title.height() - 4;
    int boxHeight = l.bandB + 4;
    // The material line spans the full width, so its box has to end where the symbol begins or the
    // text would run into the modules.
    if (boxTop + boxHeight > bottom - symbolSide)
        boxHeight = bottom - symbolSide - boxTop;
    l.material = QRect(left, boxTop, width, boxHeight);

    const int smallWidth = width - l.qrColumn;
    // Takes the overlap off again. In the example above the small lines start at 50 + 38 - 4 = 84
    // below the top, and three of 38 end at 198, just where the spindle box starts (250 - 52). If
    // the material box was shortened, they move up with it.
    boxTop += boxHeight - 4;
    l.date = QRect(left, boxTop, smallWidth, l.smallLine);
    boxTop += l.smallLine;
    l.grade = QRect(left, boxTop, smallWidth, l.smallLine);
    boxTop += l.smallLine;
    l.tubeColor = QRect(left, boxTop, smallWidth, l.smallLine);
    l.spindle = QRect(left, bottom - l.bandC, smallWidth, l.bandC);
    l.symbol = QRect(right - symbolSide, bottom - symbolSide, symbolSide, symbolSide);
    return l;
}

QString gradeMark(int qualityLevel, bool english) {
    static const QString chinese[] = {QStringLiteral("检①"), QStringLiteral("检②"), QStringLiteral("检③")};
    static const QString latin[] = {QStringLiteral("Q①"), QStringLiteral("Q②"), QStringLiteral("Q③")};
    // Keeps the array index in range; the empty result lets the weight code stand alone in the
    // grade line.
    if (qualityLevel < 1 || qualityLevel > 3)
        return QString();
    return english ? latin[qualityLevel - 1] : chinese[qualityLevel - 1];
}

QString englishShineWords(const QString& materialAttr) {
    static const std::pair<QString, QString> words[] = {
        {QStringLiteral("有光"), QStringLiteral("Light")},
        {QStringLiteral("半消光"), QStringLiteral("Semi-dull")},
        {QStringLiteral("全消光"), QStringLiteral("Full-dull")},
    };
    QString text = materialAttr;
    // The three words are looked for independently, so "半消光/有光" becomes "Semi-dull/Light". A text
    // with none of them comes back unchanged.
    for (const auto& [chinese, english] : words) {
        const qsizetype at = text.indexOf(chinese);
        if (at >= 0)
            text.replace(at, chinese.size(), english);
    }
    return text;
}

LabelTexts labelTexts(const TInsideLabelContent& label, const LabelPrintOptions& options) {
    LabelTexts t;

    // Trimming first means the blank found below really separates two parts: "A123 B 2" gives the
    // number "A123" and the suffix "B 2".
    const QString batch = label.BatchText.trimmed();
    const qsizetype blank = batch.indexOf(QLatin1Char(' '));
    const QString batchNo = blank < 0 ? batch : batch.left(blank);
    const QString suffix = blank < 0 ? QString() : batch.mid(blank + 1).trimmed();
    QString left = options.PrintCorpName ? options.CorpName.trimmed() : QString();
    if (options.PrintCyNoAndTwist) {
        if (!left.isEmpty())
            left += QLatin1Char(' ');
        // Both values go into one arg call, so a percent sign with a digit inside the batch number
        // is not taken for a placeholder.
        left += QStringLiteral("%1*%2").arg(batchNo, label.Twist);
    }
    t.titleLeft = left.trimmed();
    // The suffix only goes with a title line that is drawn at all.
    t.titleRight = t.titleLeft.isEmpty() ? QString() : suffix;

    // A description that differs from the attribute is printed as it stands, whatever the
    // specification, attribute and language options say. Only when the two are equal is the line
    // put together from the options.
    if (label.MaterialDesc != label.MaterialAttr) {
        t.material = label.MaterialDesc;
    } else {
        t.material = options.PrintCySpec ? label.PrintedSpec : QString();
        if (options.PrintMaterialAttr) {
            const QString attr = options.English ? englishShineWords(label.MaterialAttr) : label.MaterialAttr;
            t.material = t.material.isEmpty() ? attr : t.material + QLatin1Char('/') + attr;
        }
    }

    if (options.PrintProdDate)
        t.date = label.ProdDate.toString(QStringLiteral("yyyy-MM-dd"));
    // The weight code is added with or without the grade mark; no option here turns it off.
    t.grade =
        (options.PrintQL ? gradeMark(label.QualityLevel, options.English) : QString()) + weightCode(label);
    if (options.PrintTubeColor)
        t.tubeColor = label.TubeColor;
    // A leading "BF" is dropped: "BF12" is printed as "12".
    if (options.PrintSpindle)
        t.spindle =
            label.SpindleText.startsWith(QStringLiteral("BF")) ? label.SpindleText.mid(2) : label.SpindleText;
    return t;
}

QString TextLineFits::keyOf(const QRect& box, const QString& left, const QString& right) {
    // The separator character keeps the parts apart: "A1" with "2" and "A" with "12" would
    // otherwise share a key. The box's position is left out because a fit does not depend on it.
    return QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height()) + QChar(0x1F) + left +
           QChar(0x1F) + right;
}

void TextLineFits::use(const QFont& font, int dpiX, int dpiY) {
    // Has to run before find and keep, since the keys hold neither font nor resolution. The font
    // compared is the canvas's own, before a pixel size is set on a copy of it.
    if (font == m_font && dpiX == m_dpiX && dpiY == m_dpiY)
        return;
    m_fits.clear();
    m_pixelSizes.clear();
    m_font = font;
    m_dpiX = dpiX;
    m_dpiY = dpiY;
}

const TextLineFits::Fit* TextLineFits::find(const QRect& box, const QString& left, const QString& right) const {
    // The pointer leads into the hash and may not outlive the next keep or use; drawTextLine
    // copies the fit at once.
    const auto it = m_fits.constFind(keyOf(box, left, right));
    return it == m_fits.cend() ? nullptr : &it.value();
}

void TextLineFits::keep(const QRect& box, const QString& left, const QString& right, const Fit& fit) {
    m_fits.insert(keyOf(box, left, right), fit);
}

void drawTextLine(QPainter& canvas, const QRect& box, const QString& left, const QString& right,
                  TextLineFits* fits) {
    // A box of no height would ask for the font's default size.
    if (left.isEmpty() || box.height() <= 0 || box.width() <= 0)
        return;
    QFont font = canvas.font();
    if (fits)
        fits->use(font, canvas.device()->logicalDpiX(), canvas.device()->logicalDpiY());
    TextLineFits::Fit fit;
    if (const TextLineFits::Fit* kept = fits ? fits->find(box, left, right) : nullptr) {
        fit = *kept;
        font.setPixelSize(fit.pixelSize);
    } else {
        // Two levels of reuse: a new text in a box of a known height still saves the probing of
        // the font, and only its widths are measured.
        fit.pixelSize = fits ? fits->pixelSize(box.height()) : 0;
        if (fit.pixelSize <= 0) {
            fit.pixelSize = cellPixelSize(font, box.height(), canvas.device());
            if (fits)
                fits->keepPixelSize(box.height(), fit.pixelSize);
        }
        font.setPixelSize(fit.pixelSize);
        const QFontMetricsF metrics(font, canvas.device());
        fit.rightWidth = right.isEmpty() ? 0 : metrics.horizontalAdvance(right);
        // Measured as one string, so the two texts meet without a gap when the line has to be
        // squeezed.
        fit.natural = metrics.horizontalAdvance(left + right);
        fit.ascent = metrics.ascent();
        if (fits)
            fits->keep(box, left, right, fit);
    }
    // The line is laid out in its natural width if that exceeds the box. For a box of 370 and
    // texts of 500, the right one 60 wide, the right text starts at 440 and the scale is 0.74, so
    // it ends exactly at 370. With texts of 300 nothing is scaled and it starts at 310.
    const qreal width = std::max<qreal>(box.width(), fit.natural);

    // Glyphs are drawn straight onto the canvas (scaled horizontally when too wide) rather than
    // through an opaque bitmap, so nothing but the text pixels reaches the paper.
    canvas.save();
    canvas.setFont(font);
    // Moving comes before scaling, so the squeeze works from the box's left edge and leaves the
    // box's position alone.
    canvas.translate(box.left(), box.top());
    if (width > box.width())
        canvas.scale(box.width() / width, 1.0);
    // drawText takes the baseline, so the ascent puts the top of the font cell on the top of the
    // box.
    canvas.drawText(QPointF(0, fit.ascent), left);
    if (!right.isEmpty())
        canvas.drawText(QPointF(width - fit.rightWidth, fit.ascent), right);
    canvas.restore();
}

QRect SheetCells::cell(const QRect& sheetRect, int columns, int index, int gapCols, int gapRows) const {
    // index counts from 0 within the sheet, and columns must not be 0. With 3 columns, index 4 is
    // column 1 of row 1.
    const int column = index % columns;
    const int row = index / columns;
    return QRect(sheetRect.left() + column * (width + gapCols), sheetRect.top() + row * (height + gapRows),
                 width, height);
}

SheetCells sheetCells(const QRect& sheetRect, int columns, int rows, int gapCols, int gapRows) {
    SheetCells cells;
    if (columns > 0 && rows > 0) {
        // Gaps lie only between cells. A width of 800 with 3 columns and gaps of 14 gives (800 -
        // 28) / 3 = 257; the pixel left over stays unused at the right edge. A grid without
        // columns or rows keeps cells of size 0.
        cells.width = (sheetRect.width() - (columns - 1) * gapCols) / columns;
        cells.height = (sheetRect.height() - (rows - 1) * gapRows) / rows;
    }
    return cells;
}

int printDots(int dpi, double mm) {
    // The inner cast drops the fraction of a dot per millimetre before multiplying: at 203 dpi,
    // 2.5 mm is 7 * 2.5 = 17 dots here and 19 in previewDots.
    return int(int(dpi / 25.4) * mm);
}

int previewDots(int dpi, double mm) {
    return int(dpi / 25.4 * mm);
}

int sheetQrSide(const LabelSheet& sheet) {
    const SheetCells cells = sheetCells(sheet.PaperRect, sheet.columns(), sheet.rows(),
                                        printDots(sheet.DPI, sheet.GapH), printDots(sheet.DPI, sheet.GapV));
    // Only the height of the cell counts, so it can sit at the origin. Cells lower than their
    // margins give 0 instead of a negative side, and the callers' checks then refuse them.
    return std::max(0, requestedQRSide(QRect(0, 0, cells.width, cells.height), sheet.DPI / 25.4));
}

QString sheetResolutionRefusal(const LabelSheet& sheet, int verticalDPI) {
    const int vertical = verticalDPI > 0 ? verticalDPI : sheet.DPI;
    const int lower = std::min(sheet.DPI, vertical);
    // Returning here for low values also means that sheet.DPI is not zero in the division below.
    if (lower < LowestPrintDPI)
        return QStringLiteral("打印机\"%1\"的打印精度是%2，低于%3dpi，打印出的二维码无法识别。"
                              "请在打印机驱动中设置正确的打印精度，或者重新设置打印机")
            .arg(sheet.PrinterName, resolutionText(sheet.DPI, vertical))
            .arg(LowestPrintDPI);
    // The symbol's side in dots of the coarser direction: a module must be a dot in both.
    const qint64 side = qint64(sheetQrSide(sheet)) * lower / sheet.DPI;
    // Whole division: a side of 40 at 203 by 100 dpi becomes 40 * 100 / 203 = 19, and 19 / 21 is
    // 0, so the sheet is refused. A side of 166 becomes 81 and passes with 3.
    if (side / SmallestQrModules < 1)
        return moduleUnderADotText(sheet, vertical);
    return QString();
}

// The sheet is held by reference and must outlive this object; the options are copied.
LabelDraw::LabelDraw(const LabelSheet& sheet, const LabelPrintOptions& options, bool onPaper)
    : m_sheet(sheet), m_options(options), m_onPaper(onPaper) {}

void LabelDraw::drawLabel(QPainter& canvas, const QRect& cell, const TInsideLabelContent& label,
                          const TQrSymbol* encoded) const {
    const double dpm = dotsPerMM();
    if (!m_onPaper) {
        canvas.setPen(Qt::white);
        canvas.setBrush(Qt::white);
        if (m_sheet.rows() == 1 && m_sheet.GapH > 0) {
            const qreal radius = int(2 * dpm) / 2.0;
            // The outline is stroked as well as filled, so the rectangle is a pixel smaller to
            // stay inside the cell.
            canvas.drawRoundedRect(QRectF(cell).adjusted(0, 0, -1, -1), radius, radius);
        } else {
            canvas.fillRect(cell, Qt::white);
        }
    }

    // One bit per pixel, black then white in its colour table: a PDF keeps such a bitmap exact as a
    // one-bit mask in the pen's colour (black, below), where a colour image would be written as RGB
    // with an alpha mask, or JPEG-compressed and the modules blurred.
    const QImage symbol =
        (encoded ? *encoded : TQrSymbol::encode(makeQRText(label, m_options.PrintCorpName)))
            .image(requestedQRSide(cell, dpm));
    // Uses the width the image really has, which can differ from the side asked for.
    const LabelLayout l = layoutLabel(cell, dpm, m_options, symbol.width());
    const LabelTexts t = labelTexts(label, m_options);

    ensureLabelFont();
    // No size is set here: drawTextLine derives one from each box, and the unsized font is what
    // the kept measurements are tied to.
    QFont font(LabelFontFamily);
    font.setBold(true);
    canvas.setFont(font);
    canvas.setPen(Qt::black);
    canvas.setBrush(Qt::NoBrush);

    drawTextLine(canvas, l.title, t.titleLeft, t.titleRight, &m_fits);
    drawTextLine(canvas, l.material, t.material, QString(), &m_fits);
    drawTextLine(canvas, l.date, t.date, QString(), &m_fits);
    drawTextLine(canvas, l.grade, t.grade, QString(), &m_fits);
    drawTextLine(canvas, l.tubeColor, t.tubeColor, QString(), &m_fits);
    drawTextLine(canvas, l.spindle, t.spindle, QString(), &m_fits);
    canvas.drawImage(l.symbol.topLeft(), symbol);
}

void LabelDraw::drawLabelPage(QPainter& canvas, const QVector<TInsideLabelContent>& labels, int sheetIndex,
                              const QRect& sheetRect, int gapCols, int gapRows,
                              const QVector<TQrSymbol>* symbols) const {
    const int perSheet = m_sheet.labelsPerSheet();
    if (perSheet <= 0 || sheetIndex < 0)
        return;
    const qsizetype first = qsizetype(sheetIndex) * perSheet;
    // The last sheet may be partly filled: with 6 labels a sheet and 8 labels, sheet 1 draws 6 and
    // 7. For a sheet past the end, last is less than first and the loop does not run.
    const qsizetype last = std::min<qsizetype>(first + perSheet, labels.size()) - 1;
    const SheetCells cells = sheetCells(sheetRect, m_sheet.columns(), m_sheet.rows(), gapCols, gapRows);
    // Cells are numbered within the sheet, labels and symbols within the batch. A label beyond the
    // end of symbols is encoded while it is drawn.
    for (qsizetype i = first; i <= last; ++i)
        drawLabel(canvas, cells.cell(sheetRect, m_sheet.columns(), int(i - first), gapCols, gapRows),
                  labels[i], symbols && i < symbols->size() ? &symbols->at(i) : nullptr);
}

QVector<TQrSymbol> encodeSymbols(const QVector<TInsideLabelContent>& labels, const LabelPrintOptions& options) {
    const qsizetype count = labels.size();
    QVector<TQrSymbol> symbols(count);
    // The pointer is taken once, before any thread starts, so the threads write to separate
    // elements without going through the shared vector.
    TQrSymbol* out = symbols.data();
    const bool corpPrefix = options.PrintCorpName;
    auto encodeRange = [&labels, out, corpPrefix](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            out[i] = TQrSymbol::encode(makeQRText(labels[i], corpPrefix));
    };
    // After the text, encoding is most of a job's work: a second core takes the second half of a
    // machine's labels. Each half stops at its first error; the first half's error comes first.
    constexpr qsizetype WorthASecondThread = 64;
    if (count < WorthASecondThread || std::thread::hardware_concurrency() < 2) {
        encodeRange(0, count);
        return symbols;
    }
    // An odd count puts the extra label in the second half: 65 labels split into 0 to 31 and 32 to
    // 64.
    const qsizetype half = count / 2;
    std::future<void> second = std::async(std::launch::async, encodeRange, half, count);
    std::exception_ptr firstError;
    try {
        encodeRange(0, half);
    } catch (...) {
        // Held back until the other thread has finished writing into symbols.
        firstError = std::current_exception();
    }
    second.wait();
    if (firstError)
        std::rethrow_exception(firstError);
    // Rethrows the second half's error, if there was one.
    second.get();
    return symbols;
}

void printLabelSheets(QPagedPaintDevice& device, const LabelSheet& sheet,
                      const QVector<TInsideLabelContent>& labels, const LabelPrintOptions& options,
                      const QVector<TQrSymbol>* symbols) {
    const int gapCols = printDots(sheet.DPI, sheet.GapH);
    const int gapRows = printDots(sheet.DPI, sheet.GapV);
    const QRect paper =
        sheet.PaperRect.translated(printDots(sheet.DPI, sheet.OffsetX), printDots(sheet.DPI, sheet.OffsetY));
    const int sheets = sheetsNeeded(sheet, int(labels.size()));
    if (sheets <= 0)
        return;

    // An encoding error must surface before the first page reaches the printer; each symbol is
    // encoded once, for this check and the drawing.
    QVector<TQrSymbol> encoded;
    // Symbols are matched to labels by index, so a list of another length is ignored and all are
    // encoded again.
    if (!symbols || symbols->size() != labels.size()) {
        encoded = encodeSymbols(labels, options);
        symbols = &encoded;
    }
    // A module under a dot would be drawn 2 dots wide whatever the cell, the symbol running far out
    // of its label: the sheet was bound for the smallest symbol, a long text makes a larger one.
    const int side = sheetQrSide(sheet);
    for (const TQrSymbol& symbol : *symbols)
        if (side / std::max(1, symbol.modules()) < 1)
            throw AppError(moduleUnderADotText(sheet, sheet.DPI));

    // One object for all pages, so lines that repeat from sheet to sheet are measured once.
    const LabelDraw draw(sheet, options, true);
    QPainter canvas;
    if (!canvas.begin(&device))
        throw AppError(QStringLiteral("打印机无法开始打印"));
    canvas.setRenderHint(QPainter::LosslessImageRendering);
    for (int p = sheets - 1; p >= 0; --p) {
        // begin has already opened the first page, so newPage is called only before the later
        // ones. Three sheets print as 2, 1, 0, and a partly filled last sheet comes out first.
        if (p != sheets - 1 && !device.newPage())
            throw AppError(QStringLiteral("打印机无法开始新的一页"));
        draw.drawLabelPage(canvas, labels, p, paper, gapCols, gapRows, symbols);
    }
    if (!canvas.end())
        throw AppError(QStringLiteral("打印失败：打印机没有接受打印任务"));
}
