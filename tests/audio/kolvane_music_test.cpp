// End to end: the real kolvane runs offscreen with SDL's disk audio driver for
// a few seconds; what it played, after the initial silence, equals the
// game's song as `kolvane-song render` renders it, sample for sample.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "sound_files.h"

namespace {

constexpr size_t BYTES_PER_SECOND = 44100 * 4;

std::string temp_path(const char* stem) {
    std::string path = std::string("/tmp/") + stem + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

// Starts the program with exactly the given environment, no player
// settings, PATH, HOME and the sanitizer options; stderr into stderr_path.
pid_t spawn(const std::vector<std::string>& args, std::vector<std::string> env, const std::string& stderr_path) {
    env.push_back("XDG_CONFIG_HOME=/nonexistent/kolvane-test");  // no player settings
    return spawn_child(args, std::move(env), stderr_path);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

// The song as kolvane-song renders it: stereo at 44100 Hz, or nothing.
std::vector<int16_t> read_wav(const std::string& path) {
    SF_INFO info{};
    std::vector<int16_t> samples;
    if (!read_sound_file(path, &samples, &info) || info.channels != 2 || info.samplerate != 44100) return {};
    return samples;
}

size_t first_nonzero(const std::vector<int16_t>& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == 0) ++i;
    return i;
}

// Whether the recorded sample r is the song's sample e at 1 / divisor of
// the volume: equal at the same volume; at half of it, r is e / 2 up to the
// rounding of both (|2r - e| <= 1).
bool matches(int16_t r, int16_t e, int divisor) {
    return divisor == 1 ? r == e : std::abs(divisor * int(r) - int(e)) <= 1;
}

// Runs kolvane with the options on SDL's disk driver for about 3.5 s and
// compares what it played with the song as kolvane-song renders it at the
// game's volume 0.2, played at 0.2 / divisor.
void record_and_compare(const std::vector<std::string>& options, int divisor) {
    const std::string recording = temp_path("kolvane-music-rec");
    const std::string errors = temp_path("kolvane-music-err");
    // The disk driver takes a buffer of 512 frames (11.6 ms) every 20 ms: the
    // ring moves at about half speed, so a busy machine cannot starve the
    // fill thread into a gap.
    std::vector<std::string> command = {KOLVANE_EXE};
    command.insert(command.end(), options.begin(), options.end());
    pid_t pid = spawn(command,
                      {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + recording,
                       "SDL_DISKAUDIODELAY=20", "KOLVANE_NO_DIALOGS=1"},
                      errors);
    ASSERT_GT(pid, 0);
    // Until about 3.5 s of sound have been recorded.
    const size_t wanted = BYTES_PER_SECOND * 7 / 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    bool ended_early = false;
    while (file_size(recording) < wanted && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended_early = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended_early) {
        kill(pid, SIGTERM);
        status = wait_child(pid, std::chrono::seconds(60));
    }
    const std::string messages = slurp(errors);
    std::remove(errors.c_str());
    ASSERT_FALSE(ended_early) << "kolvane ended by itself:\n" << messages;
    ASSERT_NE(status, -1) << "kolvane did not end after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << messages;
    EXPECT_EQ(WEXITSTATUS(status), 0) << messages;

    const std::vector<int16_t> recorded = read_raw_pcm16(recording);
    std::remove(recording.c_str());
    ASSERT_GE(recorded.size() * 2, wanted) << "too little was recorded:\n" << messages;

    const std::string reference = temp_path("kolvane-music-ref") + ".wav";
    const double seconds = double(recorded.size()) / 2 / 44100 + 1;
    const std::string song_errors = temp_path("kolvane-song-err");
    pid_t song = spawn({KOLVANE_SONG_EXE, "render", "--seconds", std::to_string(seconds), "-o", reference}, {},
                       song_errors);
    ASSERT_GT(song, 0);
    int song_status = wait_child(song, std::chrono::seconds(120));
    const std::string song_messages = slurp(song_errors);
    std::remove(song_errors.c_str());
    ASSERT_EQ(child_exit_status(song_status), 0) << song_messages;
    const std::vector<int16_t> expected = read_wav(reference);
    std::remove(reference.c_str());
    ASSERT_FALSE(expected.empty()) << "the rendered song could not be read";

    // The song's first sound in both; what comes before it in the recording
    // is the silence of the ring's first lap and of the paused device.
    const size_t song_start = first_nonzero(expected);
    const size_t played_start = first_nonzero(recorded);
    ASSERT_LT(song_start, expected.size()) << "the rendered song is silent";
    ASSERT_LT(played_start, recorded.size()) << "kolvane played only silence";
    ASSERT_GE(played_start, song_start + 32768) << "less than one ring of silence before the song";
    size_t offset = played_start - song_start;
    // At a lower volume the song's quietest first samples round to 0, so the
    // recording seems to start later: the true offset is the nearest earlier
    // one (at most 0.1 s) under which the start of the song matches.
    if (divisor != 1) {
        auto fits = [&](size_t at) {
            for (size_t i = 0; i < 8192 && at + i < recorded.size(); ++i)
                if (!matches(recorded[at + i], expected[i], divisor)) return false;
            return true;
        };
        size_t back = 0;
        while (back <= 8820 && back + 32768 <= offset && !fits(offset - back)) back += 2;
        offset -= back;
    }
    EXPECT_EQ(offset % 2, 0u) << "left and right swapped";
    const size_t compared = recorded.size() - offset;
    ASSERT_GE(compared, size_t(2 * 44100 * 2)) << "less than 2 s of the song were recorded";
    ASSERT_LE(compared, expected.size());
    std::printf("comparing %.2f s of the song after %zu frames of silence\n", double(compared) / 2 / 44100,
                offset / 2 + song_start / 2);
    for (size_t i = 0; i < compared; ++i)
        ASSERT_TRUE(matches(recorded[offset + i], expected[i], divisor))
            << "sample " << i << " of the song (frame " << i / 2 << "): played " << recorded[offset + i]
            << ", the song at 0.2 has " << expected[i];
}

TEST(KolvaneMusic, PlaysTheSongThroughSdlAudioSampleForSample) { record_and_compare({}, 1); }

// The volume option: at --volume 0.1 every sample is half the game's usual.
TEST(KolvaneMusic, VolumeOptionScalesWhatIsPlayed) { record_and_compare({"--volume", "0.1"}, 2); }

}  // namespace
