#pragma once

// What the scale simulator writes: BT-3000 frames built from a small script of steps.
//
// Steps (one command-line argument each; a frame step may end in "*N" to repeat it N times):
//   stable:W    a stable reading of W grams          unstable:W  a reading still settling
//   lb:W        a stable reading in another unit      over[:W]    over the range
//   mode[:W]    the scale is not in weighing mode     zero        a stable reading of 0
//   settle:W    a settling sequence: readings swinging towards W, then six stable frames of W
//   noise:HEX   bytes written just before the next frame (hex digits, e.g. 0102)
//   raw:HEX     bytes written as one frame of their own
//   split:N     the next frame is written in two parts, N bytes first, the rest half an interval later
//   pause:MS    waits MS milliseconds

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ScaleSim {

enum class FrameKind { Stable, Unstable, NotGrams, OverRange, NotWeighingMode };

// One frame; decimals is the number of digits after the point (0 to 3).
QByteArray encodeFrame(FrameKind kind, double grams, int decimals = 1);

// One write and the wait after it.
struct Write {
    QByteArray bytes;
    int waitAfterMs = 0;
    bool frame = false; // the write ends a frame (counted and time-stamped)
};

// Expands the steps into writes, one frame per interval. Throws std::invalid_argument with a
// message for a step it does not understand.
QList<Write> buildWrites(const QStringList& steps, int intervalMs, int decimals);

} // namespace ScaleSim
