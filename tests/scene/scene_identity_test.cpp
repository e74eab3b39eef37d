// Pixel identity of the scene pass over the fixed benchmark views
// (bench/perf/render_views.h): the sha256 of each view's 1080 x 720 RGBA
// image, rows from the top, must equal the one the shader drew before the
// exact speed-ups (issue 30). Any change that moves a pixel of the default
// (exact) image fails here; such a change belongs to a lower quality level.
//
// SCENE_IDENTITY_PRINT=1 prints the hashes (to regenerate the table after a
// deliberate change of the picture); SCENE_DUMP=DIR writes each view as PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/perf/render_views.h"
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
    {"vaults", "604ffc9b31f33ab9f8ac0d02ea74c173fe41f250499e0dd5372f96408e0b15b6"},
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
