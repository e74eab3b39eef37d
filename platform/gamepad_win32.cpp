// Game controllers of the Windows build, through XInput. The library is
// loaded when reading starts (xinput1_4 on Windows 8 and later, else
// xinput9_1_0), so the game runs on systems without it, just with no pad.
// The first connected controller of the four XInput slots is used; when it
// goes, the next one present takes its place.
//
// These are the Win32 backend's native_gamepad_ entry points (backend.h);
// platform/CMakeLists.txt compiles this file, with platform_win32.cpp, only
// when the target is WIN32.
#include "backend.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <xinput.h>

namespace {

using GetStateFunction = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

GetStateFunction get_state = nullptr;
DWORD used_slot = 0;

// A stick value as -1..1, +y towards the player (XInput counts up as +).
float stick(SHORT value) { return value < 0 ? static_cast<float>(value) / 32768.0f : static_cast<float>(value) / 32767.0f; }

}  // namespace

bool native_gamepad_start() {
    if (get_state) return true;
    const char* libraries[] = {"xinput1_4.dll", "xinput9_1_0.dll", "xinput1_3.dll"};
    for (const char* name : libraries) {
        HMODULE library = LoadLibraryA(name);
        if (!library) continue;
        get_state = reinterpret_cast<GetStateFunction>(reinterpret_cast<void*>(GetProcAddress(library, "XInputGetState")));
        if (get_state) return true;
        FreeLibrary(library);
    }
    return false;
}

bool native_gamepad_state(PlatformGamepad* pad) {
    *pad = PlatformGamepad{};
    if (!get_state) return false;
    XINPUT_STATE in{};
    if (get_state(used_slot, &in) != ERROR_SUCCESS) {
        // The used controller is gone: take the first one present.
        DWORD slot = 0;
        while (slot < XUSER_MAX_COUNT && get_state(slot, &in) != ERROR_SUCCESS) ++slot;
        if (slot == XUSER_MAX_COUNT) return false;
        used_slot = slot;
    }
    const XINPUT_GAMEPAD& g = in.Gamepad;
    pad->left_x = stick(g.sThumbLX);
    pad->left_y = -stick(g.sThumbLY);
    pad->right_x = stick(g.sThumbRX);
    pad->right_y = -stick(g.sThumbRY);
    pad->right_trigger = static_cast<float>(g.bRightTrigger) / 255.0f;
    if (g.wButtons & XINPUT_GAMEPAD_A) pad->buttons |= PAD_A;
    if (g.wButtons & XINPUT_GAMEPAD_START) pad->buttons |= PAD_START;
    if (g.wButtons & XINPUT_GAMEPAD_LEFT_SHOULDER) pad->buttons |= PAD_LEFT_SHOULDER;
    if (g.wButtons & XINPUT_GAMEPAD_RIGHT_SHOULDER) pad->buttons |= PAD_RIGHT_SHOULDER;
    return true;
}
