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

// A QR symbol encoded once: its module grid, drawn at any size without encoding again. A print job
// encodes each label's symbol once and uses it for the size check and the drawing.
class TQrSymbol {
public:
    // Encodes text as UTF-8 at level L, the mode picked by the library (a text holding a NUL goes in
    // as plain bytes). Throws AppError when it does not fit a version 40 symbol.
    static TQrSymbol encode(const QString& text);

    // Modules per side (21 to 177); 0 for a symbol never encoded.
    int modules() const { return m_size; }
    bool dark(int x, int y) const { return m_dark.at(y * m_size + x) != 0; }

    // The symbol as a square one-bit bitmap without quiet zone, black then white in its colour table
    // (a PDF keeps such a bitmap exact, as a small one-bit mask). Module size is side / modules, at least 2 pixels, so the
    // bitmap may be smaller than side (or larger for tiny sides). Built a module row at a time.
    // Throws AppError when the side makes the image too large to exist.
    QImage image(int side) const;
    static constexpr int MaxImageSide = 32767;

private:
    int m_size = 0;
    QByteArray m_dark; // row by row, 1 for a dark module
};

// The label's QR symbol as a square bitmap without quiet zone. Module size is side / symbol size,
// at least 2 pixels, so the bitmap may be smaller than side (or larger for tiny sides).
// Throws AppError when the text does not fit a version 40 symbol.
QImage makeQRBitmap(const TInsideLabelContent& label, bool corpPrefix, int side);

// Encodes text as a symbol and returns its module grid side length and the bitmap.
QImage makeQRBitmapForText(const QString& text, int side, int* modules = nullptr);
