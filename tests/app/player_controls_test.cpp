// The player's options in the running game on the test double: what the
// start applies, the toggle keys F11, M and F3, the frame-rate title, and
// where the letterboxed image goes.
#include "app/options.h"
#include "app/player_controls.h"
#include "app/shell.h"
#include "platform/platform_double.h"
#include "render/frame_passes.h"
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// record_mute is installed as player_controls.set_muted, so the test sees each mute change in
// order.
std::vector<bool> mutes;
void record_mute(bool muted) { mutes.push_back(muted); }

// A fake scene timer and resize for the automatic scale: every frame brings
// a reading of fake_full_ms times the scale squared.
float fake_full_ms = 0.0f;
std::vector<float> resizes;
// The reading grows with the pixel count: s is the scene's share of the full width, so at half
// width the reading is a quarter of fake_full_ms.
bool fake_take(float* ms)
{
    const float s = static_cast<float>(scene_width) / RENDER_WIDTH;
    *ms = fake_full_ms * s * s;
    return true;
}
// Each requested scale is recorded and then applied, so scene_width follows what the controls
// asked for.
bool fake_resize(float scale)
{
    resizes.push_back(scale);
    render_set_scale(scale);
    return true;
}

// Each test starts from the double, default options, reset controls and the fake hooks.
// window_init must succeed because the controls act on window_info.
class PlayerControlsOnDouble : public testing::Test {
protected:
    void SetUp() override
    {
        platform_use_double(true);
        double_reset();
        // player_options is global, so a value set in one test would otherwise carry into the
        // next.
        player_options = PlayerOptions{};
        controls_reset();
        mutes.clear();
        player_controls.set_muted = record_mute;
        player_controls.take_scene_ms = fake_take;
        player_controls.resize_scene = fake_resize;
        resizes.clear();
        window_info = WindowInfo{};
        ASSERT_EQ(window_init(window_info), 1);
    }
    void TearDown() override
    {
        window_end(window_info);
        window_info = WindowInfo{};
        player_options = PlayerOptions{};
        controls_reset();
        // The scale is put back to 1, so later tests see the full scene size.
        render_set_scale(1.0f);
        platform_use_double(false);
    }
    // Only the journal entries added after index before, so each check sees just the calls that
    // step caused.
    std::vector<std::string> journal_since(size_t before)
    {
        return std::vector<std::string>(double_journal().begin() + static_cast<long>(before), double_journal().end());
    }
};

// With default options neither start call touches the platform: full 1080x720 scene, no letterbox,
// gamepad started, title untouched.
TEST_F(PlayerControlsOnDouble, DefaultsApplyNothing)
{
    const size_t before = double_journal().size();
    controls_before_renderer();
    controls_after_renderer(window_info);
    EXPECT_EQ(journal_since(before), std::vector<std::string>{});
    EXPECT_FALSE(render_letterbox);
    EXPECT_EQ(scene_width, 1080);
    EXPECT_EQ(scene_height, 720);
    EXPECT_TRUE(double_gamepad_started());
    EXPECT_EQ(double_window_title(), "");
}

// The scale takes effect in controls_before_renderer, halving the scene and turning the letterbox
// on. controls_after_renderer then sets the swap interval before going fullscreen, in that order.
TEST_F(PlayerControlsOnDouble, StartOptionsAreApplied)
{
    player_options.scale = 0.5f;
    player_options.fullscreen = true;
    player_options.vsync = 0;
    player_options.gamepad = false;
    const size_t before = double_journal().size();
    controls_before_renderer();
    EXPECT_EQ(scene_width, 540);
    EXPECT_EQ(scene_height, 360);
    EXPECT_TRUE(render_letterbox);
    controls_after_renderer(window_info);
    EXPECT_EQ(journal_since(before), (std::vector<std::string>{"swap_interval 0", "fullscreen on"}));
    EXPECT_TRUE(double_fullscreen());
    EXPECT_FALSE(double_gamepad_started());
}

TEST_F(PlayerControlsOnDouble, F11TogglesFullscreenAndTheLetterbox)
{
    controls_before_renderer();
    size_t before = double_journal().size();
    // F11 is handled, so window_proc returns 0, and going fullscreen turns the letterbox on.
    EXPECT_EQ(window_proc(double_event(EVENT_KEY_DOWN, KEY_F11)), 0);
    EXPECT_EQ(journal_since(before), std::vector<std::string>{"fullscreen on"});
    EXPECT_TRUE(double_fullscreen());
    EXPECT_TRUE(render_letterbox);
    before = double_journal().size();
    EXPECT_EQ(window_proc(double_event(EVENT_KEY_DOWN, KEY_F11)), 0);
    // Back in the window, the viewport covers the client area again.
    EXPECT_EQ(journal_since(before), (std::vector<std::string>{"fullscreen off", "viewport 1080 720"}));
    EXPECT_FALSE(render_letterbox);

    // With a render scale the image stays letterboxed in the window too.
    player_options.scale = 0.5f;
    // Called again so that the new scale applies before the next F11 presses.
    controls_before_renderer();
    window_proc(double_event(EVENT_KEY_DOWN, KEY_F11));
    window_proc(double_event(EVENT_KEY_DOWN, KEY_F11));
    EXPECT_TRUE(render_letterbox);
}

TEST_F(PlayerControlsOnDouble, MTogglesTheMute)
{
    controls_before_renderer();
    // Each M key-down flips the mute and is handled, giving true, false, true.
    EXPECT_EQ(window_proc(double_event(EVENT_KEY_DOWN, KEY_M)), 0);
    EXPECT_EQ(window_proc(double_event(EVENT_KEY_DOWN, KEY_M)), 0);
    EXPECT_EQ(window_proc(double_event(EVENT_KEY_DOWN, KEY_M)), 0);
    EXPECT_EQ(mutes, (std::vector<bool>{true, false, true}));
    // A character 'm' is not the key.
    EXPECT_EQ(window_proc(double_event(EVENT_CHAR, 0, 'm')), 1);
    EXPECT_EQ(mutes.size(), 3u);
}

TEST_F(PlayerControlsOnDouble, F3ShowsFramesPerSecondInTheTitleEverySecond)
{
    // F3 turns the rate display on. The title is written only when a full second of double time
    // has passed since then.
    controls_before_renderer();
    double_set_time(1000);
    EXPECT_EQ(window_proc(double_event(EVENT_KEY_DOWN, KEY_F3)), 0);
    // Fifty frames 20 ms apart: only the 50th reaches 1000 ms after the F3 at time 1000, so
    // earlier frames leave the title empty.
    for (int i = 0; i < 50; ++i) {
        double_advance_time(20);
        controls_frame_presented(window_info);
        if (i < 49) {
            EXPECT_EQ(double_window_title(), "") << i;
        }
    }
    // 50 frames in 1000 ms; no scene time without a renderer.
    EXPECT_EQ(double_window_title(), std::string(WINDOW_TITLE) + " - 50.0 fps, scale 1, quality exact");
    // Turning the display off writes the plain title at once, and later frames do not write it
    // again.
    EXPECT_EQ(window_proc(double_event(EVENT_KEY_DOWN, KEY_F3)), 0);
    EXPECT_EQ(double_window_title(), WINDOW_TITLE);
    double_advance_time(5000);
    controls_frame_presented(window_info);
    EXPECT_EQ(double_window_title(), WINDOW_TITLE);
}

TEST_F(PlayerControlsOnDouble, AutomaticScaleStartsAtHalfFollowsTheTimerAndShowsInTheTitle)
{
    // Auto scale starts at 0.5, shown by the 540x360 scene below, even though scale itself is
    // still the default 1.
    player_options.scale_auto = true;
    player_options.target_fps = 30.0f;
    player_options.show_fps = true;
    controls_before_renderer();
    EXPECT_EQ(scene_width, 540);
    EXPECT_EQ(scene_height, 360);
    EXPECT_TRUE(render_letterbox);
    controls_after_renderer(window_info);
    // A GPU that draws the full size in 10 ms: 30 fps allows 26.7 ms, so the
    // scale climbs to 1 in steps and stays letterboxed there.
    fake_full_ms = 10.0f;
    double_set_time(1000);
    // 300 frames of 33 ms each. 1000 / 33 gives the 30.3 fps shown in the title below.
    for (int i = 0; i < 300; ++i) {
        double_advance_time(33);
        controls_frame_presented(window_info);
    }
    ASSERT_FALSE(resizes.empty());
    EXPECT_EQ(resizes.back(), 1.0f);
    // Every recorded step is larger than the one before: with 10 ms at full size the scale only
    // climbs.
    for (size_t i = 1; i < resizes.size(); ++i) EXPECT_GT(resizes[i], resizes[i - 1]);
    EXPECT_EQ(scene_width, 1080);
    EXPECT_TRUE(render_letterbox);
    // Checks only the start of the title, so any text after it does not matter.
    EXPECT_EQ(double_window_title().rfind(std::string(WINDOW_TITLE) + " - 30.3 fps, scale 1 (auto), quality exact", 0), 0u)
        << double_window_title();
    // A GPU ten times slower: down at once.
    fake_full_ms = 100.0f;
    // The clock does not move here; the 100 ms readings alone, far over the budget, pull the scale
    // down.
    for (int i = 0; i < 20; ++i) controls_frame_presented(window_info);
    EXPECT_LT(resizes.back(), 0.6f);
}

struct RectCase {
    int width, height;
    // Expected x, y, width and height of the image in a window of width by height.
    PresentRect rect;
};

// At 1920x1080 the height limits: width is 1080 * 3 / 2 = 1620 and x is (1920 - 1620) / 2 = 150.
// At 1280x1024 the width limits: 1280 * 2 / 3 = 853.3 rounds to 853 and y = (1024 - 853) / 2 = 85.
// A sliver such as 1000x1 still gets a 2x1 rectangle, and 0x0 gives all zeros.
TEST(Letterbox, TheLargestThreeByTwoRectangleCentred)
{
    const RectCase cases[] = {
        {1080, 720, {0, 0, 1080, 720}},     {1920, 1080, {150, 0, 1620, 1080}},
        {2560, 1600, {80, 0, 2400, 1600}},  {1280, 1024, {0, 85, 1280, 853}},
        {540, 360, {0, 0, 540, 360}},       {1000, 1, {499, 0, 2, 1}},
        {0, 0, {0, 0, 0, 0}},               {1, 720, {0, 359, 1, 1}},
    };
    for (const RectCase& c : cases) {
        const PresentRect r = letterbox_rect(c.width, c.height);
        EXPECT_EQ(r.x, c.rect.x) << c.width << "x" << c.height;
        EXPECT_EQ(r.y, c.rect.y) << c.width << "x" << c.height;
        EXPECT_EQ(r.width, c.rect.width) << c.width << "x" << c.height;
        EXPECT_EQ(r.height, c.rect.height) << c.width << "x" << c.height;
    }
}

// The base size is 1080x720 times the scale. The scale is held to 0.25..1 (0.1 gives 270x180, 2
// gives 1080x720) and the result is rounded to the nearest pixel: 0.333 gives 359.6 -> 360 and
// 239.8 -> 240.
TEST(RenderScale, SizesRoundToTheNearestPixelWithinTheRange)
{
    const struct {
        float scale;
        int width, height;
    } cases[] = {{1.0f, 1080, 720}, {0.5f, 540, 360}, {0.25f, 270, 180}, {0.3f, 324, 216},
                 {0.333f, 360, 240}, {0.1f, 270, 180}, {2.0f, 1080, 720}};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        render_scaled_size(c.scale, &w, &h);
        EXPECT_EQ(w, c.width) << c.scale;
        EXPECT_EQ(h, c.height) << c.scale;
    }
}

}  // namespace
