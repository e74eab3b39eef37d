// Short variants of the soak runs, and the checks behind them shown to
// catch what they look for.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/reliability/soak.h"

// posix_spawn is handed the test's own environment through this variable.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Two loops and a 5 s tail make three entries. A loop is one minute at 44100 Hz, so exactly
// 2646000 frames. No progress callback is passed.
TEST(SongSoak, TwoMinutesWithTheRestartStayFiniteQuietInTheReverbAndEvenInTime) {
    std::vector<SongSoakLoop> loops;
    std::string error;
    ASSERT_TRUE(song_soak(2, 5.0, &loops, nullptr, &error)) << error;
    ASSERT_EQ(loops.size(), 3u);
    EXPECT_EQ(loops[0].frames, 60u * 44100u);
    EXPECT_GT(loops[0].peak, 0.01f);
    // Each minute restarts the same song: the same peak, sample for sample.
    EXPECT_EQ(loops[0].peak, loops[1].peak);
    // A shared machine makes single timings noisy: a generous bound here,
    // the long run in scripts/soak uses a tight one.
    EXPECT_EQ(song_soak_problems(loops, 3.0), "");
}

// Four identical good loops must pass, then each case spoils only index 2, and the report must
// name that loop. The slow-down case doubles its CPU time to 0.2 s against a median of 0.1 s,
// which is over the 1.5 bound. For that case only the "loop 2: " prefix is checked.
TEST(SongSoak, ProblemsNameTheLoopAndWhatWentWrong) {
    SongSoakLoop good;
    good.frames = 44100;
    good.cpu_seconds = 0.1;
    good.peak = 0.5f;
    struct Case {
        const char* what;
        void (*spoil)(SongSoakLoop&);
        const char* expect;
    } cases[] = {
        {"NaN", [](SongSoakLoop& l) { l.nonfinite = 3; }, "loop 2: 3 samples are NaN or infinite"},
        {"denormal reverb", [](SongSoakLoop& l) { l.reverb_subnormals = 7; }, "loop 2: 7 subnormal values left in the reverb"},
        {"slow-down", [](SongSoakLoop& l) { l.cpu_seconds = 0.2; }, "loop 2: "},
        {"silence", [](SongSoakLoop& l) { l.peak = 0; }, "loop 2: silent"},
    };
    for (const Case& c : cases) {
        // The loops are rebuilt from good for every case, so one spoil never carries over into the
        // next case.
        std::vector<SongSoakLoop> loops(4, good);
        EXPECT_EQ(song_soak_problems(loops, 1.5), "") << c.what;
        c.spoil(loops[2]);
        EXPECT_NE(song_soak_problems(loops, 1.5).find(c.expect), std::string::npos)
            << c.what << ": " << song_soak_problems(loops, 1.5);
    }
}

// The same seed must give the same text and another seed a different one. The find calls
// spot-check for mouse presses and movement, and check that "ctrl" and "f7" never appear.
TEST(SoakScript, IsTheSameForASeedAndDiffersBetweenSeeds) {
    const std::string a = soak_script(7, 60000);
    EXPECT_EQ(a, soak_script(7, 60000));
    EXPECT_NE(a, soak_script(8, 60000));
    EXPECT_NE(a.find(" press mouse"), std::string::npos);
    EXPECT_NE(a.find(" move "), std::string::npos);
    EXPECT_EQ(a.find("ctrl"), std::string::npos);  // never the shader rebuild chord
    EXPECT_EQ(a.find("f7"), std::string::npos);
}

// A trace line as kolvane-shot writes it, reduced to the fields checked;
// all eight enemies in the phase state0.
std::string trace_line(int frame, int t, double energy, double state0, int restarts, const char* extra = "") {
    // All eight enemies share one position, one phase and health 1. The last of the sixteen fpar
    // values repeats the energy, so the two agree on every line built here.
    std::string enemies;
    for (int e = 0; e < 8; ++e)
        enemies += std::string(e ? "," : "") + "{\"position\":[0,5,0],\"state\":" + std::to_string(state0) +
                   ",\"health\":1}";
    std::string fpar = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0," + std::to_string(energy);
    return "{\"frame\":" + std::to_string(frame) + ",\"t\":" + std::to_string(t) + ",\"energy\":" + std::to_string(energy) +
           ",\"score\":0,\"fpar\":[" + fpar + "],\"enemies\":[" + enemies + "],\"music_restarts\":" +
           std::to_string(restarts) + extra + "}\n";
}

// Each case writes four frames: frame 0 at 0 ms with phase 0, frames 1 and 2 inside minute 0, and
// frame 3 at 60000 ms with one restart. The move from phase 0 to 0.01 is the one spawn per enemy
// that the good case expects. A case replaces only frame 1 when bad_frame is 1.
TEST(TraceCheck, FindsEachKindOfProblem) {
    const fs::path path = fs::temp_directory_path() / ("kolvane-trace-" + std::to_string(getpid()) + ".json");
    struct Case {
        const char* what;
        int bad_frame;  // -1: all good
        std::string bad_line;
        const char* expect;
        // When this is 0 in the no-spawn case, every frame stays at phase 0, so no enemy ever
        // appears.
        double state = 0.01;  // the enemies' phase from frame 1 on
    } cases[] = {
        {"good", -1, "", ""},
        {"NaN", 1, trace_line(1, 30000, 0.5, 0.01, 0, ",\"yaw\":null"), "NaN or infinite"},
        {"energy", 1, trace_line(1, 30000, 2.5, 0.01, 0), "energy 2.5"},
        {"restart", 1, trace_line(1, 30000, 0.5, 0.01, 1), "music restarts 1 at 30000 ms"},
        {"enemy", 1, trace_line(1, 30000, 0.5, 2.5, 0), "enemy 0 in phase 2.5"},
        {"sequence", 1, trace_line(5, 30000, 0.5, 0.01, 0), "out of sequence"},
        {"no spawn", 1, trace_line(1, 30000, 0.5, 0, 0), "no enemy appeared in minute 0", 0.0},
    };
    for (const Case& c : cases) {
        {
            // The inner scope closes the file before check_trace reads it.
            std::ofstream out(path);
            out << trace_line(0, 0, 1.0, 0, 0);
            out << (c.bad_frame == 1 ? c.bad_line : trace_line(1, 30000, 0.5, c.state, 0));
            out << trace_line(2, 59999, 0.5, c.state, 0);
            out << trace_line(3, 60000, 0.5, c.state, 1);
        }
        TraceSummary s;
        // One restart is expected, which matches frame 3 at the minute.
        const std::string problems = check_trace(path.string(), 1, &s);
        if (c.bad_frame < 0) {
            EXPECT_EQ(problems, "") << c.what;
            EXPECT_EQ(s.frames, 4);
            EXPECT_EQ(s.restarts, 1);
            for (int64_t n : s.spawns) EXPECT_EQ(n, 1);
        } else {
            EXPECT_NE(problems.find(c.expect), std::string::npos) << c.what << ": " << problems;
        }
    }
    // After the loop the file still holds the last (no-spawn) case, with one restart. Expecting 2
    // must give the restart-count message, and a null summary is accepted.
    EXPECT_NE(check_trace(path.string(), 2, nullptr).find("restarted 1 times, expected 2"), std::string::npos);
    fs::remove(path);
}

#ifdef KOLVANE_SHOT_TOOL
// Two minutes and a bit of play at 60 frames a second on a seeded random script.
TEST(ShotSoak, TwoMinutesOfRandomPlayKeepTheGameInItsRanges) {
    // The process id in the directory name keeps runs that happen at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("kolvane-shot-soak-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string script = (dir / "play.script").string(), trace = (dir / "trace.json").string();
    // 125000 ms spans two whole minutes, hence two song restarts are expected.
    const int64_t ms = 125000;
    {
        std::ofstream out(script);
        out << soak_script(1, ms);
    }
    // 125000 * 60 / 1000 = 7500 steps of 1/60 s, plus the first frame, gives 7501 frames.
    const int64_t frame_count = ms * 60 / 1000 + 1;
    const std::string frames = std::to_string(frame_count);
    std::vector<std::string> argv{KOLVANE_SHOT_TOOL, "--no-render", "--fps", "60", "--frames", frames,
                                  "--script", script, "--trace", trace};
    std::vector<char*> args;
    // The char pointers point into argv's strings, which outlive the spawn. The null entry ends
    // the list.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so KOLVANE_SHOT_TOOL has to be a path to the binary.
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit with status 0 lets the trace be checked.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kolvane-shot failed: status " << status;
    TraceSummary s;
    EXPECT_EQ(check_trace(trace, 2, &s), "");
    EXPECT_EQ(s.frames, frame_count);
    EXPECT_EQ(s.restarts, 2);
    fs::remove_all(dir);
}
#endif

}  // namespace
