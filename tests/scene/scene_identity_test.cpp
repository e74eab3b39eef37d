// Pixel identity of the scene pass over the fixed benchmark views
// (bench/perf/render_views.h): the sha256 of each view's 1080 x 720 RGBA
// image, rows from the top, must equal the one the shader drew before the
// exact speed-ups (issue 30). Any change that moves a pixel of the default
// (exact) image fails here; such a change belongs to a lower quality level.
//
// SCENE_IDENTITY_PRINT=1 prints the hashes (to regenerate the table after a
// deliberate change of the picture); SCENE_DUMP=DIR writes each view as PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/perf/render_views.h"
#include "render/scene_variants.h"
#include "tests/scene/scene_harness.h"
#include "tests/scene/sha256.h"

namespace {

struct PinnedView {
    const char* name;
    const char* sha256;
};

// Computed from the scene shader of main at 3c5fd55 (Mesa llvmpipe).
const PinnedView PINNED[] = {
    {"start", "07a2c2bed1036bde4dc2a3d2933049338f49f25a9f15db105545e9f6938bd572"},
    {"hall_laser", "923de50911506867fe567bd2d359ea0832abc1b11cedb9f589497eca40e2f86b"},
    {"pool_above", "d388548e663bfc3da775782dda0cb4a9ff2d78f8440b6005be582868633dc12f"},
    {"vaults", "ed624a2c6215322c3ce40d201510e184c3089402825b90eea818977f51a0745e"},
    {"corner", "3ad2fac4c743ed938b058a2b10ec3f372e946ec70048fc365400dd316bff0c72"},
    {"close_enemies_ball", "d5fac59ca7cdd5ac602b721f9cf224fd35c3ab0d70749c7291727658da62cf86"},
    {"laser_pool", "3cb871d0d0d73e6ea6d4041b59e0ec2309b0c08aa42d0ed10bd66a6b09dd0b33"},
    {"pickup", "bf97bac658897daf739541aae11a50654e128d14f7ae4bdb95dfefaefbc62027"},
    {"after_laser", "4945319145019d3e0718bda133b0c5898f6169d990d97701e6db475b7050a827"},
};

TEST(SceneIdentity, EveryFixedViewDrawsTodaysPixels)
{
    ASSERT_TRUE(scene_open()) << "no OpenGL 4.4 context or the scene shader did not build";
    ASSERT_EQ(static_cast<int>(sizeof(PINNED) / sizeof(PINNED[0])), RENDER_VIEW_COUNT);
    const bool print = std::getenv("SCENE_IDENTITY_PRINT") != nullptr;
    for (int v = 0; v < RENDER_VIEW_COUNT; ++v) {
        ASSERT_STREQ(PINNED[v].name, RENDER_VIEWS[v].name);
        RENDER_VIEWS[v].set();
        const SceneImage image = scene_render();
        const std::string hash = sha256_hex(image.rgba.data(), image.rgba.size());
        if (print) std::printf("    {\"%s\", \"%s\"},\n", RENDER_VIEWS[v].name, hash.c_str());
        if (const char* dir = std::getenv("SCENE_DUMP"))
            scene_write_png(image, (std::string(dir) + "/" + RENDER_VIEWS[v].name + ".png").c_str());
        EXPECT_EQ(hash, PINNED[v].sha256) << "view " << RENDER_VIEWS[v].name;
    }
}

}  // namespace

namespace {

double psnr(const SceneImage& a, const SceneImage& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a.rgba[i]) - static_cast<double>(b.rgba[i]);
        sum += d * d;
    }
    const double mse = sum / (static_cast<double>(a.rgba.size()) * 0.75);
    return mse == 0.0 ? 1e9 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The starting view's PSNR to the exact picture measured for the levels
// (31.4, 24.5 and 18.0 dB), less a margin for drivers that round differently.
constexpr double MIN_PSNR_HIGH = 28.0;
constexpr double MIN_PSNR_MEDIUM = 21.0;
constexpr double MIN_PSNR_LOW = 15.0;

// Every quality level builds all its specialised programs from the embedded
// text, and each lower level draws the starting view differently from the
// exact picture but close to it.
TEST(SceneQuality, EveryLevelBuildsItsProgramsAndDrawsNearTheExactPicture)
{
    ASSERT_TRUE(scene_open()) << "no OpenGL 4.4 context or the scene shader did not build";
    render_view_start();
    const SceneImage exact = scene_render();
    const double lowest_psnr[] = {0.0, MIN_PSNR_HIGH, MIN_PSNR_MEDIUM, MIN_PSNR_LOW};
    double previous = 1e9;
    for (SceneQuality level : {QUALITY_HIGH, QUALITY_MEDIUM, QUALITY_LOW}) {
        scene_variants_set_quality(level);
        scene_variants_build(embedded_shader_sources().scene);
        for (int v = 0; v < SCENE_VARIANTS; ++v) {
            if ((v & VARIANT_BEAM) && !(v & VARIANT_LASER)) continue;  // never asked for
            EXPECT_NE(scene_variant_pipeline(v), scene_pipeline) << scene_quality_name(level) << " variant " << v;
        }
        const SceneImage image = scene_render();
        const double p = psnr(image, exact);
        EXPECT_LT(p, 1e9) << scene_quality_name(level) << " draws the exact picture";
        EXPECT_GE(p, lowest_psnr[level]) << scene_quality_name(level);
        EXPECT_LE(p, previous) << scene_quality_name(level) << " is nearer than the level above it";
        previous = p;
    }
    scene_variants_set_quality(QUALITY_EXACT);
    scene_variants_build(embedded_shader_sources().scene);
    EXPECT_EQ(scene_render().rgba, exact.rgba);
}

}  // namespace

namespace {

// The low level takes the weapon and the energy bar into its march only
// inside two balls around them. Were a ball too small or misplaced, parts of
// them would vanish. So in the regions where these views show them (the bar
// across the top, the weapon at the bottom right) the low picture must be
// the whole-field march's, up to pixels where the world's steps land
// differently (about 0.7 % of each region when measured; a lost bar or gun
// tip is several times that). Views with the ball gun and the bar, and with
// the laser gun and its beam.
double share_off_in(const SceneImage& a, const SceneImage& b, int x0, int y0, int x1, int y1)
{
    size_t off = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const size_t i = (static_cast<size_t>(y) * RENDER_WIDTH + static_cast<size_t>(x)) * 4;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 8) {
                    ++off;
                    break;
                }
        }
    return static_cast<double>(off) / (static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0));
}

TEST(SceneQuality, LowDrawsTheWeaponAndBarAsTheWholeFieldMarchDoes)
{
    ASSERT_TRUE(scene_open()) << "no OpenGL 4.4 context or the scene shader did not build";
    const std::string text = embedded_shader_sources().scene;
    const size_t line_end = text.find('\n') + 1;
    const std::string unbounded = text.substr(0, line_end) + "#define KV_VIEW_UNBOUNDED\n" + text.substr(line_end);
    scene_variants_set_quality(QUALITY_LOW);
    for (const char* name : {"start", "hall_laser"}) {
        int v = 0;
        while (v < RENDER_VIEW_COUNT && std::string(RENDER_VIEWS[v].name) != name) ++v;
        ASSERT_LT(v, RENDER_VIEW_COUNT) << name;
        RENDER_VIEWS[v].set();
        scene_variants_build(text.c_str());
        const SceneImage bounded = scene_render();
        scene_variants_build(unbounded.c_str());
        const SceneImage whole = scene_render();
        const int w = RENDER_WIDTH, h = RENDER_HEIGHT;
        EXPECT_LT(share_off_in(bounded, whole, 0, 0, w, h / 8), 0.02) << name << ": the bar";
        EXPECT_LT(share_off_in(bounded, whole, w / 2, h * 11 / 20, w, h), 0.02) << name << ": the weapon";
    }
    scene_variants_set_quality(QUALITY_EXACT);
    scene_variants_build(text.c_str());
}

}  // namespace
