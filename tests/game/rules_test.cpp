/*
 * Checks the per-frame game rules: hit counts into energy and score, pick-ups, weapon firing and
 * switching, the weapon light, and death and restart. RulesTest starts from the game's start
 * state, parks every enemy out of the way, and provides weapon_frame, which runs the weapon calls
 * in a fixed order and reports a shot by a change in energy. The rules share state through fpar:
 * fpar[0].w holds the score and fpar[1].w and fpar[2].w the pick-up sizes. fpar[1].xyz and
 * fpar[2].xyz take the eye and the view. fpar[3] holds the weapon kind (1 ball gun, 0 laser),
 * spin, kick and energy.
 */
#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "game_fixture.h"

namespace {

class RulesTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        game_set_start_state();
        for (int j = 0; j < NR_ENEMIES; ++j) enemies[j].position = Vec3(float(2 * j - 10), 10.0f, 30.0f);
    }

    const Vec3 eye = Vec3(0.0f, 3.5f, -10.0f);
    const Vec3 view = Vec3(0.0f, 0.0f, 1.0f);

    // The weapon part of one frame, in the driver's order. Returns whether
    // the frame fired (a ball shot or a laser frame).
    bool weapon_frame(bool button, bool key_1 = false, bool key_2 = false)
    {
        animate_weapon();
        // weapon_keys takes key 2 first and key 1 second.
        weapon_keys(key_2, key_1);
        clamp_energy_and_check_death();
        fade_weapon_light();
        const float before = energy;
        if (button) fire_weapon(eye, view, 7.0f);
        publish_energy();
        // Every shot costs energy (0.07 for a ball, 0.003 for a laser frame), so a change in
        // energy marks a firing frame.
        return energy != before;
    }
};

TEST_F(RulesTest, HitsAddKillsFirstThenSubtractPlayerHits)
{
    struct Case { int hits, kills; float energy; int score; };
    // Each kill adds 0.2 energy and 1 point, and each player hit takes 0.1. Nothing is capped
    // here: 1 + 0.2 - 0.2 = 1.0, two kills give 1.4, and three hits give 0.7.
    const Case cases[] = {{2, 1, 1.0f, 1}, {0, 2, 1.4f, 2}, {3, 0, 0.7f, 0}};
    for (const Case& c : cases) {
        energy = 1.0f;
        score = 0;
        HitCounts h;
        h.player_hits = c.hits;
        h.kills = c.kills;
        apply_ball_hits(h);
        EXPECT_FLOAT_EQ(energy, c.energy);
        EXPECT_EQ(score, c.score);
    }
}

TEST_F(RulesTest, PickupRegrowsIn334FramesAndIsTakenAtExactlyOne)
{
    player.position = Vec3(20.3f, 0.75f, 0.2f);  // standing on pick-up A
    energy = 0.5f;
    fpar[1].w = 0.0f;
    // A pick-up grows 0.003 per frame, so 333 frames reach 0.999, still below 1, and the 334th
    // reaches 1.
    for (int frame = 1; frame <= 333; ++frame) {
        update_pickups();
        ASSERT_LT(fpar[1].w, 1.0f) << "frame " << frame;
        ASSERT_EQ(energy, 0.5f);
    }
    update_pickups();  // reaches 1.0 and is taken in the same frame
    EXPECT_EQ(fpar[1].w, 0.0f);
    EXPECT_EQ(energy, 0.75f);
}

TEST_F(RulesTest, PickupRules)
{
    struct Case { const char* what; Vec3 at; float energy, size_a, size_b; float want_energy, want_a, want_b; };
    const Case cases[] = {
        {"A taken, energy capped", {20, 0.75f, 0}, 0.9f, 1, 1, 1.0f, 0, 1},
        {"A taken at full energy", {20, 0.75f, 0}, 1.0f, 1, 1, 1.0f, 0, 1},
        {"B taken", {-20.5f, 1.9f, 0.5f}, 0.2f, 1, 1, 0.45f, 1, 0},
        {"too high", {20, 2.0f, 0}, 0.2f, 1, 1, 0.2f, 1, 1},
        {"one unit away", {21, 0.75f, 0}, 0.2f, 1, 1, 0.2f, 1, 1},
        {"not ripe", {20, 0.75f, 0}, 0.2f, 0.99f, 1, 0.2f, 0.993f, 1},
    };
    // A ripe pick-up within reach is taken: its size drops to 0 and energy rises by 0.25, capped
    // at 1. It is still taken at full energy. Standing one unit away or too high takes nothing,
    // and an unripe one just grows, for example 0.99 to 0.993.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player.position = c.at;
        energy = c.energy;
        fpar[1].w = c.size_a;
        fpar[2].w = c.size_b;
        update_pickups();
        EXPECT_FLOAT_EQ(energy, c.want_energy);
        EXPECT_FLOAT_EQ(fpar[1].w, c.want_a);
        EXPECT_FLOAT_EQ(fpar[2].w, c.want_b);
    }
    score = 7;
    update_pickups();
    // update_pickups mirrors the score into fpar[0].w.
    EXPECT_EQ(fpar[0].w, 7.0f);
}

TEST_F(RulesTest, BallGunFiresEveryTwelfthFrameWhileHeld)
{
    int fired[4];
    int n = 0;
    for (int frame = 0; frame < 40 && n < 4; ++frame)
        if (weapon_frame(true)) fired[n++] = frame;
    ASSERT_EQ(n, 4);
    // Held down, the ball gun fires on frame 0 and then every 12 frames.
    EXPECT_EQ(fired[0], 0);
    EXPECT_EQ(fired[1] - fired[0], 12);
    EXPECT_EQ(fired[2] - fired[1], 12);
    EXPECT_EQ(fired[3] - fired[2], 12);
}

TEST_F(RulesTest, BallShotRelaunchesSlotThree)
{
    BallState& shot = balls[PLAYER_SHOT_SLOT];
    shot.radius = 0.0f;  // after an earlier hit
    const Vec3 tilted = normalize(Vec3(0, 1, 1));
    fire_weapon(eye, tilted, 7.0f);
    // The shot starts at eye + 0.5·view, shifted by -0.5·view.z along x, and flies at 60·view. Its
    // radius stays 0, and it sets the kick to 0.6 and costs 0.07 energy.
    expect_near3(shot.position, eye + tilted * 0.5f + Vec3(-0.5f * tilted.z, 0, 0), 1e-6f);
    expect_near3(shot.velocity, tilted * 60.0f, 1e-5f);
    EXPECT_EQ(shot.life, 1.0f);
    EXPECT_EQ(shot.radius, 0.0f);
    EXPECT_EQ(shot.restitution, 0.5f);
    EXPECT_TRUE(shot.gravity);
    EXPECT_EQ(fpar[3].z, 0.6f);
    EXPECT_FLOAT_EQ(energy, 1.0f - 0.07f);
    const Light& flash = light_block[WEAPON_LIGHT];
    expect_near3(flash.position.xyz(), eye + tilted, 1e-6f);
    // The ball gun's flash sits at eye + view with w 0, colour (0.5, 0.3, 0.2) and intensity 1.
    EXPECT_EQ(flash.position.w, 0.0f);
    EXPECT_EQ(flash.color.x, 0.5f);
    EXPECT_EQ(flash.color.y, 0.3f);
    EXPECT_EQ(flash.color.z, 0.2f);
    EXPECT_EQ(flash.color.w, 1.0f);
}

TEST_F(RulesTest, WeaponKeysAndTheSwitchKick)
{
    struct Case { const char* what; float weapon; bool key_1, key_2; float want_weapon, want_kick; };
    const Case cases[] = {
        {"1 on the ball gun changes nothing", 1, true, false, 1, 0.25f},
        {"2 switches to the laser", 1, false, true, 0, -0.5f},
        {"2 on the laser changes nothing", 0, false, true, 0, 0.25f},
        {"1 switches to the ball gun", 0, true, false, 1, -0.5f},
        {"both keys end on the ball gun", 1, true, true, 1, -0.5f},
        {"no key", 0, false, false, 0, 0.25f},
    };
    // Switching weapons sets the kick to -0.5. The key for the current weapon leaves the kick
    // alone, and with both keys the ball gun wins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fpar[3].x = c.weapon;
        fpar[3].z = 0.25f;
        weapon_keys(c.key_2, c.key_1);
        EXPECT_EQ(fpar[3].x, c.want_weapon);
        EXPECT_EQ(fpar[3].z, c.want_kick);
    }
}

TEST_F(RulesTest, EitherWeaponWaitsElevenFramesAfterASwitch)
{
    for (bool to_laser : {true, false}) {
        SCOPED_TRACE(to_laser ? "to the laser" : "to the ball gun");
        fpar[3].x = to_laser ? 1.0f : 0.0f;
        fpar[3].z = 0.0f;
        energy = 1.0f;
        ASSERT_FALSE(weapon_frame(true, !to_laser, to_laser));  // the switch frame
        int frame = 1;
        while (!weapon_frame(true) && frame < 30) ++frame;
        // Counting from the switch frame, either weapon first fires on frame 11 while the button
        // is held.
        EXPECT_EQ(frame, 11);
    }
}

TEST_F(RulesTest, LaserDrainsAndSpinsFor30Frames)
{
    fpar[3].x = 0.0f;
    for (int frame = 0; frame < 30; ++frame) EXPECT_TRUE(weapon_frame(true));
    // The laser fires every held frame: 30 × 0.003 = 0.09 of energy and 30 × 0.37 = 11.1 of spin.
    // The flash is placed at the aim distance 7 along the view, with w 1 and intensity 2.
    EXPECT_NEAR(energy, 1.0f - 0.09f, 1e-5f);
    EXPECT_NEAR(fpar[3].y, 30 * 0.37f, 1e-4f);
    EXPECT_EQ(fpar[3].w, energy);
    const Light& flash = light_block[WEAPON_LIGHT];
    expect_near3(flash.position.xyz(), eye + view * 7.0f, 1e-6f);
    EXPECT_EQ(flash.position.w, 1.0f);
    EXPECT_EQ(flash.color.w, 2.0f);
}

TEST_F(RulesTest, WeaponLightFadesAfterALaserFrame)
{
    fpar[3].x = 0.0f;
    weapon_frame(true);
    // After the laser frame the intensity of 2 falls by a factor of 0.6 each frame without firing.
    const float want[] = {2.0f, 1.2f, 0.72f, 0.432f};
    EXPECT_EQ(light_block[WEAPON_LIGHT].color.w, want[0]);
    for (int i = 1; i < 4; ++i) {
        weapon_frame(false);
        EXPECT_FLOAT_EQ(light_block[WEAPON_LIGHT].color.w, want[i]);
    }
}

TEST_F(RulesTest, LaserKillAddsAfterTheClampAndShowsAboveOne)
{
    fpar[3].x = 0.0f;
    enemies[0].position = eye + view * 5.0f;
    enemies[0].state = 1.0f;
    enemies[0].health = 0.01f;
    weapon_frame(true);
    EXPECT_EQ(score, 1);
    // The kill's 0.16 is added after the clamp in the same frame, so 1.157 is published above 1;
    // the next frame's clamp brings it back to 1.
    EXPECT_FLOAT_EQ(energy, 1.0f + 0.16f - 0.003f);
    EXPECT_EQ(fpar[3].w, energy);
    weapon_frame(false);
    EXPECT_EQ(energy, 1.0f);
}

TEST_F(RulesTest, DeathRestartsInTheNextFrame)
{
    energy = 0.05f;
    score = 9;
    player.position = Vec3(5, 0.75f, 5);
    player.velocity = Vec3(1, 2, 3);
    camera.yaw = 0.4f;
    fpar[1].w = 0.5f;
    enemies[2].state = 1.0f;
    weapon_frame(true);  // a ball shot drops energy below zero
    // 0.05 - 0.07 leaves -0.02, and the score stays 9 until the next check.
    EXPECT_NEAR(energy, -0.02f, 1e-6f);
    EXPECT_EQ(fpar[3].w, energy);
    EXPECT_EQ(score, 9);

    // Death refills energy, clears the score and puts the body at (0, 3, -10). It keeps velocity,
    // yaw and pick-up sizes, and sets every enemy to the dead state 2.
    EXPECT_TRUE(clamp_energy_and_check_death());
    EXPECT_EQ(energy, 1.0f);
    EXPECT_EQ(score, 0);
    expect_near3(player.position, Vec3(0, 3, -10), 0.0f);
    expect_near3(player.velocity, Vec3(1, 2, 3), 0.0f);
    EXPECT_EQ(camera.yaw, 0.4f);
    EXPECT_EQ(fpar[1].w, 0.5f);
    for (const EnemyState& e : enemies) EXPECT_EQ(e.state, 2.0f);
}

TEST_F(RulesTest, EnergyAtExactlyZeroDiesAboveOneIsCapped)
{
    energy = 0.0f;
    // Energy of exactly 0 counts as death; 1.3 is capped to 1 and is not death.
    EXPECT_TRUE(clamp_energy_and_check_death());
    energy = 1.3f;
    EXPECT_FALSE(clamp_energy_and_check_death());
    EXPECT_EQ(energy, 1.0f);
}

TEST_F(RulesTest, AnimationSpinsAndDecaysTheKick)
{
    fpar[3].y = 0.0f;
    fpar[3].z = 0.6f;
    animate_weapon();
    EXPECT_EQ(fpar[3].y, static_cast<float>(0.07));
    // One call adds 0.07 to the spin and removes 30% of the kick, so 0.6 becomes 0.42.
    EXPECT_EQ(fpar[3].z, static_cast<float>(0.6f - 0.6f * 0.3));
}

TEST_F(RulesTest, AimDistanceAndViewPublishing)
{
    // Looking straight down from 2.5 above the resting body: 3.75 to the
    // slab's top, less the ray's radius of 0.5.
    EXPECT_NEAR(aim_distance(Vec3(0, 3.5f, -10), Vec3(0, -1, 0)), 3.25f, 1e-3f);
    EXPECT_GT(aim_distance(Vec3(0, 3.5f, -10), Vec3(0, 0, 1)), 12.0f);  // nothing within 12

    // publish_view writes the eye into fpar[1].xyz and the view into fpar[2].xyz.
    publish_view(Vec3(1, 2, 3), Vec3(0, 0.6f, 0.8f));
    EXPECT_EQ(fpar[1].x, 1.0f);
    EXPECT_EQ(fpar[1].z, 3.0f);
    EXPECT_EQ(fpar[2].y, 0.6f);
    EXPECT_EQ(fpar[1].w, 1.0f);  // the pick-up sizes are not touched
    EXPECT_EQ(fpar[2].w, 1.0f);
}

}  // namespace
