// Long runs of the song player and of the game (through kolvane-shot's
// trace), with the checks that show the system does not drift: finite
// values everywhere, no slow-down, enemies that keep coming, energy in its
// range, the song restarting every minute.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One minute of the game's song, rendered as the output stream would.
struct SongSoakLoop {
    double cpu_seconds = 0;          // rendering time of this thread
    uint64_t frames = 0;
    uint64_t nonfinite = 0;          // samples that were NaN or infinite
    uint64_t reverb_subnormals = 0;  // worst count seen after any render call
    uint64_t delay_subnormals = 0;   // echo and channel delay lines, at the end
    float peak = 0;                  // largest absolute sample
};

// Renders `loops` minutes of the game's song at 44100 Hz in the output
// stream's changing request sizes, restarting the song (stop at once, play
// from 0) at every whole minute; then, as one more entry, `tail_seconds`
// in which the last loop's song has ended and only its effects die away
// (where a denormal slow-down would show). Calls progress after each
// entry. False with a reason when the song cannot be opened.
bool song_soak(int loops, double tail_seconds, std::vector<SongSoakLoop>* result,
               const std::function<void(int, const SongSoakLoop&)>& progress, std::string* error);

// Checks a song soak: no non-finite sample, no subnormal left in the
// reverb, no loop more than `slowdown` times the median of the first loops.
// Empty when all holds, else one line per problem.
std::string song_soak_problems(const std::vector<SongSoakLoop>& loops, double slowdown);

// A random but seeded input script for kolvane-shot covering `duration_ms`:
// walking, jumping, turning with the mouse and the arrows, both weapons,
// firing, the reset key and focus changes. Never the shader rebuild chord
// or free-fly.
std::string soak_script(uint64_t seed, int64_t duration_ms);

struct TraceSummary {
    int64_t frames = 0;
    int64_t last_t = 0;
    int64_t restarts = 0;
    int64_t score_resets = 0;         // deaths after at least one kill
    int64_t max_score = 0;
    double energy_min = 0, energy_max = 0;
    int64_t spawns[8] = {};           // per enemy: inactive -> appearing
    int64_t quietest_minute_spawns = 0;  // fewest spawns in any whole minute
};

// Reads a kolvane-shot --trace file line by line and checks: every number
// finite (the trace writes null for a non-finite value), consecutive
// frames, energy within what the rules allow at the end of a frame and
// equal to the weapon bar, enemy phases and health in range, spawns in every
// whole minute and by every enemy, and a song restart at each whole minute
// of loop time (`expected_restarts` in all). Empty when all holds.
std::string check_trace(const std::string& path, int64_t expected_restarts, TraceSummary* summary);
