#include "app/process_protection.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

bool protectProcessMemory() {
#ifdef Q_OS_WIN
    // Windows writes no crash dumps of a process unless the user sets that up.
    return true;
#else
    const struct rlimit none = {0, 0};
    bool ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
#ifdef Q_OS_LINUX
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
    return ok;
#endif
}
