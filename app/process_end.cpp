/*
 * Logs each thread left behind and counts it in an atomic, so threads can count concurrently.
 */
#include "app/process_end.h"

#include "app/app_logger.h"

#include <atomic>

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
