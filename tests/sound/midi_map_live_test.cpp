// The General MIDI map planned live, as the instrument plugin uses it: kit
// pieces take channels 10 and up in the whole-file plan's order, a melodic
// channel takes its channel back from a piece, patch slots are given as
// sounds are first needed and reused when all are taken, and a tick's
// messages come out in the song player's order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sound/midi_map.h"

namespace {

struct Live {
  std::unique_ptr<MidiMap> map = std::make_unique<MidiMap>();
  Live() { midi_map_init(map.get(), kMidiMapGeneralMidi, true); }
  // One tick: the messages, the end of the tick, the event bytes.
  std::vector<uint8_t> tick(const std::vector<std::vector<uint8_t>>& messages) {
    for (const auto& m : messages) midi_map_message(map.get(), m[0], m[1], m.size() > 2 ? m[2] : 0);
    midi_map_end_tick(map.get());
    std::vector<uint8_t> bytes(kMidiMapEventBytes);
    bytes.resize(size_t(midi_map_take_events(map.get(), bytes.data())));
    return bytes;
  }
};

TEST(MidiMapLive, KitPiecesTakeChannelsTenAndUpInTheOrderAWholeFilePlanGivesThem) {
  Live live;
  // Closed hat (42), kick (36), snare (38), first hit in that order: still
  // channels 12, 10, 11, where a plan of the whole file puts them.
  const std::vector<uint8_t> bytes = live.tick({{0x99, 42, 80}, {0x99, 36, 100}, {0x99, 38, 90}});
  EXPECT_EQ(live.map->piece_channel[kDrumKick], 9);
  EXPECT_EQ(live.map->piece_channel[kDrumSnare], 10);
  EXPECT_EQ(live.map->piece_channel[kDrumHiHat], 11);
  // In player order, channel by channel: program, controllers, notes. The
  // drum channel's controllers (volume x expression: 100 -> 79, pan 64,
  // reverb 40) go to every piece.
  const std::vector<uint8_t> channel_ten = {0xC9, 0, 0xB9, 1, 0, 0xB9, 4, 64, 0xB9, 5, 64,
                                            0xB9, 6, 40, 0xB9, 7, 79, 0x99, 36, 100};
  ASSERT_GE(bytes.size(), channel_ten.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(channel_ten.size())), channel_ten);
  EXPECT_EQ(bytes.back(), 0xFD);
  EXPECT_EQ(live.map->slot_sound[0], kMidiSoundPiece + kDrumKick);
  EXPECT_TRUE(live.map->slot_changed[0]);
}

TEST(MidiMapLive, AMelodicNoteTakesItsChannelBackAndThePieceMovesAtItsNextHit) {
  Live live;
  live.tick({{0x99, 36, 100}, {0x99, 38, 90}});  // snare on channel 11 (index 10)
  live.tick({{0xCA, 24}, {0x9A, 60, 100}});       // MIDI channel 11 starts a guitar
  EXPECT_TRUE(live.map->melodic[10]);
  EXPECT_EQ(live.map->piece_channel[kDrumSnare], -1);
  EXPECT_EQ(live.map->out[10].program, live.map->sound_slot[24]);
  live.tick({{0x99, 38, 90}});
  EXPECT_EQ(live.map->piece_channel[kDrumSnare], 11);
}

TEST(MidiMapLive, WithEveryChannelMelodicNewPiecesShareAnother) {
  Live live;
  live.tick({{0x99, 36, 100}});
  std::vector<std::vector<uint8_t>> notes;
  for (uint8_t c = 0; c < 16; ++c)
    if (c != 9) notes.push_back({uint8_t(0x90 | c), 60, 100});
  live.tick(notes);
  live.tick({{0x99, 42, 100}});  // hi-hat -> snare -> kick: shares the kick's channel
  EXPECT_EQ(live.map->piece_channel[kDrumHiHat], 9);
  EXPECT_EQ(live.map->target[kDrumHiHat], kDrumKick);
  EXPECT_EQ(live.map->drops.kind[kDropSharedPiece], 1u);
}

TEST(MidiMapLive, SlotsAreReusedOnlyWhenNoChannelSelectsThem) {
  Live live;
  // 128 programs and a kit piece need 129 slots: the program channel 0 left
  // first gives its slot up, never the one channel 1 holds.
  live.tick({{0xC1, 127}, {0x91, 60, 100}});
  for (int p = 0; p < 127; ++p) live.tick({{0xC0, uint8_t(p)}, {0x90, 60, 100}});
  EXPECT_EQ(live.map->slot_sound[127], 126);
  live.tick({{0x99, 36, 100}});
  const int kick = live.map->sound_slot[kMidiSoundPiece + kDrumKick];
  EXPECT_EQ(kick, 1);  // program 0's, the lowest slot no channel selects
  EXPECT_EQ(live.map->sound_slot[0], -1);
  EXPECT_EQ(live.map->sound_slot[127], 0);
}

TEST(MidiMapLive, AFullTickCountsWhatItCannotHold) {
  Live live;
  for (int i = 0; i < kMidiMapTickEntries + 10; ++i) midi_map_message(live.map.get(), 0x90, uint8_t(i % 128), 100);
  EXPECT_TRUE(midi_map_nearly_full(live.map.get()));
  EXPECT_GT(live.map->drops.kind[kDropTickFull], 0u);
}

TEST(MidiMapLive, DirectModeDropsProgramsTheSourceLacks) {
  Live live;
  midi_map_init(live.map.get(), kMidiMapDirect, true);
  live.map->direct_programs = 3;
  const std::vector<uint8_t> bytes = live.tick({{0xC0, 2}, {0xC0, 5}, {0xB0, 7, 90}, {0xB0, 64, 127}});
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xC0, 2, 0xB0, 7, 90, 0xFD}));
  EXPECT_EQ(live.map->drops.kind[kDropMissingProgram], 1u);
  EXPECT_EQ(live.map->drops.controller[64], 1u);
}

}  // namespace
