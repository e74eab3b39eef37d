// Song image reader: the game's image makeup, valid edge cases and the
// rejection of damaged images.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sound/song_format.h"
#include "sound/song_image.h"
#include "tests/sound/song_test_util.h"
#include "tools/kolvane-song/song_decode.h"

namespace {

// Copies the embedded image so each test can damage its own vector while song_image stays as
// built.
std::vector<uint8_t> game_image() { return {song_image, song_image + song_image_size}; }

// Writes v little-endian, low byte first: 0x10000 written at offset at becomes the bytes 00 00 01
// 00, and the caller keeps at + 4 within the vector.
void put_word(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(v >> (8 * i));
}

// Runs song_parse with a 160-byte reason buffer and, when why is given, copies that buffer into it
// whatever the result, so the cases below can search it for a phrase.
bool parses(const std::vector<uint8_t>& image, std::string* why = nullptr) {
    SongLayout layout;
    char reason[160];
    bool ok = song_parse(image.data(), image.size(), &layout, reason, sizeof reason);
    if (why) *why = reason;
    return ok;
}

// Decodes the game's image with the tool's decoder and pins its block sizes, its single tempo
// entry and the streams of every channel to exact values.
TEST(SongImage, GameSongHasTheGivenMakeup) {
    std::vector<uint8_t> image = game_image();
    ASSERT_EQ(image.size(), 8034u);
    songc::Song song;
    SongLayout s;
    std::string error;
    ASSERT_TRUE(songtool::song_decode(image, &song, &s, &error)) << error;
    EXPECT_EQ(s.image_size, 8034u);
    EXPECT_EQ(s.division, 128u);
    EXPECT_EQ(s.length, 20633u);
    ASSERT_EQ(song.tempo.size(), 1u);
    EXPECT_EQ(song.tempo[0].tick, 0u);
    EXPECT_EQ(song.tempo[0].usec_per_quarter, 371519u);
    EXPECT_EQ(song.tempo[0].numerator, 4);
    EXPECT_EQ(song.tempo[0].denominator, 4);
    EXPECT_EQ(song.tempo[0].third, 8);

    // Note stream lengths per channel; channels missing from the map (4, 7 and 10 to 15) must be
    // marked unused.
    const std::map<int, uint32_t> notes = {{0, 242}, {1, 312}, {2, 16}, {3, 33},
                                           {5, 512}, {6, 33},  {8, 33}, {9, 33}};
    for (int c = 0; c < 16; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        auto it = notes.find(c);
        EXPECT_EQ(s.channel_used[c], it != notes.end());
        if (it == notes.end()) continue;
        const auto& st = song.streams[c];
        EXPECT_EQ(st[songc::kStreamNote].size(), it->second);
        // Notes start at tick 1 or later, never at tick 0 where the first program change sits.
        EXPECT_GE(st[songc::kStreamNote].front().tick, 1u);
        using E = songc::StreamEvent;
        // Each used channel takes its own channel number as program, at tick 0 and again at tick
        // 1, and its bend is centred at tick 1 (low byte 0, high 64).
        EXPECT_EQ(st[songc::kStreamProgram],
                  (std::vector<E>{{0, uint8_t(c), 0}, {1, uint8_t(c), 0}}));
        EXPECT_EQ(st[songc::kStreamBend], (std::vector<E>{{1, 0, 64}}));
        // Of the controller streams only the sixth and seventh hold anything, one event each at
        // tick 1.
        for (int k = 1; k <= 5; ++k) EXPECT_TRUE(st[songc::kStreamController1 + k - 1].empty());
        EXPECT_EQ(st[songc::kStreamController1 + 5], (std::vector<E>{{1, 12, 0}}));
        EXPECT_EQ(st[songc::kStreamController1 + 6], (std::vector<E>{{1, 100, 0}}));
    }

    // The globals block is 23 bytes, but only its first 14 are pinned.
    ASSERT_EQ(s.globals_size, 23u);
    const uint8_t globals[14] = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0};
    EXPECT_EQ(0, memcmp(s.globals, globals, sizeof globals));

    EXPECT_EQ(s.patches_size, 1302u);
    EXPECT_EQ(s.program_count, 12u);
    // The bank opens with one 4-byte offset per program, so the first offset, 12 × 4 = 48, is also
    // where program 0's record begins.
    EXPECT_EQ(song_word(s.patches), 48u);
    uint32_t routes = 0;
    for (uint32_t p = 0; p < 12; ++p) {
        // Byte 89 of a record counts its routes, which follow from byte 90 in 3-byte entries whose
        // third byte is the destination; the 12 records hold 58 routes in all.
        const uint8_t* record = s.patches + song_word(s.patches + 4 * p);
        routes += record[89];
        // No sample-and-hold LFO: renders are identical run to run.
        EXPECT_NE(record[44] & 7, 4) << "program " << p;
        EXPECT_NE(record[51] & 7, 4) << "program " << p;
        for (uint32_t r = 0; r < record[89]; ++r) {
            uint8_t dest = record[90 + 3 * r + 2];
            EXPECT_NE(dest, 44);
            EXPECT_NE(dest, 51);
        }
    }
    EXPECT_EQ(routes, 58u);

    // 85 bytes are a 4-byte count, one 4-byte offset and the 76-character phrase with its
    // terminating zero (77 bytes).
    EXPECT_EQ(s.strings_size, 85u);
    ASSERT_EQ(s.string_count, 1u);
    const char* phrase =
        "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";
    EXPECT_STREQ(s.texts[0], phrase);
    EXPECT_EQ(strlen(phrase), 76u);
    // Slots past the string count stay null when a table is present, unlike the single-space texts
    // given when there is none.
    EXPECT_EQ(s.texts[1], nullptr);
}

// Cutting the image to any shorter length, down to zero bytes, must fail; a null reason buffer
// with size 0 is allowed.
TEST(SongImage, EveryTruncationIsRejected) {
    std::vector<uint8_t> image = game_image();
    ASSERT_TRUE(parses(image));
    SongLayout layout;
    for (size_t n = 0; n < image.size(); ++n)
        ASSERT_FALSE(song_parse(image.data(), n, &layout, nullptr, 0)) << "length " << n;
}

TEST(SongImage, DamagedFieldsAreRejectedWithAReason) {
    const std::vector<uint8_t> good = game_image();
    SongLayout s;
    ASSERT_TRUE(song_parse(good.data(), good.size(), &s, nullptr, 0));
    // Offsets come from the parsed good image, so each case writes into the field it names; each
    // size word sits 4 bytes before the block it measures, and bank + 44 holds the offset of
    // program 11, the last of the 12.
    auto at = [&](const uint8_t* p) { return size_t(p - good.data()); };
    const size_t globals_word = at(s.globals) - 4;
    const size_t patches_word = at(s.patches) - 4;
    const size_t strings_word = at(s.strings) - 4;
    const size_t bank = at(s.patches);
    const size_t program_stream = at(s.streams[0][STREAM_PROGRAM].start);
    const size_t last_record = bank + song_word(good.data() + bank + 44);
    const SongStreamRef& notes = s.streams[0][STREAM_NOTE];
    const size_t first_velocity = at(notes.start) + 4 * notes.count;
    const size_t bend_high = at(s.streams[0][STREAM_PITCH_BEND].start) + 4;
    const size_t volume = at(s.streams[0][STREAM_CONTROLLER_1 + 6].start) + 3;

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason; // part of the expected reason
    };
    // Values are chosen to hit one check each: 0x10000 is under the 1 MiB cap but past the
    // 8034-byte image, 30 strings need 4 + 30 × 4 = 124 bytes in an 85-byte block, and offset 85
    // is one past the block's last byte.
    const Case cases[] = {
        {"division 0", [](auto& i) { put_word(i, 0, 0); }, "division"},
        {"tempo count too large", [](auto& i) { put_word(i, 8, 0xFFFFFFFF); }, "tempo map"},
        {"note count too large", [](auto& i) { put_word(i, 22, 0x33333333); }, "channel 0 note"},
        {"globals size above 16384", [&](auto& i) { put_word(i, globals_word, 16385); }, "16384"},
        {"globals size negative", [&](auto& i) { put_word(i, globals_word, 0xFFFFFFFF); }, "16384"},
        {"patch size above 1 MiB", [&](auto& i) { put_word(i, patches_word, 0x100001); }, "1048576"},
        {"patch size negative", [&](auto& i) { put_word(i, patches_word, 0x80000000); }, "1048576"},
        {"patch size past the end", [&](auto& i) { put_word(i, patches_word, 0x10000); }, "truncated"},
        {"bank table length odd", [&](auto& i) { put_word(i, bank, 6); }, "first offset"},
        {"program record outside", [&](auto& i) { put_word(i, bank + 12, 1300); }, "program 3"},
        {"routes past the bank", [&](auto& i) { i[last_record + 89] = 255; }, "routes"},
        {"program without record", [&](auto& i) { i[program_stream + 6] = 12; }, "program 12"},
        {"string count above 256", [&](auto& i) { put_word(i, strings_word + 4, 257); }, "256"},
        {"offsets beyond the block", [&](auto& i) { put_word(i, strings_word + 4, 30); }, "offsets"},
        {"string offset outside", [&](auto& i) { put_word(i, strings_word + 8, 85); }, "offset"},
        {"string offset in the table", [&](auto& i) { put_word(i, strings_word + 8, 4); }, "offset"},
        {"string without terminator", [&](auto& i) { i.back() = 'x'; }, "terminating zero"},
        {"trailing byte", [](auto& i) { i.push_back(0); }, "unexpected"},
        // Event values are MIDI data bytes: 128..255 would become status bytes.
        {"velocity 200", [&](auto& i) { i[first_velocity] = 200; }, "channel 0 note stream entry 0: value 200 is above 127"},
        {"pitch-bend byte 128", [&](auto& i) { i[bend_high] = 128; }, "pitch-bend stream entry 0: value 128"},
        {"controller value 255", [&](auto& i) { i[volume] = 255; }, "controller 7 stream entry 0: value 255"},
        {"song length damaged", [](auto& i) { put_word(i, 4, 0x7FFFFFF0); }, "song length 2147483632 ticks disagrees with the last event at tick 20633"},
        {"events past tick 2^32",
         [&](auto& i) {
             const SongStreamRef& n = s.streams[5][STREAM_NOTE]; // 512 entries
             for (uint32_t k = 0; k < n.count; ++k) i[at(n.start) + 2 * n.count + k] = 0xFF;
         },
         "beyond tick 4294967295"},
    };
    // Each case damages a fresh copy of the good image, and the expected reason only has to appear
    // somewhere in the message.
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        c.damage(image);
        std::string why;
        EXPECT_FALSE(parses(image, &why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

// A good song is opened first, so the test shows a failed open still leaves the player closed;
// render then has to write zeros over all 16 floats, which start at 1.0 so any left untouched
// would show.
TEST(SongImage, PlayerRejectsADamagedImageAndStaysClosed) {
    std::vector<uint8_t> image = game_image();
    put_word(image, 8, 1000); // tempo count
    auto player = songtest::make_player();
    ASSERT_TRUE(player->open(song_image, song_image_size, 44100));
    EXPECT_FALSE(player->open(image.data(), image.size(), 44100));
    EXPECT_FALSE(player->is_open());
    EXPECT_NE(std::string(player->error()), "");
    std::vector<float> out(16, 1.0f);
    player->render(out.data(), 8, false);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

// An encoded empty song places globals at byte 80: 12 header bytes, a 4-byte block for each of 16
// channels, and the 4-byte globals size word.
TEST(SongImage, EmptySongIsValidAndEmptyChannelBlocksAreFourBytes) {
    songc::Song song = songtest::base_song();
    std::vector<uint8_t> empty = songtest::encode(song);
    SongLayout s;
    ASSERT_TRUE(song_parse(empty.data(), empty.size(), &s, nullptr, 0));
    EXPECT_EQ(s.globals - empty.data(), 12 + 16 * 4 + 4);

    // Program changes on a channel without notes are not stored at all.
    song.streams[0][songc::kStreamProgram].push_back({0, 0, 0});
    // With channel 0's program-only stream dropped, channel 1's notes start at byte 20: the
    // 12-byte header, channel 0's empty 4-byte block and 4 more bytes before channel 1's notes.
    songtest::note(song, 1, 5, 60, 100);
    std::vector<uint8_t> one = songtest::encode(song);
    ASSERT_TRUE(song_parse(one.data(), one.size(), &s, nullptr, 0));
    EXPECT_FALSE(s.channel_used[0]);
    EXPECT_EQ(s.streams[1][STREAM_NOTE].start - one.data(), 12 + 4 + 4);
}

// The image's last word is overwritten here; 0 and the other two values must each parse as no
// string table, leaving every text slot a single space.
TEST(SongImage, WithoutStringTableEveryTextIsASpace) {
    for (uint32_t size_word : {0u, 8192u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> image = songtest::encode(songtest::base_song());
        put_word(image, image.size() - 4, size_word);
        SongLayout s;
        ASSERT_TRUE(song_parse(image.data(), image.size(), &s, nullptr, 0)) << size_word;
        EXPECT_EQ(s.strings, nullptr);
        for (const char* t : s.texts) EXPECT_STREQ(t, " ");
    }
}

// Three notes on channel 0: 60 at velocity 100 on tick 1, then at tick 9 note 60 at velocity 0 and
// note 59 at velocity 1; deltas are 1, 8, 0, and each value byte is the difference from the
// previous entry mod 256, so 0 − 100 gives 156, 59 − 60 gives 255 and 1 − 0 gives 1.
TEST(SongImage, ValueBytesAreDifferencesModulo256) {
    songc::Song song = songtest::base_song();
    songtest::note(song, 0, 1, 60, 100);
    songtest::note(song, 0, 9, 60, 0);
    songtest::note(song, 0, 9, 59, 1);
    std::vector<uint8_t> image = songtest::encode(song);
    SongLayout s;
    ASSERT_TRUE(song_parse(image.data(), image.size(), &s, nullptr, 0));
    const SongStreamRef& n = s.streams[0][STREAM_NOTE];
    ASSERT_EQ(n.count, 3u);
    EXPECT_EQ(song_delta(n.start, 3, 0), 1u);
    EXPECT_EQ(song_delta(n.start, 3, 1), 8u);
    EXPECT_EQ(song_delta(n.start, 3, 2), 0u);
    EXPECT_EQ(song_value(n.start, 3, 1, 0), 0);       // same note
    EXPECT_EQ(song_value(n.start, 3, 1, 1), 256 - 100); // velocity back to 0
    EXPECT_EQ(song_value(n.start, 3, 2, 0), 255);     // note 60 -> 59
    EXPECT_EQ(song_value(n.start, 3, 2, 1), 1);
}

} // namespace
