// Tells the running program that the Windows session ends, as Windows does at log-off: the question
// (WM_QUERYENDSESSION), then the end (WM_ENDSESSION), to the program's session window. Waits up to
// ten seconds for the window to appear. Exit code 0 when the window was told, 1 when there was none.

#include <windows.h>

#include <cstdio>

int main() {
    HWND window = nullptr;
    for (int i = 0; i < 100 && !window; ++i) {
        window = ::FindWindowW(L"TubrikaSessionEnd", nullptr);
        if (!window)
            ::Sleep(100);
    }
    if (!window) {
        std::fputs("no session window of the program\n", stderr);
        return 1;
    }
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer);
    std::printf("the program answered the question with %d\n", int(answer));
    // The program ends itself inside this message, so the call may come back without an answer.
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer);
    return 0;
}
