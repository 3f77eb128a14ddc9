#pragma once

#include "label/label_content.h"
#include "label/label_sheet.h"

#include <QColor>
#include <QRect>
#include <QVector>

class QPainter;

// The preview shows the sheets one under the other on a grey ground, each rendered at printer
// resolution and scaled to the width of the preview.
namespace LabelPreviewPaint {

inline const QColor Ground = QColor(0xA0, 0xA0, 0xA0);

// Millimetres between successive sheets: the row gap of a single-row strip, else 2 mm.
double sheetGap(const LabelSheet& sheet);

// Pixels per millimetre: the paper and a 2 mm margin on either side fill the width.
double scale(const LabelSheet& sheet, int boxWidth);

// Height of the paint box: the client height when there are no labels, else every sheet with its
// gaps.
int boxHeight(const LabelSheet& sheet, int labelCount, int boxWidth, int clientHeight);

// Screen rectangle of sheet index (from 0) in a box of that width.
QRect sheetRect(const LabelSheet& sheet, int boxWidth, int index);

// Paints the visible band [bandTop, bandTop + bandHeight) of a box boxWidth wide: the grey ground,
// then every sheet that reaches into the band. Returns the indices of the sheets drawn.
QVector<int> paint(QPainter& canvas, int boxWidth, int bandTop, int bandHeight, const LabelSheet& sheet,
                   const QVector<TInsideLabelContent>& labels, const LabelPrintOptions& options);

} // namespace LabelPreviewPaint
