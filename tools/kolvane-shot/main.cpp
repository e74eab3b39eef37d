// kolvane-shot: runs the game's real start-up and main loop against the
// platform's test double with a virtual clock and a scripted player, and
// writes the presented frames as PNG files and the game state of every frame
// as JSON lines. The same command line and script give byte-identical output.
//
//   kolvane-shot [--frames N] [--step MS | --fps F | --times T0,T1,...] [--script FILE]
//                [--png DIR [--every K] [--at F0,F1,...]] [--trace FILE] [--no-render] [--draw-all]
//                [--scale S] [--sensitivity F] [--invert-y]
//
// Frames that are not written as PNG run without the GPU passes unless
// --draw-all is given: nothing drawn feeds back into the game, and each
// frame uploads all it draws from, so the written images are the same.
//
// Errors go to stderr as "kolvane-shot: ..." with exit status 1 (2 for a bad
// command line), and no output file is left behind: files are written under
// a temporary name and renamed when complete, and a failed run removes the
// frames it wrote. SIGINT or SIGTERM stops the run before its next frame,
// likewise without outputs, with exit status 128 + the signal's number. An
// output that would overwrite the script is refused before the run.
#include <CLI/CLI.hpp>
#include <GL/gl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/options.h"
#include "app/shell.h"
#include "game/gpu_blocks.h"
#include "game/start_state.h"
#include "platform/platform.h"
#include "platform/platform_double.h"
#include "render/renderer.h"
#include "tools/common/tool_files.h"
#include "tools/kolvane-shot/png_write.h"
#include "tools/kolvane-shot/shot_actions.h"
#include "tools/kolvane-shot/shot_script.h"
#include "tools/kolvane-shot/shot_trace.h"
#include "version/version.h"

namespace fs = std::filesystem;

namespace {

struct Run {
    std::vector<int32_t> times;      // loop time of each frame
    std::vector<ShotAction> actions;
    size_t next_action = 0;
    bool render = true;
    bool draw_all = false;
    FrameCalls drawn{};              // the frame's calls when it is drawn
    FrameCalls undrawn{};            // the same without the GPU passes
    std::string png_dir;
    std::vector<bool> png_frames;    // which frames are written
    std::string trace_path;
    std::ofstream trace;
    std::string trace_line;
    std::vector<uint8_t> pixels;     // bottom row first, as read
    std::vector<uint8_t> image;      // top row first
    std::vector<std::string> written;  // finished PNG files
    int index = 0;                   // the next frame to run
    bool failed = false;
    std::string error;
};

Run run;

// The signal that asked the run to stop (SIGINT, SIGTERM), 0 while none did.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void request_stop(int sig) { stop_signal = sig; }

void fail_run(const std::string& message)
{
    if (run.failed) return;
    run.failed = true;
    run.error = message;
    platform_post_quit();
}

// The main loop's quit test comes before the frame, so posting the quit
// message before the last frame's pass makes that pass the last.
void post_quit_before(int next_index)
{
    if (next_index == static_cast<int>(run.times.size()) - 1) platform_post_quit();
}

std::string png_name(int frame)
{
    const int count = static_cast<int>(run.times.size());
    size_t digits = 6;
    for (int n = count - 1; n >= 1000000; n /= 10) ++digits;
    std::string number = std::to_string(frame);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return (fs::path(run.png_dir) / ("frame_" + number + ".png")).string();
}

// The back buffer after the frame's post pass is the image the swap presents.
void write_frame_png(int frame)
{
    constexpr int W = WINDOW_CLIENT_WIDTH;
    constexpr int H = WINDOW_CLIENT_HEIGHT;
    constexpr size_t ROW = static_cast<size_t>(W) * 3;
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, run.pixels.data());
    if (glGetError() != GL_NO_ERROR) {
        fail_run("frame " + std::to_string(frame) + ": reading the window's image failed");
        return;
    }
    for (int y = 0; y < H; ++y)
        std::copy_n(run.pixels.data() + static_cast<size_t>(H - 1 - y) * ROW, ROW,
                    run.image.data() + static_cast<size_t>(y) * ROW);
    const std::string path = png_name(frame);
    const std::string part = path + ".part";
    std::string error;
    if (!write_png_rgb(part, run.image.data(), W, H, &error)) {
        fs::remove(part);
        fail_run(error);
        return;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part);
        fail_run(path + ": cannot be written: " + ec.message());
        return;
    }
    run.written.push_back(path);
}

void shot_frame(int32_t t)
{
    if (run.failed || run.index >= static_cast<int>(run.times.size())) return;
    if (stop_signal) {
        fail_run("stopped by signal " + std::to_string(static_cast<int>(stop_signal)) + " before frame " +
                 std::to_string(run.index) + "; no output written");
        return;
    }
    const int frame = run.index;
    apply_shot_actions(run.actions, &run.next_action, t);
    const bool draw = run.render && (run.draw_all || (!run.png_dir.empty() && run.png_frames[frame]));
    frame_calls = draw ? run.drawn : run.undrawn;
    intro_frame(t);
    if (run.render && !run.png_dir.empty() && run.png_frames[frame]) write_frame_png(frame);
    if (run.trace.is_open()) {
        run.trace_line.clear();
        append_trace_line(run.trace_line, frame, t);
        run.trace << run.trace_line;
        if (!run.trace) fail_run(run.trace_path + ": write error");
    }
    run.index++;
    if (run.index < static_cast<int>(run.times.size())) {
        double_set_time(static_cast<uint32_t>(run.times[run.index]));
        post_quit_before(run.index);
    }
}

// Without rendering, the game part of intro_init: the scene size in fpar
// and the starting state.
int init_without_gl(PlatformWindow*)
{
    fpar[0].y = static_cast<float>(scene_width);
    fpar[0].z = static_cast<float>(scene_height);
    game_set_start_state();
    return 1;
}

// kolvane-shot plays no sound; the trace counts the song restarts.
void no_music_init() { post_quit_before(0); }
void no_music_end() {}

std::vector<int64_t> parse_list(const std::string& text, const char* option)
{
    std::vector<int64_t> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t used = 0;
        long long v = 0;
        try {
            v = std::stoll(item, &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != item.size())
            throw CLI::ValidationError(std::string(option) + ": expected a comma-separated list of whole numbers, got \"" +
                                       item + "\"");
        values.push_back(v);
    }
    if (values.empty()) throw CLI::ValidationError(std::string(option) + ": the list is empty");
    return values;
}

void remove_outputs()
{
    for (const std::string& path : run.written) fs::remove(path);
    run.written.clear();
    if (run.trace.is_open()) run.trace.close();
    if (!run.trace_path.empty()) fs::remove(run.trace_path + ".part");
}

int error_exit(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "kolvane-shot: %s\n", message.c_str());
    return status;
}

// A bad command line.
int usage_exit(const std::string& message)
{
    std::fprintf(stderr, "kolvane-shot: %s\nRun 'kolvane-shot --help' for the usage.\n", message.c_str());
    return 2;
}

// Whether writing the PNG frames would overwrite the file at path: it lies
// in the PNG folder under the name of a frame this run writes, or under that
// name's temporary ".part" form.
bool png_frames_overwrite(const std::string& path)
{
    const fs::path p(path);
    std::string name = p.filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) name.resize(name.size() - 5);
    if (name.size() < 11 || name.compare(0, 6, "frame_") != 0 || name.compare(name.size() - 4, 4, ".png") != 0)
        return false;
    const std::string digits = name.substr(6, name.size() - 10);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const size_t frame = std::stoul(digits);
    if (frame >= run.png_frames.size() || !run.png_frames[frame]) return false;
    if (fs::path(png_name(static_cast<int>(frame))).filename() != name) return false;
    std::error_code ec;
    return fs::equivalent(p.parent_path().empty() ? fs::path(".") : p.parent_path(), run.png_dir, ec);
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Runs Kolvane's start-up and main loop on a virtual clock with a scripted player, "
                 "and writes the frames as PNG files and the game state as JSON lines."};
    int frames = 1;
    int step = 16;
    int fps = 0;
    std::string times_text;
    std::string script_path;
    std::string png_dir;
    int every = 0;
    std::string at_text;
    std::string trace_path;
    bool no_render = false;
    bool draw_all = false;
    std::string scale_text, sensitivity_text, quality_text;
    bool invert_y = false;
    auto* frames_opt = app.add_option("--frames", frames, "number of frames (default 1)")->check(CLI::Range(1, 100000000));
    auto* step_opt = app.add_option("--step", step, "milliseconds between frames (default 16)")->check(CLI::Range(0, 3600000));
    auto* times_opt = app.add_option("--times", times_text, "explicit frame times in ms, comma-separated, from 0, not decreasing");
    // The loop's clock counts whole milliseconds, so a steady rate such as 60
    // frames a second shows as frame times of 16 or 17 ms: frame i runs at
    // floor(i * 1000 / F) ms.
    auto* fps_opt = app.add_option("--fps", fps, "frames per second on the millisecond clock: frame i at floor(i*1000/F) ms")
                        ->check(CLI::Range(1, 1000));
    times_opt->excludes(step_opt);
    fps_opt->excludes(step_opt);
    fps_opt->excludes(times_opt);
    app.add_option("--script", script_path, "input script (see README: at time T press/release/tap KEY, move DX DY, focus on|off)")
        ->check(CLI::ExistingFile);
    app.add_option("--png", png_dir, "write the presented frames as PNG files into this folder");
    app.add_option("--every", every, "with --png: only every K-th frame (0, K, 2K, ...)")->check(CLI::Range(1, 100000000));
    app.add_option("--at", at_text, "with --png: only these frames, comma-separated indices from 0");
    app.add_option("--trace", trace_path, "write the game state of each frame as one JSON object per line");
    app.add_flag("--no-render", no_render, "run without OpenGL: no images, same simulation");
    app.add_flag("--draw-all", draw_all,
                 "draw every frame, not only those written as PNG (same images: a frame's image depends "
                 "only on that frame's state)");
    // The player's options that change frames or turning; no settings file is read.
    app.add_option("--scale", scale_text, "render scale from 0.25 to 1 (default 1): the scene pass at this "
                                          "fraction of 1080 x 720, scaled up to the 1080 x 720 window");
    app.add_option("--quality", quality_text, "scene picture: exact (default), high, medium or low, as the game's "
                                              "--quality draws it");
    app.add_option("--sensitivity", sensitivity_text, "factor on the mouse look, 0.1 to 10 (default 1)");
    app.add_flag("--invert-y", invert_y, "moving the mouse up looks down");
    app.set_version_flag("--version", kv_version_line("kolvane-shot"), "print the version and exit");
    try {
        app.parse(argc, argv);
        player_options = PlayerOptions{};
        std::string problem;
        if (!scale_text.empty() && !options_set(&player_options, "scale", scale_text, &problem))
            throw CLI::ValidationError("--" + problem);
        if (!sensitivity_text.empty() && !options_set(&player_options, "sensitivity", sensitivity_text, &problem))
            throw CLI::ValidationError("--" + problem);
        if (!quality_text.empty() && !options_set(&player_options, "quality", quality_text, &problem))
            throw CLI::ValidationError("--" + problem);
        player_options.invert_y = invert_y;
        player_options.gamepad = false;
        if ((every || !at_text.empty()) && png_dir.empty()) throw CLI::ValidationError("--every and --at need --png");
        if (!png_dir.empty() && no_render) throw CLI::ValidationError("--png needs rendering: drop --no-render");
        if (draw_all && no_render) throw CLI::ValidationError("--draw-all needs rendering: drop --no-render");
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_exit(e.what());
    }

    // The frame times.
    try {
        if (!times_text.empty()) {
            const std::vector<int64_t> list = parse_list(times_text, "--times");
            if (frames_opt->count() && static_cast<size_t>(frames) != list.size())
                return usage_exit("--frames " + std::to_string(frames) + " disagrees with the " +
                                  std::to_string(list.size()) + " times of --times");
            if (list[0] != 0) return usage_exit("--times: the first frame time must be 0 (the loop's clock starts there)");
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i] < 0 || list[i] > INT32_MAX) return usage_exit("--times: times must lie in 0..2147483647 ms");
                if (i && list[i] < list[i - 1]) return usage_exit("--times: times must not decrease");
                run.times.push_back(static_cast<int32_t>(list[i]));
            }
        } else if (fps) {
            if (static_cast<int64_t>(frames - 1) * 1000 / fps > INT32_MAX)
                return usage_exit("--frames at --fps passes 2147483647 ms of loop time");
            for (int i = 0; i < frames; ++i) run.times.push_back(static_cast<int32_t>(static_cast<int64_t>(i) * 1000 / fps));
        } else {
            if (static_cast<int64_t>(frames - 1) * step > INT32_MAX)
                return usage_exit("--frames x --step passes 2147483647 ms of loop time");
            for (int i = 0; i < frames; ++i) run.times.push_back(i * step);
        }
    } catch (const CLI::ValidationError& e) {
        return usage_exit(e.what());
    }
    const int count = static_cast<int>(run.times.size());

    // Which frames become images.
    run.png_frames.assign(count, every == 0 && at_text.empty());
    if (every)
        for (int i = 0; i < count; i += every) run.png_frames[i] = true;
    if (!at_text.empty()) {
        try {
            for (int64_t f : parse_list(at_text, "--at")) {
                if (f < 0 || f >= count)
                    return usage_exit("--at: frame " + std::to_string(f) + " is outside 0.." + std::to_string(count - 1));
                run.png_frames[static_cast<size_t>(f)] = true;
            }
        } catch (const CLI::ValidationError& e) {
            return usage_exit(e.what());
        }
    }

    // The script.
    if (!script_path.empty()) {
        std::string text, error;
        if (!toolfiles::read_input(script_path, &text, &error)) return error_exit(error);
        if (!parse_shot_script(text, script_path, &run.actions, &error)) return error_exit(error);
    }

    // The outputs, checked against the script and opened before the run so
    // a bad path fails early.
    run.render = !no_render;
    run.png_dir = png_dir;
    if (!script_path.empty()) {
        std::string error;
        if (!trace_path.empty() &&
            !toolfiles::outputs_spare_inputs({trace_path, trace_path + ".part"}, {script_path}, &error))
            return error_exit(error);
        if (!png_dir.empty() && png_frames_overwrite(script_path))
            return error_exit(script_path + ": is a frame this run writes into " + png_dir +
                              "; writing it would destroy the script");
    }
    if (!png_dir.empty()) {
        std::error_code ec;
        fs::create_directories(png_dir, ec);
        if (ec || !fs::is_directory(png_dir)) return error_exit(png_dir + ": cannot create the folder");
        run.png_dir = png_dir;
        run.pixels.resize(static_cast<size_t>(WINDOW_CLIENT_WIDTH) * WINDOW_CLIENT_HEIGHT * 3);
        run.image.resize(run.pixels.size());
    }
    if (!trace_path.empty()) {
        run.trace_path = trace_path;
        run.trace.open(trace_path + ".part", std::ios::binary | std::ios::trunc);
        if (!run.trace) return error_exit(trace_path + ": cannot be written");
    }

    // The platform: the double, on a virtual clock that only the schedule
    // moves, with the cursor at the client centre and the window in front.
    platform_use_double(true);
    double_reset();
    double_use_gl(run.render);
    double_set_sleep_advances(false);
    double_set_echo_messages(true);
    double_set_cursor(PlatformPoint{WINDOW_CLIENT_WIDTH / 2, WINDOW_CLIENT_HEIGHT / 2});
    double_set_time(0);

    frame_reset();
    run.drawn = frame_default_calls();
    run.drawn.restart_music = nullptr;
    if (!run.render) run.drawn.rebuild_shaders = nullptr;  // it needs the renderer's context
    run.undrawn = run.drawn;
    run.undrawn.gpu_begin = nullptr;
    run.undrawn.gpu_end = nullptr;
    run.draw_all = draw_all;

    const GameHooks hooks{run.render ? intro_init : init_without_gl, shot_frame, no_music_init, no_music_end};
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    const int status = run_game(hooks);
    if (stop_signal) {
        remove_outputs();
        return error_exit(run.failed ? run.error : "stopped by signal " + std::to_string(static_cast<int>(stop_signal)),
                          128 + stop_signal);
    }

    if (status != 0) {
        remove_outputs();
        return error_exit(std::string("the game's start-up failed") +
                          (run.render ? " (without an OpenGL 4.4 context, try --no-render)" : ""));
    }
    if (!double_messages().empty()) {
        remove_outputs();
        return error_exit("the game reported an error: " + double_messages().front().caption + ": " +
                          double_messages().front().text);
    }
    if (!run.failed && run.index != count) run.failed = true, run.error = "the main loop ended early";
    if (run.failed) {
        remove_outputs();
        return error_exit(run.error);
    }
    if (run.trace.is_open()) {
        run.trace.close();
        std::error_code ec;
        if (!run.trace) {
            remove_outputs();
            return error_exit(trace_path + ": write error");
        }
        fs::rename(trace_path + ".part", trace_path, ec);
        if (ec) {
            remove_outputs();
            return error_exit(trace_path + ": cannot be written: " + ec.message());
        }
    }
    return 0;
}
