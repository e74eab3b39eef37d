// Standard MIDI File import and export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound/song_image.h"
#include "tools/midi/midi.h"
#include "tools/kolvane-song/song_decode.h"

namespace {

using songc::StreamEvent;
using Bytes = std::vector<uint8_t>;

// Builds a Standard MIDI File: a 6-byte MThd body with big-endian format, track count and
// division, then one MTrk chunk per track; format and track count fill only the low byte and each
// length only its low 16 bits, so callers stay below 256 tracks and 65536 bytes per track.
Bytes smf(uint16_t format, uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format), 0, uint8_t(tracks.size()),
                 uint8_t(division >> 8), uint8_t(division)};
    for (const Bytes& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, uint8_t(t.size() >> 8), uint8_t(t.size())});
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

// A single track whose note-offs follow deltas 0x10 and 0x08, landing at ticks 16 and 24, while
// every other event has delta 0 and shares the tick before it.
const Bytes kTrack = {
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo 500000
    0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4, 24 clocks, 8
    0x00, 0xFF, 0x03, 0x02, 'h', 'i',                // track name
    0x00, 0xC0, 0x05,                                // program 5
    0x00, 0x90, 0x3C, 0x64,                          // note on 60
    0x00, 0x3E, 0x50,                                // running status: note on 62
    0x00, 0xB0, 0x40, 0x7F,                          // sustain pedal: not storable
    0x00, 0x07, 0x64,                                // running status: volume 100
    0x10, 0x80, 0x3C, 0x00,                          // note off 60 at tick 16
    0x00, 0xE0, 0x00, 0x40,                          // pitch bend centre
    0x00, 0xD0, 0x10,                                // channel aftertouch
    0x00, 0xF0, 0x02, 0x01, 0xF7,                    // system exclusive
    0x08, 0x90, 0x3E, 0x00,                          // note off 62 at tick 24
    0x00, 0xC1, 0x02, 0x00, 0xB1, 0x01, 0x05,        // channel 1: no notes
    0x00, 0xFF, 0x2F, 0x00};

// Both note-off forms, 0x80 and a note-on with velocity 0, import as velocity 0; the time
// signature's second byte 2 becomes denominator 4 (2 squared); channel 1 has only a program and a
// controller and no notes, so both are dropped and counted together.
TEST(SongMidi, ImportsWhatTheFormatCarriesAndReportsTheRest) {
    songc::Song song;
    std::vector<std::string> dropped;
    std::string error;
    ASSERT_TRUE(songtool::midi_import(smf(0, 96, {kTrack}), &song, &dropped, &error)) << error;
    EXPECT_EQ(song.division, 96u);
    ASSERT_EQ(song.tempo.size(), 1u);
    EXPECT_EQ(song.tempo[0].usec_per_quarter, 500000u);
    EXPECT_EQ(song.tempo[0].numerator, 3);
    EXPECT_EQ(song.tempo[0].denominator, 4);
    EXPECT_EQ(song.tempo[0].third, 8);
    const auto& ch = song.streams[0];
    EXPECT_EQ(ch[songc::kStreamNote],
              (std::vector<StreamEvent>{{0, 60, 100}, {0, 62, 80}, {16, 60, 0}, {24, 62, 0}}));
    EXPECT_EQ(ch[songc::kStreamProgram], (std::vector<StreamEvent>{{0, 5, 0}}));
    EXPECT_EQ(ch[songc::kStreamController1 + 6], (std::vector<StreamEvent>{{0, 100, 0}}));
    EXPECT_EQ(ch[songc::kStreamBend], (std::vector<StreamEvent>{{16, 0, 64}}));
    for (const auto& stream : song.streams[1]) EXPECT_TRUE(stream.empty());
    EXPECT_EQ(dropped, (std::vector<std::string>{"channel aftertouch messages: 1 dropped",
                                                 "controller 64 messages: 1 dropped",
                                                 "events on channel 1 (MIDI channel 2), which has no notes: 2 dropped",
                                                 "system exclusive messages: 1 dropped"}));
}

TEST(SongMidi, MalformedFilesAreRejectedWithAReason) {
    Bytes truncated = smf(0, 96, {kTrack});
    truncated.resize(truncated.size() - 10);
    // Offsets in the reasons count from the start of the file: the 14-byte header and 8-byte track
    // header put this delta at byte 22 and the status-less 0x3C at 23.
    Bytes orphan = smf(0, 96, {{0x00, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}});
    // note is a note-on at tick 0 and its note-off 0x60 ticks later, and track appends a tail to
    // it, so every tail begins at file byte 14 + 8 + 8 = 30.
    const Bytes note = {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00};
    auto track = [&](Bytes tail) {
        Bytes t = note;
        t.insert(t.end(), tail.begin(), tail.end());
        return t;
    };
    // Each track is the 8-byte note plus the 4-byte end event, so track 1 begins at 14 + 8 + 12 =
    // 34.
    Bytes two_tracks = smf(1, 96, {track({0x00, 0xFF, 0x2F, 0x00}), track({0x00, 0xFF, 0x2F, 0x00})});
    two_tracks[11] = 1; // the header counts one track of the two
    Bytes no_tracks = smf(1, 96, {track({0x00, 0xFF, 0x2F, 0x00})});
    no_tracks[11] = 0;
    struct Case {
        Bytes file;
        const char* reason;
    };
    // 0xE728 has its top bit set, which Standard MIDI Files use for SMPTE timing instead of ticks
    // per quarter.
    const Case cases[] = {
        {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "no MThd"},
        {smf(2, 96, {kTrack}), "type 2"},
        {smf(1, 0xE728, {kTrack}), "SMPTE"},
        {smf(0, 0, {kTrack}), "division is 0"},
        {truncated, "past the end"},
        {orphan, "track 0, byte 23: a data byte without a status"},
        // Notes must not vanish without a word (each file holds one note);
    // bytes are counted from the start of the file.
        {smf(0, 96, {track({0x00, 0xFF, 0x01, 0x40, 'x'})}), "track 0, byte 31: a meta event whose length runs past"},
        {smf(0, 96, {track({0x00, 0xF0, 0x7F, 0x01})}), "track 0, byte 31: a system-exclusive message whose length runs past"},
        {two_tracks, "the header counts 1 track, but track 1 follows at byte 34"},
        {no_tracks, "the header counts 0 tracks"},
        {smf(0, 96, {track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})}), "track 0, byte 31: tempo 0"},
        {smf(0, 96, {track({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3C, 0x00})}), "track 0, byte 30: a delta time longer than 4 bytes"},
        {smf(0, 96, {track({0x00, 0x90, 0x3C, 0x80})}), "track 0, byte 30: a data byte above 127"},
    };
    // Each file must fail, and the expected phrase need only appear within the error.
    for (const Case& c : cases) {
        songc::Song song;
        std::vector<std::string> dropped;
        std::string error;
        EXPECT_FALSE(songtool::midi_import(c.file, &song, &dropped, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Round trip through the game's song: export loses nothing, import drops nothing, every stream of
// every channel comes back equal, and exporting the re-imported song gives the same bytes again.
TEST(SongMidi, ExportThenImportKeepsTheEvents) {
    songc::Song game;
    SongLayout layout;
    std::string error;
    ASSERT_TRUE(songtool::song_decode(Bytes(song_image, song_image + song_image_size), &game, &layout,
                                      &error));
    std::vector<std::string> lost;
    Bytes midi = songtool::midi_export(game, &lost);
    EXPECT_TRUE(lost.empty());

    songc::Song back;
    std::vector<std::string> dropped;
    ASSERT_TRUE(songtool::midi_import(midi, &back, &dropped, &error)) << error;
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(back.division, game.division);
    ASSERT_EQ(back.tempo.size(), game.tempo.size());
    EXPECT_EQ(back.tempo[0].usec_per_quarter, game.tempo[0].usec_per_quarter);
    EXPECT_EQ(back.tempo[0].numerator, game.tempo[0].numerator);
    EXPECT_EQ(back.tempo[0].denominator, game.tempo[0].denominator);
    EXPECT_EQ(back.tempo[0].third, game.tempo[0].third);
    for (int c = 0; c < songc::kChannels; ++c)
        for (int k = 0; k < songc::kStreams; ++k)
            EXPECT_EQ(back.streams[c][k], game.streams[c][k]) << "channel " << c << " stream " << k;
    EXPECT_EQ(songtool::midi_export(back, &lost), midi);
}

} // namespace
