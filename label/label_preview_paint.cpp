/*
 * Works out where each sheet lies in the preview and draws those that meet the visible band. Sizes
 * in millimetres become pixels through scale, and both the box height and the sheet rectangles use
 * it with sheetGap, so they have to change together.
 */
#include "label/label_preview_paint.h"

#include "label/label_draw.h"

#include <QImage>
#include <QPainter>

namespace LabelPreviewPaint {

double sheetGap(const LabelSheet& sheet) {
    return sheet.rows() == 1 ? double(sheet.GapV) : 2.0;
}

double scale(const LabelSheet& sheet, int boxWidth) {
    return boxWidth / (sheet.PaperWidth + 2 + 2);
}

// With a 100 x 30 mm paper of 2 rows and 4 columns, 10 labels and a box 520 wide, the scale is 5
// and 2 sheets are needed: ((2 + 30) * 2 + 2) * 5 = 330.
int boxHeight(const LabelSheet& sheet, int labelCount, int boxWidth, int clientHeight) {
    if (labelCount <= 0)
        return clientHeight;
    const double gap = sheetGap(sheet);
    return int(((gap + sheet.PaperHeight) * sheetsNeeded(sheet, labelCount) + gap) * scale(sheet, boxWidth));
}

// Height and gap are cut to whole pixels before they are multiplied, so all sheets are equally
// spaced. At scale 5 with a 30 mm paper and a 2 mm gap, sheet 1 starts at 10 + 160 = 170.
QRect sheetRect(const LabelSheet& sheet, int boxWidth, int index) {
    const double k = scale(sheet, boxWidth);
    const int height = int(sheet.PaperHeight * k);
    const int step = height + int(sheetGap(sheet) * k);
    return QRect(int(2 * k), int(sheetGap(sheet) * k) + index * step, int(sheet.PaperWidth * k), height);
}

QVector<int> paint(QPainter& canvas, int boxWidth, int bandTop, int bandHeight, const LabelSheet& sheet,
                   const QVector<TInsideLabelContent>& labels, const LabelPrintOptions& options) {
    QVector<int> drawn;
    canvas.setPen(Ground);
    canvas.setBrush(Ground);
    canvas.fillRect(QRect(0, bandTop, boxWidth, bandHeight), Ground);
    if (labels.isEmpty())
        return drawn;

    const int sheets = sheetsNeeded(sheet, int(labels.size()));
    const int bandBottom = bandTop + bandHeight;
    // One page at printer resolution, reused for every visible sheet.
    QImage page(sheet.PaperRect.size(), QImage::Format_RGB32);
    // An empty PaperRect gives a null image; only the ground is then shown.
    if (page.isNull())
        return drawn;
    const int gapCols = previewDots(sheet.DPI, sheet.GapH);
    const int gapRows = previewDots(sheet.DPI, sheet.GapV);
    const LabelDraw draw(sheet, options, false);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int p = 0; p < sheets; ++p) {
        const QRect target = sheetRect(sheet, boxWidth, p);
        if (bandTop >= target.top() + target.height())
            continue;
        // Sheet tops grow with the index, so no later sheet can reach the band either.
        if (bandBottom < target.top())
            break;
        page.fill(Ground);
        {
            // The block ends this painter before the page image is drawn on the canvas.
            QPainter pageCanvas(&page);
            draw.drawLabelPage(pageCanvas, labels, p, page.rect(), gapCols, gapRows);
        }
        canvas.drawImage(target, page);
        drawn.append(p);
    }
    return drawn;
}

} // namespace LabelPreviewPaint
