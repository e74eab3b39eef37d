/*
 * Renders the game's song for minute-long loops, restarting it between loops, and measures each
 * loop's thread CPU time, peak level, non-finite samples and subnormal filter and delay values.
 * song_soak_problems then turns those measurements into report lines, comparing each loop's cost
 * with the median of the first loops. soak_script builds a reproducible random input script from a
 * seed. check_trace reads a trace with one JSON object per line, checks each frame against the
 * game's bounds, and checks totals over the whole run such as restarts and enemy spawns per
 * minute. The player is kept in a static and reused across calls to song_soak.
 */
#include "tests/reliability/soak.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "sound/song_image.h"
#include "sound/song_player.h"
#include "synth/synth.h"

namespace {

// The rate the player is opened at. It also sets the length of a loop in frames.
constexpr uint32_t kRate = 44100;
constexpr uint64_t kLoopFrames = 60ull * kRate;  // the minute between restarts

// CPU time of the calling thread only, so work on other threads does not count toward a loop's
// cost.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Subnormal floats can slow arithmetic a great deal, so any left in the synth's state is counted.
uint64_t subnormals(const float* v, size_t n) {
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) count += std::fpclassify(v[i]) == FP_SUBNORMAL;
    return count;
}

// Counts the reverb's delay memory, its 8 comb filter states and its 2 low-cut states.
uint64_t reverb_subnormals(const Reverb& r) {
    return subnormals(r.lines, kReverbMemory) + subnormals(r.comb_state, 8) + subnormals(r.low_cut_state, 2);
}

// Renders frames in the changing request sizes of the output stream's
// passes, checking every sample and the reverb after every call.
void render_span(SongPlayer& player, uint64_t frames, std::vector<float>& buffer, size_t& request,
                 SongSoakLoop& loop) {
    // Request sizes are taken in turn. The request counter is carried across spans, so the pattern
    // continues from one loop to the next instead of starting over. The largest size, 2048, fits
    // in the buffer song_soak allocates.
    static const uint32_t sizes[] = {882, 1024, 441, 8, 2048, 937, 128, 1500};
    const double start = thread_cpu_seconds();
    double checking = 0;
    uint64_t done = 0;
    while (done < frames) {
        // The last request of a span is cut short. For example, with 300 frames left and 882 next
        // in turn, n is 300.
        const uint32_t n = uint32_t(std::min<uint64_t>(sizes[request++ % 8], frames - done));
        player.render(buffer.data(), n, false);
        const double check_start = thread_cpu_seconds();
        // The buffer holds two floats per frame.
        for (uint32_t i = 0; i < 2 * n; ++i) {
            const float v = buffer[i];
            if (!std::isfinite(v))
                ++loop.nonfinite;
            else
                loop.peak = std::max(loop.peak, std::fabs(v));
        }
        // Keeps the highest count seen after any call, rather than a sum.
        loop.reverb_subnormals = std::max(loop.reverb_subnormals, reverb_subnormals(player.synth()->reverb));
        checking += thread_cpu_seconds() - check_start;
        done += n;
    }
    loop.frames = frames;
    // The time spent checking samples is subtracted, so cpu_seconds measures rendering alone.
    loop.cpu_seconds = thread_cpu_seconds() - start - checking;  // the player's own time
    const SynthState* s = player.synth();
    // The echo and channel delay lines are counted once, at the end of the span.
    loop.delay_subnormals = subnormals(&s->echo_lines[0][0], 2 * kSynthEchoLine) +
                            subnormals(&s->channel_delay_lines[0][0][0], size_t(kSynthChannels) * 2 * kSynthChannelDelayLine);
}

// splitmix64: a small generator whose sequence is the same everywhere.
struct Random {
    // The seed. The same seed always produces the same sequence.
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The range is inclusive of both ends. For example, range(30, 700) draws from 671 values.
    int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }
};

}  // namespace

bool song_soak(int loops, double tail_seconds, std::vector<SongSoakLoop>* result,
               const std::function<void(int, const SongSoakLoop&)>& progress, std::string* error) {
    // Static, so repeated calls reuse one player instead of allocating it again.
    static std::unique_ptr<SongPlayer> player;  // 3 MiB: not on the stack
    if (!player) player = std::make_unique<SongPlayer>(1000);
    if (!player->open(song_image, song_image_size, kRate)) {
        *error = std::string("the game's song does not open: ") + player->error();
        return false;
    }
    std::vector<float> buffer(2 * 2048);
    size_t request = 0;
    result->clear();
    // The first loop starts from this play. Each later loop stops the song and plays it again.
    player->play(0);
    for (int i = 0; i < loops; ++i) {
        if (i > 0) {  // the minute restart of the frame driver
            player->stop(0);
            player->play(0);
        }
        SongSoakLoop loop;
        render_span(*player, kLoopFrames, buffer, request, loop);
        result->push_back(loop);
        if (progress) progress(i, loop);
    }
    // The tail continues from where the last loop ended, with no restart.
    if (tail_seconds > 0) {
        SongSoakLoop tail;
        // The frame count is truncated. For example, 2.5 seconds gives 110250 frames.
        render_span(*player, uint64_t(tail_seconds * kRate), buffer, request, tail);
        result->push_back(tail);
        if (progress) progress(loops, tail);
    }
    player->close();
    return true;
}

std::string song_soak_problems(const std::vector<SongSoakLoop>& loops, double slowdown) {
    std::ostringstream out;
    std::vector<double> per_second;
    // CPU seconds per second of sound. For example, 0.6 s spent on 2646000 frames, which is one
    // minute of sound, gives 0.01.
    for (const SongSoakLoop& l : loops) per_second.push_back(l.cpu_seconds * kRate / double(l.frames));
    // The baseline is the median of up to the first five entries. With five entries it is the
    // third smallest; with four, the sorted index 2.
    const size_t base_count = std::min<size_t>(per_second.size(), 5);
    std::vector<double> base(per_second.begin(), per_second.begin() + base_count);
    std::sort(base.begin(), base.end());
    const double median = base.empty() ? 0 : base[base.size() / 2];
    for (size_t i = 0; i < loops.size(); ++i) {
        const SongSoakLoop& l = loops[i];
        if (l.nonfinite) out << "loop " << i << ": " << l.nonfinite << " samples are NaN or infinite\n";
        if (l.reverb_subnormals)
            out << "loop " << i << ": " << l.reverb_subnormals << " subnormal values left in the reverb\n";
        // The last entry is exempt from the silence check.
        if (l.peak == 0 && i + 1 < loops.size()) out << "loop " << i << ": silent\n";
        // The check is skipped when the median is 0. For example, with slowdown 2 and a median of
        // 0.01, a loop costing 0.025 is reported.
        if (median > 0 && per_second[i] > slowdown * median)
            out << "loop " << i << ": " << per_second[i] << " s of rendering per second of sound, "
                << per_second[i] / median << " times the first loops' " << median << "\n";
    }
    return out.str();
}

// Writes one event per line as "<ms> <action>". Times rise in steps of 30 to 700 ms, and the same
// seed and duration always give the same script.
std::string soak_script(uint64_t seed, int64_t duration_ms) {
    Random rnd{seed};
    std::ostringstream out;
    out << "# kolvane-shot soak script, seed " << seed << ", " << duration_ms << " ms\n";
    static const char* const held_keys[] = {"w", "a", "s", "d", "left", "right", "up", "down", "mouse"};
    // Tracks which keys are down, so each key alternates between press and release.
    bool held[9] = {};
    bool focused = true;
    int64_t focus_back = -1;
    for (int64_t t = 0; t < duration_ms; t += rnd.range(30, 700)) {
        // Focus returns at the first event time at or after focus_back.
        if (!focused && t >= focus_back) {
            out << t << " focus on\n";
            focused = true;
        }
        // pick splits the cases: 0 to 44 toggles a key, 45 to 69 moves the mouse, 70 to 81 taps
        // space, 82 to 89 taps 1 or 2, 90 to 92 taps c, and 93 to 94 takes focus away only while
        // focused. Any other draw writes nothing for that time.
        const int64_t pick = rnd.range(0, 99);
        if (pick < 45) {  // a movement, turning or fire key changes
            const int k = int(rnd.range(0, 8));
            out << t << (held[k] ? " release " : " press ") << held_keys[k] << "\n";
            held[k] = !held[k];
        } else if (pick < 70) {
            out << t << " move " << rnd.range(-150, 150) << " " << rnd.range(-60, 60) << "\n";
        } else if (pick < 82) {
            out << t << " tap space\n";
        } else if (pick < 90) {
            out << t << " tap " << (rnd.range(0, 1) ? "1" : "2") << "\n";
        } else if (pick < 93) {
            out << t << " tap c\n";
        } else if (pick < 95 && focused) {
            out << t << " focus off\n";
            focused = false;
            focus_back = t + rnd.range(200, 3000);
        }
    }
    return out.str();
}

// Returns the report text, which is empty when every check passes. summary, when given, receives
// the counts.
std::string check_trace(const std::string& path, int64_t expected_restarts, TraceSummary* summary) {
    std::ifstream in(path);
    if (!in) return path + ": cannot be read\n";
    std::ostringstream out;
    int problems = 0;
    // Every problem is counted, but only the first 20 are written; the rest are summed at the end.
    const auto problem = [&](int64_t frame, const std::string& what) {
        if (problems++ < 20) out << path << ": frame " << frame << ": " << what << "\n";
    };
    TraceSummary s;
    // Starting values that the first frame is sure to replace.
    s.energy_min = 1e30;
    s.energy_max = -1e30;
    // The rules' bounds at the end of a frame: after the clamp and the
    // restart energy lies in (0, 1]; a ball shot takes 0.07, a laser frame
    // takes 0.003 and adds 0.16 for each of up to eight kills.
    const double energy_low = -0.07 - 1e-5, energy_high = 1.0 + 8 * 0.16 + 1e-5;
    std::map<int64_t, int64_t> minute_spawns;
    // Read only when frame > 0, after the previous frame has set it.
    double last_state[8];
    int64_t last_score = 0, last_restarts = 0;
    std::string line;
    while (std::getline(in, line)) {
        const int64_t frame = s.frames;
        // Any "null" in a line is reported as a non-finite value.
        if (line.find("null") != std::string::npos) problem(frame, "a value is NaN or infinite: " + line.substr(0, 200));
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(line);
        } catch (const std::exception& e) {
            problem(frame, std::string("not a JSON object: ") + e.what());
            // An unreadable line still counts as a frame, so the frame numbers of the lines after
            // it still line up.
            ++s.frames;
            continue;
        }
        // Each line's "frame" must equal its index in the file.
        if (j.value("frame", int64_t(-1)) != frame) problem(frame, "frame number " + j["frame"].dump() + " out of sequence");
        const int64_t t = j.value("t", int64_t(0));
        const double energy = j["energy"].is_number() ? j["energy"].get<double>() : 0;
        s.energy_min = std::min(s.energy_min, energy);
        s.energy_max = std::max(s.energy_max, energy);
        if (energy < energy_low || energy > energy_high)
            problem(frame, "energy " + std::to_string(energy) + " outside its range");
        // Checked only when fpar holds 16 entries and the last one is a number; the comparison is
        // exact.
        if (j["fpar"].is_array() && j["fpar"].size() == 16 && j["fpar"][15].is_number() &&
            j["fpar"][15].get<double>() != energy)
            problem(frame, "the weapon bar (fpar[3].w) is not the energy");
        const int64_t score = j.value("score", int64_t(0));
        s.max_score = std::max(s.max_score, score);
        // A score that falls to 0 after being positive counts as one reset.
        if (frame > 0 && score == 0 && last_score > 0) ++s.score_resets;
        last_score = score;
        const auto& enemies = j["enemies"];
        if (!enemies.is_array() || enemies.size() != 8) {
            problem(frame, "not eight enemies");
        } else {
            for (int e = 0; e < 8; ++e) {
                const double state = enemies[e]["state"].is_number() ? enemies[e]["state"].get<double>() : -1;
                const double health = enemies[e]["health"].is_number() ? enemies[e]["health"].get<double>() : -1;
                if (state < 0 || state > 2) problem(frame, "enemy " + std::to_string(e) + " in phase " + std::to_string(state));
                if (health < 0 || health > 1) problem(frame, "enemy " + std::to_string(e) + " health " + std::to_string(health));
                // A spawn is an enemy whose phase goes from 0 to above 0. It is counted for that
                // enemy and for the minute t / 60000.
                if (frame > 0 && last_state[e] == 0 && state > 0) {
                    ++s.spawns[e];
                    ++minute_spawns[t / 60000];
                }
                last_state[e] = state;
            }
        }
        const int64_t restarts = j.value("music_restarts", int64_t(-1));
        // For example, t = 125000 ms expects 2 restarts.
        const int64_t restarts_due = t / 60000;  // one at each whole minute passed
        if (restarts != restarts_due)
            problem(frame, "music restarts " + std::to_string(restarts) + " at " + std::to_string(t) + " ms, expected " +
                               std::to_string(restarts_due));
        last_restarts = restarts;
        s.last_t = t;
        ++s.frames;
    }
    s.restarts = last_restarts;
    if (s.frames == 0) problem(0, "the trace is empty");
    if (last_restarts != expected_restarts)
        problem(s.frames, "the song restarted " + std::to_string(last_restarts) + " times, expected " +
                              std::to_string(expected_restarts));
    // For example, a last_t of 179999 gives 3 whole minutes.
    const int64_t whole_minutes = (s.last_t + 1) / 60000;
    // INT64_MAX lets the loop's minimum take the first minute's count. With no whole minute the
    // result is 0.
    s.quietest_minute_spawns = whole_minutes ? INT64_MAX : 0;
    for (int64_t m = 0; m < whole_minutes; ++m) {
        const int64_t n = minute_spawns.count(m) ? minute_spawns[m] : 0;
        s.quietest_minute_spawns = std::min(s.quietest_minute_spawns, n);
        if (n == 0) problem(s.frames, "no enemy appeared in minute " + std::to_string(m));
    }
    // Each enemy must spawn at least max(1, minutes / 2) times. For example, a 10-minute trace
    // needs 5 spawns, and a short trace still needs 1.
    for (int e = 0; e < 8; ++e)
        if (s.spawns[e] < std::max<int64_t>(1, whole_minutes / 2))
            problem(s.frames, "enemy " + std::to_string(e) + " appeared only " + std::to_string(s.spawns[e]) +
                                  " times in " + std::to_string(whole_minutes) + " minutes");
    // Reports how many problems were left unwritten beyond the first 20.
    if (problems > 20) out << path << ": " << problems - 20 << " more problems\n";
    if (summary) *summary = s;
    return out.str();
}
