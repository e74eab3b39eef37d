/*
 * Checks the camera and player movement functions against hand-worked vectors, with each test
 * starting from the fixture's reset globals. The tests write the shared camera and player globals
 * directly, then call camera_forward, the turn functions, fly_camera, walk_player, eye_position,
 * player_to_start and settle_player. camera.rate scales turns per frame, so tests that turn set it
 * explicitly before the call.
 */
#include <cmath>

#include "game/balls.h"
#include "game/camera.h"
#include "game_fixture.h"

namespace {

using CameraTest = GameTest;

TEST_F(CameraTest, StartViewLooksAlongPlusZ)
{
    game_set_start_state();
    const Vec3 f = camera_forward();
    // The x part is the float cosine of 1.570795f, which is small but not zero, so it is compared
    // exactly; z is only required to be near 1.
    EXPECT_EQ(f.x, static_cast<float>(std::cos(static_cast<double>(1.570795f))));
    EXPECT_EQ(f.y, 0.0f);
    EXPECT_NEAR(f.z, 1.0f, 1e-7f);
}

TEST_F(CameraTest, ForwardClampsPitchAndStoresIt)
{
    struct Case { float pitch, stored; };
    // A pitch beyond ±PITCH_LIMIT is clamped and written back into camera.pitch, while 0.5 lies
    // inside the range and is kept; y is then exactly sin of the stored pitch.
    const Case cases[] = {{3.0f, PITCH_LIMIT}, {-3.0f, -PITCH_LIMIT}, {0.5f, 0.5f}};
    for (const Case& c : cases) {
        camera.pitch = c.pitch;
        const Vec3 f = camera_forward();
        EXPECT_EQ(camera.pitch, c.stored);
        EXPECT_EQ(f.y, static_cast<float>(std::sin(static_cast<double>(c.stored))));
        EXPECT_NEAR(length(f), 1.0f, 1e-6f);
    }
    // At the limit the horizontal part is tiny but not zero.
    camera.pitch = 10.0f;
    camera.yaw = 0.3f;
    const Vec3 h = normalize(flatten(camera_forward()));
    // With yaw 0.3 the flattened direction is (cos 0.3, 0, sin 0.3): x follows the cosine of yaw
    // and z follows the sine.
    EXPECT_NEAR(h.x, std::cos(0.3f), 1e-5f);
    EXPECT_NEAR(h.z, std::sin(0.3f), 1e-5f);
}

TEST_F(CameraTest, TurnsScaleWithTheRate)
{
    camera.rate = 0.0f;  // first frame: frame_ms 0
    turn_yaw(2.0f);
    turn_pitch(1.0f);
    // A rate of zero turns both calls into no-ops whatever the input.
    EXPECT_EQ(camera.yaw, 0.0f);
    EXPECT_EQ(camera.pitch, 0.0f);

    // The rate is frame milliseconds over 20, so a 100 ms frame gives 5 and a 20 ms frame gives 1,
    // and the long frame turns five times as far.
    camera.rate = 100.0f / 20.0f;
    turn_yaw(2.0f);
    const float long_frame = camera.yaw;
    camera.yaw = 0.0f;
    camera.rate = 20.0f / 20.0f;
    turn_yaw(2.0f);
    EXPECT_NEAR(long_frame, 5.0f * camera.yaw, 1e-7f);
    // At rate 1 a yaw input of 2 turns by 2 * 0.01 * 1 = 0.02.
    EXPECT_EQ(camera.yaw, static_cast<float>(2.0 * 0.01 * 1.0));

    // No clamp in the turn itself.
    camera.pitch = 1.5f;
    camera.rate = 100.0f;
    turn_pitch(1.0f);
    // 1.5 + 1.0 * 0.01 * 100 = 2.5 lies past PITCH_LIMIT and is kept, because only camera_forward
    // clamps.
    EXPECT_FLOAT_EQ(camera.pitch, 2.5f);
}

TEST_F(CameraTest, FreeFlyMoves)
{
    camera.speed = 0.8f;
    camera.rate = 1.0f;
    camera.yaw = 0.0f;  // looking along +x
    WalkKeys keys;
    keys.forward = true;
    keys.jump = true;
    fly_camera(keys);
    // From the free-fly start (-5, 7, 0), forward at yaw 0 moves +x by the speed 0.8, and jump
    // raises y by 0.6.
    expect_near3(camera.position, Vec3(-5.0f + 0.8f, 7.0f + 0.6f, 0.0f), 1e-6f);
    keys = WalkKeys{};
    keys.right = true;
    keys.slow = true;
    fly_camera(keys);
    // Right moves +z by 0.8 and the slow key lowers y by 0.6, back to 7.
    expect_near3(camera.position, Vec3(-4.2f, 7.0f, 0.8f), 1e-6f);
}

struct WalkCase {
    const char* what;
    bool on_ground;
    WalkKeys keys;
    Vec3 start_velocity;
    Vec3 want;
};

TEST_F(CameraTest, WalkingPushes)
{
    const float ms = 16.0f;
    // With 16 ms frames the ground push is g = 0.25 per ms and the air push is a = 0.06 per ms;
    // the key fields are forward, back, left, right, Ctrl and jump, in that order.
    const float g = 0.25f * ms, a = 0.06f * ms;
    // View along +x with yaw 0: side vector is +z.
    const WalkCase cases[] = {
        {"W on ground rebuilds from zero", true, {true, false, false, false, false, false}, {9, 0, 9}, {g, 0, 0}},
        {"S on ground", true, {false, true, false, false, false, false}, {0, 0, 0}, {-g, 0, 0}},
        {"D on ground", true, {false, false, false, true, false, false}, {0, 0, 0}, {0, 0, g}},
        {"A with Ctrl", true, {false, false, true, false, true, false}, {0, 0, 0}, {0, 0, -g / 2}},
        {"W and D diagonal", true, {true, false, false, true, false, false}, {0, 0, 0}, {g, 0, g}},
        {"W in the air adds", false, {true, false, false, false, false, false}, {1, -3, 2}, {1 + a, -3, 2}},
        {"jump on ground", true, {false, false, false, false, false, true}, {0, 5, 0}, {0, 21, 0}},
        {"no jump at 12", true, {false, false, false, false, false, true}, {0, 12, 0}, {0, 12, 0}},
        {"no jump in the air", false, {false, false, false, false, false, true}, {0, 0, 0}, {0, 0, 0}},
        {"no key keeps velocity", true, {}, {3, 0, 4}, {3, 0, 4}},
    };
    // On the ground a pressed key rebuilds the horizontal velocity, so (9, 0, 9) becomes (g, 0,
    // 0), the diagonal stays unnormalized at (g, 0, g), and Ctrl halves the push. In the air the
    // push is added instead. With no key the velocity is kept. Jump turns a y speed of 5 into 21,
    // but does nothing at 12 or off the ground.
    for (const WalkCase& c : cases) {
        game_reset_defaults();
        player.on_ground = c.on_ground;
        player.velocity = c.start_velocity;
        walk_player(c.keys, ms);
        SCOPED_TRACE(c.what);
        expect_near3(player.velocity, c.want, 1e-5f);
    }
}

TEST_F(CameraTest, SidewaysPushIgnoresPitch)
{
    camera.yaw = 0.7f;
    camera.pitch = 1.2f;
    player.on_ground = true;
    WalkKeys keys;
    keys.right = true;
    walk_player(keys, 10.0f);
    // The sideways push uses yaw only: (-sin 0.7, 0, cos 0.7) times 0.25 * 10 = 2.5, even with a
    // pitch of 1.2.
    expect_near3(player.velocity, Vec3(-std::sin(0.7f), 0, std::cos(0.7f)) * 2.5f, 1e-5f);
}

TEST_F(CameraTest, EyeStartAndSettle)
{
    player.position = Vec3(1, 2, 3);
    // eye_position(false) is 2.5 above the body; eye_position(true) gives (-5, 7, 0) whatever the
    // body's position.
    expect_near3(eye_position(false), Vec3(1, 4.5f, 3), 0.0f);
    expect_near3(eye_position(true), Vec3(-5, 7, 0), 0.0f);

    player.velocity = Vec3(1, -7, 1);
    player_to_start();
    // player_to_start moves the body to (0, 1, -10) but leaves its velocity alone.
    expect_near3(player.position, Vec3(0, 1, -10), 0.0f);
    expect_near3(player.velocity, Vec3(1, -7, 1), 0.0f);  // C keeps the falling speed

    // settle_player clears the vertical speed only while on_ground is set, so the first call keeps
    // -7.
    settle_player();
    EXPECT_EQ(player.velocity.y, -7.0f);
    player.on_ground = true;
    settle_player();
    EXPECT_EQ(player.velocity.y, 0.0f);
}

}  // namespace
