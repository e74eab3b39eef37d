// The game controller in the per-frame driver on the platform double: the
// left stick walks as W, A, S, D do, A jumps as Space, the right trigger
// fires as the mouse button, the shoulders pick the weapons as 1 and 2, the
// right stick looks (with the sensitivity and inverted look), and Start quits
// after a second press. Also the reduction of a controller state to controls.
#include "app/gamepad_input.h"
#include "app/options.h"
#include "driver_on_double.h"
#include "game/balls.h"
#include "game/camera.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "game/spawn_random.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Snapshot {
    float position[3];
    float velocity[3];
    float yaw;
    float pitch;
    float weapon;
    float energy;
    float shot_life;
    bool operator==(const Snapshot& o) const
    {
        return std::equal(position, position + 3, o.position) && std::equal(velocity, velocity + 3, o.velocity) &&
               yaw == o.yaw && pitch == o.pitch && weapon == o.weapon && energy == o.energy &&
               shot_life == o.shot_life;
    }
};

Snapshot snapshot()
{
    return Snapshot{{player.position.x, player.position.y, player.position.z},
                    {player.velocity.x, player.velocity.y, player.velocity.z},
                    camera.yaw,
                    camera.pitch,
                    fpar[3].x,
                    energy,
                    balls[PLAYER_SHOT_SLOT].life};
}

class Gamepad : public DriverOnDouble {
protected:
    void SetUp() override
    {
        DriverOnDouble::SetUp();
        if (HasFatalFailure()) return;
        player_options = PlayerOptions{};
        ASSERT_TRUE(platform_gamepad_start());
    }
    void TearDown() override
    {
        double_set_gamepad(nullptr);
        player_options = PlayerOptions{};
        DriverOnDouble::TearDown();
    }
    // From the start state: frames at 16 ms steps, with input(frame) run
    // before each; the state after every frame.
    std::vector<Snapshot> run(int frames, const std::function<void(int)>& input)
    {
        game_reset_defaults();
        game_set_start_state();
        spawn_rand_restart();
        frame_reset();
        double_set_gamepad(nullptr);
        for (PlatformKey key : {KEY_W, KEY_S, KEY_A, KEY_D, KEY_SPACE, KEY_MOUSE_LEFT, KEY_1, KEY_2}) {
            double_key_up(key);
            platform_key_state(key);  // clears a latched press
        }
        std::vector<Snapshot> states;
        for (int i = 0; i < frames; ++i) {
            input(i);
            intro_frame(i * 16);
            states.push_back(snapshot());
        }
        return states;
    }
    static void pad(PlatformGamepad state) { double_set_gamepad(&state); }
};

struct Pairing {
    const char* name;
    PlatformKey key;
    PlatformGamepad pad;
};

TEST_F(Gamepad, StickButtonsAndTriggerActExactlyAsTheirKeys)
{
    const Pairing pairings[] = {
        {"forward", KEY_W, {0, -1, 0, 0, 0, 0}},   {"backward", KEY_S, {0, 0.8f, 0, 0, 0, 0}},
        {"left", KEY_A, {-0.6f, 0, 0, 0, 0, 0}},   {"right", KEY_D, {1, 0, 0, 0, 0, 0}},
        {"jump", KEY_SPACE, {0, 0, 0, 0, 0, PAD_A}}, {"fire", KEY_MOUSE_LEFT, {0, 0, 0, 0, 0.9f, 0}},
        {"laser", KEY_2, {0, 0, 0, 0, 0, PAD_RIGHT_SHOULDER}},
    };
    const std::vector<Snapshot> idle = run(40, [](int) {});
    for (const Pairing& p : pairings) {
        const std::vector<Snapshot> by_key = run(40, [&](int i) {
            if (i == 5) double_key_down(p.key);
            if (i == 30) double_key_up(p.key);
        });
        const std::vector<Snapshot> by_pad = run(40, [&](int i) {
            if (i == 5) pad(p.pad);
            if (i == 30) pad(PlatformGamepad{});
        });
        EXPECT_FALSE(by_key == idle) << p.name << ": the key changes nothing";
        EXPECT_TRUE(by_pad == by_key) << p.name;
    }
    // The ball gun back after the laser, by the left shoulder as by 1.
    const auto pick = [](bool use_pad) {
        return [use_pad](int i) {
            if (i == 2) double_key_down(KEY_2), double_key_up(KEY_2);
            if (i == 10) {
                if (use_pad) pad(PlatformGamepad{0, 0, 0, 0, 0, PAD_LEFT_SHOULDER});
                else double_key_down(KEY_1), double_key_up(KEY_1);
            }
        };
    };
    const std::vector<Snapshot> key_1 = run(20, pick(false));
    EXPECT_EQ(key_1[9].weapon, 0.0f);
    EXPECT_EQ(key_1.back().weapon, 1.0f);
    EXPECT_TRUE(run(20, pick(true)) == key_1);
}

TEST_F(Gamepad, SmallStickAndTriggerTravelDoesNothing)
{
    const std::vector<Snapshot> idle = run(30, [](int) {});
    const std::vector<Snapshot> small = run(30, [](int i) {
        if (i == 2) pad(PlatformGamepad{0.3f, -0.3f, 0.1f, -0.12f, 0.4f, 0});
    });
    EXPECT_TRUE(small == idle);
}

TEST_F(Gamepad, RightStickLooksWithSensitivityAndInvertedLook)
{
    // Right and away from the player: turns right and looks up.
    const auto look = [](int i) {
        if (i == 3) pad(PlatformGamepad{0, 0, 1, -1, 0, 0});
    };
    const std::vector<Snapshot> base = run(10, look);
    const float yaw0 = base[2].yaw, pitch0 = base[2].pitch;
    const double yaw = double(base.back().yaw) - yaw0;
    const double pitch = double(base.back().pitch) - pitch0;
    EXPECT_GT(yaw, 0.0);
    EXPECT_GT(pitch, 0.0);
    // Full travel turns 1.5 times as fast as a held arrow key (2 per frame).
    const std::vector<Snapshot> arrow = run(10, [](int i) {
        if (i == 3) double_key_down(KEY_RIGHT);
    });
    double_key_up(KEY_RIGHT);
    EXPECT_NEAR(yaw / (double(arrow.back().yaw) - arrow[2].yaw), 1.5, 1e-3);

    player_options.sensitivity = 2.0f;
    const std::vector<Snapshot> twice = run(10, look);
    EXPECT_NEAR((double(twice.back().yaw) - twice[2].yaw) / yaw, 2.0, 1e-3);
    EXPECT_NEAR((double(twice.back().pitch) - twice[2].pitch) / pitch, 2.0, 1e-3);

    player_options.sensitivity = 1.0f;
    player_options.invert_y = true;
    const std::vector<Snapshot> inverted = run(10, look);
    EXPECT_NEAR(double(inverted.back().pitch) - inverted[2].pitch, -pitch, 1e-6);
    EXPECT_EQ(inverted.back().yaw, base.back().yaw);
}

TEST_F(Gamepad, OffByOptionTheControllerIsNotRead)
{
    player_options.gamepad = false;
    const std::vector<Snapshot> idle = run(20, [](int) {});
    EXPECT_TRUE(run(20, [](int i) {
                    if (i == 1) pad(PlatformGamepad{0, -1, 1, 0, 1, PAD_A});
                }) == idle);
}

int quits()
{
    return static_cast<int>(std::count(double_journal().begin(), double_journal().end(), "post_quit"));
}

TEST_F(Gamepad, StartQuitsOnlyAfterASecondPressWithinThreeSeconds)
{
    const PlatformGamepad start{0, 0, 0, 0, 0, PAD_START};
    const PlatformGamepad none{};
    frame_reset();
    pad(start);
    intro_frame(0);
    intro_frame(16);  // still held: no second press
    pad(none);
    intro_frame(32);
    EXPECT_EQ(quits(), 0);
    pad(start);
    intro_frame(3500);  // too late: this press arms again
    pad(none);
    intro_frame(3516);
    EXPECT_EQ(quits(), 0);
    pad(start);
    intro_frame(6000);
    EXPECT_EQ(quits(), 1);
}

TEST(PadControls, StatesReduceToControls)
{
    const PadControls rest = pad_controls(PlatformGamepad{});
    EXPECT_FALSE(rest.forward || rest.backward || rest.left || rest.right || rest.jump || rest.fire ||
                 rest.weapon_1 || rest.weapon_2 || rest.start);
    EXPECT_EQ(rest.look_x, 0.0f);
    EXPECT_EQ(rest.look_y, 0.0f);

    const PadControls all = pad_controls(
        PlatformGamepad{-0.36f, 0.36f, -1.0f, 1.0f, 0.51f, PAD_A | PAD_START | PAD_LEFT_SHOULDER | PAD_RIGHT_SHOULDER});
    EXPECT_TRUE(all.left && all.backward && !all.right && !all.forward);
    EXPECT_TRUE(all.jump && all.fire && all.weapon_1 && all.weapon_2 && all.start);
    EXPECT_EQ(all.look_x, -1.0f);
    EXPECT_EQ(all.look_y, -1.0f);  // pulled towards the player: looks down

    // The look's dead zone, rescaled so full travel still gives 1.
    const struct {
        float in, out;
    } looks[] = {{0.15f, 0.0f}, {-0.1f, 0.0f}, {0.575f, 0.5f}, {1.0f, 1.0f}, {1.2f, 1.0f}, {-0.575f, -0.5f}};
    for (const auto& l : looks)
        EXPECT_NEAR(pad_controls(PlatformGamepad{0, 0, l.in, 0, 0, 0}).look_x, l.out, 1e-6) << l.in;
}

}  // namespace
