#pragma once

#include "label/label_content.h"

#include <QImage>
#include <QString>

// The QR text of a label: its facts in a fixed order, separated by "|" (and "*" between batch
// and twist), ending with a two-digit checksum.
QString makeQRText(const TInsideLabelContent& label, bool corpPrefix);

// Sum of the UTF-16 code units modulo 256, as two upper-case hex digits.
QString qrTextChecksum(const QString& text);

// "G%3.3d%3.3d": named then weighed tube weight; also printed on the label.
QString weightCode(const TInsideLabelContent& label);

// The label's QR symbol as a square bitmap without quiet zone. Module size is side / symbol size,
// at least 2 pixels, so the bitmap may be smaller than side (or larger for tiny sides).
// Throws AppError when the text does not fit a version 40 symbol.
QImage makeQRBitmap(const TInsideLabelContent& label, bool corpPrefix, int side);

// Encodes text as a symbol and returns its module grid side length and the bitmap.
QImage makeQRBitmapForText(const QString& text, int side, int* modules = nullptr);
