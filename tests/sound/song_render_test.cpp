// kolvane-song render: the tail after the song's last event, --no-tail,
// the output formats chosen by the extension, and repeated renders.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "song_tool_folder.h"
#include "sound_files.h"

namespace {

namespace fs = std::filesystem;

// One long pad note into a long reverb: the sound goes on well after the
// note-off, the song's last event.
const char kSong[] = R"(globals
  reverb_time 60
  reverb_high_cut 100
  reverb_volume 80
  echo_amount 64
end
instrument 0 pad
  transpose 76
  osc1_mode saw
  osc1_volume 100
  env1_decay 0
  env1_sustain 127
  env1_sustain_time 64
  env1_release 70
  env1_amplify 127
  reverb_send 127
  volume 100
end
channel 0
note 0 60 100 256
)";

class SongRender : public SongToolFolder {
protected:
    void SetUp() override {
        SongToolFolder::SetUp();
        std::ofstream(path("song.kvs")) << kSong;
    }
    static std::vector<short> samples(const std::string& p, int* format = nullptr) {
        SF_INFO info{};
        std::vector<short> x;
        EXPECT_TRUE(read_sound_file(p, &x, &info)) << p;
        EXPECT_EQ(info.channels, 2) << p;
        if (format) *format = info.format;
        return x;
    }
};

TEST_F(SongRender, TheTailGoesOnUntilTheSoundHasDecayedAndNoTailCutsAtTheLastEvent) {
    // 256 ticks at 120 BPM and 128 ticks per quarter: the last event at 1 s.
    ASSERT_EQ(run("render " + path("song.kvs") + " --no-tail -o " + path("cut.wav")), 0);
    ASSERT_EQ(run("render " + path("song.kvs") + " -o " + path("tail.wav")), 0);
    ASSERT_EQ(run("render " + path("song.kvs") + " --seconds 1.5 -o " + path("exact.wav")), 0);
    const std::vector<short> cut = samples(path("cut.wav")), tail = samples(path("tail.wav")),
                             exact = samples(path("exact.wav"));
    EXPECT_EQ(cut.size(), 2u * 44104); // 1 s, rounded up to the output granularity of 8 frames
    EXPECT_EQ(exact.size(), 2u * 66150);
    ASSERT_GT(tail.size(), cut.size() + 2 * 44100); // more than a second of release and reverb
    EXPECT_LT(tail.size(), cut.size() + 2 * 30 * 44100 + 2);
    // The tail continues the same rendering; --seconds renders the same samples.
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), tail.begin()));
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), tail.begin()));
    // It is audible just after the cut and ends on an audible frame (the
    // silence after the last one is not written).
    EXPECT_NE(*std::max_element(tail.begin() + long(cut.size()), tail.begin() + long(cut.size()) + 2000), 0);
    EXPECT_TRUE(tail[tail.size() - 1] != 0 || tail[tail.size() - 2] != 0 ||
                *std::max_element(tail.end() - 2048, tail.end()) != 0);
}

TEST_F(SongRender, FlacAndOggAreChosenByTheExtension) {
    ASSERT_EQ(run("render " + path("song.kvs") + " --seconds 1 -o " + path("a.wav")), 0);
    ASSERT_EQ(run("render " + path("song.kvs") + " --seconds 1 -o " + path("a.flac")), 0);
    ASSERT_EQ(run("render " + path("song.kvs") + " --seconds 1 -o " + path("a.ogg")), 0);
    int format = 0;
    const std::vector<short> wav = samples(path("a.wav"));
    EXPECT_EQ(samples(path("a.flac"), &format), wav); // lossless
    EXPECT_EQ(format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    const std::vector<short> ogg = samples(path("a.ogg"), &format);
    EXPECT_EQ(format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    ASSERT_EQ(ogg.size(), wav.size());
    double err = 0, sig = 0;
    for (size_t i = 0; i < wav.size(); ++i) {
        err += std::pow(double(ogg[i]) - wav[i], 2);
        sig += double(wav[i]) * wav[i];
    }
    EXPECT_GT(sig, 0);
    EXPECT_LT(err, sig * 0.01); // lossy, but the same sound (under 1% error energy)
    EXPECT_EQ(run("render " + path("song.kvs") + " --float --seconds 1 -o " + path("b.flac")), 1);
    EXPECT_FALSE(fs::exists(path("b.flac")));
}

// A render depends only on the song and the options: a float WAV rendered
// again in a later second of the clock is the same file, byte for byte (no
// time stamp is written into it), and a float WAV as before.
TEST_F(SongRender, FloatRendersAreByteIdenticalWhenRepeated) {
    const std::string render = "render " + path("song.kvs") + " --float --seconds 0.5 -o ";
    ASSERT_EQ(run(render + path("first.wav")), 0);
    const std::time_t first_done = std::time(nullptr);
    while (std::time(nullptr) == first_done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(run(render + path("second.wav")), 0);
    const std::string first = read_text(path("first.wav")), second = read_text(path("second.wav"));
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second) << "first differing byte: "
                                 << std::mismatch(first.begin(), first.end(), second.begin()).first - first.begin();
    SF_INFO info{};
    std::vector<float> x;
    ASSERT_TRUE(read_sound_file(path("second.wav"), &x, &info));
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 22050);
    EXPECT_GT(sound_level(x).peak, 0.01);
}

// `new` writes a starter song that renders at the game's loudness.
TEST_F(SongRender, NewWritesAStarterSongAsLoudAsTheGamesSong) {
    ASSERT_EQ(run("new " + path("tune")), 0);
    std::ifstream in(path("tune.kvs"));
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("# tune - a starter song", 0), 0u) << first;
    EXPECT_EQ(run("new " + path("tune")), 1); // never overwrites
    ASSERT_EQ(run("render " + path("tune.kvs") + " -o " + path("tune.wav")), 0);
    ASSERT_EQ(run("render --seconds 30 -o " + path("game.wav")), 0);
    const std::vector<short> tune = samples(path("tune.wav"));
    ASSERT_GT(tune.size(), 2u * 44100 * 17); // 8 bars at 110 BPM, then the tail
    const SoundLevel tune_level = sound_level(tune), game_level = sound_level(samples(path("game.wav")));
    EXPECT_NEAR(tune_level.rms_db, game_level.rms_db, 2.0);
    EXPECT_LT(tune_level.peak, 32767.0 * 0.9);
}

} // namespace
