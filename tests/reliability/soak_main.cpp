// kolvane-soak: the long runs behind scripts/soak.
//   kolvane-soak song LOOPS [TAIL_SECONDS] [SLOWDOWN]
//       renders LOOPS minutes of the game's song with the minute restart,
//       then TAIL_SECONDS (default 30) of its decay; checks the samples, the
//       reverb's underflow guard and the time per loop
//   kolvane-soak script SEED MILLISECONDS OUT
//       writes a random but seeded kolvane-shot input script
//   kolvane-soak trace TRACE RESTARTS
//       checks a kolvane-shot --trace file
// Exit status 0 when every check holds, 1 on a failed check or an error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/reliability/soak.h"

namespace {

// Prints the three command forms to stderr and returns 2, so a wrong command line exits with a
// status different from the 1 that a failed check or a runtime error gives.
int usage() {
    std::fprintf(stderr,
                 "usage: kolvane-soak song LOOPS [TAIL_SECONDS] [SLOWDOWN]\n"
                 "       kolvane-soak script SEED MILLISECONDS OUT\n"
                 "       kolvane-soak trace TRACE RESTARTS\n");
    return 2;
}

// Accepts only a whole base-10 integer: it fails when no digit was read, when anything follows the
// digits (as in "12x"), or when the value is below min (so "-5" fails with min 0). strtoll clamps
// an out-of-range value to the largest long long instead of failing.
bool number(const char* text, long long min, long long* value) {
    char* end = nullptr;
    *value = std::strtoll(text, &end, 10);
    return end != text && *end == 0 && *value >= min;
}

int song(int argc, char** argv) {
    long long loops = 0;
    // LOOPS must be at least 1. TAIL_SECONDS and SLOWDOWN are read with atof, so text that does
    // not parse becomes 0 instead of giving the usage message.
    if (argc < 3 || !number(argv[2], 1, &loops)) return usage();
    const double tail = argc > 3 ? std::atof(argv[3]) : 30.0;
    const double slowdown = argc > 4 ? std::atof(argv[4]) : 1.5;
    std::vector<SongSoakLoop> result;
    std::string error;
    // Each entry is printed as soon as it is rendered. Indices below loops are song minutes, and
    // the one after them is the tail. The cost per second of sound is cpu_seconds * 44100 /
    // frames: for example, 0.6 s of CPU for 2646000 frames is about 0.0001 s per second.
    const bool ok = song_soak(int(loops), tail, &result,
                              [&](int i, const SongSoakLoop& l) {
                                  std::printf("%s %3d: %.3f s CPU for %.1f s of sound (%.4f per second), peak %.3f, "
                                              "non-finite %llu, reverb subnormals %llu, delay-line subnormals %llu\n",
                                              i < loops ? "loop" : "tail", i, l.cpu_seconds, double(l.frames) / 44100,
                                              l.cpu_seconds * 44100 / double(l.frames), l.peak,
                                              (unsigned long long)l.nonfinite, (unsigned long long)l.reverb_subnormals,
                                              (unsigned long long)l.delay_subnormals);
                                  // Flushing makes each line show up at once even when stdout is a
                                  // pipe, so a long run can be watched while it is still going.
                                  std::fflush(stdout);
                              },
                              &error);
    if (!ok) {
        std::fprintf(stderr, "kolvane-soak: %s\n", error.c_str());
        return 1;
    }
    // The results are judged only after every loop and the tail have been rendered, against the
    // slowdown bound (1.5 unless it is given).
    const std::string problems = song_soak_problems(result, slowdown);
    if (!problems.empty()) {
        std::fprintf(stderr, "kolvane-soak: song soak failed:\n%s", problems.c_str());
        return 1;
    }
    std::printf("song soak: %lld loops and %.0f s of decay, all checks hold\n", loops, tail);
    return 0;
}

int script(int argc, char** argv) {
    long long seed = 0, ms = 0;
    // The command needs exactly SEED, MILLISECONDS and OUT. The seed may be 0, and the duration
    // must be at least 1 ms.
    if (argc != 5 || !number(argv[2], 0, &seed) || !number(argv[3], 1, &ms)) return usage();
    const std::string path = argv[4];
    {
        // The script is written to OUT.part first. The stream is closed before its state is
        // checked, so an error on the final flush also counts as a failure.
        std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
        out << soak_script(uint64_t(seed), ms);
        out.close();
        if (!out) {
            std::remove((path + ".part").c_str());
            std::fprintf(stderr, "kolvane-soak: %s: cannot be written\n", path.c_str());
            return 1;
        }
    }
    // OUT appears only through this rename, so a failed write never leaves a partial script under
    // its final name. The .part file is removed on either failure.
    if (std::rename((path + ".part").c_str(), path.c_str()) != 0) {
        std::remove((path + ".part").c_str());
        std::fprintf(stderr, "kolvane-soak: %s: cannot be written\n", path.c_str());
        return 1;
    }
    return 0;
}

int trace(int argc, char** argv) {
    long long restarts = 0;
    // RESTARTS may be 0, for a trace shorter than a minute.
    if (argc != 4 || !number(argv[3], 0, &restarts)) return usage();
    TraceSummary s;
    // The summary is printed even when problems were found, so a failing run still shows its
    // counts.
    const std::string problems = check_trace(argv[2], restarts, &s);
    std::printf("trace: %lld frames to %lld ms, %lld song restarts, energy %.4f..%.4f, best score %lld, "
                "%lld deaths after kills, enemy spawns",
                (long long)s.frames, (long long)s.last_t, (long long)s.restarts, s.energy_min, s.energy_max,
                (long long)s.max_score, (long long)s.score_resets);
    // Prints the spawn counts for all eight enemies, in enemy order.
    for (long long n : s.spawns) std::printf(" %lld", n);
    std::printf(", fewest in a minute %lld\n", (long long)s.quietest_minute_spawns);
    if (!problems.empty()) {
        std::fprintf(stderr, "kolvane-soak: trace check failed:\n%s", problems.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument picks the mode. Any other word, or no word at all, gets the usage
    // message.
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "song") return song(argc, argv);
    if (mode == "script") return script(argc, argv);
    if (mode == "trace") return trace(argc, argv);
    return usage();
}
