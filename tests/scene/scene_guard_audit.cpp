// Guard audit of the scene shader: every NaN guard in the shader text is
// undone (each guarded snippet replaced by the plain formula it protects),
// and the scenes are drawn into a float target with no guard, with each
// guard alone and with all of them. A guard may only change pixels that
// were NaN or infinite without it; the table counts, per guard and scene,
// the pixels that differ from the unguarded shader and how many of those
// were not finite there.
//
//     scene_guard_audit [--scene-source=FILE] [--png=DIR]
//
// Exit status 0 when no guard changes a finite pixel, 1 when one does,
// 2 when the shader does not hold a guarded snippet exactly once or a
// variant does not build. --png writes each scene as the full shader draws
// it (clamped to [0, 1] as the scene texture would).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/perf/render_views.h"
#include "shaders/shader_sources.h"
#include "tests/scene/scene_harness.h"

namespace {

struct Guard {
    const char* name;
    const char* guarded;  // the text as the shader has it
    const char* plain;    // the formula without the guard
};

const Guard GUARDS[] = {
    {"pitch sine clamped before asin (pointatX)",
     "asin(clamp(normalize(d).y, -1.0, 1.0))",
     "asin(normalize(d).y)"},
    {"reflection: ray direction when the hit is at the eye",
     "vec3 v = dot(toEye, toEye) > 0.0 ? normalize(toEye) : -d;",
     "vec3 v = normalize(toEye);"},
    {"flash light: none at zero distance",
     "ANY_LANE(w > 0.1 && i < 50.0 && i > 0.0)",
     "ANY_LANE(w > 0.1 && i < 50.0)"},
    {"soft shadow: step without an estimate (h*h - y*y < 0) skipped",
     "    if (d2 < 0.0)\n        return res;\n",
     ""},
    {"soft shadow: step with denominator 0 skipped",
     "    if (den <= 0.0)\n        return res;\n",
     ""},
};
constexpr int GUARD_COUNT = sizeof GUARDS / sizeof GUARDS[0];

struct Scene {
    const char* name;
    void (*set_up)();
};

// The views of the scene tests that reach the guarded cases: the camera at
// its pitch limit, the pool's reflection, the eye under the pool surface.
void view_up_through_slot()
{
    render_view_start();
    camera.pitch = PITCH_LIMIT;
    render_view_set(Vec3(5.0f, 1.5f, 0.0f), camera_forward(), 0.5f);
}

void view_down_at_pool()
{
    render_view_start();
    camera.pitch = -PITCH_LIMIT;
    render_view_set(Vec3(0.0f, 3.0f, 0.0f), camera_forward(), 0.5f);
}

void view_pool()
{
    render_view_start();
    render_view_set(Vec3(12.0f, 0.5f, 0.0f), Vec3(-0.5f, -0.8660254f, 0.0f), 0.25f);
}

void view_eye_in_pool()
{
    render_view_start();
    render_view_set(Vec3(8.0f, -1.5f, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 0.25f);
}

const Scene SCENES[] = {
    {"start", render_view_start},
    {"hall, enemies, laser", render_view_hall_laser},
    {"up through the slot", view_up_through_slot},
    {"down at the pool", view_down_at_pool},
    {"pool", view_pool},
    {"eye in the pool", view_eye_in_pool},
};

// Replaces the one occurrence of from; false when it occurs not exactly once.
bool replace_once(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// The shader with the guards of mask kept and the others undone.
std::string variant(const std::string& full, unsigned mask)
{
    std::string text = full;
    for (int g = 0; g < GUARD_COUNT; ++g)
        if (!(mask & (1u << g))) replace_once(text, GUARDS[g].guarded, GUARDS[g].plain);
    return text;
}

bool finite_pixel(const SceneFloatImage& image, int x, int y)
{
    for (int c = 0; c < 4; ++c)
        if (!std::isfinite(image.at(x, y, c))) return false;
    return true;
}

// Equal bit for bit, where any NaN equals any NaN.
bool same_pixel(const SceneFloatImage& a, const SceneFloatImage& b, int x, int y)
{
    for (int c = 0; c < 4; ++c) {
        const float u = a.at(x, y, c), v = b.at(x, y, c);
        if (std::isnan(u) && std::isnan(v)) continue;
        if (std::memcmp(&u, &v, sizeof u) != 0) return false;
    }
    return true;
}

struct Count {
    long changed = 0;
    long changed_from_non_finite = 0;
};

Count compare(const SceneFloatImage& plain, const SceneFloatImage& guarded)
{
    Count count;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
            if (!same_pixel(plain, guarded, x, y)) {
                ++count.changed;
                if (!finite_pixel(plain, x, y)) ++count.changed_from_non_finite;
            }
    return count;
}

long non_finite_pixels(const SceneFloatImage& image)
{
    long n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (!finite_pixel(image, x, y)) ++n;
    return n;
}

void write_png(const SceneFloatImage& image, const std::string& path)
{
    SceneImage bytes;
    bytes.width = image.width;
    bytes.height = image.height;
    bytes.rgba.resize(image.rgba.size());
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        const float v = image.rgba[i];
        bytes.rgba[i] = static_cast<uint8_t>(std::isnan(v) ? 0 : std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
    }
    if (!scene_write_png(bytes, path.c_str())) std::fprintf(stderr, "scene_guard_audit: cannot write %s\n", path.c_str());
}

SceneFloatImage draw(const SceneProgram& program)
{
    return scene_render_float(program, 0, 0, RENDER_WIDTH, RENDER_HEIGHT);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("KOLVANE_NO_DIALOGS", "1", 0);
    std::string full = scene_shader_source;
    std::string png_dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--scene-source=", 15) == 0) {
            std::ifstream file(argv[i] + 15);
            if (!file) {
                std::fprintf(stderr, "scene_guard_audit: cannot read %s\n", argv[i] + 15);
                return 2;
            }
            std::stringstream text;
            text << file.rdbuf();
            full = text.str();
        } else if (std::strncmp(argv[i], "--png=", 6) == 0) {
            png_dir = argv[i] + 6;
        } else {
            std::fprintf(stderr, "usage: scene_guard_audit [--scene-source=FILE] [--png=DIR]\n");
            return 2;
        }
    }
    for (const Guard& guard : GUARDS) {
        std::string probe = full;
        if (!replace_once(probe, guard.guarded, guard.plain)) {
            std::fprintf(stderr, "scene_guard_audit: the shader does not hold \"%s\" exactly once\n", guard.guarded);
            return 2;
        }
    }
    if (!scene_open()) {
        std::fprintf(stderr, "scene_guard_audit: no OpenGL 4.4 context or the scene shader did not build\n");
        return 2;
    }

    // Programs: no guard, each guard alone, all guards.
    const unsigned all = (1u << GUARD_COUNT) - 1;
    std::vector<unsigned> masks = {0};
    for (int g = 0; g < GUARD_COUNT; ++g) masks.push_back(1u << g);
    masks.push_back(all);
    std::vector<SceneProgram> programs;
    for (unsigned mask : masks) {
        std::string log;
        programs.push_back(scene_build_program(variant(full, mask), &log));
        if (!programs.back().program) {
            std::fprintf(stderr, "scene_guard_audit: variant %#x does not build: %s\n", mask, log.c_str());
            return 2;
        }
    }

    bool fault = false;
    std::printf("| Guard | Scene | Pixels changed | of which NaN/inf before |\n|---|---|---|---|\n");
    for (const Scene& scene : SCENES) {
        scene.set_up();
        const SceneFloatImage plain = draw(programs[0]);
        std::fprintf(stderr, "%s: %ld of %d pixels NaN or infinite without guards\n", scene.name,
                     non_finite_pixels(plain), RENDER_WIDTH * RENDER_HEIGHT);
        for (size_t v = 1; v < masks.size(); ++v) {
            const SceneFloatImage guarded = draw(programs[v]);
            const Count count = compare(plain, guarded);
            const char* name = masks[v] == all ? "all guards together" : GUARDS[v - 1].name;
            std::printf("| %s | %s | %ld | %ld |\n", name, scene.name, count.changed, count.changed_from_non_finite);
            std::fflush(stdout);
            if (count.changed != count.changed_from_non_finite) fault = true;
            if (masks[v] == all && !png_dir.empty()) {
                std::string file = scene.name;
                for (char& ch : file)
                    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                write_png(guarded, png_dir + "/" + file + ".png");
            }
        }
    }
    return fault ? 1 : 0;
}
