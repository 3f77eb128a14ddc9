/*
 * Starts a timer only to read its reference time; 5999 ms gives 5.
 */
#include "erp/monotonic_clock.h"

#include <QElapsedTimer>

qint64 monotonicSeconds() {
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference() / 1000;
}
