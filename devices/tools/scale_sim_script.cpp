/*
 * Turns script steps into the timed byte writes of a simulated scale. buildWrites parses the steps
 * in order, encodeFrame packs readings into six bytes, and each write carries the wait that
 * follows it. The noise and split steps write nothing at once: they leave state that the next
 * frame uses up, so the order of steps matters. A bad step throws, so no partial list is returned.
 */
#include "devices/tools/scale_sim_script.h"

#include <cmath>
#include <stdexcept>

namespace ScaleSim {

namespace {

uint8_t bcd(int twoDigits) {
    return uint8_t(((twoDigits / 10) << 4) | (twoDigits % 10));
}

[[noreturn]] void fail(const QString& step, const char* why) {
    throw std::invalid_argument(
        QStringLiteral("bad step \"%1\": %2").arg(step, QString::fromLatin1(why)).toStdString());
}

double gramsOf(const QString& step, const QString& text) {
    bool ok = false;
    const double grams = text.toDouble(&ok);
    if (!ok)
        fail(step, "weight is not a number");
    return grams;
}

QByteArray hexOf(const QString& step, const QString& text) {
    // fromHex skips characters that are not hex digits, so the bytes are turned back into text and
    // compared; otherwise 0g would pass as one zero byte.
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    if (text.isEmpty() || text.size() % 2 != 0 ||
        bytes.toHex().compare(text.toLatin1(), Qt::CaseInsensitive) != 0)
        fail(step, "expected pairs of hex digits");
    return bytes;
}

} // namespace

QByteArray encodeFrame(FrameKind kind, double grams, int decimals) {
    const int decimalCode = 3 - decimals;
    uint8_t flags = uint8_t(decimalCode & 0x07);
    switch (kind) {
    case FrameKind::Stable:
        flags |= 0x40;
        break;
    case FrameKind::Unstable:
        break;
    // Same flag as a stable reading; the last byte, set to 1 below, is what tells the two apart.
    case FrameKind::NotGrams:
        flags |= 0x40;
        break;
    case FrameKind::OverRange:
        flags |= 0x80;
        break;
    case FrameKind::NotWeighingMode:
        flags |= 0x10;
        break;
    }
    if (grams < 0)
        flags |= 0x20;
    // With one decimal, 123.4 g becomes 1234 and goes out lowest pair first, as 34 12 00 in BCD.
    // The sign is carried by the flags alone. Three pairs hold six digits, hence the cap.
    long long value = std::llround(std::fabs(grams) * std::pow(10.0, decimals));
    if (value > 999999)
        value = 999999;
    QByteArray frame(6, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(flags);
    frame[2] = char(bcd(int(value % 100)));
    frame[3] = char(bcd(int(value / 100 % 100)));
    frame[4] = char(bcd(int(value / 10000 % 100)));
    frame[5] = char(kind == FrameKind::NotGrams ? 1 : 0);
    return frame;
}

QList<Write> buildWrites(const QStringList& steps, int intervalMs, int decimals) {
    QList<Write> writes;
    QByteArray noise;
    int splitAt = 0;

    auto addFrame = [&](const QByteArray& frame) {
        // Pending noise counts towards the split: with two noise bytes, split:3 cuts after the
        // first byte of the frame. A split point at or past the end leaves the write whole but is
        // still used up.
        const QByteArray bytes = noise + frame;
        noise.clear();
        if (splitAt > 0 && splitAt < bytes.size()) {
            writes.append({bytes.left(splitAt), intervalMs / 2, false});
            // The second wait takes the remainder, so an odd interval keeps its length: 101 ms
            // becomes 50 and 51.
            writes.append({bytes.mid(splitAt), intervalMs - intervalMs / 2, true});
        } else {
            writes.append({bytes, intervalMs, true});
        }
        splitAt = 0;
    };

    for (const QString& step : steps) {
        QString body = step;
        int times = 1;
        const int star = body.lastIndexOf(QLatin1Char('*'));
        if (star > 0) {
            bool ok = false;
            times = body.mid(star + 1).toInt(&ok);
            if (!ok || times < 1)
                fail(step, "repeat count after * must be a positive number");
            body = body.left(star);
        }
        const QString kind = body.section(QLatin1Char(':'), 0, 0);
        const QString arg = body.section(QLatin1Char(':'), 1);

        QList<QByteArray> frames;
        if (kind == QLatin1String("stable"))
            frames.append(encodeFrame(FrameKind::Stable, gramsOf(step, arg), decimals));
        else if (kind == QLatin1String("unstable"))
            frames.append(encodeFrame(FrameKind::Unstable, gramsOf(step, arg), decimals));
        else if (kind == QLatin1String("lb"))
            frames.append(encodeFrame(FrameKind::NotGrams, gramsOf(step, arg), decimals));
        else if (kind == QLatin1String("over"))
            frames.append(
                encodeFrame(FrameKind::OverRange, arg.isEmpty() ? 999.9 : gramsOf(step, arg), decimals));
        else if (kind == QLatin1String("mode"))
            frames.append(
                encodeFrame(FrameKind::NotWeighingMode, arg.isEmpty() ? 0 : gramsOf(step, arg), decimals));
        else if (kind == QLatin1String("zero"))
            frames.append(encodeFrame(FrameKind::Stable, 0, decimals));
        else if (kind == QLatin1String("settle")) {
            const double total = gramsOf(step, arg);
            // For 100 g this gives 0, 35, 80, 104, 98 and 100.5. A repeat count plays the whole
            // sequence of twelve frames again.
            for (double share : {0.0, 0.35, 0.8, 1.04, 0.98, 1.005})
                frames.append(encodeFrame(FrameKind::Unstable, total * share, decimals));
            for (int i = 0; i < 6; ++i)
                frames.append(encodeFrame(FrameKind::Stable, total, decimals));
        } else if (kind == QLatin1String("raw"))
            frames.append(hexOf(step, arg));
        else if (kind == QLatin1String("noise") && times == 1) {
            // Reached only without a repeat count above 1; noise:01*2 falls through to the
            // unknown-step error, as do repeated split and pause steps.
            noise += hexOf(step, arg);
            continue;
        } else if (kind == QLatin1String("split") && times == 1) {
            bool ok = false;
            splitAt = arg.toInt(&ok);
            if (!ok || splitAt < 1)
                fail(step, "split needs a positive byte count");
            continue;
        } else if (kind == QLatin1String("pause") && times == 1) {
            bool ok = false;
            const int ms = arg.toInt(&ok);
            if (!ok || ms < 0)
                fail(step, "pause needs milliseconds");
            // A pause lengthens the wait of the last write, or is carried by an empty write when
            // there is none yet. Noise still pending therefore goes out after the pause.
            if (writes.isEmpty())
                writes.append({QByteArray(), ms, false});
            else
                writes.last().waitAfterMs += ms;
            continue;
        } else {
            fail(step, "unknown step");
        }
        // Pending noise and a pending split apply only to the first frame added here, not to its
        // repeats.
        for (int i = 0; i < times; ++i)
            for (const QByteArray& frame : frames)
                addFrame(frame);
    }
    if (!noise.isEmpty())
        writes.append({noise, intervalMs, false});
    return writes;
}

} // namespace ScaleSim
