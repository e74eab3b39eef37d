// The post pass against a reference of the heads-up display: the shader's
// output for a known scene texture and fpar, rendered into a float target so
// that values are seen unrounded, compared with every pixel of an image built
// from the on-screen description of glow, ring, bar and caption.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/gpu_blocks.h"
#include "gl_session.h"
#include "render/frame_passes.h"
#include "render/gl_functions.h"
#include "render/renderer.h"

namespace {

constexpr int W = 1080;
constexpr int H = 720;
constexpr double EDGE = 1e-5;  // pixels this close (in fractions) to an edge are not judged

struct Rgba {
    float r, g, b, a;
};

const Rgba HUD = {0.3f, 1.0f, 0.15f, 1.0f};

// Inside (strictly), outside, or too close to an edge to judge.
enum Inside { NO, YES, UNSURE };

Inside in_open_interval(double v, double lo, double hi)
{
    if (std::fabs(v - lo) < EDGE || std::fabs(v - hi) < EDGE) return UNSURE;
    return (lo < v && v < hi) ? YES : NO;
}

Inside in_box(double x, double y, double x0, double x1, double y0, double y1)
{
    const Inside ix = in_open_interval(x, x0, x1);
    const Inside iy = in_open_interval(y, y0, y1);
    if (ix == NO || iy == NO) return NO;
    return (ix == YES && iy == YES) ? YES : UNSURE;
}

Inside any(std::initializer_list<Inside> parts)
{
    bool unsure = false;
    for (Inside p : parts) {
        if (p == YES) return YES;
        unsure |= p == UNSURE;
    }
    return unsure ? UNSURE : NO;
}

// The caption as it appears on screen, x and y fractions from the lower left.
Inside caption_at(double x, double y)
{
    // The diagonal of the N, from the top of its left upright to the bottom
    // of its right one: 0.01 wide, x in (0.595, 0.605) shifted by (0.5 - y)/2.
    const double shift = (0.5 - y) / 2;
    return any({
        // W
        in_box(x, y, 0.37, 0.43, 0.47, 0.48),
        in_box(x, y, 0.37, 0.38, 0.48, 0.53),
        in_box(x, y, 0.42, 0.43, 0.48, 0.53),
        in_box(x, y, 0.395, 0.405, 0.48, 0.51),
        // I
        in_box(x, y, 0.495, 0.505, 0.47, 0.53),
        in_box(x, y, 0.48, 0.52, 0.47, 0.48),
        in_box(x, y, 0.48, 0.52, 0.52, 0.53),
        // N
        in_box(x, y, 0.58, 0.59, 0.47, 0.53),
        in_box(x, y, 0.61, 0.62, 0.47, 0.53),
        in_box(x, y, 0.595 + shift, 0.605 + shift, 0.47, 0.53),
    });
}

// Ring of radius 6 and width 2 about pixel (540, 360).
Inside ring_at(int px, int py)
{
    const double d = std::hypot(px + 0.5 - 540.0, py + 0.5 - 360.0);
    if (std::fabs(std::fabs(d - 6.0) - 1.0) < 1e-3) return UNSURE;
    return std::fabs(d - 6.0) < 1.0 ? YES : NO;
}

// Segment k (1, 2, ...) covers x from 0.04k - 0.02 to 0.04k, shown while
// k <= n, in the top 3 % of the screen.
Inside bar_at(double x, double y, float n)
{
    const Inside top = in_open_interval(y, 0.97, 2.0);
    if (top == NO) return NO;
    bool unsure = top == UNSURE;
    for (int k = 1; k <= 25; ++k) {
        if (!(x < 0.04 * n)) break;
        const Inside seg = in_open_interval(x, 0.04 * k - 0.02, 0.04 * k);
        if (seg == YES) return unsure ? UNSURE : YES;
        unsure |= seg == UNSURE;
    }
    return unsure ? UNSURE : NO;
}

// A bright texel of the scene texture and its channel value.
struct Bright {
    int x, y;
    float value;  // red channel
};

// Glow at pixel (px, py) in the red channel from bright texels: a cross
// whose arms fall linearly from 0.2 per unit above 0.7 at the texel to 0 at
// 20 pixels, wrapping around the texture's edges, divided by 5.
float glow_at(int px, int py, const std::vector<Bright>& bright)
{
    float sum = 0.0f;
    for (const Bright& b : bright) {
        const float excess = b.value - 0.7f;
        if (excess <= 0.0f) continue;
        int dx = ((px - b.x) % W + W) % W;
        if (dx > W / 2) dx -= W;
        int dy = ((py - b.y) % H + H) % H;
        if (dy > H / 2) dy -= H;
        if (py == b.y && std::abs(dx) < 20) sum += excess * 0.2f * (1.0f - 0.05f * std::abs(dx));
        if (px == b.x && std::abs(dy) < 20) sum += excess * 0.2f * (1.0f - 0.05f * std::abs(dy));
    }
    return sum / 5.0f;
}

class PostPass : public ::testing::Test {
protected:
    GlSession gl;
    GLuint target = 0;
    GLuint target_texture = 0;

    void SetUp() override
    {
        ASSERT_TRUE(gl.open(W, H));
        ASSERT_EQ(intro_init(gl.window), 1);
        ASSERT_TRUE(double_messages().empty());
        // Float target of the render size for unrounded results.
        glGenTextures(1, &target_texture);
        glBindTexture(GL_TEXTURE_2D, target_texture);
        kvglTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, W, H);
        kvglGenFramebuffers(1, &target);
        kvglBindFramebuffer(GL_FRAMEBUFFER, target);
        kvglFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target_texture, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // The scene texture black (alpha 0) but for the bright texels.
    void set_scene(const std::vector<Bright>& bright)
    {
        std::vector<unsigned char> image(W * H * 4, 0);
        for (const Bright& b : bright)
            image[(b.y * W + b.x) * 4] = static_cast<unsigned char>(std::lround(b.value * 255.0f));
        glBindTexture(GL_TEXTURE_2D, scene_color_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    std::vector<float> run(float seconds, float kills)
    {
        fpar[0].x = seconds;
        fpar[0].w = kills;
        render_post_pass_into(target);
        kvglBindFramebuffer(GL_FRAMEBUFFER, target);
        return read_pixels_float(0, 0, W, H);
    }

    // Compares every pixel with the reference; returns the number judged.
    int expect_image(const std::vector<float>& image, float seconds, float kills,
                     const std::vector<Bright>& bright)
    {
        const float pulse = std::sin(5.0f * seconds) / 2.0f + 0.5f;
        int judged = 0, wrong = 0;
        for (int py = 0; py < H; ++py) {
            for (int px = 0; px < W; ++px) {
                const double x = (px + 0.5) / W, y = (py + 0.5) / H;
                const Inside ring = ring_at(px, py);
                const Inside bar = bar_at(x, y, kills);
                const Inside caption = kills >= 25.0f ? caption_at(x, y) : NO;
                if (ring == UNSURE || bar == UNSURE || caption == UNSURE) continue;
                Rgba want = {0, 0, 0, 0};
                for (const Bright& b : bright)
                    if (b.x == px && b.y == py) want.r = b.value;
                want.r += glow_at(px, py, bright);
                if (ring == YES || bar == YES) want = HUD;
                if (caption == YES) {
                    want.r += 0.2f * pulse;
                    want.g += 1.0f * pulse;
                    want.b += 0.2f * pulse;
                    want.a += 1.0f * pulse;
                }
                const float* got = &image[(py * W + px) * 4];
                ++judged;
                const bool ok = std::fabs(got[0] - want.r) < 1e-6f && std::fabs(got[1] - want.g) < 1e-6f &&
                                std::fabs(got[2] - want.b) < 1e-6f && std::fabs(got[3] - want.a) < 1e-6f;
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << px << ", " << py << "): got (" << got[0] << ", " << got[1]
                                  << ", " << got[2] << ", " << got[3] << "), want (" << want.r << ", "
                                  << want.g << ", " << want.b << ", " << want.a << ")";
            }
        }
        EXPECT_EQ(wrong, 0);
        return judged;
    }
};

// Number of runs of HUD-coloured pixels along a row.
int segments_in_row(const std::vector<float>& image, int py)
{
    int runs = 0;
    bool in = false;
    for (int px = 0; px < W; ++px) {
        const float* c = &image[(py * W + px) * 4];
        const bool hud = c[0] == HUD.r && c[1] == HUD.g && c[2] == HUD.b && c[3] == HUD.a;
        runs += hud && !in;
        in = hud;
    }
    return runs;
}

TEST_F(PostPass, RingAndNoBarOnBlack)
{
    set_scene({});
    const auto image = run(0.0f, 0.0f);
    EXPECT_GT(expect_image(image, 0.0f, 0.0f, {}), W * H - 100);
    // The ring in the HUD colour exactly, here and nowhere else.
    const float* c = &image[(360 * W + 546) * 4];
    EXPECT_EQ(c[0], 0.3f);
    EXPECT_EQ(c[1], 1.0f);
    EXPECT_EQ(c[2], 0.15f);
    EXPECT_EQ(c[3], 1.0f);
}

TEST_F(PostPass, KillBarSegments)
{
    struct Case {
        float kills;
        int segments;
    };
    set_scene({});
    for (const Case& c : {Case{0.2f, 0}, Case{1.0f, 1}, Case{7.0f, 7}, Case{24.0f, 24}}) {
        SCOPED_TRACE(c.kills);
        const auto image = run(0.0f, c.kills);
        expect_image(image, 0.0f, c.kills, {});
        EXPECT_EQ(segments_in_row(image, 719), c.segments);
        EXPECT_EQ(segments_in_row(image, 698), c.segments);  // lowest row above 0.97 of the height
        EXPECT_EQ(segments_in_row(image, 697), 0);
        if (c.kills == 1.0f) {
            // The one segment: x from 0.02 to 0.04 of the width.
            for (int px : {21, 43}) EXPECT_EQ(image[(710 * W + px) * 4 + 1], 0.0f) << px;
            for (int px : {22, 42}) EXPECT_EQ(image[(710 * W + px) * 4 + 1], 1.0f) << px;
        }
    }
}

TEST_F(PostPass, CaptionFromTwentyFiveKillsPulses)
{
    set_scene({});
    const float peak = 3.14159265f / 10.0f;  // sin(5 t) = 1
    struct Case {
        float seconds;
        float kills;
    };
    for (const Case& c : {Case{peak, 25.0f}, Case{0.0f, 25.0f}, Case{peak, 31.0f}}) {
        SCOPED_TRACE(testing::Message() << "t " << c.seconds << " kills " << c.kills);
        const auto image = run(c.seconds, c.kills);
        expect_image(image, c.seconds, c.kills, {});
        EXPECT_EQ(segments_in_row(image, 710), 25);
        // Middle of the I's lower bar, at the pulse's brightness.
        const float pulse = std::sin(5.0f * c.seconds) / 2.0f + 0.5f;
        EXPECT_NEAR(image[(342 * W + 525) * 4 + 1], pulse, 1e-6f);
        EXPECT_GT(pulse, 0.49f);
    }
}

TEST_F(PostPass, LoneBrightTexelGlowsInACrossThatWrapsAtTheEdges)
{
    struct Case {
        const char* what;
        Bright texel;
    };
    const Case cases[] = {
        {"inside", {200, 500, 1.0f}},
        {"at the left edge", {3, 150, 1.0f}},
        {"at the top edge", {800, 716, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Bright> bright = {c.texel};
        set_scene(bright);
        const auto image = run(0.0f, 0.0f);
        expect_image(image, 0.0f, 0.0f, bright);
        const int bx = c.texel.x, by = c.texel.y;
        auto red = [&](int px, int py) { return image[(((py + H) % H) * W + (px + W) % W) * 4]; };
        EXPECT_NEAR(red(bx, by), 1.024f, 1e-6f);  // 1 + 0.3 * 0.2 * 2 / 5
        EXPECT_NEAR(red(bx + 19, by), 0.3f * 0.2f * 0.05f / 5.0f, 1e-7f);
        EXPECT_NEAR(red(bx - 19, by), 0.3f * 0.2f * 0.05f / 5.0f, 1e-7f);
        EXPECT_NEAR(red(bx, by + 19), 0.3f * 0.2f * 0.05f / 5.0f, 1e-7f);
        EXPECT_EQ(red(bx + 20, by), 0.0f);
        EXPECT_EQ(red(bx, by - 20), 0.0f);
        EXPECT_EQ(red(bx + 1, by + 1), 0.0f);
    }
}

// Through the window's 8-bit back buffer, as a frame draws it.
TEST_F(PostPass, DrawsToTheWindow)
{
    set_scene({{200, 500, 1.0f}});
    fpar[0].w = 1.0f;
    render_post_pass();
    kvglBindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto ring = read_pixels_u8(546, 360, 1, 1);
    EXPECT_TRUE(unorm8_is(ring[0], 0.3f) && ring[1] == 255 && unorm8_is(ring[2], 0.15f))
        << int(ring[0]) << " " << int(ring[1]) << " " << int(ring[2]);
    const auto bar = read_pixels_u8(30, 710, 1, 1);
    EXPECT_EQ(bar[1], 255);
    const auto bright = read_pixels_u8(200, 500, 2, 1);
    EXPECT_EQ(bright[0], 255);
    EXPECT_TRUE(unorm8_is(bright[4], 0.3f * 0.2f * 0.95f / 5.0f)) << int(bright[4]);
}

}  // namespace
