// The QR text and symbol of any label record: the text is the label's facts in their order with a
// checksum that matches; a text that fits a version 40 symbol always encodes, one that does not is
// refused with AppError; the bitmap is square, black and white only, with whole modules of one size
// that show the symbol the text encodes to.
//
// A label's fields are a few dozen bytes, so most inputs take at most 64 bytes a field; one input in
// 32 takes up to 1200 bytes a field, up to the largest symbols and past them, and one in four repeats
// the specification past what any symbol holds, so that refusals stay common without large inputs.

#include "app/app_error.h"
#include "fuzz/fuzz_check.h"
#include "label/qr_payload.h"

#include <qrcodegen.hpp>

#include <cstring>

namespace {

// The most bytes a version 40 symbol holds at the lowest error correction.
constexpr int MaxSymbolBytes = 2953;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    TInsideLabelContent l;
    const uint8_t control = in.byte();
    const bool corp = control & 1;
    const int fieldMax = (control & 0x3E) == 0x3E ? 1200 : 64;
    const bool overlong = (control & 0xC0) == 0xC0;
    const int side = in.range(-10, 300);
    l.NamedTubeWeight = qint32(in.u32());
    l.ActualTubeWeight = qint32(in.u32());
    l.QualityLevel = qint32(in.u32());
    l.ProdDate = QDate::fromJulianDay(qint64(in.u32()) - 0x7FFFFFFF);
    l.PrintedSpec = QString::fromUtf8(in.sized(fieldMax));
    l.BatchText = QString::fromUtf8(in.sized(fieldMax));
    l.Twist = QString::fromUtf8(in.sized(fieldMax));
    l.MaterialDesc = QString::fromUtf8(in.sized(fieldMax));
    l.TubeColor = QString::fromUtf8(in.sized(fieldMax));
    l.SpindleText = QString::fromUtf8(in.sized(fieldMax));
    if (overlong && !l.PrintedSpec.isEmpty())
        l.PrintedSpec = l.PrintedSpec.repeated(MaxSymbolBytes / l.PrintedSpec.toUtf8().size() + 1);

    const QString text = makeQRText(l, corp);
    FUZZ_CHECK(text.size() >= 2);
    const QString body = text.chopped(2);
    FUZZ_CHECK(text.right(2) == qrTextChecksum(body));
    FUZZ_CHECK(text.right(2) == text.right(2).toUpper());
    FUZZ_CHECK(body.startsWith(corp ? QStringLiteral("ZMR|") + l.PrintedSpec + QLatin1Char('|')
                                    : l.PrintedSpec + QLatin1Char('|')));
    FUZZ_CHECK(body.endsWith(QLatin1Char('|') + weightCode(l) + QStringLiteral("|Q%1|").arg(l.QualityLevel) +
                             l.ProdDate.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('|')));
    unsigned sum = 0;
    for (const QChar c : body)
        sum += c.unicode();
    FUZZ_CHECK(text.right(2).toUInt(nullptr, 16) == sum % 256);

    const QByteArray utf8 = text.toUtf8();
    if (overlong && !l.PrintedSpec.isEmpty())
        FUZZ_CHECK(utf8.size() > MaxSymbolBytes);
    QImage image;
    try {
        image = makeQRBitmap(l, corp, side);
    } catch (const AppError& e) {
        FUZZ_CHECK_MSG(utf8.size() > MaxSymbolBytes, QStringLiteral("%1 bytes refused").arg(utf8.size()));
        FUZZ_CHECK(!e.text().isEmpty());
        return 0;
    }
    FUZZ_CHECK_MSG(utf8.size() <= MaxSymbolBytes, QStringLiteral("%1 bytes encoded").arg(utf8.size()));
    // The symbol the text's bytes encode to (plain bytes when they hold a NUL), module by module.
    const std::vector<qrcodegen::QrSegment> segments =
        utf8.contains('\0') ? std::vector<qrcodegen::QrSegment>{qrcodegen::QrSegment::makeBytes(
                                  std::vector<std::uint8_t>(utf8.begin(), utf8.end()))}
                            : qrcodegen::QrSegment::makeSegments(utf8.constData());
    const qrcodegen::QrCode code =
        qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::LOW, 1, 40, 0, false);
    const int modules = code.getSize();
    FUZZ_CHECK(modules >= 21 && modules <= 177 && (modules - 21) % 4 == 0);
    const int m = std::max(2, side / modules);
    FUZZ_CHECK(image.width() == modules * m && image.height() == modules * m);
    // One bit a pixel, black then white: what the PDF keeps exact, with no conversion on the way.
    FUZZ_CHECK(image.format() == QImage::Format_Mono);
    FUZZ_CHECK(image.colorTable() == (QVector<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    const size_t lineBytes = size_t(image.bytesPerLine());
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        if (y % m != 0) {
            // Every pixel row of a module row is the same.
            FUZZ_CHECK(std::memcmp(line, image.constScanLine(y - y % m), lineBytes) == 0);
            continue;
        }
        // Each pixel of the module row's first line, read from its bits (most significant first; 0 is
        // black), is its module.
        for (int mx = 0; mx < modules; ++mx) {
            const bool dark = code.getModule(mx, y / m);
            for (int x = mx * m, end = x + m; x < end; ++x)
                FUZZ_CHECK(((line[x >> 3] >> (7 - (x & 7))) & 1) == (dark ? 0 : 1));
        }
    }
    return 0;
}
