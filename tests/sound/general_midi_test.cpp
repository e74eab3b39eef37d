// The built-in General MIDI set and the importer that uses it, on small
// files made here: drums spread over free channels, the sustain pedal,
// controller mapping, program changes, type 0 and type 1 files alike.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/midi/general_midi.h"
#include "tools/songc/song_source.h"

namespace {

using songc::StreamEvent;
using Bytes = std::vector<uint8_t>;

Bytes smf(uint16_t format, const std::vector<Bytes>& tracks) {
    // The header writes only the low byte of the format and the track count, so both must stay
    // below 256; the last two bytes set a division of 96, so a delta of 0x60 is one quarter note.
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format), 0, uint8_t(tracks.size()), 0, 96};
    for (const Bytes& t : tracks) {
        Bytes body = t;
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        // The four-byte chunk length carries only the body's low 16 bits, so each track body,
        // end-of-track event included, must stay under 65536 bytes.
        out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, uint8_t(body.size() >> 8), uint8_t(body.size())});
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// Returns the song even when the import fails, which EXPECT_TRUE reports; without a dropped list
// the importer's report lines go to a local vector and are discarded.
songc::Song import(const Bytes& file, std::vector<std::string>* dropped = nullptr) {
    songc::Song song;
    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(songtool::general_midi_import(file, &song, dropped ? dropped : &lines, &error)) << error;
    return song;
}

// Events of stream kind k on zero-based channel ch, so MIDI channel 10 is index 9.
const std::vector<StreamEvent>& stream(const songc::Song& s, int ch, int k) { return s.streams[ch][k]; }

TEST(GeneralMidi, TheBuiltInSetHas128ProgramsAndSevenKitPieces) {
    songc::Song melodic, kit;
    std::string error;
    // One song receives the melodic programs and the other the kit, one program per piece.
    ASSERT_TRUE(songtool::general_midi_set(&melodic, &kit, &error)) << error;
    EXPECT_EQ(melodic.programs.size(), 128u);
    EXPECT_EQ(kit.programs.size(), size_t(kDrumPieces));
    // Every percussion key of the General MIDI list has a sound.
    for (int key = 35; key <= 81; ++key) {
        MidiDrumSound d;
        EXPECT_TRUE(midi_drum_sound(key, &d)) << key;
    }
    MidiDrumSound d;
    // Key 20 lies below the percussion list and has no sound.
    EXPECT_FALSE(midi_drum_sound(20, &d));
}

TEST(GeneralMidi, DrumKeysGoToKitPiecesOnFreeChannelsAndProgramsAreRenumbered) {
    // Channel 0 plays program 40 (violin); channel 10 a kick, a closed hat, a snare.
    const Bytes track = {0x00, 0xC0, 40,   0x00, 0x90, 60,   100,  0x00, 0x99, 36,   110,
                         0x00, 0x99, 42,   90,   0x00, 0x99, 38,   100,  0x60, 0x80, 60,
                         0,    0x00, 0x89, 36,   0,    0x00, 0x89, 42,   0,    0x00, 0x89,
                         38,   0};
    // The note-offs come 0x60 = 96 ticks after the note-ons, so every note here ends at tick 96.
    const songc::Song song = import(smf(1, {track}));
    // Violin first, then the pieces in kit order: kick, snare, hi-hat.
    ASSERT_EQ(song.programs.size(), 4u);
    EXPECT_EQ(stream(song, 0, songc::kStreamProgram), (std::vector<StreamEvent>{{0, 0, 0}}));
    // Kick on channel 10 (index 9), snare and hi-hat on the first free channels.
    EXPECT_EQ(stream(song, 9, songc::kStreamNote), (std::vector<StreamEvent>{{0, 36, 110}, {96, 36, 0}}));
    // The snare and the hi-hat come out on keys 50 and 36, not on the file's 38 and 42: the
    // importer gives each moved piece a key of its own.
    EXPECT_EQ(stream(song, 1, songc::kStreamNote), (std::vector<StreamEvent>{{0, 50, 100}, {96, 50, 0}}));
    EXPECT_EQ(stream(song, 2, songc::kStreamNote), (std::vector<StreamEvent>{{0, 36, 90}, {96, 36, 0}}));
    // Programs are renumbered: violin 0, then kick 1, snare 2, hi-hat 3 in kit order, not in the
    // order the file strikes them (kick, hat, snare).
    EXPECT_EQ(stream(song, 9, songc::kStreamProgram)[0].a, 1);
    EXPECT_EQ(stream(song, 1, songc::kStreamProgram)[0].a, 2);
    EXPECT_EQ(stream(song, 2, songc::kStreamProgram)[0].a, 3);
}

// Fifteen melodic channels each sound a note, so in this type 0 file channel index 9 is left for
// all seven kit pieces.
TEST(GeneralMidi, WithNoFreeChannelTheKitPiecesShareChannelTen) {
    Bytes track;
    for (uint8_t c = 0; c < 16; ++c)
        if (c != 9) track.insert(track.end(), {0x00, uint8_t(0x90 | c), 60, 100});
    for (uint8_t key : {36, 38, 42, 49, 45, 56, 70}) track.insert(track.end(), {0x00, 0x99, key, 100});
    std::vector<std::string> dropped;
    const songc::Song song = import(smf(0, {track}), &dropped);
    // All seven notes stay on channel 9 under a single program change, and the sharing is reported
    // as one line.
    EXPECT_EQ(stream(song, 9, songc::kStreamNote).size(), 7u);
    EXPECT_EQ(stream(song, 9, songc::kStreamProgram).size(), 1u);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_NE(dropped[0].find("kit pieces without a channel of their own"), std::string::npos) << dropped[0];
}

TEST(GeneralMidi, TheSustainPedalHoldsNotesUntilReleasedOrStruckAgain) {
    const Bytes track = {
        0x00, 0xB0, 64, 127,  // pedal down
        0x00, 0x90, 60, 100,  // note 60
        0x10, 0x80, 60, 0,    // released while held: deferred
        0x10, 0x90, 60, 90,   // struck again at 32: the held note ends there
        0x10, 0x80, 60, 0,    // deferred again
        0x10, 0x90, 64, 80,   // note 64 at 64
        0x10, 0x80, 64, 0,    // deferred
        0x20, 0xB0, 64, 0,    // pedal up at 112: both end
        0x10, 0x90, 67, 70,   // after the pedal: plain
        0x10, 0x80, 67, 0};
    const songc::Song song = import(smf(1, {track}));
    // Ticks are running sums of the deltas: the pedal-up delta 0x20 after tick 80 lands at 112,
    // where both held notes end before note 67 starts at 128.
    EXPECT_EQ(stream(song, 0, songc::kStreamNote),
              (std::vector<StreamEvent>{{0, 60, 100}, {32, 60, 0}, {32, 60, 90}, {64, 64, 80},
                                        {112, 60, 0}, {112, 64, 0}, {128, 67, 70}, {144, 67, 0}}));
}

TEST(GeneralMidi, ControllersMapAndAreSentAgainAfterAProgramChange) {
    const Bytes track = {
        0x00, 0xB0, 7,    100,        // volume 100
        0x00, 0xB0, 11,   64,         // expression 64
        0x00, 0xB0, 10,   20,         // pan left
        0x00, 0xB0, 91,   80,         // reverb send
        0x00, 0x90, 60,   100,        // note
        0x10, 0xE0, 0x7F, 0x7F,       // bend fully up at 16
        0x10, 0xC0, 24,               // program change at 32
        0x00, 0x80, 60,   0,
        0x10, 0xB0, 101,  0,    0x00, 0xB0, 100, 0, 0x00, 0xB0, 6, 12, // bend range 12
        0x00, 0xE0, 0x00, 0x60,       // bend +6 semitones at 48: beyond the set's 2
        0x00, 0x90, 62,   100,        // a note of program 24
        0x10, 0x80, 62,   0};
    std::vector<std::string> dropped;
    const songc::Song song = import(smf(1, {track}), &dropped);
    auto cc = [&](int n) { return stream(song, 0, songc::kStreamController1 + n - 1); };
    // Volume and expression become one value, 127 times the square of their product as fractions
    // of 127: (100/127 x 64/127)^2 = 0.1575, and 0.1575 x 127 rounds to 20.
    const uint8_t volume = uint8_t(std::lround(127.0 * std::pow(100.0 / 127 * 64.0 / 127, 2)));
    // The combined volume is written once and, unlike pan, reverb and bend, is not sent again at
    // the program change at tick 32.
    EXPECT_EQ(cc(7), (std::vector<StreamEvent>{{0, volume, 0}}));
    EXPECT_EQ(cc(5), (std::vector<StreamEvent>{{0, 20, 0}, {32, 20, 0}}));
    EXPECT_EQ(cc(6), (std::vector<StreamEvent>{{0, 80, 0}, {32, 80, 0}}));
    // Bend is kept as 0 to 127 around 64; the bend at 48 is 0x60 << 7 = 12288, so (12288 - 8192) /
    // 8192 x 12 = 6 semitones, held at the set's 2, which is still 127, so no event is added.
    EXPECT_EQ(cc(4), (std::vector<StreamEvent>{{0, 64, 0}, {16, 127, 0}, {32, 127, 0}})); // 48: still 127
    // Controller stream 1 carries 0 at the start and again at 32 though the file sends no
    // controller for it.
    EXPECT_EQ(cc(1), (std::vector<StreamEvent>{{0, 0, 0}, {32, 0, 0}}));
    // Program 24 becomes 1, the second program the channel uses after the initial program 0.
    EXPECT_EQ(stream(song, 0, songc::kStreamProgram), (std::vector<StreamEvent>{{0, 0, 0}, {32, 1, 0}}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"pitch bends beyond 2 semitones (held at 2): 1 dropped"}));
}

TEST(GeneralMidi, WhatCannotBeMappedIsReportedOncePerKind) {
    // Two channel aftertouches, two controller 74 messages, a program change on the drum channel
    // and a drum note on key 20 each have no mapping.
    const Bytes track = {0x00, 0x90, 60, 100, 0x00, 0xD0, 5,  0x00, 0xD0, 6,   0x00, 0xB0, 74, 10,
                         0x00, 0xB0, 74, 20,  0x00, 0xC9, 3,  0x00, 0x99, 20,  100,  0x10, 0x80, 60, 0};
    std::vector<std::string> dropped;
    import(smf(1, {track}), &dropped);
    // Each kind appears as one line with its count.
    EXPECT_EQ(dropped, (std::vector<std::string>{"channel aftertouch messages: 2 dropped",
                                                 "controller 74 messages: 2 dropped",
                                                 "notes on drum keys outside the kit (27..87): 1 dropped",
                                                 "program changes on the drum channel (one kit): 1 dropped"}));
}

TEST(GeneralMidi, LikeCopiesAnInstrumentAndRoutesAreReplacedOrRemoved) {
    songc::Song song;
    std::string error;
    // Instrument 1 copies instrument 0 by name and instrument 2 copies instrument 1 by number; a
    // route with a source already copied replaces it, and a route of amount 0 removes it.
    ASSERT_TRUE(songc::song_parse_sources({{"t.kvs",
                                            "instrument 0 base\n osc1_volume 90\n polyphony 5\n"
                                            " route velocity +63 env1_amplify\n route cc7 +63 volume\nend\n"
                                            "instrument 1 copy like base\n osc1_volume 30\n"
                                            " route cc7 +20 volume\n route velocity 0 env1_amplify\n"
                                            " route key +4 pan\nend\n"
                                            "instrument 2 third like 1\nend\n"}},
                                          &song, &error))
        << error;
    ASSERT_EQ(song.programs.size(), 3u);
    const auto& copy = song.programs[1];
    EXPECT_EQ(copy[7], 30);  // osc1_volume
    EXPECT_EQ(copy[88], 5);  // polyphony
    ASSERT_EQ(copy[89], 2);  // routes: cc7 replaced in place, velocity removed, key added
    // Each route is three bytes, source, amount plus 64 and target: the replaced cc7 route (7, 84,
    // 59) comes first now that the velocity route is gone, then the added key route (12, 68, 0).
    EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 90, copy.end()),
              (std::vector<uint8_t>{7, 64 + 20, 59, 12, 64 + 4, 0}));
    // An instrument with no settings of its own is an exact copy of the one it names.
    EXPECT_EQ(song.programs[2], copy);
    // A like must name an instrument defined earlier in the sources; the error gives the file and
    // line.
    EXPECT_FALSE(songc::song_parse_sources({{"t.kvs", "instrument 0 a like b\nend\n"}}, &song, &error));
    EXPECT_EQ(error, "t.kvs:1: 'like b' names no instrument defined before");
}

} // namespace
