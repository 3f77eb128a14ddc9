// The scale's receive buffer and frame parser on any byte stream, cut into reads of any size: the
// buffer never overflows and always keeps the newest bytes, and every reading is what the frame at
// the front of the buffer says, checked against a decoding of the frame written out from its layout.

#include "devices/scale_frame.h"
#include "fuzz/fuzz_check.h"

#include <cmath>
#include <vector>

namespace {

struct Expected {
    bool whole = false;
    int status = ScaleIncomplete;
    long long value = 0; // the six BCD digits as read, before the decimal point and sign
    int decimals = 0;
    bool negative = false;
    std::vector<uint8_t> rest;
};

int digit(uint8_t nibble) {
    return nibble; // a nibble above 9 still counts as that many, as the scale's own display does
}

// What the buffer must give: bytes before the first 0xFF go; a frame of six bytes from there is read
// by the bits of its status byte and removed.
Expected expectedReading(const std::vector<uint8_t>& buffer) {
    Expected e;
    size_t start = 0;
    while (start < buffer.size() && buffer[start] != 0xFF)
        ++start;
    if (buffer.size() - start < 6) {
        e.rest.assign(buffer.begin() + std::ptrdiff_t(start), buffer.end());
        return e;
    }
    const uint8_t* f = buffer.data() + start;
    e.whole = true;
    const uint8_t flags = f[1];
    if (flags & 0x04 || flags & 0x10)
        e.status = ScaleNotWeighingMode;
    else if (flags & 0x80)
        e.status = ScaleOverRange;
    else if (!(flags & 0x40))
        e.status = ScaleUnstable;
    else if (f[5] != 0)
        e.status = ScaleNotGrams;
    else
        e.status = ScaleStable;
    long long value = 0;
    for (int i = 4; i >= 2; --i)
        value = value * 100 + digit(f[i] >> 4) * 10 + digit(f[i] & 0x0F);
    e.value = value;
    e.decimals = 3 - (flags & 0x07); // negative: the reading is a multiple of ten
    e.negative = flags & 0x20;
    e.rest.assign(f + 6, buffer.data() + buffer.size());
    return e;
}

std::vector<uint8_t> contents(const TScaleRecvBuf& recv) {
    return std::vector<uint8_t>(recv.RecvBuf, recv.RecvBuf + recv.RecvLen);
}

void checkParse(TScaleRecvBuf& recv) {
    const std::vector<uint8_t> before = contents(recv);
    const Expected e = expectedReading(before);
    const TScaleReading r = recv.parseNext();
    FUZZ_CHECK(recv.RecvLen >= 0 && recv.RecvLen <= TScaleRecvBuf::Capacity);
    FUZZ_CHECK(contents(recv) == e.rest);
    FUZZ_CHECK_MSG(r.Status == e.status,
                   QStringLiteral("status %1, expected %2").arg(r.Status).arg(e.status));
    if (!e.whole) {
        FUZZ_CHECK(r.Weight == 0);
        return;
    }
    FUZZ_CHECK(std::isfinite(r.Weight));
    const double magnitude = e.decimals >= 0 ? double(e.value) / std::pow(10.0, e.decimals)
                                             : double(e.value) * std::pow(10.0, -e.decimals);
    const double expected = e.negative ? -magnitude : magnitude;
    FUZZ_CHECK_MSG(
        std::fabs(r.Weight - expected) <= 1e-9 * std::max(1.0, std::fabs(expected)),
        QStringLiteral("weight %1, expected %2").arg(r.Weight, 0, 'g', 17).arg(expected, 0, 'g', 17));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    TScaleRecvBuf recv;
    while (!in.empty()) {
        // A read of 0 to 2047 bytes (the buffer holds 1025), then a few parses.
        const int control = in.u16();
        const int length = std::min<int>(control & 0x07FF, int(in.left()));
        const int parses = (control >> 11) & 0x07;
        std::vector<uint8_t> chunk(static_cast<size_t>(length));
        for (uint8_t& b : chunk)
            b = in.byte();

        const std::vector<uint8_t> before = contents(recv);
        recv.append(chunk.data(), length);
        FUZZ_CHECK(recv.RecvLen >= 0 && recv.RecvLen <= TScaleRecvBuf::Capacity);
        const std::vector<uint8_t> after = contents(recv);
        // The newest bytes are always kept: the read, or as much of its end as fits.
        const size_t kept = std::min<size_t>(chunk.size(), TScaleRecvBuf::Capacity);
        FUZZ_CHECK(after.size() >= kept);
        FUZZ_CHECK(
            std::equal(chunk.end() - std::ptrdiff_t(kept), chunk.end(), after.end() - std::ptrdiff_t(kept)));
        // What is kept of the backlog is its end, and it is given up only when the read does not fit.
        const size_t backlog = after.size() - kept;
        FUZZ_CHECK(backlog <= before.size());
        FUZZ_CHECK(std::equal(before.end() - std::ptrdiff_t(backlog), before.end(), after.begin()));
        if (before.size() + chunk.size() <= size_t(TScaleRecvBuf::Capacity))
            FUZZ_CHECK(after.size() == before.size() + chunk.size());
        else if (backlog > 0)
            FUZZ_CHECK(after[0] == 0xFF); // the backlog restarts at a frame start

        for (int i = 0; i < parses; ++i)
            checkParse(recv);
    }
    // Everything left comes out frame by frame.
    for (int guard = 0; recv.RecvLen >= 6 && guard <= TScaleRecvBuf::Capacity; ++guard)
        checkParse(recv);
    return 0;
}
