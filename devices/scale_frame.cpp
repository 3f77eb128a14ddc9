/*
 * Collects the scale's bytes and decodes them into weight readings. takeFrom pulls one block from
 * the reader thread and append stores it behind the unparsed backlog; parseScaleFrame then works
 * on the front of that same array, shifting used bytes out and lowering the length. Several held
 * frames are drained by parsing until ScaleIncomplete comes back.
 */
#include "devices/scale_frame.h"

#include "devices/comm_utils.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t FrameStart = 0xFF;
constexpr int FrameLength = 6;

constexpr uint8_t DecimalMask = 0x07;
constexpr uint8_t ModeMask = 0x14;
constexpr uint8_t OverRangeBit = 0x80;
constexpr uint8_t StableBit = 0x40;
constexpr uint8_t NegativeBit = 0x20;

// The two ranges can overlap, hence memmove. count must not exceed length, or the size wraps
// round.
void dropFront(uint8_t* buffer, int& length, int count) {
    std::memmove(buffer, buffer + count, size_t(length - count));
    length -= count;
}

} // namespace

TScaleReading parseScaleFrame(uint8_t* buffer, int& length) {
    int start = 0;
    while (start < length && buffer[start] != FrameStart)
        ++start;
    if (start > 0)
        dropFront(buffer, length, start);

    TScaleReading reading;
    if (length < FrameLength)
        return reading;

    const uint8_t flags = buffer[1];
    // The first match wins: flags 0x90 give ScaleNotWeighingMode although the over-range bit is
    // set too. The weight is decoded whatever the status.
    if (flags & ModeMask)
        reading.Status = ScaleNotWeighingMode;
    else if (flags & OverRangeBit)
        reading.Status = ScaleOverRange;
    else if (!(flags & StableBit))
        reading.Status = ScaleUnstable;
    else if (buffer[5] != 0)
        reading.Status = ScaleNotGrams;
    else
        reading.Status = ScaleStable;

    // Flags 0x42 with the bytes 0x56 0x34 0x12 give 123456; decimal code 2 divides by 10, so the
    // weight is 12345.6.
    const int value = bcdValue(buffer[4]) * 10000 + bcdValue(buffer[3]) * 100 + bcdValue(buffer[2]);
    // Skipping zero keeps the negative bit from producing -0.0.
    if (value != 0) {
        const int decimalCode = flags & DecimalMask;
        // Dividing keeps 1234 with three decimals at exactly the double nearest 1.234.
        reading.Weight = decimalCode >= 3 ? value * std::pow(10.0, decimalCode - 3)
                                          : value / std::pow(10.0, 3 - decimalCode);
        if (flags & NegativeBit)
            reading.Weight = -reading.Weight;
    }
    dropFront(buffer, length, FrameLength);
    return reading;
}

int TScaleRecvBuf::takeFrom(TCommThread* thread) {
    uint8_t block[TCommThread::ReadBlock];
    const int n = int(thread->Read(block, sizeof block));
    if (n > 0)
        append(block, n);
    return n;
}

void TScaleRecvBuf::append(const uint8_t* data, int length) {
    if (length <= 0 || !data)
        return;
    if (length > Capacity) {
        // Of an oversized block only the newest Capacity bytes are kept.
        data += length - Capacity;
        length = Capacity;
    }
    if (RecvLen + length > Capacity) {
        int newest = RecvLen - 1;
        while (newest >= 0 && RecvBuf[newest] != FrameStart)
            --newest;
        // With 1020 bytes held, the newest start at 1016 and 10 bytes arriving, 4 + 10 fit, so
        // those 4 stay and their frame can still complete. Without a start, or when even that tail
        // does not fit, the backlog is emptied.
        if (newest < 0 || RecvLen - newest + length > Capacity)
            RecvLen = 0;
        else
            dropFront(RecvBuf, RecvLen, newest);
    }
    std::memcpy(RecvBuf + RecvLen, data, size_t(length));
    RecvLen += length;
}
