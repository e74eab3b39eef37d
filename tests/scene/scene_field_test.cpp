// The level's field on the GPU against the processor's collision field:
// a test shader built from the scene shader's own text evaluates worldSDF1
// and visuals at a few hundred points and writes them to a float texture.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "game/collision.h"
#include "render/gl_functions.h"
#include "render/renderer.h"
#include "shaders/shader_sources.h"
#include "tests/scene/scene_harness.h"

namespace {

constexpr int GRID_W = 32;
constexpr int GRID_H = 16;

// The scene shader without its main, followed by one that evaluates the
// fields at the point stored in the input texture at its own pixel.
std::string field_probe_source()
{
    std::string text = scene_shader_source;
    const size_t after_version = text.find('\n') + 1;
    text.insert(after_version, "#define SCENE_FIELDS_ONLY\n");
    text +=
        "\nuniform sampler2D fieldPoints;\n"
        "void main()\n"
        "{\n"
        "    vec3 q = texelFetch(fieldPoints, ivec2(gl_FragCoord.xy), 0).xyz;\n"
        "    color = vec4(worldSDF1(q), visuals(q), 0.0, 1.0);\n"
        "}\n";
    return text;
}

struct FieldValues {
    float level;    // worldSDF1
    float visuals;  // the platforms alone
};

// Evaluates the two fields on the GPU at up to GRID_W * GRID_H points.
std::vector<FieldValues> gpu_fields(const std::vector<Vec3>& points)
{
    std::vector<float> input(GRID_W * GRID_H * 4, 0.0f);
    for (size_t i = 0; i < points.size(); ++i) {
        input[i * 4 + 0] = points[i].x;
        input[i * 4 + 1] = points[i].y;
        input[i * 4 + 2] = points[i].z;
    }

    std::string log;
    const SceneProgram probe = scene_build_program(field_probe_source(), &log);
    if (!probe.program) {
        ADD_FAILURE() << "field probe shader: " << log;
        return {};
    }

    GLuint textures[2] = {};
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    kvglTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, GRID_W, GRID_H);
    GLuint framebuffer = 0;
    kvglGenFramebuffers(1, &framebuffer);
    kvglBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    kvglFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, textures[1], 0);
    const GLenum draw_buffer = GL_COLOR_ATTACHMENT0;
    kvglDrawBuffers(1, &draw_buffer);

    glBindTexture(GL_TEXTURE_2D, textures[0]);  // unit 0, the sampler's default
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, GRID_W, GRID_H, 0, GL_RGBA, GL_FLOAT, input.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    kvglBindProgramPipeline(probe.pipeline);
    glViewport(0, 0, GRID_W, GRID_H);
    glRects(-1, -1, 1, 1);
    std::vector<float> output(GRID_W * GRID_H * 4);
    glReadPixels(0, 0, GRID_W, GRID_H, GL_RGBA, GL_FLOAT, output.data());
    glViewport(0, 0, RENDER_WIDTH, RENDER_HEIGHT);
    glBindTexture(GL_TEXTURE_2D, 0);

    std::vector<FieldValues> values(points.size());
    for (size_t i = 0; i < points.size(); ++i) values[i] = {output[i * 4 + 0], output[i * 4 + 1]};
    return values;
}

// Small deterministic generator for the sample points.
struct Lcg {
    uint32_t state;
    float next(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// The platforms as the shader draws them: radius 3, y from -1 to 1, at (+-19, +-10).
float platforms(Vec3 p)
{
    return sdCappedCylinder(Vec3(std::fabs(p.x) - 19.0f, p.y, std::fabs(p.z) - 10.0f), Vec2(3.0f, 1.0f));
}

TEST(SceneField, LevelMatchesCollisionFieldInsideTheHallAndDiffersAtWallsAndPlatforms)
{
    ASSERT_TRUE(scene_open());

    std::vector<Vec3> points;
    Lcg rng{12345u};
    // Anywhere inside the outer walls, from the floor to above the roof.
    for (int i = 0; i < 400; ++i)
        points.emplace_back(rng.next(-34.4f, 34.4f), rng.next(-0.2f, 30.0f), rng.next(-34.4f, 34.4f));
    const size_t wall_begin = points.size();
    // Within the processor's thick outer wall, outside the drawn one.
    for (int i = 0; i < 32; ++i) {
        const float side = i % 2 ? 1.0f : -1.0f;
        const float out = side * rng.next(35.6f, 39.9f), along = rng.next(-30.0f, 30.0f), y = rng.next(-17.0f, 17.0f);
        points.push_back(i % 4 < 2 ? Vec3(out, y, along) : Vec3(along, y, out));
    }
    const size_t platform_begin = points.size();
    // Inside the four platforms, above the floor slab.
    for (int i = 0; i < 32; ++i) {
        const float angle = rng.next(0.0f, 6.2831853f), radius = rng.next(0.0f, 2.8f);
        const float cx = i % 2 ? 19.0f : -19.0f, cz = i % 4 < 2 ? 10.0f : -10.0f;
        points.emplace_back(cx + radius * std::cos(angle), rng.next(0.0f, 0.9f), cz + radius * std::sin(angle));
    }
    ASSERT_LE(points.size(), static_cast<size_t>(GRID_W * GRID_H));

    const std::vector<FieldValues> gpu = gpu_fields(points);
    ASSERT_EQ(gpu.size(), points.size());

    // The fields agree where neither the processor's ground plane y = -2 nor
    // the drawn platforms are the nearest surface.
    int compared = 0;
    for (size_t i = 0; i < wall_begin; ++i) {
        const Vec3 p = points[i];
        const float cpu = collision_sdf(p);
        EXPECT_NEAR(gpu[i].visuals, platforms(p), 1e-4f) << "at " << p.x << ", " << p.y << ", " << p.z;
        if (cpu > p.y + 2.0f - 1e-3f || cpu > platforms(p) - 1e-3f) continue;
        ++compared;
        EXPECT_NEAR(gpu[i].level, cpu, 1e-4f) << "at " << p.x << ", " << p.y << ", " << p.z;
    }
    EXPECT_GE(compared, 250);

    // The drawn outer wall is 1 thick, the processor's 5.5: between the two
    // outer faces the processor is inside solid, the shader is not.
    for (size_t i = wall_begin; i < platform_begin; ++i) {
        const Vec3 p = points[i];
        EXPECT_LT(collision_sdf(p), 0.0f) << "at " << p.x << ", " << p.y << ", " << p.z;
        EXPECT_GT(gpu[i].level, 0.0f) << "at " << p.x << ", " << p.y << ", " << p.z;
    }
    // The platforms are drawn solid but let balls and the body through.
    for (size_t i = platform_begin; i < points.size(); ++i) {
        const Vec3 p = points[i];
        EXPECT_GT(collision_sdf(p), 0.0f) << "at " << p.x << ", " << p.y << ", " << p.z;
        EXPECT_LT(gpu[i].level, 0.0f) << "at " << p.x << ", " << p.y << ", " << p.z;
    }
}

}  // namespace
