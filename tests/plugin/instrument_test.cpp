// The plugin core without a host: the parameter table, the parts with their
// own records (an edit plays as the same edit in the source would, in its
// part only), program changes, host controllers, the saved state and the
// export that kolvane-song plays identically.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "midi_at_frames.h"
#include "plugin/instrument.h"
#include "plugin/instrument_params.h"
#include "plugin/instrument_session.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two instruments: a filtered saw whose cutoff cc1 opens, and a pulse
// like it with another cutoff.
const char* const kSource = R"(globals
  reverb_time 30
  reverb_high_cut 100
  reverb_volume 50
  echo_amount 64
end
instrument 0 saw_pad
  osc1_mode saw
  osc1_volume 110
  filter1_mode lowpass
  filter1_cutoff 90
  filter1_resonance 70
  env1_attack 100
  env1_decay 40
  env1_sustain 90
  env1_release 70
  env1_amplify 0
  volume 100
  reverb_send 60
  polyphony 8
  route velocity +63 env1_amplify
  route cc1 +30 filter1_cutoff
end
instrument 1 pulse like 0
  osc1_mode pulse
  filter1_cutoff 70
end
phrase "!hEH_l!OW_"
)";

// A part's parameter by its name in the song source.
int index_of(int part, const std::string& name) {
  ParamInfo info;
  // Part indexes count from 0 but symbols count parts from 1, so index_of(1, "filter1_cutoff")
  // looks for "p2_filter1_cutoff". The test below expects that to be kPartParams + 21.
  const std::string symbol = "p" + std::to_string(part + 1) + "_" + name;
  // Scans the whole table by symbol and returns -1 when no parameter matches, so callers can
  // assert on the index.
  for (int i = 0; i < kParamCount; ++i)
    if (param_info(i, &info) && symbol == info.symbol) return i;
  return -1;
}

// Something for the instrument to do at a frame: MIDI bytes or a parameter.
struct Step {
  // The absolute frame at which the step applies. play expects steps sorted by this frame, with
  // ties applied in vector order.
  uint64_t frame;
  Bytes midi;
  // A step writes a parameter when param is 0 or more; otherwise its midi bytes are sent.
  int param = -1;
  double value = 0.0;
};

struct Output {
  std::vector<float> left, right;
  // The defaulted equality compares every sample exactly, so the tests that use == demand
  // bit-identical renders, not close ones.
  bool operator==(const Output&) const = default;
};

// Plays steps (in frame order) through an instrument in blocks of the
// given sizes (repeated), rendering up to each step's frame first.
Output play(Instrument* in, const std::vector<Step>& steps, uint64_t frames, const std::vector<int>& blocks) {
  Output out;
  // Both channels are sized to the full length up front, so every render writes into a slice at
  // offset done.
  out.left.assign(frames, 0.0f);
  out.right.assign(frames, 0.0f);
  uint64_t done = 0;
  size_t next = 0, b = 0;
  while (done < frames) {
    // Block sizes are used in turn and then repeat. With blocks {1, 7}, the block ends are 1, 8,
    // 9, 16 and so on, each clamped to frames.
    const uint64_t end = std::min<uint64_t>(frames, done + uint64_t(blocks[b++ % blocks.size()]));
    // Only steps that fall before this block's end are handled now; a step at or after end waits
    // for a later block.
    for (; next < steps.size() && steps[next].frame < end; ++next) {
      // Clamping to done keeps the render length from going negative; several steps at one frame
      // render zero frames between them.
      const uint64_t at = std::max(steps[next].frame, done);
      // Rendering up to the step's own frame first makes each change land on that exact frame
      // whatever the block sizes, which the block-size test relies on.
      instrument_render(in, &out.left[done], &out.right[done], int(at - done));
      done = at;
      if (steps[next].param >= 0)
        instrument_set_param(in, steps[next].param, steps[next].value);
      else
        instrument_midi(in, steps[next].midi.data(), int(steps[next].midi.size()));
    }
    // Renders the rest of the block after its last step.
    instrument_render(in, &out.left[done], &out.right[done], int(end - done));
    done = end;
  }
  return out;
}

std::unique_ptr<InstrumentSound> source_sound(const std::string& text) {
  auto s = std::make_unique<InstrumentSound>();
  std::string error;
  // A parse failure fails the test, but the unparsed sound is still returned.
  EXPECT_TRUE(instrument_sound_from_source(s.get(), "test.kvs", text, &error)) << error;
  return s;
}

std::unique_ptr<Instrument> instrument(const InstrumentSound* sound, int rate = 44100) {
  auto in = std::make_unique<Instrument>();
  EXPECT_TRUE(instrument_init(in.get(), rate, sound));
  // The volume field is set after init, so every render in these tests uses 1.0.
  in->volume = 1.0f;
  return in;
}

// A few notes on a channel from frame `from`.
std::vector<Step> notes(int channel, uint64_t from = 0) {
  // Channel is 0 to 15 and is ORed into the note-on (0x90) and note-off (0x80) status bytes.
  const uint8_t on = uint8_t(0x90 | channel), off = uint8_t(0x80 | channel);
  // Notes 60 and 67 overlap from from to from + 26000, then 55 sounds from from + 30000 to from +
  // 50000. A render must run past from + 50000 to include the last release.
  return {{from, {on, 60, 100}}, {from + 3000, {on, 67, 80}}, {from + 20000, {off, 60, 0}},
          {from + 26000, {off, 67, 0}}, {from + 30000, {on, 55, 120}}, {from + 50000, {off, 55, 0}}};
}

float peak(const Output& o) {
  // Reads only the left channel; the tests use it to show something sounded, so an equality is not
  // two silences.
  float p = 0.0f;
  for (float v : o.left) p = std::max(p, std::fabs(v));
  return p;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced. A missing pattern fails the test.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(InstrumentParams, EveryParameterHasAStableIdANameAGroupAndARange) {
  std::set<uint32_t> ids;
  std::set<std::string> symbols;
  ParamInfo info;
  for (int i = 0; i < kParamCount; ++i) {
    ASSERT_TRUE(param_info(i, &info));
    // Each id must map back to its own index, and every id and symbol must be unique.
    EXPECT_EQ(param_index_of_id(info.id), i);
    EXPECT_TRUE(ids.insert(info.id).second) << info.name;
    EXPECT_TRUE(symbols.insert(info.symbol).second) << info.symbol;
    EXPECT_LE(info.minimum, info.default_value);
    EXPECT_LE(info.default_value, info.maximum);
  }
  // Sixteen parts of 96 parameters, then 22 globals, then one more: 1559 in all.
  EXPECT_EQ(kParamCount, 16 * 96 + 22 + 1);
  EXPECT_FALSE(param_info(kParamCount, &info));
  EXPECT_EQ(param_index_of_id(999999), -1);

  // Indexes step by kPartParams per part, while ids step by 128 per part. Part 3, byte 21 has id 2
  // * 128 + 21 = 277.
  const int cutoff = 2 * kPartParams + 21;  // part 3, patch byte 21
  ASSERT_TRUE(param_info(cutoff, &info));
  EXPECT_STREQ(info.name, "Part 3 \xC2\xB7 filter1_cutoff");
  EXPECT_STREQ(info.symbol, "p3_filter1_cutoff");
  EXPECT_STREQ(info.group, "Part 3/Filter 1");
  EXPECT_EQ(info.id, 2u * 128u + 21u);
  // Offset 88 + 6 is cc7, so the part's controller values start at offset 88 with cc1.
  ASSERT_TRUE(param_info(kPartParams + 88 + 6, &info));  // part 2, cc7
  EXPECT_STREQ(info.name, "Part 2 \xC2\xB7 cc7");
  EXPECT_EQ(info.default_value, 127.0f);
  ASSERT_TRUE(param_info(2 * kPartParams + kPartInstrument, &info));
  EXPECT_STREQ(info.name, "Part 3 \xC2\xB7 instrument");
  EXPECT_TRUE(info.read_only);
  // The globals follow right after the sixteen parts.
  ASSERT_TRUE(param_info(16 * kPartParams, &info));
  EXPECT_STREQ(info.name, "Global \xC2\xB7 reverb_time");
  EXPECT_STREQ(info.group, "Global/Reverb");
  ASSERT_TRUE(param_info(kParamVolumeIndex, &info));
  EXPECT_EQ(info.default_value, 0.2f);
  // The volume parameter is the only one checked as non-integer here; it defaults to 0.2.
  EXPECT_FALSE(info.integer);
}

TEST(InstrumentParams, ValuesReadAsWordsOrNumbersAndHostileValuesAreTamed) {
  struct Case {
    int index;
    float value;
    const char* text;
  } cases[] = {
      {2, 1, "saw"},       {8, 5, "pm"},      {20, 1, "lowpass"}, {23, 7, "ladder_highpass"},
      {26, 1, "serial"},   {28, 3, "crush"},  {49, 2, "bipolar"}, {58, 2, "full"},
      {21, 80, "80"},      {2, 9, "9"},       {95 + 88, 64, "64"}, {kParamVolumeIndex, 0.5f, "0.50"},
  };
  char text[32];
  for (const Case& c : cases) {
    // Each case must print as its text and parse back to the same value: words for modes, digits
    // for plain bytes and two decimals for volume.
    param_value_text(c.index, c.value, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.index;
    float back = -1.0f;
    EXPECT_TRUE(param_text_value(c.index, c.text, &back)) << c.text;
    EXPECT_EQ(back, c.value) << c.text;
  }
  float v = 0.0f;
  // For a 0..127 byte, text is refused when it is empty, an unknown word, out of range, nan or
  // followed by trailing junk.
  for (const char* bad : {"", "pulse2", "128", "-1", "nan", "12abc"}) EXPECT_FALSE(param_text_value(21, bad, &v)) << bad;
  EXPECT_FALSE(param_text_value(kParamVolumeIndex, "1.5", &v));

  // NaN and +infinity sanitize to -1.0. Finite values are clamped and then rounded: 1e9 gives 127,
  // -3 gives 0 and 12.6 gives 13.
  EXPECT_EQ(param_sanitize(21, std::nan("")), -1.0f);
  EXPECT_EQ(param_sanitize(21, INFINITY), -1.0f);
  EXPECT_EQ(param_sanitize(21, 1e9), 127.0f);
  EXPECT_EQ(param_sanitize(21, -3.0), 0.0f);
  EXPECT_EQ(param_sanitize(21, 12.6), 13.0f);
  EXPECT_EQ(param_sanitize(kParamVolumeIndex, 0.3), 0.3f);
  // Volume is clamped to 1.0 but keeps its fraction, since 0.3 stays 0.3.
  EXPECT_EQ(param_sanitize(kParamVolumeIndex, 7.0), 1.0f);
}

TEST(InstrumentParts, AnEditPlaysAsTheSameEditInTheSourceAndOnlyInItsPart) {
  const auto sound = source_sound(kSource);
  // The first "filter1_cutoff 90" is instrument 0's, because instrument 1 says 70. So this is
  // program 0 with cutoff 40.
  const auto edited_sound = source_sound(replaced(kSource, "filter1_cutoff 90", "filter1_cutoff 40"));
  const int cutoff_part2 = index_of(1, "filter1_cutoff");
  ASSERT_EQ(cutoff_part2, kPartParams + 21);
  const uint64_t frames = 60000;

  // Part 2 (channel 1) edited: its notes sound as the edited source plays them.
  std::vector<Step> steps = {{0, {}, cutoff_part2, 40.0}};
  // The edit comes first in the vector at frame 0, so play applies it before the first note.
  for (const Step& s : notes(1)) steps.push_back(s);
  auto edited = instrument(sound.get());
  const Output part2 = play(edited.get(), steps, frames, {512});
  auto reference = instrument(edited_sound.get());
  // Part 2 never gets a program change, so it plays program 0. With the edit, it must match the
  // edited source exactly.
  EXPECT_EQ(part2, play(reference.get(), notes(1), frames, {512}));
  EXPECT_GT(peak(part2), 0.01f);
  auto unedited = instrument(sound.get());
  // The unedited render differs, so the edit is audible and the equality above proves something.
  EXPECT_NE(part2, play(unedited.get(), notes(1), frames, {512}));

  // Part 1 plays the same program, untouched by part 2's edit.
  steps[0].param = cutoff_part2;
  // Part 2's edit is applied, but the notes go to channel 0, which is part 1.
  std::vector<Step> part1_steps = {steps[0]};
  for (const Step& s : notes(0)) part1_steps.push_back(s);
  auto both = instrument(sound.get());
  auto plain = instrument(sound.get());
  // Part 1's output is identical to an instrument with no edit, so the edit lives only in part 2's
  // record.
  EXPECT_EQ(play(both.get(), part1_steps, frames, {512}), play(plain.get(), notes(0), frames, {512}));
  EXPECT_EQ(instrument_param(both.get(), cutoff_part2), 40.0f);
  // Index 21 is part 1's cutoff, which keeps the source's 90.
  EXPECT_EQ(instrument_param(both.get(), 21), 90.0f);
}

TEST(InstrumentParts, AProgramChangeLoadsTheProgramAndTellsTheHost) {
  const auto sound = source_sound(kSource);
  auto in = instrument(sound.get());
  const int cutoff = 21, mode = 2;
  float l[1], r[1];
  // Cleared before each event so the check sees only that event: 1 after a program change, 0 after
  // a controller.
  in->parts_changed = 0;
  instrument_set_param(in.get(), cutoff, 50);
  // Two-byte program changes and a three-byte cc1 value of 99, all on channel 0.
  const uint8_t to_pulse[] = {0xC0, 1}, to_saw[] = {0xC0, 0}, cc1[] = {0xB0, 1, 99};
  struct Change {
    const uint8_t* midi;
    int size;
    float cutoff, mode;  // the part's values after it
  } changes[] = {
      {cc1, 3, 50, 1},       // a controller keeps the edit
      {to_pulse, 2, 70, 2},  // another program: its values
      {to_pulse, 2, 70, 2},  // the same program again: values kept (edited below)
      {to_saw, 2, 90, 1},
  };
  for (const Change& c : changes) {
    instrument_midi(in.get(), c.midi, c.size);
    // The values are read only after a one-frame render has followed the event.
    instrument_render(in.get(), l, r, 1);
    EXPECT_EQ(instrument_param(in.get(), cutoff), c.cutoff);
    EXPECT_EQ(instrument_param(in.get(), mode), c.mode);
    char name[32];
    // The read-only instrument parameter shows the program's name from the source.
    instrument_value_text(in.get(), kPartInstrument, instrument_param(in.get(), kPartInstrument), name, sizeof name);
    EXPECT_STREQ(name, c.mode == 2 ? "pulse" : "saw_pad");
    // Size alone tells the two-byte program changes from the three-byte controller.
    const bool program = c.size == 2;
    EXPECT_EQ(in->parts_changed, program ? 1u : 0u);
    if (program) {
      // After a program change, part 1's cc1 value reads 0, even though cc1 was set to 99 earlier.
      EXPECT_EQ(instrument_param(in.get(), kPartPatchValues), 0.0f) << "cc1 cleared by the program change";
    }
    in->parts_changed = 0;
    if (c.midi == to_pulse) instrument_set_param(in.get(), cutoff, 70);
  }
  EXPECT_EQ(in->parts_changed, 0u);
  // A program the source lacks is ignored.
  const uint8_t missing[] = {0xC0, 9};
  // The source has no program 9, so nothing changes and the cutoff stays at saw_pad's 90.
  instrument_midi(in.get(), missing, 2);
  instrument_render(in.get(), l, r, 1);
  EXPECT_EQ(in->parts_changed, 0u);
  EXPECT_EQ(instrument_param(in.get(), cutoff), 90.0f);
}

TEST(InstrumentParts, AHostControllerPlaysAsTheMidiControllerAndChangesLandWhateverTheBlocks) {
  const auto sound = source_sound(kSource);
  const uint64_t frames = 40000;
  std::vector<Step> midi = notes(0), host = notes(0);
  // The frames fall off the block edges. The cc1 values are f % 120: 57, 81 and 105.
  for (uint64_t f : {777u, 5001u, 12345u}) {
    const uint8_t v = uint8_t(f % 120);
    midi.push_back({f, {0xB0, 1, v}});
    // The same cc1 values arrive as parameter writes instead of MIDI.
    host.push_back({f, {}, kPartPatchValues, double(v)});  // part 1, cc1
  }
  // Patch and global values at odd frames too.
  for (std::vector<Step>* s : {&midi, &host}) {
    // A patch edit and a global edit (reverb_volume, the fourth global) go into both lists, so
    // they must land alike too.
    s->push_back({9999, {}, 21, 30.0});
    s->push_back({15001, {}, 16 * kPartParams + 3, 120.0});  // reverb_volume
    // A stable sort keeps same-frame steps in insertion order, and play needs ascending frames.
    std::stable_sort(s->begin(), s->end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
  }
  auto a = instrument(sound.get());
  const Output reference = play(a.get(), midi, frames, {512});
  EXPECT_GT(peak(reference), 0.01f);
  std::mt19937 random(7);
  std::vector<int> mixed;
  // Seed 7 gives 300 repeatable block sizes from 1 to 700, which play cycles through.
  for (int i = 0; i < 300; ++i) mixed.push_back(1 + int(random() % 700));
  for (const std::vector<int>& blocks : {std::vector<int>{1}, {7}, {64}, {512}, mixed}) {
    auto b = instrument(sound.get());
    // Host writes must match the MIDI reference bit for bit for every block pattern.
    EXPECT_EQ(play(b.get(), host, frames, blocks), reference) << "blocks of " << blocks[0];
  }
}

TEST(InstrumentParts, ATransportRestartKeepsTheEdits) {
  const auto sound = source_sound(kSource);
  auto a = instrument(sound.get());
  auto b = instrument(sound.get());
  // A program change on channel 1, then part 2's cutoff, part 1's byte 2, the first global and
  // part 1's cc1, all at frame 10.
  const std::vector<Step> edits = {{0, {0xC1, 1}}, {10, {}, kPartParams + 21, 33.0}, {10, {}, 2, 3.0},
                                   {10, {}, 16 * kPartParams + 0, 90.0}, {10, {}, kPartPatchValues, 50.0}};
  play(a.get(), edits, 100, {100});
  play(b.get(), edits, 100, {100});
  instrument_restart(b.get());
  // Only b was restarted, yet every parameter equals a's, so a restart keeps all edits.
  for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(instrument_param(a.get(), i), instrument_param(b.get(), i)) << i;
  // From the restart on b plays as a fresh instrument with the same edits.
  auto fresh = instrument(sound.get());
  play(fresh.get(), edits, 100, {100});
  // fresh is restarted too, so both start from the same state when the song plays.
  instrument_restart(fresh.get());
  std::vector<Step> song = notes(1);
  EXPECT_EQ(play(b.get(), song, 30000, {256}), play(fresh.get(), song, 30000, {256}));
}

TEST(InstrumentParts, HostileValuesNeverMakeAnInvalidPatchByte) {
  const auto sound = source_sound(kSource);
  auto in = instrument(sound.get());
  std::mt19937 random(3);
  const double junk[] = {std::nan(""), INFINITY, -INFINITY, 1e30, -1e30, 127.5, 300.0, -0.5};
  std::vector<Step> steps = notes(0);
  for (int i = 0; i < 5000; ++i)
    steps.push_back({1000, {}, int(random() % kParamCount), junk[random() % std::size(junk)]});
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
  const Output out = play(in.get(), steps, 20000, {512});
  // Only the left channel is checked for finite samples.
  for (float v : out.left) ASSERT_TRUE(std::isfinite(v));
  for (int i = 0; i < kParamCount; ++i) {
    const float v = instrument_param(in.get(), i);
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, i == kParamVolumeIndex ? 1.0f : 127.0f);
    // Every value ends in range and whole, except volume, which is only bounded to 0..1.
    ASSERT_EQ(v, i == kParamVolumeIndex ? v : std::round(v));
  }
}

// --- the session ---------------------------------------------------------

std::vector<std::string> logged;
// Collects every message into the shared list; tests clear it before they read it.
void keep_log(void*, int, const char* text) { logged.push_back(text); }

std::unique_ptr<InstrumentSession> session() {
  auto s = std::make_unique<InstrumentSession>();
  std::string error;
  EXPECT_TRUE(session_init(s.get(), 44100, &error)) << error;
  // The log is hooked after init, so only messages from later calls reach logged.
  s->log = keep_log;
  return s;
}

std::string temp_file(const std::string& name, const std::string& text) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  // Overwrites any file of that name in the temp directory.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(InstrumentSession, EveryBankPlays) {
  auto s = session();
  for (int bank = 0; bank < kBankCount; ++bank) {
    session_load_bank(s.get(), bank);
    // Taking the block is what makes s->playing point at the loaded bank.
    EXPECT_TRUE(session_begin_block(s.get()));
    EXPECT_EQ(s->playing, s->banks[bank].get());
    auto out = play(s->instrument.get(), notes(0), 20000, {512});
    EXPECT_GT(peak(out), 0.001f) << instrument_bank_name(bank);
    session_collect(s.get());
  }
  // Instrument 0 of the game bank and the General MIDI entry at kMidiSoundPiece are both named
  // "kick".
  EXPECT_STREQ(s->banks[kBankGame]->names[0], "kick");
  EXPECT_STREQ(s->banks[kBankGeneralMidi]->names[kMidiSoundPiece], "kick");
}

TEST(InstrumentSession, AStateRestoresEveryValueAndSoundsTheSame) {
  const std::string path = temp_file("kolvane_state_test.kvs", kSource);
  auto a = session();
  std::string error;
  ASSERT_TRUE(session_load_file(a.get(), path, &error)) << error;
  char name[32];
  // The name is asked for before begin_block.
  session_value_text(a.get(), kPartInstrument, 1.0f, name, sizeof name);
  EXPECT_STREQ(name, "pulse") << "named on the main thread before the audio thread takes the sound";
  ASSERT_TRUE(session_begin_block(a.get()));
  // Part 3 is moved to program 1 and edited, along with part 6's byte 2, a global, volume and part
  // 4's cc1.
  const std::vector<Step> edits = {{0, {0xC2, 1}}, {5, {}, 2 * kPartParams + 21, 20.0},
                                   {5, {}, 5 * kPartParams + 2, 4.0}, {5, {}, 16 * kPartParams + 4, 90.0},
                                   {5, {}, kParamVolumeIndex, 0.7}, {5, {}, 3 * kPartParams + kPartPatchValues, 77}};
  play(a->instrument.get(), edits, 10, {10});
  const std::string state = session_save_state(a.get());
  // The file is gone before b loads, so b can get the source only from the state text.
  std::filesystem::remove(path);  // the state holds the source itself

  auto b = session();
  ASSERT_TRUE(session_load_state(b.get(), state, &error)) << error;
  // Before any block is taken, saving returns the loaded text unchanged.
  EXPECT_EQ(session_save_state(b.get()), state) << "a state not yet taken saves as it came";
  ASSERT_TRUE(session_begin_block(b.get()));
  for (int i = 0; i < kParamCount; ++i)
    ASSERT_EQ(instrument_param(a->instrument.get(), i), instrument_param(b->instrument.get(), i)) << i;
  // Once taken, the state still saves identically, so the round trip is stable.
  EXPECT_EQ(session_save_state(b.get()), state);
  // a has rendered 10 frames and b none, so both are restarted to compare them from the same
  // point.
  instrument_restart(a->instrument.get());
  instrument_restart(b->instrument.get());
  std::vector<Step> song = notes(2);
  // Notes go to parts 3 and 6, the edited parts, with part 6 offset by 100 frames and merged in
  // frame order.
  for (const Step& s : notes(5, 100)) song.push_back(s);
  std::stable_sort(song.begin(), song.end(), [](const Step& x, const Step& y) { return x.frame < y.frame; });
  const Output out = play(a->instrument.get(), song, 40000, {512});
  EXPECT_GT(peak(out), 0.01f);
  EXPECT_EQ(play(b->instrument.get(), song, 40000, {512}), out);
}

TEST(InstrumentSession, ANewerOrBrokenStateIsRefusedKeptAndTheGeneralMidiSetPlays) {
  auto good = session();
  session_load_bank(good.get(), kBankStarter);
  session_begin_block(good.get());
  const std::string state = session_save_state(good.get());
  // The cases are a newer version number, text that is no state, an unknown symbol, an
  // out-of-range value and two broken sources.
  const std::string states[] = {
      replaced(state, "kolvane-instrument-state 2", "kolvane-instrument-state 3"),
      "not a state at all",
      replaced(state, "set p1_pan", "set p1_nothing"),
      replaced(state, "set p1_pan 64", "set p1_pan 200"),
      "kolvane-instrument-state 2\nbank source\nsource 9\ninstrumen",
      "kolvane-instrument-state 2\nbank source\nsource 20\ninstrument 0 x\n  bad 1\n",
  };
  for (const std::string& text : states) {
    auto s = session();
    // Starting on the game bank makes a fall back to General MIDI observable.
    session_load_bank(s.get(), kBankGame);
    session_begin_block(s.get());
    logged.clear();
    std::string error;
    EXPECT_FALSE(session_load_state(s.get(), text, &error)) << text.substr(0, 40);
    ASSERT_FALSE(logged.empty());
    // The first logged message must say that the General MIDI set plays.
    EXPECT_NE(logged[0].find("the General MIDI set plays"), std::string::npos) << logged[0];
    session_begin_block(s.get());
    EXPECT_EQ(s->playing, s->banks[kBankGeneralMidi].get());
    // Refused text is still saved back verbatim.
    EXPECT_EQ(session_save_state(s.get()), text) << "saved back unchanged";
  }
}

// --- the export ----------------------------------------------------------

// A type 0 file, division 96, 120 beats a minute: a quarter is 22050 frames.
Bytes smf(const std::vector<std::pair<uint32_t, Bytes>>& events) {
  Bytes body;
  uint32_t last = 0;
  for (const auto& [tick, bytes] : events) {
    // Events must come in tick order; an earlier tick would wrap this unsigned delta.
    uint32_t delta = tick - last;
    last = tick;
    // Variable length: 7 bits per byte, most significant first, with the high bit set on all but
    // the last. A delta of 200 gives 0x81 0x48.
    Bytes v = {uint8_t(delta & 0x7F)};
    while (delta >>= 7) v.insert(v.begin(), uint8_t(0x80 | (delta & 0x7F)));
    body.insert(body.end(), v.begin(), v.end());
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  // The end-of-track meta event, at delta 0.
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  // The header gives format 0, one track and division 96.
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  // The track length is written big-endian in four bytes.
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(body.size() >> s));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(InstrumentExport, EditedInstrumentsPlayedBySongToolSoundAsThePluginPlayedThem) {
  // Channel 1 on program 0, channel 2 on program 1, cc1 moving on channel 1.
  const Bytes file = smf({{0, {0xC1, 1}},       {0, {0x90, 60, 100}}, {0, {0x91, 48, 90}},
                          {48, {0xB0, 1, 40}},  {96, {0xB0, 1, 90}},  {96, {0x90, 64, 70}},
                          {192, {0x80, 60, 0}}, {192, {0x81, 48, 0}}, {240, {0xB0, 1, 10}},
                          {288, {0x80, 64, 0}}, {300, {0x91, 50, 110}}, {384, {0x81, 50, 0}}});
  const uint64_t frames = 44100 * 3;
  midiframes::Played unedited;
  std::string error;
  // The song tool's playback of the unedited source supplies the frame of every event.
  ASSERT_TRUE(midiframes::import_and_play(file, 44100, frames, &unedited, &error, kSource)) << error;

  // The plugin plays the file with cc1 from the host instead of the file,
  // values edited on both parts and in the global block.
  auto s = session();
  const std::string path = temp_file("kolvane_export_test.kvs", kSource);
  ASSERT_TRUE(session_load_file(s.get(), path, &error)) << error;
  ASSERT_TRUE(session_begin_block(s.get()));
  std::vector<Step> steps;
  for (const midiframes::MidiAt& e : unedited.events) {
    // Any cc1 becomes a write to part 1's cc1. The file sends cc1 only on channel 0.
    if ((e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == 1)
      steps.push_back({e.frame, {}, kPartPatchValues, double(e.bytes[2])});
    else
      steps.push_back({e.frame, e.bytes});
  }
  steps.push_back({0, {}, 21, 60.0});                    // part 1 filter1_cutoff
  steps.push_back({0, {}, 38 + 0, 0.0});                 // part 1 env2_attack
  steps.push_back({0, {}, kPartParams + 20, 6.0});       // part 2 filter1_mode: ladder_lowpass
  steps.push_back({0, {}, kPartParams + 59 + 5, 10.0});  // part 2 reverb_send
  steps.push_back({0, {}, 16 * kPartParams + 0, 80.0});  // reverb_time
  // With volume at 1.0, the plugin's level matches the song player's raw level.
  steps.push_back({0, {}, kParamVolumeIndex, 1.0});      // the song player's raw level
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
  // Blocks of 333 frames do not line up with any event grid.
  const Output plugin = play(s->instrument.get(), steps, frames, {333});

  std::vector<std::string> notes_out;
  const std::string exported = session_export_source(s.get(), &notes_out);
  EXPECT_TRUE(notes_out.empty()) << notes_out[0];
  EXPECT_NE(exported.find("instrument 1 pulse"), std::string::npos) << exported;
  // The edited mode is exported as its word.
  EXPECT_NE(exported.find("filter1_mode ladder_lowpass"), std::string::npos);
  midiframes::Played played;
  ASSERT_TRUE(midiframes::import_and_play(file, 44100, frames, &played, &error, exported)) << error << exported;
  Output tool;
  // The tool's samples are interleaved left, right.
  for (size_t i = 0; i + 1 < played.samples.size(); i += 2) {
    tool.left.push_back(played.samples[i]);
    tool.right.push_back(played.samples[i + 1]);
  }
  EXPECT_GT(peak(tool), 0.01f);
  // The plugin and the tool must agree exactly on both channels.
  EXPECT_TRUE(plugin == tool);
  Output before;
  // Only the left channel of the unedited render is compared.
  for (size_t i = 0; i + 1 < unedited.samples.size(); i += 2) before.left.push_back(unedited.samples[i]);
  EXPECT_NE(before.left, tool.left) << "the edits change the sound";
}

TEST(InstrumentExport, PartsThatPlayOneProgramDifferentlyAreNamed) {
  auto s = session();
  std::string error;
  ASSERT_TRUE(session_load_file(s.get(), temp_file("kolvane_export_two.kvs", kSource), &error)) << error;
  session_begin_block(s.get());
  instrument_set_param(s->instrument.get(), 21, 10);
  // Parts 1 and 2 both play program 0 but with cutoffs 10 and 20. The export writes one instrument
  // 0, with part 1's values, and reports one note.
  instrument_set_param(s->instrument.get(), kPartParams + 21, 20);
  std::vector<std::string> notes_out;
  const std::string text = session_export_source(s.get(), &notes_out);
  ASSERT_EQ(notes_out.size(), 1u);
  EXPECT_EQ(notes_out[0], "parts 1 and 2 play program 0 with different values; part 1's are written");
  EXPECT_NE(text.find("filter1_cutoff 10"), std::string::npos);
}

} // namespace
