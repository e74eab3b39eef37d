// Real General MIDI files (the openttd-openmsx package, installed by
// scripts/setup) imported with the built-in set and rendered with the
// tool: each renders its whole length and its tail, without reaching the
// output clamp and well above silence.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "song_tool_folder.h"
#include "sound_files.h"
#include "tools/midi/midi.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kMusic = "/usr/share/games/openttd/baseset/openmsx/";

class GeneralMidiFiles : public SongToolFolder {
protected:
    void SetUp() override {
        SongToolFolder::SetUp();
        if (!fs::exists(kMusic)) FAIL() << kMusic << " is missing: run scripts/setup (openttd-openmsx)";
    }
};

TEST_F(GeneralMidiFiles, ImportAndRenderWithTheirTailsNeitherClippedNorNearSilent) {
    struct Case {
        const char* file;
        double seconds;  // the song's length up to its last event
        double min_tail; // seconds of sound after it
    } const cases[] = {
        {"5432gone_redfarn.mid", 60.0, 2.0},      // sustain pedal, tempo changes, drums
        {"midnight_snow_run.mid", 139.14, 0.0},   // 65 tempo changes, pitch bend; fades out itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(run("import-midi " + kMusic + c.file + " -o " + path("song.kvi")), 0) << err_;
        ASSERT_EQ(run("info " + path("song.kvi")), 0) << err_;
        std::istringstream info(out_);
        std::string line;
        double length = 0;
        while (std::getline(info, line))
            if (line.rfind("song length:", 0) == 0) length = std::stod(line.substr(line.find('(') + 1));
        ASSERT_GT(length, 30.0);
        EXPECT_NEAR(length, c.seconds, 0.01);

        ASSERT_EQ(run("render " + path("song.kvi") + " --float -o " + path("song.wav")), 0) << err_;
        SF_INFO sf{};
        std::vector<float> x;
        ASSERT_TRUE(read_sound_file(path("song.wav"), &x, &sf));
        ASSERT_EQ(sf.channels, 2);
        const double seconds = double(sf.frames) / 44100;
        EXPECT_GT(seconds, length + c.min_tail) << "no tail";
        EXPECT_LE(seconds, length + 30.0 + 0.1);
        const SoundLevel level = sound_level(x);
        EXPECT_LT(level.peak, 1.0) << "reaches the output clamp";
        EXPECT_GT(level.rms_db, -35.0) << "near-silent";
        // The tail ends once the sound has decayed below the 16-bit floor.
        EXPECT_LT(std::fabs(x[x.size() - 1]) * 32768.0f, 1.0f);
        EXPECT_LT(std::fabs(x[x.size() - 2]) * 32768.0f, 1.0f);
    }
}

// The same music as one merged track (type 0) imports to the same image.
TEST_F(GeneralMidiFiles, TypeZeroAndTypeOneOfOneSongGiveOneImage) {
    const std::string type1 = kMusic + "5432gone_redfarn.mid";
    songtool::MidiFile midi;
    std::string error;
    ASSERT_TRUE(songtool::midi_read(read_bytes(type1), &midi, &error)) << error;
    Bytes track;
    uint32_t last = 0;
    auto delta = [&](uint32_t tick) {
        uint32_t v = tick - last;
        last = tick;
        uint8_t buf[5];
        int n = 0;
        buf[n++] = v & 0x7F;
        while (v >>= 7) buf[n++] = uint8_t(0x80 | (v & 0x7F));
        while (n) track.push_back(buf[--n]);
    };
    size_t t = 0;
    for (const songtool::MidiEvent& e : midi.events) {
        for (; t < midi.tempo.size() && midi.tempo[t].tick <= e.tick; ++t) {
            const auto& m = midi.tempo[t];
            delta(m.tick);
            track.insert(track.end(), {0xFF, 0x51, 0x03, uint8_t(m.usec_per_quarter >> 16),
                                       uint8_t(m.usec_per_quarter >> 8), uint8_t(m.usec_per_quarter)});
            uint8_t dd = 0;
            while ((1u << dd) < m.denominator) ++dd;
            track.insert(track.end(), {0x00, 0xFF, 0x58, 0x04, m.numerator, dd, 24, m.third});
        }
        delta(e.tick);
        const int kind = e.status >> 4;
        track.insert(track.end(), {e.status, e.d1});
        if (kind != 0xC && kind != 0xD) track.push_back(e.d2);
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes type0 = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, uint8_t(midi.division >> 8), uint8_t(midi.division),
                   'M', 'T', 'r', 'k'};
    for (int s = 24; s >= 0; s -= 8) type0.push_back(uint8_t(track.size() >> s));
    type0.insert(type0.end(), track.begin(), track.end());
    std::ofstream(path("type0.mid"), std::ios::binary)
        .write(reinterpret_cast<const char*>(type0.data()), std::streamsize(type0.size()));

    ASSERT_EQ(run("import-midi " + type1 + " -o " + path("one.kvi")), 0) << err_;
    ASSERT_EQ(run("import-midi " + path("type0.mid") + " -o " + path("zero.kvi")), 0) << err_;
    const Bytes one = read_bytes(path("one.kvi"));
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, read_bytes(path("zero.kvi")));
}

} // namespace
