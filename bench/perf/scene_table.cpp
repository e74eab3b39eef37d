// The scene pass over the fixed views (render_views.h) at each quality
// level, with the time each takes and how far its image is from the exact
// one: a table for choosing a level, and the measure of the exact tier's
// speed-ups against an older scene text.
//
//   perf_scene_table [--reps=N] [--levels=exact,high,medium,low]
//                    [--reference=FILE] [--candidate=FILE ...] [--png=PREFIX] [--png-view=NAME]
//
// Every level draws each view through the programs the game would pick for
// that frame (scene_variants.h), interleaved view by view and level by level,
// so a machine shared with other work slows all columns alike. Times are the
// process's CPU time per scene pass (the software rasteriser's threads
// included; the median of the repetitions) and the wall time. The image
// columns compare with the exact level: PSNR over the RGB channels and the
// share of pixels with a channel off by more than 8/255. --reference adds a
// "before" column: the general program built from FILE (an older scene
// text), whose images the exact level must match bit for bit. --png writes
// the view --png-view (default hall_laser) of each level as PREFIX<level>.png.
// Each --candidate adds a column: another scene text built as the exact level.
#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/perf/render_views.h"
#include "platform/platform.h"
#include "render/frame_passes.h"
#include "render/gl_functions.h"
#include "render/renderer.h"
#include "render/scene_variants.h"

namespace {

struct ProgramSet {
    std::string name;
    GLuint programs[SCENE_VARIANTS] = {};
    GLuint pipelines[SCENE_VARIANTS] = {};
    bool general = false;  // one program for every frame (the reference)
};

GLuint make_pipeline(GLuint program)
{
    GLuint pipeline = 0;
    kvglGenProgramPipelines(1, &pipeline);
    kvglUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertex_program);
    kvglUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, program);
    return pipeline;
}

bool linked(GLuint program)
{
    GLint status = 0;
    kvglGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status) {
        char log[2048] = {};
        kvglGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "%s\n", log);
    }
    return status != 0;
}

// The level's programs, built the way scene_variants_build builds them.
bool build_level(SceneQuality level, const char* text, ProgramSet* set)
{
    set->name = scene_quality_name(level);
    scene_variants_set_quality(level);
    const char* end = std::strchr(text, '\n');
    const std::string head(text, static_cast<size_t>(end + 1 - text));
    for (int v = 0; v < SCENE_VARIANTS; ++v) {
        if ((v & VARIANT_BEAM) && !(v & VARIANT_LASER)) continue;
        char defines[160];
        scene_variant_defines(v, defines, sizeof defines);
        const char* parts[3] = {head.c_str(), defines, end + 1};
        set->programs[v] = kvglCreateShaderProgramv(GL_FRAGMENT_SHADER, 3, parts);
        if (!linked(set->programs[v])) return false;
        set->pipelines[v] = make_pipeline(set->programs[v]);
    }
    return true;
}

struct Image {
    std::vector<uint8_t> rgba;
};

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wall_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One scene pass of the view already set up; CPU and wall seconds.
void draw(const ProgramSet& set, double* cpu, double* wall)
{
    const int v = set.general ? 0 : scene_variant_for_frame();
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    kvglBindProgramPipeline(set.pipelines[v]);
    render_upload_blocks();
    glFinish();
    const double c0 = cpu_seconds();
    const double w0 = wall_seconds();
    kvglProgramUniform4fv(set.programs[v], 0, 4, &fpar[0].x);
    glRects(-1, -1, 1, 1);
    glFinish();
    *cpu = cpu_seconds() - c0;
    *wall = wall_seconds() - w0;
}

Image read_image()
{
    Image image;
    image.rgba.resize(static_cast<size_t>(RENDER_WIDTH) * RENDER_HEIGHT * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, RENDER_WIDTH, RENDER_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    return image;
}

void compare(const Image& a, const Image& b, double* psnr, double* off)
{
    double sum = 0.0;
    size_t far = 0;
    const size_t pixels = a.rgba.size() / 4;
    for (size_t i = 0; i < pixels; ++i) {
        bool is_far = false;
        for (int c = 0; c < 3; ++c) {
            const int d = static_cast<int>(a.rgba[4 * i + c]) - static_cast<int>(b.rgba[4 * i + c]);
            sum += static_cast<double>(d) * d;
            if (std::abs(d) > 8) is_far = true;
        }
        far += is_far ? 1 : 0;
    }
    const double mse = sum / (3.0 * static_cast<double>(pixels));
    *psnr = mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
    *off = static_cast<double>(far) / static_cast<double>(pixels);
}

bool write_png(const Image& image, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, RENDER_WIDTH, RENDER_HEIGHT, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = RENDER_HEIGHT - 1; y >= 0; --y)  // the image is stored bottom up
        png_write_row(png, image.rgba.data() + static_cast<size_t>(y) * RENDER_WIDTH * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string read_text(const char* path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("KOLVANE_NO_DIALOGS", "1", 0);
    int reps = 3;
    std::string levels = "exact,high,medium,low";
    const char* reference = nullptr;
    std::vector<std::string> candidates;
    std::string png_prefix;
    std::string png_view = "hall_laser";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--reps=", 0) == 0) reps = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--levels=", 0) == 0) levels = a.substr(9);
        else if (a.rfind("--reference=", 0) == 0) reference = argv[i] + 12;
        else if (a.rfind("--candidate=", 0) == 0) candidates.push_back(a.substr(12));
        else if (a.rfind("--png=", 0) == 0) png_prefix = a.substr(6);
        else if (a.rfind("--png-view=", 0) == 0) png_view = a.substr(11);
        else {
            std::fprintf(stderr, "usage: perf_scene_table [--reps=N] [--levels=exact,high,medium,low] "
                                 "[--reference=FILE] [--png=PREFIX] [--png-view=NAME]\n");
            return 2;
        }
    }
    if (!platform_open()) return 1;
    PlatformWindow* window = platform_create_window("scene table", RENDER_WIDTH, RENDER_HEIGHT);
    PlatformContext* context = window ? platform_create_context(window) : nullptr;
    if (!context || !platform_make_current(window, context) || !intro_init(window)) {
        std::fprintf(stderr, "perf_scene_table: no OpenGL 4.4 context\n");
        return 1;
    }
    glViewport(0, 0, RENDER_WIDTH, RENDER_HEIGHT);

    std::vector<ProgramSet> sets;
    std::string reference_text;
    if (reference) {
        reference_text = read_text(reference);
        ProgramSet before;
        before.name = "before";
        before.general = true;
        const char* text = reference_text.c_str();
        before.programs[0] = kvglCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &text);
        if (reference_text.empty() || !linked(before.programs[0])) return 1;
        before.pipelines[0] = make_pipeline(before.programs[0]);
        sets.push_back(before);
    }
    std::stringstream names(levels);
    for (std::string name; std::getline(names, name, ',');) {
        SceneQuality level;
        if (!scene_quality_parse(name.c_str(), &level)) {
            std::fprintf(stderr, "perf_scene_table: no quality level \"%s\"\n", name.c_str());
            return 2;
        }
        ProgramSet set;
        if (!build_level(level, embedded_shader_sources().scene, &set)) return 1;
        sets.push_back(set);
    }
    // Other scene texts at the exact level, each a column of its own.
    std::vector<std::string> candidate_texts;
    for (const std::string& path : candidates) candidate_texts.push_back(read_text(path.c_str()));
    for (size_t c = 0; c < candidates.size(); ++c) {
        ProgramSet set;
        if (candidate_texts[c].empty() || !build_level(QUALITY_EXACT, candidate_texts[c].c_str(), &set)) return 1;
        set.name = candidates[c].substr(candidates[c].find_last_of('/') + 1);
        sets.push_back(set);
    }
    scene_variants_set_quality(QUALITY_EXACT);
    const int exact = reference ? 1 : 0;  // the column the others compare with
    const bool have_exact = static_cast<int>(sets.size()) > exact && sets[exact].name == "exact";

    const int n = RENDER_VIEW_COUNT;
    const size_t columns = sets.size();
    std::vector<std::vector<std::vector<double>>> cpu(n, std::vector<std::vector<double>>(columns));
    std::vector<std::vector<std::vector<double>>> wall = cpu;
    std::vector<std::vector<Image>> images(n, std::vector<Image>(columns));
    // A first untimed pass: images, and the driver's code generated.
    for (int v = 0; v < n; ++v)
        for (size_t s = 0; s < columns; ++s) {
            RENDER_VIEWS[v].set();
            double c = 0, w = 0;
            draw(sets[s], &c, &w);
            images[v][s] = read_image();
            if (!png_prefix.empty() && png_view == RENDER_VIEWS[v].name)
                write_png(images[v][s], png_prefix + sets[s].name + ".png");
        }
    for (int r = 0; r < reps; ++r)
        for (int v = 0; v < n; ++v)
            for (size_t s = 0; s < columns; ++s) {
                RENDER_VIEWS[v].set();
                double c = 0, w = 0;
                draw(sets[s], &c, &w);
                cpu[v][s].push_back(c);
                wall[v][s].push_back(w);
            }

    std::printf("scene pass at %d x %d, CPU ms per pass (median of %d; wall ms in brackets)\n\n", RENDER_WIDTH,
                RENDER_HEIGHT, reps);
    std::printf("%-20s", "view");
    for (const ProgramSet& set : sets) std::printf(" %20s", set.name.c_str());
    std::printf("\n");
    std::vector<double> total(columns, 0.0);
    for (int v = 0; v < n; ++v) {
        std::printf("%-20s", RENDER_VIEWS[v].name);
        for (size_t s = 0; s < columns; ++s) {
            const double c = median(cpu[v][s]) * 1000.0;
            total[s] += c;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.0f (%.0f)", c, median(wall[v][s]) * 1000.0);
            std::printf(" %20s", cell);
        }
        std::printf("\n");
    }
    std::printf("%-20s", "all views");
    for (size_t s = 0; s < columns; ++s) std::printf(" %20.0f", total[s]);
    std::printf("\n\n");
    if (!have_exact) return 0;

    std::printf("%-8s %10s %10s %12s %14s %12s\n", "level", "time", "speed-up", "PSNR dB", "off > 8/255",
                "identical");
    for (size_t s = 0; s < columns; ++s) {
        double psnr_sum = 0.0, off_sum = 0.0, worst_psnr = INFINITY;
        int same = 0;
        for (int v = 0; v < n; ++v) {
            double psnr = 0, off = 0;
            compare(images[v][s], images[v][exact], &psnr, &off);
            if (images[v][s].rgba == images[v][exact].rgba) ++same;
            worst_psnr = std::min(worst_psnr, psnr);
            if (std::isfinite(psnr)) psnr_sum += psnr;
            off_sum += off;
        }
        char psnr_text[32];
        if (same == n) std::snprintf(psnr_text, sizeof psnr_text, "inf");
        else std::snprintf(psnr_text, sizeof psnr_text, "%.1f min", worst_psnr);
        std::printf("%-8s %9.0f %9.2fx %12s %13.2f%% %9d/%d\n", sets[s].name.c_str(), total[s],
                    total[exact] / total[s], psnr_text, 100.0 * off_sum / n, same, n);
    }
    std::printf("\nper view (PSNR dB / share off by more than 8/255):\n");
    for (int v = 0; v < n; ++v) {
        std::printf("%-20s", RENDER_VIEWS[v].name);
        for (size_t s = 0; s < columns; ++s) {
            double psnr = 0, off = 0;
            compare(images[v][s], images[v][exact], &psnr, &off);
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s: %.1f / %.2f%%", sets[s].name.c_str(), psnr, 100.0 * off);
            std::printf("  %-26s", cell);
        }
        std::printf("\n");
    }
    return 0;
}
