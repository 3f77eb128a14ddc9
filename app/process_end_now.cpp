/*
 * Flushes the open stdio output streams first, because _Exit may drop buffered text.
 */
#include "app/process_end.h"

#include <cstdio>
#include <cstdlib>

void endProcessNow(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
