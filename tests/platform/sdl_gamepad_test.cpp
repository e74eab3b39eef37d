// The SDL backend's controller reading, driven through SDL's virtual
// joystick: axes and buttons of the common layout, and hot-plugging (a pad
// plugged in after the start is taken; unplugged, the next one present takes
// over; with none left the state reads as disconnected).
#include "platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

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

    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768), 0) << SDL_GetError();
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTX, 16384);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, 0);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
    pump();
    ASSERT_TRUE(platform_gamepad_state(&pad));
    EXPECT_EQ(pad.left_x, -1.0f);
    EXPECT_EQ(pad.left_y, 1.0f);
    EXPECT_NEAR(pad.right_x, 0.5f, 1e-4);
    EXPECT_EQ(pad.right_y, 0.0f);
    EXPECT_EQ(pad.right_trigger, 1.0f);
    EXPECT_EQ(pad.buttons, unsigned(PAD_A | PAD_RIGHT_SHOULDER));

    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
    pump();
    ASSERT_TRUE(platform_gamepad_state(&pad));
    EXPECT_EQ(pad.buttons, unsigned(PAD_START | PAD_LEFT_SHOULDER));
}

TEST_F(SdlGamepad, UnpluggedTheNextPadTakesOverAndWithNoneLeftNothingIsRead)
{
    const int first = attach_pad();
    ASSERT_GE(first, 0) << SDL_GetError();
    ASSERT_TRUE(platform_gamepad_start());  // a pad present at the start is taken
    pump();
    const int second = attach_pad();
    ASSERT_GE(second, 0) << SDL_GetError();
    pump();
    PlatformGamepad pad;
    ASSERT_TRUE(platform_gamepad_state(&pad));

    // Only the second pad holds A: the first one is in use. (The test opens
    // the second pad itself to set its button.)
    SDL_Joystick* second_pad = SDL_JoystickOpen(second);
    ASSERT_NE(second_pad, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_JoystickSetVirtualButton(second_pad, SDL_CONTROLLER_BUTTON_A, 1), 0) << SDL_GetError();
    pump();
    ASSERT_TRUE(platform_gamepad_state(&pad));
    EXPECT_EQ(pad.buttons, 0u);

    ASSERT_EQ(SDL_JoystickDetachVirtual(first), 0) << SDL_GetError();
    pump();
    ASSERT_TRUE(platform_gamepad_state(&pad)) << "the second pad did not take over";
    EXPECT_EQ(pad.buttons, unsigned(PAD_A));

    SDL_JoystickClose(second_pad);
    ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
    pump();
    EXPECT_FALSE(platform_gamepad_state(&pad));
    EXPECT_EQ(pad.buttons, 0u);
}

}  // namespace
