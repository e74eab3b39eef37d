// The kolvane-song tool, run as a process: outputs, errors, exit status and
// that no partial output file is left behind.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "song_tool_folder.h"
#include "sound_files.h"
#include "sound/song_image.h"
#include "sound/song_player.h"
#include "sound/stream.h"
#include "tools/kolvane-song/wav_output.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Adds a check of the folder's contents to SongToolFolder, which gives each test its own temporary
// directory and sends the tool's standard output and error into files there.
class SongTool : public SongToolFolder {
protected:
    // Only the listed files (plus the captured streams) are in the folder.
    void expect_only(std::vector<std::string> names) {
        // run() always leaves stdout.txt and stderr.txt in the folder, so they are expected too;
        // any other file, such as output left by a failed command, makes the comparison fail.
        names.push_back("stderr.txt");
        names.push_back("stdout.txt");
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_)) found.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }
};

// The image built into the game; the tool's outputs are compared with it byte for byte.
const Bytes kGame(song_image, song_image + song_image_size);

// build with no source files must reproduce kGame exactly; info must then print each listed line
// somewhere in its standard output.
TEST_F(SongTool, BuildWithoutSourcesWritesTheGamesImageAndInfoDescribesIt) {
    ASSERT_EQ(run("build -o " + path("game.kvi")), 0) << err_;
    EXPECT_EQ(read_bytes(path("game.kvi")), kGame);
    ASSERT_EQ(run("info " + path("game.kvi")), 0) << err_;
    for (const char* line : {"image: 8034 bytes", "song length: 20633 ticks (59.89 s)",
                             "tick 0: 371519 us per quarter note (161.50 BPM)",
                             "patch bank: 1302 bytes, 12 programs, 58 routes",
                             "string block: 85 bytes, 1 string"})
        EXPECT_NE(out_.find(line), std::string::npos) << line << "\n" << out_;
}

TEST_F(SongTool, RenderWritesWhatTheGamePlays) {
    ASSERT_EQ(run("render --seconds 0.5 -o " + path("a.wav")), 0) << err_;
    EXPECT_TRUE(err_.empty()) << err_; // no progress bar when stderr is not a terminal
    SF_INFO info{};
    std::vector<short> got;
    ASSERT_TRUE(read_sound_file(path("a.wav"), &got, &info));
    EXPECT_EQ(info.samplerate, 44100);
    ASSERT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // 0.5 s at 44100 Hz is 22050 frames of two channels.
    ASSERT_EQ(info.frames, 22050);

    // The same 22050 frames are rendered in process; each float sample, converted by sound_convert
    // at 0.2 × 32768, must equal the file's 16-bit sample, and at least one sample must be
    // nonzero.
    auto player = std::make_unique<SongPlayer>(1000);
    ASSERT_TRUE(player->open(song_image, song_image_size, 44100));
    player->play(0);
    std::vector<float> samples(2 * 22050);
    player->render(samples.data(), 22050, false);
    bool sound = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Both buffers are interleaved with two samples per frame, so index i names the same
        // sample in each.
        ASSERT_EQ(got[i], sound_convert(samples[i], 0.2f * 32768.0f)) << i;
        sound = sound || got[i] != 0;
    }
    EXPECT_TRUE(sound);
    expect_only({"a.wav"});
}

// A WAV file's RIFF sizes are 32-bit: a render of more than 4 GiB is
// written as RF64, everything smaller stays a plain WAV. Neither holds a
// time stamp.
TEST_F(SongTool, RendersBeyondFourGibibytesAreWrittenAsRf64) {
    // frames is only the count passed to open_wav_output; just 100 frames are written, so the
    // container must follow the planned size, not the written one.
    struct Case {
        int rate;
        bool as_float;
        uint64_t frames; // planned
        int container;
    };
    // Float stereo frames are 8 bytes and 16-bit stereo frames 4, so kWavDataLimit / 8 float
    // frames stay WAV and one more frame needs RF64; 96000 × 5600 frames × 8 bytes is
    // 4,300,800,000 bytes.
    const Case cases[] = {
        {96000, true, 96000ull * 5600, SF_FORMAT_RF64},  // 4.3 GB
        {44100, false, 44100ull * 60, SF_FORMAT_WAV},
        {96000, true, songtool::kWavDataLimit / 8, SF_FORMAT_WAV},
        {96000, true, songtool::kWavDataLimit / 8 + 1, SF_FORMAT_RF64},
        {48000, false, songtool::kWavDataLimit / 4 + 1, SF_FORMAT_RF64},
    };
    const std::string kPeak = "PEAK";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames");
        const std::string file = path("out.wav");
        SNDFILE* out = songtool::open_wav_output(file, c.rate, c.as_float, c.frames);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        std::vector<float> frames(2 * 100, 0.25f);
        ASSERT_EQ(sf_writef_float(out, frames.data(), 100), 100);
        ASSERT_EQ(sf_close(out), 0);
        SF_INFO info{};
        SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        // The type mask isolates the container and the sub mask the sample encoding.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
        EXPECT_EQ(info.frames, 100);
        EXPECT_EQ(info.samplerate, c.rate);
        sf_close(in);
        // No PEAK chunk, which would hold the time of writing.
        const Bytes bytes = read_bytes(file);
        // Searches the whole file for the chunk's four-byte name.
        EXPECT_FALSE(std::search(bytes.begin(), bytes.end(), kPeak.begin(), kPeak.end()) != bytes.end());
    }
}

TEST_F(SongTool, ErrorsNameTheFileExitNonZeroAndLeaveNoOutput) {
    std::ofstream(path("bad.kvs")) << "instrument 0 x\n  osc1_volume 200\nend\n";
    Bytes damaged = kGame;
    // The expected message for this image is "not a valid song image: truncated".
    damaged[8] = 0xFF; // tempo count
    std::ofstream(path("damaged.kvi"), std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    std::ofstream(path("notmidi.mid")) << "hello";

    struct Case {
        std::string args;
        std::string expected;
    };
    // Every case must exit with status 1 and name its file in standard error; paths are absolute,
    // so only their tail is matched, and no out file may be created.
    const Case cases[] = {
        {"build " + path("bad.kvs") + " -o " + path("out"), "bad.kvs:2: osc1_volume 200 is outside 0..127"},
        {"render " + path("damaged.kvi") + " -o " + path("out"), "not a valid song image: truncated"},
        {"render " + path("missing.kvi") + " -o " + path("out"), "missing.kvi: cannot be read"},
        {"render --seconds 1 -o " + path("nodir/out.wav"), "out.wav: cannot be written"},
        {"info " + path("damaged.kvi"), "damaged.kvi: not a valid song image"},
        {"export-midi " + path("damaged.kvi") + " -o " + path("out"), "damaged.kvi"},
        {"import-midi " + path("notmidi.mid") + " --instruments " + path("bad.kvs") + " -o " + path("out"),
         "bad.kvs:2:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.args;
        EXPECT_NE(err_.find(c.expected), std::string::npos) << c.args << "\n" << err_;
    }
    // For an unknown command only a nonzero status is required.
    EXPECT_NE(run("frobnicate"), 0);
    // After all the failures only the three inputs remain.
    expect_only({"bad.kvs", "damaged.kvi", "notmidi.mid"});
}

// export-midi with no input exports the game's song; importing it with the game's instrument file
// must give kGame again byte for byte.
TEST_F(SongTool, ExportedMidiImportsBackToTheGamesImage) {
    const std::string instruments = std::string(KOLVANE_SOURCE_DIR) + "/sound/songs/kolvane/instruments.kvs";
    ASSERT_EQ(run("export-midi -o " + path("game.mid")), 0) << err_;
    ASSERT_EQ(run("import-midi " + path("game.mid") + " --instruments " + instruments + " -o " +
                  path("back.kvi")),
              0)
        << err_;
    EXPECT_TRUE(err_.empty()) << err_; // nothing dropped
    EXPECT_EQ(read_bytes(path("back.kvi")), kGame);

    // A whole song (instruments and score) is not an instrument file, and a
    // score alone has no instruments.
    const std::string song = std::string(KOLVANE_SOURCE_DIR) + "/sound/songs/speech_demo.kvs";
    EXPECT_EQ(run("import-midi " + path("game.mid") + " --instruments " + song + " -o " + path("x.kvi")), 1);
    EXPECT_NE(err_.find("speech_demo.kvs: holds score events"), std::string::npos) << err_;
    const std::string score = std::string(KOLVANE_SOURCE_DIR) + "/sound/songs/kolvane/score.kvs";
    EXPECT_EQ(run("import-midi " + path("game.mid") + " --instruments " + score + " -o " + path("x.kvi")), 1);
    EXPECT_NE(err_.find("score.kvs: no instrument is defined"), std::string::npos) << err_;
    // Neither failing import may leave x.kvi behind.
    expect_only({"game.mid", "back.kvi"});
}

} // namespace
