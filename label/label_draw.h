#pragma once

#include "label/label_content.h"
#include "label/label_sheet.h"

#include "label/qr_payload.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

class QPagedPaintDevice;
class QPainter;

// Family of every label text. Where it is not installed, an installed CJK font stands in.
inline const QString LabelFontFamily = QStringLiteral("微软雅黑");

// Registers the stand-in for the label font once, when the family itself is missing.
void ensureLabelFont();

// Where the parts of one label sit inside its cell, in pixels of the canvas. The small lines are
// the date slot, the grade and weight line and the tube colour line, one under the other.
struct LabelLayout {
    int margin = 0;                                     // m: 2 mm inside the cell
    QRect inner;                                        // I
    int requestedQR = 0;                                // T
    int symbolSide = 0;                                 // S
    int qrColumn = 0;                                   // QB: the symbol and half a millimetre
    int qrBand = 0;                                     // Q
    int bandA = 0, bandB = 0, bandC = 0, smallLine = 0; // A, B, C, D
    int smallLineCount = 0;                             // n
    QRect title, material, date, grade, tubeColor, spindle, symbol;
};

// T = (2 × H) div 3 of the cell's inner rectangle: the side asked of the QR bitmap.
int requestedQRSide(const QRect& cell, double dotsPerMM);

// The arithmetic of drawLabel for a cell, a resolution and a symbol of symbolSide pixels.
// When none of the tube colour, spindle and date options is set, the date slot and the grade line
// share the band above the spindle line (D = (Q - C) div 2).
LabelLayout layoutLabel(const QRect& cell, double dotsPerMM, const LabelPrintOptions& options,
                        int symbolSide);

// The texts of one label as the options decide them; an empty text is not drawn.
struct LabelTexts {
    QString titleLeft, titleRight, material, date, grade, tubeColor, spindle;
};
LabelTexts labelTexts(const TInsideLabelContent& label, const LabelPrintOptions& options);

// "检①".."检③" (or "Q①".."Q③" on English labels); empty for other levels.
QString gradeMark(int qualityLevel, bool english);
// The nylon characteristic with its shine words in English: first "有光", "半消光", "全消光" each.
QString englishShineWords(const QString& materialAttr);

// What fitting a line of text into a box measured: the font size, the widths and the ascent. The
// lines of one machine's labels mostly repeat (title, material, date, grade, colour), and measuring
// shapes the text each time, so a batch keeps them, by texts and box size.
class TextLineFits {
public:
    struct Fit {
        int pixelSize = 0;
        qreal rightWidth = 0; // the right text's advance
        qreal natural = 0;    // both texts' advance
        qreal ascent = 0;
    };
    // What is kept holds for one font and one device resolution: another forgets it all.
    void use(const QFont& font, int dpiX, int dpiY);
    // What was kept for these texts in a box of this size, or null.
    const Fit* find(const QRect& box, const QString& left, const QString& right) const;
    void keep(const QRect& box, const QString& left, const QString& right, const Fit& fit);
    // The pixel size kept for a box of this height, or 0.
    int pixelSize(int height) const { return m_pixelSizes.value(height); }
    void keepPixelSize(int height, int pixelSize) { m_pixelSizes.insert(height, pixelSize); }

private:
    static QString keyOf(const QRect& box, const QString& left, const QString& right);
    QHash<QString, Fit> m_fits;
    QHash<int, int> m_pixelSizes;
    QFont m_font;
    int m_dpiX = 0, m_dpiY = 0;
};

// Writes left (and right, ending at the box's right edge) in one line whose font cell is as high as
// the box. A text wider than the box is squeezed horizontally into it, never wrapped or cut. Only the
// glyphs are painted, nothing of the background. Nothing is drawn when left is empty. fits: where a
// batch keeps what was measured for the canvas's current font and device (none: measured anew).
void drawTextLine(QPainter& canvas, const QRect& box, const QString& left, const QString& right = QString(),
                  TextLineFits* fits = nullptr);

// The cell grid of one sheet.
struct SheetCells {
    int width = 0, height = 0;
    QRect cell(const QRect& sheetRect, int columns, int index, int gapCols, int gapRows) const;
};
SheetCells sheetCells(const QRect& sheetRect, int columns, int rows, int gapCols, int gapRows);

// Dots for printing use whole dots per millimetre (7 at 203 dpi); the preview the real ratio.
int printDots(int dpi, double mm);
int previewDots(int dpi, double mm);

// Below this a label printer's dots are too coarse for the label's QR symbol and texts.
inline constexpr int LowestPrintDPI = 100;
// Modules per side of the smallest QR symbol (version 1): every label's symbol has at least these.
inline constexpr int SmallestQrModules = 21;

// The side asked of the QR bitmap in the first cell of the sheet (DPI and PaperRect in its printer's
// dots), as printLabelSheets lays the cells out: requestedQRSide of that cell.
int sheetQrSide(const LabelSheet& sheet);

// Why the sheet cannot be printed at its resolution, named with its printer: a resolution under
// LowestPrintDPI, or one at which a module of even the smallest symbol is less than a printer dot
// (the bitmap then takes 2 dots a module whatever the cell, and runs far outside its label).
// verticalDPI: the printer's vertical resolution where it differs from DPI, the label being drawn at
// DPI (0: the same). Empty when the sheet can be printed.
QString sheetResolutionRefusal(const LabelSheet& sheet, int verticalDPI = 0);

// Draws labels of a batch with one sheet's geometry and one set of options. On paper the cells get no
// background; in the preview each cell is white (rounded on single-row sheets with a column gap).
class LabelDraw {
public:
    LabelDraw(const LabelSheet& sheet, const LabelPrintOptions& options, bool onPaper);

    // symbol: the label's QR symbol when the caller has encoded it already; else it is encoded here.
    void drawLabel(QPainter& canvas, const QRect& cell, const TInsideLabelContent& label,
                   const TQrSymbol* symbol = nullptr) const;
    // Draws the labels of sheet sheetIndex (from 0) into sheetRect, filling the cells left to right,
    // then top to bottom. symbols: the labels' QR symbols, one per label, when encoded already.
    void drawLabelPage(QPainter& canvas, const QVector<TInsideLabelContent>& labels, int sheetIndex,
                       const QRect& sheetRect, int gapCols, int gapRows,
                       const QVector<TQrSymbol>* symbols = nullptr) const;

    double dotsPerMM() const { return m_sheet.DPI / 25.4; }

private:
    const LabelSheet& m_sheet;
    LabelPrintOptions m_options;
    bool m_onPaper;
    // One painter's device and the label font throughout, as long as this object lives.
    mutable TextLineFits m_fits;
};

// Prints every label on the device, one page per sheet, from the last sheet to the first, with the
// sheet's offsets and gaps in whole printer dots. Every QR symbol is encoded once, before the document
// begins (or given, one per label, by a caller that encoded them), so an encoding error leaves
// nothing half-printed. No labels: no document at all.
// Throws AppError when the device cannot start or finish the document.
void printLabelSheets(QPagedPaintDevice& device, const LabelSheet& sheet,
                      const QVector<TInsideLabelContent>& labels, const LabelPrintOptions& options,
                      const QVector<TQrSymbol>* symbols = nullptr);
// Each label's QR symbol, in order. Throws AppError for the first text that does not fit.
QVector<TQrSymbol> encodeSymbols(const QVector<TInsideLabelContent>& labels, const LabelPrintOptions& options);
