// The scene pass drawn for real: a few frames from chosen eyes, checked at
// pixels whose content follows from the geometry of the view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "tests/scene/scene_harness.h"

namespace {

std::string pixel_text(const SceneImage& image, int x, int y)
{
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") = (" +
           std::to_string(image.at(x, y, 0)) + ", " + std::to_string(image.at(x, y, 1)) + ", " +
           std::to_string(image.at(x, y, 2)) + ")";
}

// Red at least 1.3 times green and blue: the pool and the enemies. The
// level's grey under the bluish ambient and the lamps stays near 1 : 1.
bool is_red(const SceneImage& image, int x, int y)
{
    const int r = image.at(x, y, 0);
    return r >= 10 && 10 * r >= 13 * image.at(x, y, 1) && 10 * r >= 13 * image.at(x, y, 2);
}

// Green clearly above red and blue: the pick-up and energy-bar material.
bool is_green(const SceneImage& image, int x, int y)
{
    return image.at(x, y, 1) > image.at(x, y, 0) + 40 && image.at(x, y, 1) > image.at(x, y, 2) + 10;
}

// The weapon's material is blue-violet: blue well above red and green.
bool is_weapon_blue(const SceneImage& image, int x, int y)
{
    return image.at(x, y, 2) > image.at(x, y, 0) + 20 && image.at(x, y, 2) > image.at(x, y, 1) + 10;
}

bool is_white(const SceneImage& image, int x, int y)
{
    return image.at(x, y, 0) >= 250 && image.at(x, y, 1) >= 250 && image.at(x, y, 2) >= 250;
}

int max_channel_difference(const SceneImage& a, const SceneImage& b, int x, int y)
{
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a.at(x, y, c) - b.at(x, y, c)));
    return d;
}

// Looking straight down or up: the camera's pitch at its limit.
Vec3 view_pitched(float pitch)
{
    camera.pitch = pitch;
    return camera_forward();
}

class SceneView : public ::testing::Test {
protected:
    // With SCENE_DUMP set to a folder, every checked image is written there.
    static void dump(const SceneImage& image, const char* name)
    {
        if (const char* dir = std::getenv("SCENE_DUMP"))
            scene_write_png(image, (std::string(dir) + "/" + name + ".png").c_str());
    }

    void SetUp() override
    {
        ASSERT_TRUE(scene_open()) << "no OpenGL 4.4 context or the scene shader did not build";
        scene_start_state(0.25f);
    }
};

TEST_F(SceneView, StartingViewShowsLevelWeaponAndFullEnergyBar)
{
    const SceneImage image = scene_render();
    dump(image, "start");

    // The eye (0, 3.5, -10) looks along +z across the hall: the ray through
    // the centre ends on the level, not in the sky.
    EXPECT_FALSE(is_sky(image, 540, 360)) << pixel_text(image, 540, 360);
    // Through the gallery's arcade, beyond the upper vaults, lies the sky.
    EXPECT_TRUE(is_sky(image, 540, 180)) << pixel_text(image, 540, 180);

    // The ball gun's two tubes reach into the lower right corner.
    EXPECT_TRUE(is_weapon_blue(image, 740, 585)) << pixel_text(image, 740, 585);
    EXPECT_TRUE(is_weapon_blue(image, 860, 680)) << pixel_text(image, 860, 680);
    EXPECT_FALSE(is_weapon_blue(image, 300, 585)) << pixel_text(image, 300, 585);

    // At energy 1 the bar spans 0.4 to each side of the centre line, 0.5
    // ahead of and 0.35 above the eye: columns 180 to 900 of row 45.
    for (int x : {195, 360, 540, 720, 885})
        EXPECT_TRUE(is_green(image, x, 45)) << pixel_text(image, x, 45);
    for (int x : {140, 940})
        EXPECT_FALSE(is_green(image, x, 45)) << pixel_text(image, x, 45);
}

TEST_F(SceneView, HalfEnergyShortensTheBarTowardsItsLeftEnd)
{
    fpar[3].w = 0.5f;
    const SceneImage image = scene_render_region(100, 25, 880, 40);
    for (int x : {195, 360, 520})
        EXPECT_TRUE(is_green(image, x, 45)) << pixel_text(image, x, 45);
    for (int x : {580, 720, 885})
        EXPECT_FALSE(is_green(image, x, 45)) << pixel_text(image, x, 45);
}

TEST_F(SceneView, LookingUpFromUnderTheSlotShowsTheSky)
{
    // With the yaw of the start the image's up is -z: the slot (|z| <= 4)
    // cut through the ceiling 22.75 above the eye spans rows 281 to 439.
    scene_set_view(Vec3(5.0f, 1.5f, 0.0f), view_pitched(PITCH_LIMIT));
    const SceneImage image = scene_render_region(440, 230, 200, 260);
    dump(image, "up");
    for (int y : {300, 360, 420})
        EXPECT_TRUE(is_sky(image, 540, y)) << pixel_text(image, 540, y);
    for (int y : {250, 470})
        EXPECT_FALSE(is_sky(image, 540, y)) << pixel_text(image, 540, y);
}

TEST_F(SceneView, PoolIsRedAndReflective)
{
    // From 1.5 above the pool's surface inside the slot, looking along -x
    // and 60 degrees down: the whole column is pool. Row 200 mirrors the
    // dark underside of the ceiling, so the pool's own red shows; row 100
    // (30 degrees down) sees it at a shallow angle where it mirrors most.
    const Vec3 eye(12.0f, 0.5f, 0.0f);
    scene_set_view(eye, Vec3(-0.5f, -0.8660254f, 0.0f));
    const int x0 = 440, y0 = 20, w = 200, h = 360;
    const SceneImage before = scene_render_region(x0, y0, w, h);
    dump(before, "pool");
    for (int x : {500, 600})
        EXPECT_TRUE(is_red(before, x, 200)) << pixel_text(before, x, 200);

    // A shot where the pool mirrors it at row 100, but above the field of
    // view (11 degrees up against a top edge 21 degrees down): only its
    // reflection can change the image.
    balls[1].position = Vec3(4.2f, 2.0f, 0.0f);
    pack_balls(ball_block);
    const SceneImage after = scene_render_region(x0, y0, w, h);
    dump(after, "pool_ball");
    int changed = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (max_channel_difference(before, after, x, y) > 10) ++changed;
    EXPECT_GT(changed, 300);
    EXPECT_GT(max_channel_difference(before, after, 540, 100), 10) << pixel_text(after, 540, 100);
}

TEST_F(SceneView, EyeUnderThePoolSurfaceSeesRedNotBlack)
{
    // Every ray starts inside the pool and stops where it began; the
    // reflection then has no direction towards the eye of its own.
    scene_set_view(Vec3(8.0f, -1.5f, 0.0f), Vec3(0.0f, 0.0f, 1.0f));
    const SceneImage image = scene_render_region(530, 350, 20, 20);
    EXPECT_TRUE(is_red(image, 540, 360)) << pixel_text(image, 540, 360);
}

TEST_F(SceneView, InactiveEnemyIsInvisibleAliveEnemyShowsItsRedBody)
{
    // Enemy 0 straight ahead of the eye, 10 units away: a body of radius 1
    // covers about 45 pixels around the centre.
    const int x0 = 540 - 60, y0 = 360 - 60;
    const SceneImage empty = scene_render_region(x0, y0, 120, 120);

    enemies[0].position = Vec3(0.0f, 3.5f, 0.0f);
    enemies[0].state = 0.0f;
    const SceneImage inactive = scene_render_region(x0, y0, 120, 120);
    enemies[0].state = 1.0f;
    const SceneImage alive = scene_render_region(x0, y0, 120, 120);

    // Body pixels beside the eyes and the mouth.
    for (int dx : {-30, 30}) {
        EXPECT_LE(max_channel_difference(empty, inactive, 540 + dx, 360), 6) << pixel_text(inactive, 540 + dx, 360);
        EXPECT_TRUE(is_red(alive, 540 + dx, 360)) << pixel_text(alive, 540 + dx, 360);
    }
    // Nowhere in the body's disc does the inactive enemy show, but for the
    // pixels whose rays pass within the hit distance of its very centre.
    int visible = 0;
    for (int y = 320; y < 400; ++y)
        for (int x = 500; x < 580; ++x)
            if (max_channel_difference(empty, inactive, x, y) > 6) ++visible;
    EXPECT_LE(visible, 4);
}

TEST_F(SceneView, BallGunShowsNoLaserBeamWhateverLightTwoHolds)
{
    // Light 2 as strong as a laser frame leaves it, but with no flash lamp
    // (w 0), so only the beam itself can brighten the image.
    light_block[2].color = Vec4(0.8f, 0.8f, 1.2f, 2.0f);
    light_block[2].position = Vec4(0.0f, 3.5f, 2.0f, 0.0f);
    const int x0 = 560, y0 = 380;
    fpar[3].x = 1.0f;
    const SceneImage ball_gun = scene_render_region(x0, y0, 120, 120);
    fpar[3].x = 0.0f;
    const SceneImage laser_gun = scene_render_region(x0, y0, 120, 120);

    // The beam runs 0.4 below and 0.35 right of the view axis: 2 units ahead
    // it crosses pixel (619, 450), 3 units ahead (593, 420).
    int beam_ball = 0;
    for (int y = y0; y < y0 + 120; ++y)
        for (int x = x0; x < x0 + 120; ++x)
            if (is_white(ball_gun, x, y)) ++beam_ball;
    EXPECT_EQ(beam_ball, 0);
    for (int y : {420, 450}) {
        bool found = false;
        for (int x = x0; x < x0 + 120; ++x) found = found || is_white(laser_gun, x, y);
        EXPECT_TRUE(found) << "no beam on row " << y;
    }
}

}  // namespace
