#pragma once

// The frames of the bench scale "上海友声BT-3000" and the receive buffer that collects them.
//
// A frame is 6 bytes: 0xFF, status flags, three packed-BCD bytes from the lowest two digits to
// the highest two, and the unit (0 for grams). The scale sends frames on its own.

#include <cstdint>

class TCommThread;

enum ScaleStatus : int {
    ScaleStable = 0,          // a stable reading in grams
    ScaleIncomplete = 1,      // fewer than 6 bytes after the frame start
    ScaleOverRange = 2,       // over the range
    ScaleNotWeighingMode = 3, // the scale is not in weighing mode
    ScaleUnstable = 4,        // the reading is not stable yet
    ScaleNotGrams = 5,        // the unit is not grams
};

struct TScaleReading {
    double Weight = 0;
    int Status = ScaleIncomplete;
};

// Takes the first frame out of buffer: bytes before the first 0xFF are dropped (all of them when
// there is none), then a whole frame is decoded and removed. With fewer than 6 bytes from the frame
// start the status is ScaleIncomplete and the bytes stay. Only one frame is taken per call.
TScaleReading parseScaleFrame(uint8_t* buffer, int& length);

// Packed BCD: high nibble tens, low nibble units.
inline int bcdValue(uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

// What one weighing or test window has received and not parsed yet.
struct TScaleRecvBuf {
    static constexpr int Capacity = 1025;

    uint8_t RecvBuf[Capacity] = {};
    int RecvLen = 0;

    // Moves the bytes the reader thread holds to the end of the buffer; the number moved.
    // When they do not fit, the unparsed backlog is given up down to its newest frame start, so the
    // readings follow the scale again instead of stopping.
    int takeFrom(TCommThread* thread);
    // Appends bytes, giving up the backlog as above when they do not fit; no bytes (a null pointer or a
    // count below 1) change nothing.
    void append(const uint8_t* data, int length);
    TScaleReading parseNext() { return parseScaleFrame(RecvBuf, RecvLen); }
    void clear() { RecvLen = 0; }
};
