// Child processes on Windows: the command line runs in a new process that
// shares a hidden console, so the command interpreter opens no window, and
// is waited for while window messages keep flowing.
#include "backend.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace {

// A console for the children, its window hidden. AllocConsole fails
// harmlessly when the process has one already.
void hide_console() {
    AllocConsole();
    HWND console = GetConsoleWindow();
    if (console) ShowWindow(console, SW_HIDE);
}

}  // namespace

int platform_run_command(const char* command_line, void (*pump)(void* user), void* user) {
    hide_console();
    // CreateProcessA may write into its command line.
    char line[1024];
    const size_t length = std::strlen(command_line);
    if (length >= sizeof line) return -1;
    std::memcpy(line, command_line, length + 1);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;  // 68 bytes on 32-bit Windows
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    bool quit_seen = false;
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLPOSTMESSAGE);
        if (woke != WAIT_OBJECT_0 + 1) break;  // ended, or the wait failed
        // The pump drains the queue through the window procedure.
        if (pump) {
            pump(user);
            continue;
        }
        // Without a pump the queue is drained here (the wake stays set until
        // it is); a quit message is kept for the caller's loop.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit_seen = true;
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    if (quit_seen) PostQuitMessage(0);
    DWORD code = 0;
    const BOOL got = GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(code) : -1;
}
