// Sunlight in the starting view, checked against the level's geometry as
// the processor knows it: the collision field's twin of the level (with the
// drawn platforms added) tells where a pixel's ray lands, which way the
// surface faces, and whether the way from there towards the sun is open to
// the sky or blocked by the level. The expected colour of such a pixel
// follows from the lighting terms: ambient, the two lamps and, where the
// sky is open, the full sun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/collision.h"
#include "game/gpu_blocks.h"
#include "render/renderer.h"
#include "tests/scene/scene_harness.h"

namespace {

const Vec3 TO_SUN = normalize(Vec3(0.3f, 0.8f, -0.2f));
const Vec3 SUN_COLOR(0.5f, 0.5f, 0.45f);
const Vec3 LEVEL_COLOR(0.8f, 0.8f, 0.8f);
const Vec3 PLATFORM_COLOR(0.3f, 1.0f, 1.0f);
constexpr float PLATFORM_RADIUS = 3.0f;
constexpr float PLATFORM_TOP = 1.0f;
constexpr float FLOOR_TOP = -0.25f;

Vec3 times(Vec3 a, Vec3 b) { return Vec3(a.x * b.x, a.y * b.y, a.z * b.z); }

// The ray of the pixel x from the left, y from the top, as the camera of
// the scene pass builds it from fpar.
Vec3 pixel_ray(int x, int y)
{
    const Vec3 forwards = normalize(Vec3(fpar[2].x, fpar[2].y, fpar[2].z));
    const Vec3 left = normalize(cross(forwards, Vec3(0.0f, 1.0f, 0.0f)));
    const Vec3 up = normalize(cross(left, forwards));
    const float fx = (2.0f * (static_cast<float>(x) + 0.5f) / fpar[0].y - 1.0f) * 0.8f;
    const float fy = (2.0f * (static_cast<float>(RENDER_HEIGHT - 1 - y) + 0.5f) / fpar[0].z - 1.0f) * 0.8f;
    return normalize(forwards + left * (fx * (fpar[0].y / fpar[0].z)) + up * fy);
}

Vec3 eye() { return Vec3(fpar[1].x, fpar[1].y, fpar[1].z); }

// The four drawn platforms, solid on screen but not in the collision field.
float platforms(Vec3 p)
{
    return sdCappedCylinder(Vec3(std::fabs(p.x) - 19.0f, p.y, std::fabs(p.z) - 10.0f), Vec2(3.0f, 1.0f));
}

// The pool as the shadow rays see it, never above the shader's value:
// beyond 4 units from the vertical axis the shader takes the smaller of
// that distance and the plane y = -1; nearer, the plane and the blobs,
// which stay within 2.5 of the axis and 14 of y = 0 (radius 1, rising and
// sinking by about 10), merged with a smooth union that can take 0.125 off.
float pool_bound(Vec3 p)
{
    const float r = length(xz(p)), plane = p.y + 1.0f;
    if (r > 4.0f) return std::fmin(r, plane);
    return std::fmin(plane, std::fmax(r - 2.5f, std::fabs(p.y) - 14.0f)) - 0.125f;
}

// Everything that casts a sun shadow on screen, as far as the processor
// knows it; never farther from a surface than the drawn field (the
// collision walls are thicker and it has a ground plane below the pool).
float shadow_casters(Vec3 p) { return std::fmin(std::fmin(collision_sdf(p), platforms(p)), pool_bound(p)); }

// The way from p towards the sun leaves the world, and every point of it
// at distance s from p stays at least s / 20 clear of any caster: twice
// the clearance (s / 40) below which the soft shadow of sharpness 40 starts
// to darken.
bool open_to_the_sun(Vec3 p)
{
    if (sphere_cast(p + TO_SUN * 0.3f, TO_SUN, 400, 0.0f, 200.0f).hit) return false;
    for (float s = 0.25f; length(p + TO_SUN * s) <= 100.0f; s += 0.25f)
        if (shadow_casters(p + TO_SUN * s) < s / 20.0f) return false;
    return true;
}

// The way towards the sun meets the level head-on, at a surface the drawn
// level has too (inside the drawn outer walls, above the floor).
bool blocked_from_the_sun(Vec3 p)
{
    const MarchResult r = sphere_cast(p + TO_SUN * 0.3f, TO_SUN, 400, 0.0f, 60.0f);
    return r.hit && std::fabs(r.position.x) < 35.0f && std::fabs(r.position.z) < 35.0f &&
           r.position.y > FLOOR_TOP && dot(r.normal, TO_SUN) < -0.5f;
}

// Colour of a diffuse surface of colour albedo at p with normal n: ambient,
// the two lamps (no shadow, up to 50 units) and the sun times sun_share,
// clamped as the scene texture stores it.
Vec3 expected_colour(Vec3 p, Vec3 n, Vec3 albedo, float sun_share)
{
    const float sky = std::fmax(0.0f, 1.3f * dot(n, Vec3(0.0f, 0.7f, 0.2f))) +
                      std::fmax(0.0f, dot(n, Vec3(0.0f, -0.7f, 0.7f))) +
                      std::fmax(0.0f, dot(n, Vec3(0.4f, 0.3f, -0.7f)));
    Vec3 c = times(albedo * (0.17f * sky), Vec3(0.7f, 0.5f, 1.0f));
    for (int e = 0; e < 2; ++e) {
        const Vec3 v = p - Vec3(light_block[e].position.x, light_block[e].position.y, light_block[e].position.z);
        const float l = length(v);
        if (l <= 50.0f) {
            const Vec3 lamp(light_block[e].color.x, light_block[e].color.y, light_block[e].color.z);
            c += lamp * (0.1f * std::fmax(0.0f, -dot(n, v) / l));
        }
    }
    c += SUN_COLOR * (sun_share * std::fmax(0.0f, dot(n, TO_SUN)));
    return Vec3(std::fmin(c.x, 1.0f), std::fmin(c.y, 1.0f), std::fmin(c.z, 1.0f));
}

// What a pixel's ray meets, worked out on the processor.
struct Landing {
    enum Kind { OTHER, FLOOR, PLATFORM_SIDE } kind = OTHER;
    Vec3 position;
    Vec3 normal;
};

// The nearest side hit of the ray o + t d (t > 0) on the platform centred
// at (cx, cz), within its height; t < 0 when there is none.
float platform_side_hit(Vec3 o, Vec3 d, float cx, float cz)
{
    const float ox = o.x - cx, oz = o.z - cz;
    const float a = d.x * d.x + d.z * d.z;
    const float b = ox * d.x + oz * d.z;
    const float c = ox * ox + oz * oz - PLATFORM_RADIUS * PLATFORM_RADIUS;
    const float disc = b * b - a * c;
    if (a <= 0.0f || disc < 0.0f) return -1.0f;
    const float t = (-b - std::sqrt(disc)) / a;
    const float y = o.y + d.y * t;
    return t > 0.0f && y > -1.0f && y < PLATFORM_TOP ? t : -1.0f;
}

Landing land(int x, int y)
{
    const Vec3 o = eye(), d = pixel_ray(x, y);
    const MarchResult level = sphere_cast(o, d, 400, 0.0f, 200.0f);
    if (!level.hit) return {};
    const float level_t = length(level.position - o);

    // The platform nearest along the ray, unless its top or the level is nearer.
    float side_t = -1.0f;
    Vec3 centre;
    for (float cx : {-19.0f, 19.0f})
        for (float cz : {-10.0f, 10.0f}) {
            const float t = platform_side_hit(o, d, cx, cz);
            if (t > 0.0f && (side_t < 0.0f || t < side_t)) {
                side_t = t;
                centre = Vec3(cx, 0.0f, cz);
            }
        }
    Landing landing;
    if (side_t > 0.0f && side_t < level_t) {
        landing.position = o + d * side_t;
        const Vec3 out = landing.position - centre;
        landing.normal = normalize(Vec3(out.x, 0.0f, out.z));
        // Away from the platform's top rim and its foot, and not grazing.
        const bool clear = landing.position.y > FLOOR_TOP + 0.2f && landing.position.y < PLATFORM_TOP - 0.2f &&
                           -dot(landing.normal, d) > 0.3f;
        landing.kind = clear ? Landing::PLATFORM_SIDE : Landing::OTHER;
        return landing;
    }
    // Open floor: flat, outside the slot over the pool, and neither a
    // platform nor the pool's blobs on the way or a platform close by.
    landing.position = level.position;
    landing.normal = level.normal;
    const Vec3 p = level.position;
    const bool floor = std::fabs(p.y - FLOOR_TOP) < 0.01f && level.normal.y > 0.999f &&
                       !(std::fabs(p.x) < 15.5f && std::fabs(p.z) < 4.5f) && platforms(p) > 0.5f;
    bool in_the_way = false;
    for (float t = 0.0f; t < level_t && !in_the_way; t += 0.1f)
        in_the_way = platforms(o + d * t) < 0.05f || pool_bound(o + d * t) < 0.05f;
    landing.kind = floor && !in_the_way ? Landing::FLOOR : Landing::OTHER;
    return landing;
}

std::string describe(const SceneImage& image, int x, int y, Vec3 expected)
{
    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") = (" + std::to_string(image.at(x, y, 0)) +
           ", " + std::to_string(image.at(x, y, 1)) + ", " + std::to_string(image.at(x, y, 2)) + "), expected (" +
           std::to_string(std::lround(expected.x * 255.0f)) + ", " + std::to_string(std::lround(expected.y * 255.0f)) +
           ", " + std::to_string(std::lround(expected.z * 255.0f)) + ")";
}

// Largest difference of the three channels from the expected colour, in
// steps of the 8-bit texture.
int deviation(const SceneImage& image, int x, int y, Vec3 expected)
{
    const float e[3] = {expected.x, expected.y, expected.z};
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(image.at(x, y, c) - static_cast<int>(std::lround(e[c] * 255.0f))));
    return d;
}

// The shading differs from the expectation only by rounding: the lamps and
// the ambient are the same formulas, the normals differ by the field's
// finite differences.
constexpr int TOLERANCE = 6;

// Pixels compared with their expected colour, and those off by more than
// TOLERANCE (the first few described).
struct Tally {
    int checked = 0;
    int off = 0;
    std::string examples;

    void check(const SceneImage& image, int x, int y, Vec3 expected)
    {
        ++checked;
        if (deviation(image, x, y, expected) <= TOLERANCE) return;
        if (++off <= 5) examples += "\n  " + describe(image, x, y, expected);
    }
};

// Sunlit pixels allowed to come out darker than their light, as a share of
// those checked: where a way to the sun enters the 4-unit cylinder about
// the pool's axis, the pool's field jumps from its stand-in there (the
// distance to the axis) to the distance of the blobs, and a step across the
// jump gives the penumbra estimate a near miss that is not there. A few
// such pixels are the field's doing; a darkened lit surface is not.
constexpr int SUNLIT_OFF_PER_50 = 1;

class SceneSunlight : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scene_open()) << "no OpenGL 4.4 context or the scene shader did not build";
        scene_start_state(0.25f);
    }

    static void dump(const SceneImage& image, const char* name)
    {
        if (const char* dir = std::getenv("SCENE_DUMP"))
            scene_write_png(image, (std::string(dir) + "/" + name + ".png").c_str());
    }
};

// The bright patch of floor the sun throws through the slot beyond the pool,
// and the floor around it in the shadow of the ceiling: each floor pixel of
// the region is as bright as its sunlight says.
TEST_F(SceneSunlight, FloorIsLitWhereTheSkyIsOpenTowardsTheSun)
{
    const int x0 = 100, y0 = 430, w = 900, h = 40;
    const SceneImage image = scene_render_region(x0, y0, w, h);
    dump(image, "sunlit_floor");

    Tally lit, shadowed;
    float lit_sum = 0.0f, shadow_sum = 0.0f;
    for (int y = y0; y < y0 + h; y += 3)
        for (int x = x0; x < x0 + w; x += 3) {
            const Landing landing = land(x, y);
            if (landing.kind != Landing::FLOOR) continue;
            const bool open = open_to_the_sun(landing.position);
            if (!open && !blocked_from_the_sun(landing.position)) continue;  // penumbra or unsure
            const Vec3 expected = expected_colour(landing.position, landing.normal, LEVEL_COLOR, open ? 1.0f : 0.0f);
            (open ? lit : shadowed).check(image, x, y, expected);
            (open ? lit_sum : shadow_sum) += static_cast<float>(image.at(x, y, 0) + image.at(x, y, 1) + image.at(x, y, 2));
        }
    // The region holds both kinds of floor, and the sun makes the difference.
    ASSERT_GE(lit.checked, 50);
    ASSERT_GE(shadowed.checked, 50);
    EXPECT_LE(lit.off * 50, lit.checked * SUNLIT_OFF_PER_50)
        << lit.off << " of " << lit.checked << " sunlit floor pixels off:" << lit.examples;
    EXPECT_EQ(shadowed.off, 0) << shadowed.off << " of " << shadowed.checked << " shadowed floor pixels off:" << shadowed.examples;
    EXPECT_GT(lit_sum / static_cast<float>(lit.checked), shadow_sum / static_cast<float>(shadowed.checked) + 3 * 80.0f);
}

// The side of the right-hand platform turned towards the sun, seen through
// the same open sky: evenly lit, no dark speckles.
TEST_F(SceneSunlight, SunlitPlatformSideIsEvenlyLit)
{
    const int x0 = 870, y0 = 400, w = 210, h = 65;
    const SceneImage image = scene_render_region(x0, y0, w, h);
    dump(image, "sunlit_platform");

    Tally side;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const Landing landing = land(x, y);
            if (landing.kind != Landing::PLATFORM_SIDE || dot(landing.normal, TO_SUN) < 0.2f ||
                !open_to_the_sun(landing.position))
                continue;
            side.check(image, x, y, expected_colour(landing.position, landing.normal, PLATFORM_COLOR, 1.0f));
        }
    ASSERT_GE(side.checked, 500);
    EXPECT_LE(side.off * 50, side.checked * SUNLIT_OFF_PER_50)
        << side.off << " of " << side.checked << " sunlit platform pixels off:" << side.examples;
}

}  // namespace
