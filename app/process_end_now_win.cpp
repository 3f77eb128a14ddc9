// The Windows side of the end at once. _Exit would end through ExitProcess, which first stops the
// other threads wherever they are and then runs every library's detach code: one that waits for a
// lock a stopped thread held never returns, and the process stays (seen at log-off under Wine in
// about half the runs, after the log's closing line). TerminateProcess runs no library code.

#include "app/process_end.h"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

void endProcessNow(int exitCode) {
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(exitCode));
    std::_Exit(exitCode);
}
