/*
 * Counts the waits given up at the end and leaves the process directly.
 */
#include "app/process_end.h"

#include "app/app_logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<int> g_leftBehind{0};
} // namespace

void noteLeftBehind(const QString& what) {
    ++g_leftBehind;
    AppLog().InfoFmt(QStringLiteral("程序结束时不再等待：%s"), what);
}

int leftBehindCount() {
    return g_leftBehind.load();
}

void endProcessNow(int exitCode) {
    // _Exit() skips exit handlers and static destructors, so buffered output is flushed here.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
