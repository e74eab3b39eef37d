// The SDL backend's controller reading, driven through SDL's virtual
// joystick: axes and buttons of the common layout, and hot-plugging (a pad
// plugged in after the start is taken; the one in use stays in use;
// unplugged, the next one present takes over; with none left the state
// reads as disconnected).
#include "platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A virtual joystick with the common controller layout (its axes and buttons
// numbered as SDL's game-controller axes and buttons).
int attach_pad()
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // Every axis and button present, so the i-th of each maps to the
    // controller's i-th.
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.name = "kolvane test pad";
    return SDL_JoystickAttachVirtualEx(&desc);
}

// Drains the event queue (where the backend sees plugs and unplugs) and
// lets SDL update the virtual devices.
void pump()
{
    SDL_JoystickUpdate();
    PlatformEvent event;
    while (platform_poll_event(&event)) {
    }
}

class SdlGamepad : public testing::Test {
protected:
    void SetUp() override
    {
        // SDL drops controller input while no window of the process has the
        // keyboard focus, and the offscreen window never gets it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_TRUE(platform_open());
        window = platform_create_window("Kolvane - pad test", 320, 200);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        platform_destroy_window(window);
        platform_close();
        // The virtual devices outlive the backend's controller subsystem.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    // The opened joystick of device index i, for setting its values.
    SDL_Joystick* device(int index) { return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index)); }
    // The device index of a joystick now (indices shift as devices go), or -1.
    static int device_index(SDL_JoystickID id)
    {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
        return -1;
    }
    PlatformWindow* window = nullptr;
};

TEST_F(SdlGamepad, WithoutStartingNothingIsRead)
{
    PlatformGamepad pad;
    pad.buttons = 99;
    EXPECT_FALSE(platform_gamepad_state(&pad));
    EXPECT_EQ(pad.buttons, 0u);
}

TEST_F(SdlGamepad, AxesAndButtonsOfAPadPluggedInWhilePlaying)
{
    ASSERT_TRUE(platform_gamepad_start());
    PlatformGamepad pad;
    pump();
    EXPECT_FALSE(platform_gamepad_state(&pad));

    const int index = attach_pad();
    ASSERT_GE(index, 0) << SDL_GetError();
    pump();
    ASSERT_TRUE(platform_gamepad_state(&pad)) << "the plugged-in pad was not taken";
    SDL_Joystick* joystick = device(index);
    ASSERT_NE(joystick, nullptr);

    // Each axis at a value and as it reads: the sticks from -1 to 1, the
    // trigger from 0 to 1 (tolerance 0: exact).
    struct Axis {
        SDL_GameControllerAxis axis;
        Sint16 value;
        float PlatformGamepad::*read;
        float expected;
        float tolerance;
    };
    const Axis axes[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, &PlatformGamepad::left_x, -1.0f, 0.0f},
        {SDL_CONTROLLER_AXIS_LEFTY, 32767, &PlatformGamepad::left_y, 1.0f, 0.0f},
        {SDL_CONTROLLER_AXIS_RIGHTX, 16384, &PlatformGamepad::right_x, 0.5f, 1e-4f},
        {SDL_CONTROLLER_AXIS_RIGHTY, 0, &PlatformGamepad::right_y, 0.0f, 0.0f},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, &PlatformGamepad::right_trigger, 1.0f, 0.0f},
    };
    for (const Axis& a : axes)
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, a.axis, a.value), 0) << SDL_GetError();
    pump();
    ASSERT_TRUE(platform_gamepad_state(&pad));
    for (const Axis& a : axes) EXPECT_NEAR(pad.*a.read, a.expected, a.tolerance) << "axis " << a.axis;

    // The buttons held, each set replacing the one before, and the bits
    // they read as: buttons the game does not use read as none.
    struct Held {
        std::vector<SDL_GameControllerButton> buttons;
        unsigned bits;
    };
    const Held steps[] = {
        {{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, PAD_A | PAD_RIGHT_SHOULDER},
        {{SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, PAD_START | PAD_LEFT_SHOULDER},
        {{SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_BACK,
          SDL_CONTROLLER_BUTTON_DPAD_UP},
         0u},
        {{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
          SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
         PAD_A | PAD_START | PAD_LEFT_SHOULDER | PAD_RIGHT_SHOULDER},
    };
    for (const Held& held : steps) {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            const bool down = std::find(held.buttons.begin(), held.buttons.end(), b) != held.buttons.end();
            ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, b, down), 0) << SDL_GetError();
        }
        pump();
        ASSERT_TRUE(platform_gamepad_state(&pad));
        EXPECT_EQ(pad.buttons, held.bits) << "step " << &held - steps;
    }
}

// Pads plugged in before the start and after it, then some of them
// unplugged, named by the order in which they were plugged in: the pad read
// is the first one plugged in of those left (the one in use stays in use),
// or none. Pad i holds the i-th of the game's buttons, so the bits read
// tell which pad is read.
struct HotPlug {
    const char* name;
    int before_start;
    int after_start;
    std::vector<int> unplugged;
    int read;  // -1: none
};

void PrintTo(const HotPlug& c, std::ostream* os) { *os << c.name; }

class SdlGamepadHotPlug : public SdlGamepad, public testing::WithParamInterface<HotPlug> {};

TEST_P(SdlGamepadHotPlug, TheFirstPadLeftIsRead)
{
    const HotPlug& c = GetParam();
    const SDL_GameControllerButton held[] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_START,
                                             SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
    const unsigned bits[] = {PAD_A, PAD_START, PAD_LEFT_SHOULDER, PAD_RIGHT_SHOULDER};
    ASSERT_LE(c.before_start + c.after_start, 4);
    // The pads by plug order: their instance ids, and the test's own handle
    // on each for setting its button.
    std::vector<SDL_JoystickID> ids;
    std::vector<SDL_Joystick*> handles;
    auto plug = [&] {
        const int index = attach_pad();
        ASSERT_GE(index, 0) << SDL_GetError();
        ids.push_back(SDL_JoystickGetDeviceInstanceID(index));
    };
    for (int i = 0; i < c.before_start; ++i) ASSERT_NO_FATAL_FAILURE(plug());
    ASSERT_TRUE(platform_gamepad_start());
    pump();
    for (int i = 0; i < c.after_start; ++i) {
        ASSERT_NO_FATAL_FAILURE(plug());
        pump();
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        handles.push_back(SDL_JoystickOpen(device_index(ids[i])));
        ASSERT_NE(handles[i], nullptr) << SDL_GetError();
        ASSERT_EQ(SDL_JoystickSetVirtualButton(handles[i], held[i], 1), 0) << SDL_GetError();
    }
    pump();
    PlatformGamepad pad;
    ASSERT_TRUE(platform_gamepad_state(&pad)) << "no pad was taken";
    EXPECT_EQ(pad.buttons, bits[0]) << "the first pad plugged in is not the one read";

    for (int u : c.unplugged) {
        SDL_JoystickClose(handles[u]);
        handles[u] = nullptr;
        ASSERT_EQ(SDL_JoystickDetachVirtual(device_index(ids[u])), 0) << SDL_GetError();
        pump();
    }
    EXPECT_EQ(platform_gamepad_state(&pad), c.read >= 0);
    EXPECT_EQ(pad.buttons, c.read >= 0 ? bits[c.read] : 0u);
    for (SDL_Joystick* handle : handles)
        if (handle) SDL_JoystickClose(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Pads, SdlGamepadHotPlug,
    testing::Values(HotPlug{"PluggedInWhilePlaying", 0, 1, {}, 0},
                    HotPlug{"PresentAtTheStart", 1, 0, {}, 0},
                    HotPlug{"SecondPluggedInWhileTheFirstIsInUse", 1, 1, {}, 0},
                    HotPlug{"FirstUnpluggedTheSecondTakesOver", 1, 1, {0}, 1},
                    HotPlug{"SecondUnpluggedTheFirstStays", 1, 1, {1}, 0},
                    HotPlug{"FirstUnpluggedOfThreeTheSecondTakesOver", 2, 1, {0}, 1},
                    HotPlug{"OnlyPadUnplugged", 0, 1, {0}, -1},
                    HotPlug{"BothUnpluggedNothingIsRead", 1, 1, {0, 1}, -1}),
    [](const testing::TestParamInfo<HotPlug>& info) { return std::string(info.param.name); });

}  // namespace
