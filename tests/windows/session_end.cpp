// Tells the running program that the Windows session ends, as Windows does at log-off: the question
// (WM_QUERYENDSESSION), then the end (WM_ENDSESSION), to the program's session window. Waits up to
// ten seconds for the window to appear. Exit code 0 when the window was told, 1 when there was none.
//
// With --close it closes the program's windows instead, as the operator does with the title bar's
// button: WM_CLOSE to each visible top-level window of the process that owns the session window.

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

struct Closing {
    DWORD process = 0;
    int told = 0;
};

BOOL CALLBACK closeWindow(HWND window, LPARAM param) {
    auto* closing = reinterpret_cast<Closing*>(param);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == closing->process && ::IsWindowVisible(window)) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        ++closing->told;
        char name[256] = "";
        ::GetClassNameA(window, name, sizeof name);
        std::printf("closing a window of class %s\n", name);
    }
    return TRUE;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool close = argc > 1 && std::strcmp(argv[1], "--close") == 0;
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
    if (close) {
        Closing closing;
        ::GetWindowThreadProcessId(window, &closing.process);
        ::EnumWindows(closeWindow, reinterpret_cast<LPARAM>(&closing));
        std::printf("told %d windows to close\n", closing.told);
        return closing.told > 0 ? 0 : 1;
    }
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer);
    std::printf("the program answered the question with %d\n", int(answer));
    // The program ends itself inside this message, so the call may come back without an answer.
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer);
    return 0;
}
