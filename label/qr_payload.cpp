#include "label/qr_payload.h"

#include "app/app_error.h"

#include <qrcodegen.hpp>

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

QImage makeQRBitmapForText(const QString& text, int side, int* modules) {
    const QByteArray utf8 = text.toUtf8();
    // The library picks the segment mode itself; it reads a C string, so a text holding a NUL
    // goes in as plain bytes instead of being cut short.
    const std::vector<qrcodegen::QrSegment> segments =
        utf8.contains('\0') ? std::vector<qrcodegen::QrSegment>{qrcodegen::QrSegment::makeBytes(
                                  std::vector<std::uint8_t>(utf8.begin(), utf8.end()))}
                            : qrcodegen::QrSegment::makeSegments(utf8.constData());
    qrcodegen::QrCode code = [&] {
        try {
            return qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::LOW, 1, 40, 0, false);
        } catch (const qrcodegen::data_too_long&) {
            throw AppError(QStringLiteral("二维码内容过长，无法编码：%1").arg(text));
        }
    }();
    const int n = code.getSize();
    if (modules)
        *modules = n;
    const int m = std::max(2, side / n);
    QImage image(n * m, n * m, QImage::Format_RGB32);
    // A side that the sheet's resolution made too large for an image at all.
    if (image.isNull())
        throw AppError(QStringLiteral("二维码图像过大（%1点），无法生成").arg(side));
    for (int y = 0; y < n * m; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int my = y / m;
        for (int x = 0; x < n * m; ++x)
            row[x] = code.getModule(x / m, my) ? 0xFF000000u : 0xFFFFFFFFu;
    }
    return image;
}

QImage makeQRBitmap(const TInsideLabelContent& label, bool corpPrefix, int side) {
    return makeQRBitmapForText(makeQRText(label, corpPrefix), side);
}
