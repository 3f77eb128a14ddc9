#include "label/qr_payload.h"

#include "app/app_error.h"

#include <qrcodegen.hpp>

#include <cstring>

QString qrTextChecksum(const QString& text) {
    unsigned sum = 0;
    for (const QChar c : text)
        sum += c.unicode();
    return QStringLiteral("%1").arg(sum % 256, 2, 16, QLatin1Char('0')).toUpper();
}

QString weightCode(const TInsideLabelContent& label) {
    // printf's "%3.3d" pads to three digits but never cuts: 7 -> 007, 1000 -> 1000.
    return QString::asprintf("G%3.3d%3.3d", label.NamedTubeWeight, label.ActualTubeWeight);
}

QString makeQRText(const TInsideLabelContent& label, bool corpPrefix) {
    const QChar bar = QLatin1Char('|');
    QString text = corpPrefix ? QStringLiteral("ZMR|") : QString();
    text += label.PrintedSpec + bar + label.BatchText + QLatin1Char('*') + label.Twist + bar +
            label.MaterialDesc + bar + label.TubeColor + bar + label.SpindleText + bar + weightCode(label) +
            bar + QStringLiteral("Q%1").arg(label.QualityLevel) + bar +
            label.ProdDate.toString(QStringLiteral("yyyyMMdd")) + bar;
    return text + qrTextChecksum(text);
}

TQrSymbol TQrSymbol::encode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The library picks the segment mode itself; it reads a C string, so a text holding a NUL
    // goes in as plain bytes instead of being cut short.
    const std::vector<qrcodegen::QrSegment> segments =
        utf8.contains('\0') ? std::vector<qrcodegen::QrSegment>{qrcodegen::QrSegment::makeBytes(
                                  std::vector<std::uint8_t>(utf8.begin(), utf8.end()))}
                            : qrcodegen::QrSegment::makeSegments(utf8.constData());
    const qrcodegen::QrCode code = [&] {
        try {
            return qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::LOW, 1, 40, 0, false);
        } catch (const qrcodegen::data_too_long&) {
            throw AppError(QStringLiteral("二维码内容过长，无法编码：%1").arg(text));
        }
    }();
    TQrSymbol symbol;
    symbol.m_size = code.getSize();
    symbol.m_dark.resize(qsizetype(symbol.m_size) * symbol.m_size);
    char* out = symbol.m_dark.data();
    for (int y = 0; y < symbol.m_size; ++y)
        for (int x = 0; x < symbol.m_size; ++x)
            *out++ = code.getModule(x, y) ? 1 : 0;
    return symbol;
}

QImage TQrSymbol::image(int side) const {
    const int n = m_size;
    const int m = std::max(2, side / std::max(1, n));
    // A side that the sheet's resolution made too large for an image at all: refused before any
    // memory is asked for (the painter draws no image wider than 32767 pixels anyway).
    if (qint64(n) * m > MaxImageSide)
        throw AppError(QStringLiteral("二维码图像过大（%1点），无法生成").arg(side));
    QImage image(n * m, n * m, QImage::Format_Mono);
    if (image.isNull())
        throw AppError(QStringLiteral("二维码图像过大（%1点），无法生成").arg(side));
    // Black at index 0 and white at 1: the PDF writer keeps exactly this table as a one-bit mask
    // painted in the pen's colour; any other table becomes an RGB image with an alpha mask.
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const qsizetype lineBytes = image.bytesPerLine();
    for (int my = 0; my < n; ++my) {
        // One pixel row of the module row, most significant bit first, then copied to its m rows;
        // white everywhere, then the dark modules' bits cleared.
        uchar* first = image.scanLine(my * m);
        std::memset(first, 0xFF, size_t(lineBytes));
        const char* row = m_dark.constData() + qsizetype(my) * n;
        for (int mx = 0; mx < n; ++mx) {
            if (!row[mx])
                continue;
            for (int x = mx * m, end = x + m; x < end; ++x)
                first[x >> 3] &= uchar(~(0x80u >> (x & 7)));
        }
        for (int k = 1; k < m; ++k)
            std::memcpy(image.scanLine(my * m + k), first, size_t(lineBytes));
    }
    return image;
}

QImage makeQRBitmapForText(const QString& text, int side, int* modules) {
    const TQrSymbol symbol = TQrSymbol::encode(text);
    if (modules)
        *modules = symbol.modules();
    return symbol.image(side);
}

QImage makeQRBitmap(const TInsideLabelContent& label, bool corpPrefix, int side) {
    return makeQRBitmapForText(makeQRText(label, corpPrefix), side);
}
