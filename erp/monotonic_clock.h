#pragma once

#include <QtGlobal>

#include <functional>

// Seconds of a clock that never goes back (milliseconds since system start div 1000). Rules that
// limit how often something runs take such a clock as a parameter, so tests can move it by hand.
using MonotonicClock = std::function<qint64()>;

qint64 monotonicSeconds();
