// The per-frame driver and its controls through scripted runs of the real
// start-up and main loop (kolvane-shot --trace), and kolvane-shot itself:
// determinism, errors, PNG frames.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Declared here so that posix_spawn can pass this process's environment on to the child.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads the whole file as raw bytes, with no newline translation; a file that can't be opened
// gives an empty string.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The outcome of one run: the exit code, the captured stderr, the trace both as bytes and as one
// parsed JSON object per line, and the folder that holds every file of the run.
struct Shot {
    // Stays -1 when the child did not exit normally, for example when it was killed by a signal.
    int status = -1;
    std::string errors;
    std::string trace_bytes;
    std::vector<json> frames;
    fs::path dir;
};

// A fresh folder per test (and per run name).
fs::path work_dir(const std::string& run)
{
    // The test suite, the test and the run name together give each call to shot in a test its own
    // folder, so that two runs in one test never read each other's trace.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + run;
    // Keeps the name to a single folder name.
    for (char& c : name)
        if (c == '/' || c == ' ') c = '_';
    const fs::path dir = fs::path(testing::TempDir()) / "kolvane_shot" / name;
    // Removes what an earlier run of the same test left, so checks that a file does not exist
    // can't be misled by old output.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs kolvane-shot with a trace, the script (when not empty) and the given
// options.
Shot shot(const std::string& options, const std::string& script, const std::string& run = "run")
{
    // Each run writes its trace to trace.jsonl in its own folder; the program's stderr goes to
    // stderr.txt beside it.
    Shot r;
    r.dir = work_dir(run);
    std::string command = std::string(KOLVANE_SHOT) + " --trace " + (r.dir / "trace.jsonl").string();
    // An empty script adds no --script option, so the run takes no scripted input.
    if (!script.empty()) {
        std::ofstream(r.dir / "script.txt") << script;
        command += " --script " + (r.dir / "script.txt").string();
    }
    // The options are pasted into the command line unquoted, and the shell redirects stderr.
    command += " " + options + " 2>" + (r.dir / "stderr.txt").string();
    // std::system runs the command through the shell and, on POSIX, returns a wait status that
    // still has to be decoded.
    const int status = std::system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.errors = slurp(r.dir / "stderr.txt");
    // A run that fails early writes no trace, so frames stays empty and the tests that index into
    // it are guarded by their status assertions.
    if (fs::exists(r.dir / "trace.jsonl")) {
        r.trace_bytes = slurp(r.dir / "trace.jsonl");
        std::istringstream lines(r.trace_bytes);
        // Each line is a complete JSON object; nlohmann throws on a malformed line, and gtest
        // reports that as a failure of the test.
        for (std::string line; std::getline(lines, line);) r.frames.push_back(json::parse(line));
    }
    return r;
}

// Converts to float so that exact comparisons against float literals happen in float precision.
float f(const json& v) { return v.get<float>(); }

// The speed in the x-z plane only; the vertical part, velocity[1], is left out so that jumping and
// falling don't count.
float horizontal_speed(const json& frame)
{
    const json& v = frame["player"]["velocity"];
    return std::hypot(f(v[0]), f(v[2]));
}

TEST(KolvaneShot, FirstFramesHaveNoFrameTimeButTheFixedStepsAndKeysAct)
{
    // Script lines take the form "<ms> <action> [args]". The --frames 3 --step 16 options give
    // frames at t = 0, 16 and 32.
    const Shot r = shot("--no-render --frames 3 --step 16",
                        "0 press left\n0 press w\n0 move 50 -20\n0 tap 2\n");
    ASSERT_EQ(r.status, 0) << r.errors;
    ASSERT_EQ(r.frames.size(), 3u);
    const json& first = r.frames[0];
    EXPECT_EQ(first["t"], 0);
    EXPECT_EQ(f(first["frame_ms"]), 0.0f);
    // Although the left arrow and a mouse move are in the script, the first frame's frame time is
    // 0, so the view does not turn.
    EXPECT_EQ(f(first["yaw"]), 1.570795f);  // no turn by arrow or mouse
    EXPECT_EQ(f(first["pitch"]), 0.0f);
    EXPECT_EQ(horizontal_speed(first), 0.0f);  // no push
    // Ball 1 stays where it started, because motion also scales with the zero frame time.
    EXPECT_EQ(first["balls"][1]["position"], json::parse("[-8,10,0]"));  // no ball motion
    // The laser is selected with its switching kick; the barrel spins.
    EXPECT_EQ(f(first["fpar"][12]), 0.0f);
    EXPECT_EQ(f(first["fpar"][14]), -0.5f);
    EXPECT_EQ(f(first["fpar"][13]), 0.07f);
    // The second frame follows one at t = 0, so it has no frame time either.
    EXPECT_EQ(f(r.frames[1]["frame_ms"]), 0.0f);
    EXPECT_EQ(f(r.frames[1]["yaw"]), 1.570795f);
    // The third frame comes 16 ms after the second, so the held left arrow finally turns the view
    // and lowers the yaw.
    EXPECT_EQ(f(r.frames[2]["frame_ms"]), 16.0f);
    EXPECT_LT(f(r.frames[2]["yaw"]), 1.570795f);
}

TEST(KolvaneShot, HeldF7TogglesFreeFlyOnceAndATapTogglesBack)
{
    // F7 is held from 0 to 400 ms, which spans about 25 frames, yet free fly must switch only
    // once; the tap at 800 switches it back.
    const Shot r = shot("--no-render --frames 70 --step 16", "0 press f7\n400 release f7\n800 tap f7\n");
    ASSERT_EQ(r.status, 0) << r.errors;
    // For each frame t in 0, 16, ... 1104, free_fly must equal t < 800.
    for (const json& frame : r.frames) EXPECT_EQ(frame["free_fly"], frame["t"] < 800) << frame["t"];
}

TEST(KolvaneShot, WithoutFocusMovementAndLookDoNothingWhileWeaponKeysAndFireAct)
{
    // Laser from 0, fired from 300 to 500; ball gun from 500, fired from 800.
    const std::string actions = "0 press w\n0 press left\n0 press up\n100 move 200 100\n0 tap 2\n"
                                "300 press mouse\n500 release mouse\n500 tap 1\n800 press mouse\n";
    // The two runs differ only in "0 focus off", and their distinct run names keep their folders
    // apart.
    const Shot away = shot("--no-render --frames 70 --step 16", "0 focus off\n" + actions, "away");
    const Shot focused = shot("--no-render --frames 70 --step 16", actions, "focused");
    ASSERT_EQ(away.status, 0) << away.errors;
    ASSERT_EQ(focused.status, 0) << focused.errors;
    bool laser_fired = false;
    bool ball_fired = false;
    for (const json& frame : away.frames) {
        const int t = frame["t"];
        EXPECT_EQ(f(frame["yaw"]), 1.570795f);
        EXPECT_EQ(f(frame["pitch"]), 0.0f);
        EXPECT_EQ(horizontal_speed(frame), 0.0f);
        // fpar[12] is 0 while the laser is selected and 1 once "tap 1" at 500 selects the ball
        // gun.
        EXPECT_EQ(f(frame["fpar"][12]), t < 500 ? 0.0f : 1.0f) << t;  // weapon
        // The fourth channel of light2's colour is read as the muzzle flash: 2.0 marks a laser
        // shot and 1.0 a ball shot.
        const float flash = f(frame["light2"]["color"][3]);
        laser_fired |= t < 500 && flash == 2.0f;
        ball_fired |= t >= 800 && flash == 1.0f;
    }
    EXPECT_TRUE(laser_fired);
    EXPECT_TRUE(ball_fired);
    // The same actions with the focus move and turn.
    const json& last = focused.frames.back();
    EXPECT_NE(f(last["yaw"]), 1.570795f);
    EXPECT_NE(f(last["pitch"]), 0.0f);
    // Holding w moves the focused body along z, so its final z must differ from that of the run
    // without focus.
    EXPECT_NE(f(last["player"]["position"][2]), f(away.frames.back()["player"]["position"][2]));
}

TEST(KolvaneShot, AFrameOf100msTurnsFiveTimesAsFarAsOneOf20ms)
{
    struct Case {
        const char* name;
        const char* script20;
        const char* script100;
    };
    // The arrow keys are held from the start. The mouse move is placed at the third frame's time
    // (40 or 200), so it acts only in that frame.
    const Case cases[] = {{"arrows", "0 press left\n0 press up\n", "0 press left\n0 press up\n"},
                          {"mouse", "40 move 30 -10\n", "200 move 30 -10\n"}};
    for (const Case& c : cases) {
        // With --times the frames land exactly at the listed milliseconds. Frame 2's frame time is
        // 20 ms in one run and 100 ms in the other.
        const Shot a = shot("--no-render --times 0,20,40", c.script20, std::string(c.name) + "20");
        const Shot b = shot("--no-render --times 0,100,200", c.script100, std::string(c.name) + "100");
        ASSERT_EQ(a.status, 0) << a.errors;
        ASSERT_EQ(b.status, 0) << b.errors;
        // Turns are measured from frame 1 to frame 2, because the first two frames have no frame
        // time; with frame times of 100 and 20 the expected ratio is 100 / 20 = 5.
        const double yaw20 = f(a.frames[2]["yaw"]) - f(a.frames[1]["yaw"]);
        const double yaw100 = f(b.frames[2]["yaw"]) - f(b.frames[1]["yaw"]);
        const double pitch20 = f(a.frames[2]["pitch"]) - f(a.frames[1]["pitch"]);
        const double pitch100 = f(b.frames[2]["pitch"]) - f(b.frames[1]["pitch"]);
        ASSERT_NE(yaw20, 0.0) << c.name;
        ASSERT_NE(pitch20, 0.0) << c.name;
        EXPECT_NEAR(yaw100 / yaw20, 5.0, 1e-3) << c.name;
        EXPECT_NEAR(pitch100 / pitch20, 5.0, 1e-3) << c.name;
    }
}

TEST(KolvaneShot, CrossingAMinuteRestartsTheSongExactlyOnce)
{
    // 59990 → 60010 crosses the first minute, and 119999 → 120000 reaches the second exactly;
    // 30000 crosses nothing.
    const Shot r = shot("--no-render --times 0,30000,59990,60010,60020,119999,120000,120016", "");
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<int> restarts;
    for (const json& frame : r.frames) restarts.push_back(frame["music_restarts"]);
    // The counter rises once per crossing, and landing exactly on 120000 counts: 0, 0, 0, 1, 1, 1,
    // 2, 2.
    EXPECT_EQ(restarts, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2}));
}

TEST(KolvaneShot, WalkingSpeedOnTheGroundIsAQuarterOfTheFrameTime)
{
    struct Case {
        int step;
        const char* keys;
        float factor;
    };
    // The expected horizontal speed is factor × step; for example step 33 with w gives 8.25, and w
    // with ctrl gives 0.125 × 33 = 4.125.
    const Case cases[] = {{16, "w", 0.25f}, {33, "w", 0.25f}, {50, "s", 0.25f}, {33, "d", 0.25f}, {33, "w ctrl", 0.125f}};
    for (const Case& c : cases) {
        std::string script;
        std::istringstream keys(c.keys);
        // Each whitespace-separated key becomes its own "0 press <key>" line.
        for (std::string key; keys >> key;) script += "0 press " + key + "\n";
        const std::string name = std::to_string(c.step) + c.keys;
        const Shot r = shot("--no-render --frames 15 --step " + std::to_string(c.step), script, name);
        ASSERT_EQ(r.status, 0) << r.errors;
        int grounded = 0;
        for (const json& frame : r.frames) {
            // Airborne frames and frames with a zero frame time (the first two) are left out of
            // the check.
            if (!frame["player"]["on_ground"].get<bool>() || f(frame["frame_ms"]) == 0.0f) continue;
            ++grounded;
            EXPECT_NEAR(horizontal_speed(frame), c.factor * c.step, 1e-4) << name << " frame " << frame["frame"];
        }
        // At least 5 checked frames are required, so that the loop above could not pass without
        // checking anything.
        EXPECT_GE(grounded, 5) << name;
    }
}

TEST(KolvaneShot, SpaceJumpsOnceFromTheGround)
{
    const Shot r = shot("--no-render --frames 40 --step 16", "300 press space\n");
    ASSERT_EQ(r.status, 0) << r.errors;
    int jumps = 0;
    size_t jump_frame = 0;
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const json& frame = r.frames[i];
        // A vertical velocity of exactly 16 is taken as the frame in which the jump starts.
        if (f(frame["player"]["velocity"][1]) == 16.0f) {
            ++jumps;
            jump_frame = i;
            EXPECT_TRUE(frame["player"]["on_ground"].get<bool>());
            EXPECT_GE(frame["t"].get<int>(), 300);
        }
    }
    ASSERT_EQ(jumps, 1);
    // Five frames after the jump must exist, and by then the body must have risen by more than 1
    // unit.
    ASSERT_LT(jump_frame + 5, r.frames.size());
    EXPECT_GT(f(r.frames[jump_frame + 5]["player"]["position"][1]),
              f(r.frames[jump_frame]["player"]["position"][1]) + 1.0f);
}

TEST(KolvaneShot, PressingCWhileFallingKeepsTheFallingSpeed)
{
    const std::string jump = "100 press space\n120 release space\n";
    const Shot plain = shot("--no-render --frames 40 --step 16", jump, "plain");
    ASSERT_EQ(plain.status, 0) << plain.errors;
    // The first frame of the fall after the jump.
    size_t k = 0;
    // The search starts at frame 7, at t = 112, the first frame at or after the press at 100. The
    // loop stops once k is set, so k = 0 means no falling frame was found.
    for (size_t i = 7; i < plain.frames.size() && !k; ++i) {
        const json& p = plain.frames[i]["player"];
        if (f(p["velocity"][1]) < 0.0f && !p["on_ground"].get<bool>()) k = i;
    }
    ASSERT_GT(k, 0u) << "the body never fell after the jump";
    const int t = plain.frames[k]["t"];
    // The c tap is scheduled at the time of the first falling frame, so it acts in that same frame
    // k.
    const Shot with_c = shot("--no-render --frames 40 --step 16", jump + std::to_string(t) + " tap c\n", "c");
    ASSERT_EQ(with_c.status, 0) << with_c.errors;
    EXPECT_EQ(with_c.frames[k]["player"]["velocity"], plain.frames[k]["player"]["velocity"]);
    // With c the body is at [0,1,-10] in frame k while its velocity matches the plain run; the
    // plain body is not at that spot.
    EXPECT_EQ(with_c.frames[k]["player"]["position"], json::parse("[0,1,-10]"));
    EXPECT_NE(plain.frames[k]["player"]["position"], json::parse("[0,1,-10]"));
}

TEST(KolvaneShot, HeldButtonFiresTheBallGunEvery12thFrame)
{
    // With the button held from t = 0 over 48 frames, shots are expected in frames 0, 12, 24 and
    // 36.
    const Shot r = shot("--no-render --frames 48 --step 16", "0 press mouse\n");
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<int> shots;
    for (const json& frame : r.frames) {
        if (f(frame["light2"]["color"][3]) == 1.0f) {
            shots.push_back(frame["frame"]);
            // Each ball shot frame also has fpar[14] at 0.6 and ball 3 with a life of 1.
            EXPECT_EQ(f(frame["fpar"][14]), 0.6f);
            EXPECT_EQ(f(frame["balls"][3]["life"]), 1.0f);
        }
    }
    EXPECT_EQ(shots, (std::vector<int>{0, 12, 24, 36}));
}

TEST(KolvaneShot, SameScriptGivesByteIdenticalTraces)
{
    // The script mixes walking, firing, mouse look, a weapon switch, a jump, free fly and a loss
    // of focus, so that a wide range of state goes into the compared traces.
    const std::string script = "0 press w\n0 press mouse\n200 move 40 -25\n300 tap 2\n500 press space\n700 press f7\n"
                               "900 release f7\n1200 focus off\n";
    const Shot a = shot("--no-render --frames 120 --step 17", script, "a");
    const Shot b = shot("--no-render --frames 120 --step 17", script, "b");
    ASSERT_EQ(a.status, 0) << a.errors;
    ASSERT_EQ(a.frames.size(), 120u);
    EXPECT_FALSE(a.trace_bytes.empty());
    EXPECT_EQ(a.trace_bytes, b.trace_bytes);
}

TEST(KolvaneShot, BadScriptLineFailsWithFileLineAndNoOutputFiles)
{
    const Shot r = shot("--frames 3 --png " + (work_dir("png") / "frames").string(),
                        "0 press w\n# fine\n25 press escape\n");
    // Exit status 1 means a script error, where a bad command line gives 2 (see BadOptionsFail).
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("script.txt:3: unknown key \"escape\""), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(r.dir / "trace.jsonl"));
    // The .part file is where the trace is written while a run is under way; it too must be gone.
    EXPECT_FALSE(fs::exists(r.dir / "trace.jsonl.part"));
    EXPECT_FALSE(fs::exists(work_dir("png") / "frames"));
}

// SIGINT and SIGTERM stop a run within a frame, rendering or not: the
// partial trace and the frames already written are removed, and the exit
// status is 128 + the signal.
TEST(KolvaneShot, SignalStopsTheRunAndRemovesPartialOutputs)
{
    struct Case {
        const char* name;
        int signal;
        bool render;
    };
    // SIGTERM is tested without rendering and SIGINT with PNG output, so both signals and both
    // modes are covered.
    for (const Case& c : {Case{"term", SIGTERM, false}, Case{"int", SIGINT, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = work_dir(c.name);
        const std::string trace = (dir / "t.jsonl").string(), frames = (dir / "frames").string();
        // A million frames is enough that the run cannot finish on its own before the signal.
        std::vector<std::string> args = {KOLVANE_SHOT, "--trace", trace, "--frames", "1000000"};
        for (const char* a : c.render ? std::vector<const char*>{"--png", frames.c_str()}
                                      : std::vector<const char*>{"--no-render"})
            args.push_back(a);
        std::vector<char*> argv;
        // posix_spawn needs non-const char*, so these point into args, which must outlive the
        // spawn.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's fd 2 to stderr.txt, standing in for the shell redirect that shot uses.
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // posix_spawn runs argv[0] directly, with no shell in between, so pid belongs to the
        // program itself and kill reaches it.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Signal once the run is under way: a frame written, or a trace begun.
        const fs::path sign = c.render ? fs::path(frames) / "frame_000000.png" : fs::path(trace + ".part");
        // If the sign never appears within 120 s, the loop gives up and the signal is sent anyway.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        bool ended = false;
        while (!(fs::exists(sign) && (c.render || fs::file_size(sign) > 0))) {
            // WNOHANG only polls; a child that has already exited is reaped here and marks the
            // case as failed below.
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (ended || std::chrono::steady_clock::now() > give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(ended) << "the run ended by itself: " << slurp(dir / "stderr.txt");
        kill(pid, c.signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // After the signal, the loop waits up to 60 s for the child to exit, polling every 20 ms.
        while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended) {
            // The process is killed and reaped so that no child outlives the failed test.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the run went on after the signal";
        }
        // The program must catch the signal and exit by itself, not be killed by it.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        // For example, SIGTERM (15) gives 143 and SIGINT (2) gives 130.
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_NE(slurp(dir / "stderr.txt").find("stopped by signal"), std::string::npos) << slurp(dir / "stderr.txt");
        EXPECT_FALSE(fs::exists(trace));
        EXPECT_FALSE(fs::exists(trace + ".part"));
        // The frames folder may be gone or present but empty; any frame left in it fails the test.
        EXPECT_TRUE(!fs::exists(frames) || fs::is_empty(frames)) << "frames left behind";
    }
}

TEST(KolvaneShot, FramesPerSecondRunOnTheMillisecondClock)
{
    // 60 frames a second: frame i at floor(i * 1000 / 60) ms, so the frame
    // times alternate between 16 and 17 ms and every third frame lands on a
    // whole 50 ms.
    const Shot r = shot("--no-render --frames 8 --fps 60", "");
    ASSERT_EQ(r.status, 0) << r.errors;
    ASSERT_EQ(r.frames.size(), 8u);
    // floor(i × 1000 / 60) for i = 0 to 7, for example i = 2 gives floor(33.3) = 33.
    const int expected_t[] = {0, 16, 33, 50, 66, 83, 100, 116};
    // The frame times are the differences of t, such as 33 − 16 = 17 and 66 − 50 = 16.
    const float expected_ms[] = {0, 0, 17, 17, 16, 17, 17, 16};  // the first two frames have none
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.frames[i]["t"], expected_t[i]) << i;
        EXPECT_EQ(f(r.frames[i]["frame_ms"]), expected_ms[i]) << i;
    }
}

TEST(KolvaneShot, BadOptionsFail)
{
    const char* cases[] = {"--no-render --times 5,10", "--no-render --times 0,10,5", "--no-render --times 0,x",
                           "--no-render --frames 2 --times 0,1,2", "--no-render --png somewhere",
                           "--frames 2 --png out --at 2", "--no-render --frames 0",
                           "--no-render --fps 0", "--no-render --fps 60 --step 16", "--no-render --fps 60 --times 0,16"};
    for (const char* options : cases) {
        const Shot r = shot(options, "", "bad");
        // Exit status 2 marks a bad command line, and the message must mention an option, as the
        // check for "--" requires; no trace may be written.
        EXPECT_EQ(r.status, 2) << options;  // a bad command line
        EXPECT_NE(r.errors.find("--"), std::string::npos) << options << ": " << r.errors;
        EXPECT_FALSE(fs::exists(r.dir / "trace.jsonl")) << options;
    }
}

struct Rgb {
    int r, g, b;
};

// Uses libpng's simplified API to read the file as packed 8-bit RGB, rows from the top. A file
// that fails at the start returns empty and leaves width and height untouched; a failure while
// reading the pixels returns empty but sets them.
std::vector<uint8_t> read_png(const fs::path& path, int* width, int* height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE for RGB is width × height × 3; the row stride of 0 in the call below means
    // tightly packed rows.
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return pixels;
}

Rgb pixel(const std::vector<uint8_t>& image, int width, int x, int y)
{
    // Row y counts from the top of the image, so a window row r counted from the bottom becomes
    // 719 − r.
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return Rgb{image[i], image[i + 1], image[i + 2]};
}

// Accepts the HUD colour with a tolerance of ±1 on red and blue, while green must be exactly 255.
bool is_hud(Rgb c) { return std::abs(c.r - 77) <= 1 && c.g == 255 && std::abs(c.b - 38) <= 1; }

// Aims the laser at an enemy found in a scouting run and holds it there:
// the same script up to the aiming frame gives the same game, so the enemy
// is still there. Returns the frame in which the score first rose, or -1.
struct Aim {
    // The scouting script plus one mouse move timed to the frame after the aiming frame.
    std::string script;
    int kill_frame = -1;
    // How many frames the aiming run lasts: the aiming frame plus 60.
    int frames = 0;
};

Aim aim_and_kill(const std::string& base, const Shot& scout)
{
    // The scan starts at frame 2, since the first two frames have no frame time, and each
    // candidate needs a next frame to carry the mouse move.
    for (size_t i = 2; i + 1 < scout.frames.size(); ++i) {
        const json& frame = scout.frames[i];
        // A frame qualifies only with energy of at least 0.9 and fpar[3] at 0, the state the kill
        // check below reads as "no segment yet".
        if (f(frame["energy"]) < 0.9f || f(frame["fpar"][3]) != 0.0f) continue;
        const float eye[3] = {f(frame["eye"][0]), f(frame["eye"][1]), f(frame["eye"][2])};
        for (const json& enemy : frame["enemies"]) {
            if (f(enemy["state"]) != 1.0f) continue;
            double d[3];
            for (int c = 0; c < 3; ++c) d[c] = f(enemy["position"][c]) - eye[c];
            const double distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Only living enemies, those with state 1, within 18 units of the eye are tried.
            if (distance > 18.0) continue;
            // Mouse look in the next frame: one pixel turns by 0.1 * 0.01 * rate.
            const json& next = scout.frames[i + 1];
            // For example, a next frame of 16 ms gives 0.001 × 16 / 20 = 0.0008 radians per pixel.
            const double per_pixel = 0.001 * f(next["frame_ms"]) / 20.0;
            double yaw = std::atan2(d[2], d[0]) - f(frame["yaw"]);
            // The remainder wraps the yaw difference into [−π, π] so the mouse takes the short way
            // round.
            yaw = std::remainder(yaw, 2.0 * M_PI);
            const double pitch = std::asin(d[1] / distance) - f(frame["pitch"]);
            const long dx = std::lround(yaw / per_pixel);
            // Moving the mouse up, which is a negative y, raises the pitch (see
            // SensitivityTurnsTwiceAsFarAndInvertFlipsThePitch), hence the minus sign. For
            // example, a yaw of 0.4 at 0.0008 per pixel gives dx = 500.
            const long dy = std::lround(-pitch / per_pixel);
            Aim aim;
            aim.script = base + std::to_string(next["t"].get<int>()) + " move " + std::to_string(dx) + " " +
                         std::to_string(dy) + "\n";
            aim.frames = static_cast<int>(i) + 60;
            const Shot run = shot("--no-render --step 16 --frames " + std::to_string(aim.frames), aim.script,
                                  "aim" + std::to_string(i));
            // Only the first frame with a positive score counts. It is accepted when fpar[3] goes
            // from 0 before it to 1 after it; otherwise this enemy is dropped and the scan goes
            // on.
            for (int k = static_cast<int>(i) + 1; k + 1 < aim.frames; ++k) {
                if (run.frames.at(k)["score"] > 0) {
                    // Before: no segment; after: exactly one.
                    if (f(run.frames[k - 1]["fpar"][3]) == 0.0f && f(run.frames[k + 1]["fpar"][3]) == 1.0f) {
                        aim.kill_frame = k;
                        return aim;
                    }
                    break;
                }
            }
        }
    }
    return Aim{};
}

// The laser kills an enemy; the HUD's bar shows its first segment from the
// next frame on (x 0.02 to 0.04 of the width, the top 3 % of the height).
TEST(KolvaneShot, ScriptedKillRaisesScoreAndShowsTheKillBar)
{
    // Firing starts at 0 and is held, but no movement keys are pressed, so only the scripted mouse
    // move changes the view.
    const std::string base = "0 tap 2\n0 press mouse\n";  // laser, fire held, standing still
    const Shot scout = shot("--no-render --frames 300 --step 16", base, "scout");
    ASSERT_EQ(scout.status, 0) << scout.errors;
    const Aim aim = aim_and_kill(base, scout);
    ASSERT_GE(aim.kill_frame, 0) << "no enemy in reach could be killed";
    const int k = aim.kill_frame;

    const fs::path frames = work_dir("frames");
    // Pads the frame number to 6 digits, for example k − 1 = 87 gives frame_000087.png.
    const std::string before_name = "frame_" + std::string(6 - std::to_string(k - 1).size(), '0') +
                                    std::to_string(k - 1) + ".png";
    const std::string after_name = "frame_" + std::string(6 - std::to_string(k + 1).size(), '0') +
                                   std::to_string(k + 1) + ".png";
    // Running k + 2 frames makes frame k + 1 the last one, and it carries the first bar segment.
    const std::string options = "--step 16 --frames " + std::to_string(k + 2) + " --png ";
    // --at writes only the listed frames as PNG, which is why the folder must hold exactly these
    // two names.
    const Shot r = shot(options + frames.string() + " --at " + std::to_string(k - 1) + "," + std::to_string(k + 1),
                        aim.script);
    ASSERT_EQ(r.status, 0) << r.errors;
    ASSERT_EQ(r.frames.size(), static_cast<size_t>(k + 2));
    EXPECT_EQ(r.frames[k - 1]["score"], 0);
    EXPECT_EQ(r.frames[k]["score"], 1);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(frames)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{before_name, after_name}));

    int w = 0, h = 0;
    const std::vector<uint8_t> before = read_png(frames / before_name, &w, &h);
    ASSERT_EQ(w, 1080);
    ASSERT_EQ(h, 720);
    const std::vector<uint8_t> after = read_png(frames / after_name, &w, &h);
    ASSERT_FALSE(after.empty());
    // With a width of 1080, the segment spans x from 21.6 to 43.2, and the top 3 % is rows 0 to
    // 21.6; both points lie inside it.
    for (const auto& [x, y] : {std::pair{25, 3}, std::pair{40, 18}}) {
        EXPECT_FALSE(is_hud(pixel(before, w, x, y))) << x << "," << y;
        EXPECT_TRUE(is_hud(pixel(after, w, x, y))) << x << "," << y;
    }
    // Only one segment: the gap before it and the next cell stay clear.
    EXPECT_FALSE(is_hud(pixel(after, w, 10, 5)));
    EXPECT_FALSE(is_hud(pixel(after, w, 70, 5)));
    // Below the top 3 % no bar.
    EXPECT_FALSE(is_hud(pixel(after, w, 30, 40)));
    // The crosshair ring at the centre (row 0 at the top: 360 - 6).
    EXPECT_TRUE(is_hud(pixel(after, w, 540, 354)));

    // The same run again gives the same image, byte for byte.
    const fs::path again = work_dir("again");
    // This run writes only frame k + 1 and must reproduce both the PNG bytes and the trace of the
    // first run.
    const Shot r2 = shot(options + again.string() + " --at " + std::to_string(k + 1), aim.script, "again_run");
    ASSERT_EQ(r2.status, 0) << r2.errors;
    EXPECT_EQ(slurp(again / after_name), slurp(frames / after_name));
    EXPECT_EQ(r2.trace_bytes, r.trace_bytes);
}

// A render scale draws the scene into a smaller texture that the post pass
// stretches over the whole 1080 x 720 window: every 1/S x 1/S block of the
// image is one texel (glow included), while the HUD keeps full resolution
// and fpar's resolution is the texture's size.
TEST(KolvaneShot, RenderScaleDrawsTheSceneSmallerAndTheHudAtFullResolution)
{
    struct Case {
        const char* scale;
        int block;
        float width;
        float height;
    };
    // The block is the number of window pixels per texel along each side: 1 / scale.
    for (const Case& c : {Case{"1", 1, 1080, 720}, Case{"0.5", 2, 540, 360}, Case{"0.25", 4, 270, 180}}) {
        const fs::path frames = work_dir(std::string("frames") + c.scale);
        const Shot r = shot(std::string("--frames 1 --scale ") + c.scale + " --png " + frames.string(), "",
                            std::string("scale") + c.scale);
        ASSERT_EQ(r.status, 0) << r.errors;
        // fpar[1] and fpar[2] hold the scene texture's size, for example 540 × 360 at scale 0.5.
        EXPECT_EQ(f(r.frames[0]["fpar"][1]), c.width) << c.scale;
        EXPECT_EQ(f(r.frames[0]["fpar"][2]), c.height) << c.scale;
        int w = 0, h = 0;
        const std::vector<uint8_t> image = read_png(frames / "frame_000000.png", &w, &h);
        ASSERT_EQ(w, 1080) << c.scale;
        ASSERT_EQ(h, 720) << c.scale;
        // The crosshair: a ring of radius 6 window pixels about (540, 360)
        // from the bottom, that is row 359 from the top; its centre is clear.
        for (const auto& [x, y] : {std::pair{546, 359}, std::pair{534, 359}, std::pair{540, 353}, std::pair{540, 365}})
            EXPECT_TRUE(is_hud(pixel(image, w, x, y))) << c.scale << " at " << x << "," << y;
        EXPECT_FALSE(is_hud(pixel(image, w, 540, 359))) << c.scale;
        // Blocks of block x block pixels that are all one colour, away from the HUD.
        int uniform = 0, blocks = 0;
        // Scans 4 × 4 cells from row 64 down, below the kill bar, and skips cells within 16 pixels
        // of the centre, where the crosshair is drawn at full resolution.
        for (int by = 64; by + 4 <= 720; by += 4)
            for (int bx = 0; bx + 4 <= 1080; bx += 4) {
                if (std::abs(bx - 540) < 16 && std::abs(by - 360) < 16) continue;
                // Each cell splits into sub-blocks of block × block pixels: four 2 × 2 blocks at
                // scale 0.5, or one 4 × 4 block at scale 0.25.
                for (int oy = 0; oy < 4; oy += c.block)
                    for (int ox = 0; ox < 4; ox += c.block) {
                        const Rgb first = pixel(image, w, bx + ox, by + oy);
                        bool same = true;
                        for (int y = 0; y < c.block; ++y)
                            for (int x = 0; x < c.block; ++x) {
                                const Rgb p = pixel(image, w, bx + ox + x, by + oy + y);
                                same = same && p.r == first.r && p.g == first.g && p.b == first.b;
                            }
                        uniform += same;
                        ++blocks;
                    }
            }
        // At block 1 every sub-block is a single pixel and trivially uniform, so the count proves
        // nothing and is not checked.
        if (c.block > 1) {
            EXPECT_EQ(uniform, blocks) << c.scale;
        }
    }
}

// --quality draws the game's cheaper pictures: each level's start frame
// differs from the exact one, the lower levels in more pixels; the HUD and
// the state are the same.
TEST(KolvaneShot, QualityLevelsDrawTheCheaperPictures)
{
    // Renders the start frame at one quality level into its own folder and returns its pixels; the
    // Shot is handed back so its trace can be compared.
    auto frame = [](const std::string& quality, int* w, int* h, Shot* r) {
        const fs::path dir = work_dir("png_" + quality);
        *r = shot("--frames 1 --quality " + quality + " --png " + dir.string(), "", quality);
        EXPECT_EQ(r->status, 0) << r->errors;
        return read_png(dir / "frame_000000.png", w, h);
    };
    int w = 0, h = 0;
    Shot exact_run;
    const std::vector<uint8_t> exact = frame("exact", &w, &h, &exact_run);
    // 1080 × 720 × 3 = 2,332,800 bytes.
    ASSERT_EQ(exact.size(), size_t(1080) * 720 * 3);
    double last_off = 0.0;
    for (const char* level : {"high", "low"}) {
        Shot r;
        const std::vector<uint8_t> image = frame(level, &w, &h, &r);
        ASSERT_EQ(image.size(), exact.size()) << level;
        EXPECT_EQ(r.trace_bytes, exact_run.trace_bytes) << level;
        size_t off = 0;
        // A pixel counts as changed when any channel differs by more than 8 from the exact image.
        for (size_t i = 0; i < image.size(); i += 3)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(image[i + c]) - int(exact[i + c])) > 8) {
                    ++off;
                    break;
                }
        const double fraction = double(off) / double(image.size() / 3);
        // The fraction must grow from high to low, and high must also exceed the initial 0.
        EXPECT_GT(fraction, last_off) << level;
        EXPECT_LT(fraction, 0.6) << level << ": still the same scene";
        last_off = fraction;
    }
    const Shot bad = shot("--no-render --quality ultra", "", "bad_quality");
    // A quality name outside the list is a bad command line and gives exit status 2.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.errors.find("expected exact, high, medium or low"), std::string::npos) << bad.errors;
}

// Mouse sensitivity 2 turns twice as far as 1 for the same movement;
// inverted look turns the pitch the other way and leaves the yaw.
TEST(KolvaneShot, SensitivityTurnsTwiceAsFarAndInvertFlipsThePitch)
{
    // With times 0, 20 and 40, the move at 40 acts in frame 2, the first frame with a frame time.
    const std::string script = "40 move 30 -10\n";
    const Shot base = shot("--no-render --times 0,20,40", script, "base");
    const Shot twice = shot("--no-render --times 0,20,40 --sensitivity 2", script, "twice");
    const Shot inverted = shot("--no-render --times 0,20,40 --invert-y", script, "inverted");
    for (const Shot* r : {&base, &twice, &inverted}) ASSERT_EQ(r->status, 0) << r->errors;
    auto turn = [](const Shot& r, const char* angle) {
        return double(f(r.frames[2][angle])) - double(f(r.frames[1][angle]));
    };
    ASSERT_GT(turn(base, "yaw"), 0.0);
    ASSERT_GT(turn(base, "pitch"), 0.0);  // the mouse moved up: the view looks up
    EXPECT_NEAR(turn(twice, "yaw") / turn(base, "yaw"), 2.0, 1e-4);
    EXPECT_NEAR(turn(twice, "pitch") / turn(base, "pitch"), 2.0, 1e-4);
    // Inverting the look leaves the yaw bit-identical and negates the pitch to within 1e-7.
    EXPECT_EQ(turn(inverted, "yaw"), turn(base, "yaw"));
    EXPECT_NEAR(turn(inverted, "pitch"), -turn(base, "pitch"), 1e-7);
}

// The options at their default values change nothing: the trace of a long
// scripted run, and the start frame's image with its trace, are
// byte-identical to those of a run without them.
TEST(KolvaneShot, DefaultOptionValuesLeaveFramesAndTracesByteIdentical)
{
    const std::string defaults = " --scale 1 --sensitivity 1 --quality exact";
    struct Case {
        std::string name;
        std::string options;
        std::string script;
        bool image;  // the frame is also written as a PNG and compared
    };
    // The trace case runs 3000 frames at 60 fps, about 50 s of game time, with walking, firing,
    // weapon switches and mouse moves; the frame case compares one rendered image.
    const Case cases[] = {
        {"trace", "--no-render --frames 3000 --fps 60",
         "0 tap 2\n0 press mouse\n0 press w\n400 release w\n1760 move 0 -216\n"
         "3000 move 40 25\n3500 press a\n4200 release a\n5000 tap 1\n6000 move -70 10\n",
         false},
        {"frame", "--frames 1", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path plain_png = work_dir(c.name + "_plain_png"), defaults_png = work_dir(c.name + "_defaults_png");
        auto run = [&](const std::string& options, const fs::path& png, const std::string& run_name) {
            // --png is added only for the image case; the run name gives each of the two runs its
            // own folder.
            return shot(options + (c.image ? " --png " + png.string() : ""), c.script, c.name + run_name);
        };
        const Shot plain = run(c.options, plain_png, "_plain");
        const Shot with_defaults = run(c.options + defaults, defaults_png, "_defaults");
        ASSERT_EQ(plain.status, 0) << plain.errors;
        ASSERT_EQ(with_defaults.status, 0) << with_defaults.errors;
        EXPECT_FALSE(plain.trace_bytes.empty());
        // Adding the default options must not change even a single byte of the trace.
        EXPECT_EQ(with_defaults.trace_bytes, plain.trace_bytes);
        if (c.image) {
            const std::string image = slurp(plain_png / "frame_000000.png");
            EXPECT_FALSE(image.empty());
            EXPECT_EQ(slurp(defaults_png / "frame_000000.png"), image);
        }
    }
}

TEST(KolvaneShot, BadPlayerOptionsFail)
{
    for (const char* options : {"--no-render --scale 0.2", "--no-render --scale 1.5", "--no-render --scale half",
                                "--no-render --sensitivity 0", "--no-render --sensitivity 11"}) {
        const Shot r = shot(options, "", "bad");
        EXPECT_EQ(r.status, 2) << options;  // a bad command line
        // Each of these scale and sensitivity values must be rejected with exit status 2 and a
        // message that contains "expected a number".
        EXPECT_NE(r.errors.find("expected a number"), std::string::npos) << options << ": " << r.errors;
        EXPECT_FALSE(fs::exists(r.dir / "trace.jsonl")) << options;
    }
}

}  // namespace
