// Song source compiler: errors name file and line; patterns, instruments
// and the game's sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/song_image.h"
#include "tools/songc/song_params.h"
#include "tools/songc/song_source.h"

namespace {

using songc::SourceText;
using songc::StreamEvent;

// Expects the parse to fail and returns its message for matching.
std::string compile_error(const std::vector<SourceText>& sources) {
    songc::Song song;
    std::string error;
    EXPECT_FALSE(songc::song_parse_sources(sources, &song, &error));
    return error;
}

// A minimal valid instrument, for sources that need one to get past the no-instrument check.
const char* kOneInstrument = "instrument 0 x\n  osc1_mode sine\nend\n";

TEST(SongSource, ErrorsNameFileLineAndProblem) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"division 128\nfrobnicate 3\n", "a.kvs:2: unknown statement 'frobnicate'"},
        {"instrument 0 x\n  osc1_mood sine\nend\n", "a.kvs:2: unknown instrument parameter 'osc1_mood'"},
        {"instrument 0 x\n  osc1_volume 128\nend\n", "a.kvs:2: osc1_volume 128 is outside 0..127"},
        {"instrument 0 x\n  osc1_mode sawtooth\nend\n", "a.kvs:2: 'sawtooth' is not a value of osc1_mode"},
        {"instrument 0 x\n  route mod +3 pan\nend\n", "a.kvs:2: unknown route source 'mod'"},
        {"instrument 0 x\n  route key +64 pan\nend\n", "a.kvs:2: route amount +64 is outside -64..63"},
        {"instrument 0 x\n  pan 3\n", "a.kvs:1: block opened here has no 'end'"},
        {"instrument 0 x\nend\ninstrument 2 y\nend\n", "a.kvs:3: instrument 2 is defined but instrument 1 is missing"},
        {"division 96\n", "a.kvs: no instrument is defined"},
        {"program 0 at 0\n", "a.kvs:1: no channel selected"},
        {"channel 0\nplay 0 nothing\n", "a.kvs:2: unknown pattern 'nothing'"},
        {"pattern p\n  . - c4\nend\n", "a.kvs:2: '-' does not follow a note"},
        {"pattern p\n  c4\nend\npattern q\n  -\nend\n", "a.kvs:5: '-' does not follow a note"},
        {"pattern p\n  h4\nend\n", "a.kvs:2: 'h4' is not a note"},
        {"channel 0\nnote 1 c4 100 0\n", "a.kvs:2: length 0 is outside 1..16777215"},
        {"channel 0\ncontrol 8 1 at 0\n", "a.kvs:2: controller 8 is outside 1..7"},
        {"phrase \"open\n", "a.kvs:1: string without a closing quote"},
        {"channel 0\nnote 1+x c4 100 5\n", "a.kvs:2: '1+x' is not a number (tick)"},
    };
    // Matching is by substring, so a message may carry extra text around the expected part.
    for (const Case& c : cases) {
        std::string error = compile_error({{"a.kvs", c.text}});
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << "\n  got: " << error;
    }
    // A later file is named with its own line numbers.
    std::string error = compile_error({{"inst.kvs", kOneInstrument}, {"score.kvs", "\n\nbar 0\n"}});
    EXPECT_NE(error.find("score.kvs:3: bar 0 is outside 1..16777215"), std::string::npos) << error;
}

// An editor's byte-order mark before the first line changes nothing.
TEST(SongSource, LeadingByteOrderMarkIsSkipped) {
    const std::string text = std::string("# one note\n") + kOneInstrument + "channel 0\nnote 0 c4 100 8\n";
    songc::Song plain, marked;
    std::string error;
    ASSERT_TRUE(songc::song_parse_sources({{"a.kvs", text}}, &plain, &error)) << error;
    // Prefixes the three-byte UTF-8 mark to the same text.
    ASSERT_TRUE(songc::song_parse_sources({{"a.kvs", "\xEF\xBB\xBF" + text}}, &marked, &error)) << error;
    EXPECT_EQ(marked.programs, plain.programs);
    EXPECT_EQ(marked.streams[0][songc::kStreamNote], plain.streams[0][songc::kStreamNote]);
    // Also where the mark stands right before a statement.
    ASSERT_TRUE(songc::song_parse_sources({{"a.kvs", "\xEF\xBB\xBF" + std::string(kOneInstrument)}}, &marked, &error))
        << error;
}

TEST(SongSource, PatternsBecomeNotesWithOffsBeforeOnsAtOneTick) {
    const char* score =
        "origin 1\n"
        "bar 128\n"
        "pattern p step 32 gate 24 vel 90\n"
        "  c4 - . e4:100 | c4,g4 c4\n"
        "end\n"
        "pattern h step 64 oneshot\n"
        "  d3 .\n"
        "end\n"
        "channel 3\n"
        "play 1 p+2*2\n"
        "play 0 h\n"
        "hit 7 a3 50\n"
        "pattern legato step 32\n"
        "  c4 c4\n"
        "end\n"
        "channel 4\n"
        "play 0 legato\n";
    songc::Song song;
    std::string error;
    ASSERT_TRUE(songc::song_parse_sources({{"i", kOneInstrument}, {"s", score}}, &song, &error)) << error;
    // Pattern p: 6 steps of 32 ticks ('|' is not a step) from tick 1 + 128,
    // twice, 2 semitones up; notes last (steps - 1) x 32 + gate ticks.
    const uint8_t D = 62, FS = 66, A = 69;
    // The one-shot pattern starts at the origin, tick 1, with d3 (50). The hit stands at tick 7
    // with velocity 50. The expected list is in tick order, so these come before pattern p.
    std::vector<StreamEvent> expected = {{1, 50, 100}, {7, 57, 50}}; // one-shots: no offs
    for (uint32_t base : {129u, 129u + 192u}) {
        std::vector<StreamEvent> e = {
            {base, D, 90},       {base + 56, D, 0},   {base + 96, FS, 100}, {base + 120, FS, 0},
            {base + 128, D, 90}, {base + 128, A, 90}, {base + 152, D, 0},   {base + 152, A, 0},
            {base + 160, D, 90}, {base + 184, D, 0}};
        expected.insert(expected.end(), e.begin(), e.end());
    }
    EXPECT_EQ(song.streams[3][songc::kStreamNote], expected);
    // A note ending where the same note starts again is ended first.
    EXPECT_EQ(song.streams[4][songc::kStreamNote],
              (std::vector<StreamEvent>{{1, 60, 100}, {33, 60, 0}, {33, 60, 100}, {65, 60, 0}}));
}

TEST(SongSource, InstrumentsBecomeRecordsWithRoutes) {
    const char* text =
        "instrument 0 a\n"
        "  osc2_mode noise\n"
        "  filter1_mode ladder_lowpass\n"
        "  comp_gain 90\n"
        "  polyphony 3\n"
        "  route velocity +63 env1_amplify\n"
        "  route lfo2 -64 volume\n"
        "end\n"
        "instrument 1 b\n"
        "end\n";
    songc::Song song;
    std::string error;
    ASSERT_TRUE(songc::song_parse_sources({{"i", text}}, &song, &error)) << error;
    ASSERT_EQ(song.programs.size(), 2u);
    const std::vector<uint8_t>& a = song.programs[0];
    // The record is 90 bytes, plus 3 bytes for each of the two routes.
    ASSERT_EQ(a.size(), 90u + 6u);
    EXPECT_EQ(a[8], 4);   // oscillator 2 noise
    EXPECT_EQ(a[20], 6);  // ladder low-pass
    EXPECT_EQ(a[87], 90); // compressor output gain
    EXPECT_EQ(a[0], 64);  // pan defaults to the centre
    EXPECT_EQ(a[88], 3);
    // Holds 2, which matches the two route lines.
    EXPECT_EQ(a[89], 2);
    // Each route's amount is stored plus 64, so +63 becomes 127 and -64 becomes 0.
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 90, a.end()),
              (std::vector<uint8_t>{0, 127, 37, 11, 0, 59}));
    // An instrument without routes keeps the bare 90-byte record.
    EXPECT_EQ(song.programs[1].size(), 90u);
    EXPECT_EQ(song.globals.size(), 23u);
}

TEST(SongSource, GameSourcesBuildTheEmbeddedImage) {
    const std::string dir = std::string(KOLVANE_SOURCE_DIR) + "/sound/songs/kolvane/";
    songc::Song song;
    std::string error;
    ASSERT_TRUE(songc::song_load_sources({dir + "instruments.kvs", dir + "score.kvs"}, &song, &error))
        << error;
    std::vector<uint8_t> image;
    ASSERT_TRUE(songc::song_encode(song, &image, &error)) << error;
    // Compiling the game's sources must give the embedded image byte for byte.
    EXPECT_EQ(image, std::vector<uint8_t>(song_image, song_image + song_image_size));

    error.clear();
    EXPECT_FALSE(songc::song_load_sources({dir + "missing.kvs"}, &song, &error));
    // A file that cannot be read fails the load, and the message names that file.
    EXPECT_NE(error.find("missing.kvs: cannot be read"), std::string::npos) << error;
}

} // namespace
