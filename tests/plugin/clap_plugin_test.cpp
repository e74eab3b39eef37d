// kolvane.clap loaded by a small CLAP host from the build folder: it lists
// the instrument's parameters, plays a General MIDI file exactly as
// import-midi and the song player do, gives the same samples however the
// host slices time (automation included), tells the host what a program
// change did, keeps everything in its state, refuses what it cannot read
// with a log line, survives hostile input, and allocates nothing in
// process().
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "clap_host.h"
#include "plugin/instrument.h"
#include "plugin/instrument_params.h"

namespace {

using claptest::Event;
using claptest::Host;
using claptest::Instance;
using claptest::MidiAt;
using Bytes = std::vector<uint8_t>;

// The Bank parameter's id. The instrument parameters come first and Bank is listed after them, so
// param_count() is kParamCount + 1. Its values run 0..4, and 0 reads as "General MIDI".
constexpr clap_id kBankId = 8192;
// The bank value whose text is "Starter song". In this bank a program change alters only the one
// part it is sent to, and controllers 1..7 move that part's cc parameters.
constexpr int kStarterBank = 2;

// The index of the parameter with a symbol ("p3_filter1_cutoff").
int index_of(const std::string& symbol) {
  ParamInfo info;
  // A linear search through every parameter by index, comparing symbols. When the symbol is
  // missing, a non-fatal failure is recorded and 0 is returned, so the test carries on with
  // parameter 0 instead of stopping.
  for (int i = 0; i < kParamCount; ++i)
    if (param_info(i, &info) && symbol == info.symbol) return i;
  ADD_FAILURE() << "no parameter " << symbol;
  return 0;
}
// The CLAP id comes from param_id() and is not the index. The listing test checks that the plugin
// reports these same ids.
clap_id id_of(const std::string& symbol) { return param_id(index_of(symbol)); }

Bytes read_file(const std::string& path) {
  // A path that cannot be opened yields an empty byte vector. The tests that read files catch this
  // through their checks on the number of events.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A dense real General MIDI file.
const char* const kRealFile = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";

// import-midi and the song player on a file: their output split into left
// and right, and the file's events at the frames the player took them.
struct Reference {
  std::vector<float> left, right;
  std::vector<MidiAt> events;
};

// Runs the reference renderer for `frames` frames and keeps the MIDI it consumed, with the frame
// of each message, so the plugin can be fed the same messages at the same frames.
Reference import_and_play(const Bytes& file, int rate, uint64_t frames) {
  midiframes::Played played;
  std::string error;
  // EXPECT rather than ASSERT because this function returns a value. On failure it returns an
  // empty Reference, which the caller's size checks then reject.
  EXPECT_TRUE(midiframes::import_and_play(file, rate, frames, &played, &error)) << error;
  Reference r;
  // The samples are interleaved left, right, left, right. The `i + 1 < size` bound drops an
  // unpaired last sample: 5 samples give 2 frames.
  for (size_t i = 0; i + 1 < played.samples.size(); i += 2) {
    r.left.push_back(played.samples[i]);
    r.right.push_back(played.samples[i + 1]);
  }
  r.events = played.events;
  return r;
}

// A fixed seed makes the sizes repeat on every run. The 500 sizes average about 2048 frames, which
// covers the 8-second, 384000-frame plays many times over.
std::vector<uint32_t> random_blocks(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> blocks;
  // Each size is between 1 and 4096, so no block is empty.
  for (int i = 0; i < 500; ++i) blocks.push_back(1 + random() % 4096);
  return blocks;
}

// A few notes on the first channels, each after a program change.
std::vector<MidiAt> some_notes() {
  std::vector<MidiAt> e;
  // For channel c there is a program c and note 48 + 5c at frame 100 + 3000c, released at 20000 +
  // 3000c. For c = 3 that is program 3 and key 63 at frame 9100, released at 29000. Each program
  // change is pushed before its note at the same frame, so the note finds the program already set.
  for (int c = 0; c < 4; ++c) {
    e.push_back({uint64_t(100 + 3000 * c), {uint8_t(0xC0 | c), uint8_t(c)}});
    e.push_back({uint64_t(100 + 3000 * c), {uint8_t(0x90 | c), uint8_t(48 + 5 * c), 100}});
    e.push_back({uint64_t(20000 + 3000 * c), {uint8_t(0x80 | c), uint8_t(48 + 5 * c), 0}});
  }
  return e;
}

// Plays one second at 48 kHz from wherever the instance has got to, in blocks of one size. It
// returns only the left samples added by this call, so it can be called again on an instance that
// has already played. For example, 512 frames already rendered give a slice of frames 512..48511.
std::vector<float> play_some_notes(Instance& in, uint32_t block = 256) {
  const size_t from = in.left.size();
  in.play_midi(some_notes(), 48000, {block});
  return std::vector<float>(in.left.begin() + long(from), in.left.end());
}

// The largest absolute sample, used to reject comparisons that would pass on silence.
float peak(const std::vector<float>& v) {
  float p = 0.0f;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

// A substring search over all logged lines, so the tests can match part of a message without its
// exact wording.
bool logged(const Host& host, const std::string& part) {
  for (const std::string& line : host.log)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The whole log as text for failure messages, with a placeholder so an empty log is still visible.
std::string log_text(const Host& host) {
  std::string all;
  for (const std::string& line : host.log) all += line + "\n";
  return all.empty() ? "(nothing logged)" : all;
}

class ClapPlugin : public ::testing::Test {
protected:
  // Each test gets a fresh Host, and every test stops here with the log when the module or its
  // factory could not be loaded.
  void SetUp() override { ASSERT_TRUE(host.ok()) << log_text(host); }
  Host host{KOLVANE_CLAP_PATH};
};

TEST_F(ClapPlugin, DescribesItselfWithOneNoteInputAndOneStereoOutput) {
  const clap_plugin_descriptor_t* d = host.descriptor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(host.factory()->get_plugin_count(host.factory()), 1u);
  EXPECT_STREQ(d->id, "org.kolvane.synth");
  EXPECT_STREQ(d->name, "Kolvane");
  EXPECT_STREQ(d->vendor, "Kolvane");
  EXPECT_STREQ(d->version, KOLVANE_VERSION);
  std::set<std::string> features;
  for (const char* const* f = d->features; *f; ++f) features.insert(*f);
  EXPECT_EQ(features, (std::set<std::string>{"instrument", "synthesizer", "stereo"}));
  // The factory must refuse to create a plugin without a host object.
  EXPECT_EQ(host.factory()->create_plugin(host.factory(), nullptr, d->id), nullptr);

  // The rate constructor creates, initialises and activates the instance, so ok() here means the
  // whole start-up succeeded.
  Instance in(&host, 48000);
  ASSERT_TRUE(in.ok()) << log_text(host);
  const auto* audio = static_cast<const clap_plugin_audio_ports_t*>(
      in.plugin()->get_extension(in.plugin(), CLAP_EXT_AUDIO_PORTS));
  const auto* notes = static_cast<const clap_plugin_note_ports_t*>(
      in.plugin()->get_extension(in.plugin(), CLAP_EXT_NOTE_PORTS));
  ASSERT_TRUE(audio && notes);
  // An instrument has no audio inputs and exactly one output. The second argument of count()
  // selects inputs (true) or outputs (false).
  EXPECT_EQ(audio->count(in.plugin(), true), 0u);
  ASSERT_EQ(audio->count(in.plugin(), false), 1u);
  clap_audio_port_info_t port{};
  ASSERT_TRUE(audio->get(in.plugin(), 0, false, &port));
  EXPECT_EQ(port.channel_count, 2u);
  EXPECT_STREQ(port.port_type, CLAP_PORT_STEREO);
  EXPECT_TRUE(port.flags & CLAP_AUDIO_PORT_IS_MAIN);
  // The reverse holds for notes: no note outputs, and one input that takes both MIDI and CLAP note
  // events.
  EXPECT_EQ(notes->count(in.plugin(), false), 0u);
  ASSERT_EQ(notes->count(in.plugin(), true), 1u);
  clap_note_port_info_t note_port{};
  ASSERT_TRUE(notes->get(in.plugin(), 0, true, &note_port));
  EXPECT_EQ(note_port.supported_dialects, uint32_t(CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_CLAP));
  // Index 1 is past the single note port and must be refused.
  EXPECT_FALSE(notes->get(in.plugin(), 1, true, &note_port));
}

TEST_F(ClapPlugin, ListsEveryParameterWithItsNameRangeGroupAndFlags) {
  Instance in(&host, 48000);
  // Expected defaults come from an Instrument built directly with the General MIDI sound set at
  // the same rate as the instance.
  auto general_midi = std::make_unique<InstrumentSound>();
  std::string error;
  ASSERT_TRUE(instrument_sound_general_midi(general_midi.get(), &error)) << error;
  auto fresh = std::make_unique<Instrument>();
  ASSERT_TRUE(instrument_init(fresh.get(), 48000, general_midi.get()));
  // kParamCount instrument parameters plus the Bank parameter.
  ASSERT_EQ(in.param_count(), uint32_t(kParamCount + 1));
  std::set<clap_id> ids;
  // Only the instrument parameters are compared against param_info(). The last index, Bank, has no
  // ParamInfo and is checked in the cases below.
  for (uint32_t i = 0; i < uint32_t(kParamCount); ++i) {
    clap_param_info_t c{};
    ParamInfo p{};
    ASSERT_TRUE(in.param_info(i, &c)) << i;
    ASSERT_TRUE(param_info(int(i), &p));
    ids.insert(c.id);
    ASSERT_EQ(c.id, p.id) << i;
    EXPECT_STREQ(c.name, p.name);
    EXPECT_STREQ(c.module, p.group);
    EXPECT_EQ(c.min_value, p.minimum);
    EXPECT_EQ(c.max_value, p.maximum);
    EXPECT_EQ(c.default_value, p.default_value);
    // The automatable flag must be the inverse of read_only, so a read-only parameter is never
    // offered for automation.
    EXPECT_EQ(bool(c.flags & CLAP_PARAM_IS_AUTOMATABLE), !p.read_only) << p.name;
    EXPECT_EQ(bool(c.flags & CLAP_PARAM_IS_READONLY), p.read_only) << p.name;
    EXPECT_EQ(bool(c.flags & CLAP_PARAM_IS_STEPPED), p.integer) << p.name;
    EXPECT_EQ(bool(c.flags & (1u << 16)), p.has_words) << p.name;  // enum
    // Before anything plays, every part plays the General MIDI set's first sound.
    EXPECT_EQ(in.value(c.id), instrument_param(fresh.get(), int(i))) << p.name;
  }
  // The set only grows on new ids, so its size equal to kParamCount means no two parameters share
  // an id.
  EXPECT_EQ(ids.size(), size_t(kParamCount));
  clap_param_info_t none{};
  // Index kParamCount is Bank, so kParamCount + 1 is one past the end.
  EXPECT_FALSE(in.param_info(kParamCount + 1, &none));

  // What a host shows, for a few kinds of parameter.
  struct Case {
    clap_id id;
    const char* name;
    const char* module;
    double max;
    bool stepped, is_enum, automatable, read_only;
  } cases[] = {
      {id_of("p3_filter1_cutoff"), "Part 3 \xC2\xB7 filter1_cutoff", "Part 3/Filter 1", 127, true, false, true, false},
      {id_of("p1_osc1_mode"), "Part 1 \xC2\xB7 osc1_mode", "Part 1/Oscillator 1", 127, true, true, true, false},
      {id_of("p16_cc7"), "Part 16 \xC2\xB7 cc7", "Part 16/Controllers", 127, true, false, true, false},
      {id_of("p5_instrument"), "Part 5 \xC2\xB7 instrument", "Part 5", kMidiSounds - 1, true, false, false, true},
      {4096, "Volume", "Output", 1, false, false, true, false},
      {kBankId, "Bank", "", 4, true, true, false, false},
  };
  // Built from every index, Bank included, so both the Bank and Volume cases can be looked up by
  // id.
  std::map<clap_id, clap_param_info_t> by_id;
  for (uint32_t i = 0; i < in.param_count(); ++i) {
    clap_param_info_t c{};
    in.param_info(i, &c);
    by_id[c.id] = c;
  }
  for (const Case& c : cases) {
    ASSERT_TRUE(by_id.count(c.id)) << c.name;
    const clap_param_info_t& info = by_id[c.id];
    EXPECT_STREQ(info.name, c.name);
    EXPECT_STREQ(info.module, c.module);
    // Every parameter in these cases starts at 0, whatever its maximum.
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, c.max) << c.name;
    EXPECT_EQ(bool(info.flags & CLAP_PARAM_IS_STEPPED), c.stepped) << c.name;
    EXPECT_EQ(bool(info.flags & (1u << 16)), c.is_enum) << c.name;
    EXPECT_EQ(bool(info.flags & CLAP_PARAM_IS_AUTOMATABLE), c.automatable) << c.name;
    EXPECT_EQ(bool(info.flags & CLAP_PARAM_IS_READONLY), c.read_only) << c.name;
  }
}

TEST_F(ClapPlugin, ValuesReadAsTextAndTextAsValues) {
  Instance in(&host, 48000);
  const clap_id mode = id_of("p1_osc1_mode");
  struct Case {
    clap_id id;
    double value;
    const char* text;  // "(refused)": no text for that value
  } cases[] = {
      {mode, 1, "saw"},
      {id_of("p2_filter1_cutoff"), 80, "80"},
      {id_of("p2_filter1_cutoff"), 300, "127"},  // shown as the value it becomes
      {4096, 0.5, "0.50"},
      {4096, std::nan(""), "(refused)"},
      {kBankId, 0, "General MIDI"},
      {kBankId, 2, "Starter song"},
      {kBankId, 4, "Song source"},
      {kBankId, 9, "(refused)"},
      {120, 1, "(refused)"},  // no such id
  };
  // Each text is checked, and each accepted text with a value of at most 127 must parse back to
  // exactly that value. The 300 case is skipped because its text "127" reads back as 127, not 300.
  // Refused cases have no text to parse.
  for (const Case& c : cases) {
    EXPECT_EQ(in.text(c.id, c.value), c.text) << c.id << " " << c.value;
    if (std::string(c.text) != "(refused)" && c.value <= 127) {
      const std::optional<double> back = in.value_of_text(c.id, c.text);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(*back, c.value) << c.text;
    }
  }
  // For an enum parameter, empty text, words it does not know, trailing junk, a negative number
  // and a number out of range are all refused.
  for (const char* garbage : {"", "wobble", "12abc", "-3", "200"})
    EXPECT_FALSE(in.value_of_text(mode, garbage)) << garbage;
  // An unknown bank name is refused, while a known one reads back as its value, here 3.
  EXPECT_FALSE(in.value_of_text(kBankId, "Jazz"));
  EXPECT_EQ(in.value_of_text(kBankId, "speech demo"), 3.0);
}

// The same fixture, run once per host rate.
class ClapRates : public ClapPlugin, public ::testing::WithParamInterface<int> {};

TEST_P(ClapRates, PlaysARealFileExactlyAsImportAndTheSongPlayerDo) {
  const int rate = GetParam();
  // Eight seconds at the rate under test.
  const uint64_t frames = uint64_t(rate) * 8;
  const Reference ref = import_and_play(read_file(kRealFile), rate, frames);
  // Both guards keep the exact comparison below from passing on a near-empty or silent reference.
  ASSERT_GT(ref.events.size(), 100u);
  ASSERT_GT(peak(ref.left), 0.05f) << "the reference is nearly silent";
  Instance in(&host, rate);
  ASSERT_TRUE(in.ok()) << log_text(host);
  // Flushed before any block, so the very first sample is already at this volume.
  in.flush({claptest::param_event(0, 4096, 1.0)});  // the player's raw output
  in.play_midi(ref.events, frames, {512});
  ASSERT_EQ(in.left.size(), ref.left.size());
  // Exact float equality rather than a tolerance. The plugin must render exactly what the
  // reference produces at this rate.
  EXPECT_TRUE(in.left == ref.left && in.right == ref.right);
  EXPECT_EQ(in.process_allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(HostRates, ClapRates, ::testing::Values(44100, 48000, 96000));

TEST_F(ClapPlugin, RefusesRatesTheEngineCannotRunWithALogLine) {
  for (double rate : {192000.0, 0.0, 44100.5}) {
    // Cleared for each rate, so a line logged for an earlier rate cannot satisfy the check for
    // this one.
    host.log.clear();
    Instance in(&host, rate);
    EXPECT_FALSE(in.ok()) << rate;
    EXPECT_TRUE(logged(host, "cannot run at")) << log_text(host);
  }
}

// The file's note messages as CLAP note events, the rest as MIDI.
std::vector<Event> as_note_events(const std::vector<MidiAt>& messages) {
  std::vector<Event> out;
  for (const MidiAt& m : messages) {
    // The high nibble of the status byte gives the message kind and the low nibble the channel.
    const int kind = m.bytes[0] >> 4, channel = m.bytes[0] & 15;
    // A note-on with velocity 0 counts as a note-off, following MIDI practice. Velocity is scaled
    // to 0..1 by dividing by 127, so 100 becomes about 0.787.
    if (kind == 0x9 && m.bytes[2] > 0)
      out.push_back(claptest::note_event(m.frame, CLAP_EVENT_NOTE_ON, channel, m.bytes[1], m.bytes[2] / 127.0));
    else if (kind == 0x8 || kind == 0x9)
      out.push_back(claptest::note_event(m.frame, CLAP_EVENT_NOTE_OFF, channel, m.bytes[1], m.bytes[2] / 127.0));
    else
      out.push_back(claptest::midi_event(m.frame, m.bytes));
  }
  return out;
}

TEST_F(ClapPlugin, AnyBlockSizeGivesTheSameSamplesAndProcessAllocatesNothing) {
  const uint64_t frames = 48000 * 8;
  // The plugin is fed the messages exactly as the reference player consumed them from the file.
  const std::vector<MidiAt> events = import_and_play(read_file(kRealFile), 48000, frames).events;
  ASSERT_GT(events.size(), 100u);
  Instance whole(&host, 48000);
  // One large block size is the reference that every slicing below must match.
  whole.play_midi(events, frames, {8192});
  ASSERT_GT(peak(whole.left), 0.01f);
  // Sizes 1 and 7 put events at nearly every offset within a block. The failure message names only
  // the first size of each pattern.
  for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{1}, {7}, {64}, {512}, random_blocks(7)}) {
    Instance sliced(&host, 48000);
    sliced.play_midi(events, frames, blocks);
    EXPECT_TRUE(sliced.left == whole.left && sliced.right == whole.right) << "blocks of " << blocks[0];
    EXPECT_EQ(sliced.process_allocations, 0) << "blocks of " << blocks[0];
  }
  // Notes as CLAP note events sound as the MIDI notes they stand for.
  Instance notes(&host, 48000);
  // A different random pattern from the MIDI runs, so this also checks independence from block
  // size for CLAP note events.
  notes.play(as_note_events(events), frames, random_blocks(8));
  EXPECT_TRUE(notes.left == whole.left && notes.right == whole.right);
  // Allocation counts only grow, so a zero sum means neither instance allocated.
  EXPECT_EQ(whole.process_allocations + notes.process_allocations, 0);
}

// Notes with every kind of parameter automated at odd frames.
std::vector<Event> automated_notes() {
  // The plain notes, plus parameter events that the caller's play() places by absolute frame.
  std::vector<Event> e = claptest::midi_events(some_notes());
  const clap_id cutoff = id_of("p1_filter1_cutoff"), cc1 = id_of("p2_cc1"), reverb = id_of("g_reverb_time");
  // Twelve changes each of part 1's cutoff, part 2's controller 1 and the Volume, at frames that
  // fall on no block boundary. For k = 1 these are cutoff 29 at 4000, cc1 10 at 6110 and volume
  // 0.15 at 9776. The last ones, for k = 11, still fall before 34000, within the 48000 frames
  // played.
  for (int k = 0; k < 12; ++k) {
    e.push_back(claptest::param_event(1001 + 2999 * k, cutoff, 20 + 9 * k));
    e.push_back(claptest::param_event(3333 + 2777 * k, cc1, 10 * k));
    e.push_back(claptest::param_event(7777 + 1999 * k, 4096, 0.1 + 0.05 * k));
  }
  // A single change to the global reverb time.
  e.push_back(claptest::param_event(12345, reverb, 100));
  return e;
}

TEST_F(ClapPlugin, AutomationLandsAtTheSameSampleWhateverTheBlocks) {
  const std::vector<Event> events = automated_notes();
  Instance plain(&host, 48000), whole(&host, 48000);
  // The same notes without automation, so the next check shows the automation is audible.
  plain.play(claptest::midi_events(some_notes()), 48000, {4096});
  whole.play(events, 48000, {4096});
  EXPECT_NE(whole.left, plain.left) << "the automation changes nothing";
  for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{1}, {7}, {64}, {512}, random_blocks(9)}) {
    Instance sliced(&host, 48000);
    sliced.play(events, 48000, blocks);
    EXPECT_TRUE(sliced.left == whole.left && sliced.right == whole.right) << "blocks of " << blocks[0];
    EXPECT_EQ(sliced.process_allocations, 0);
  }

  // The volume applies from its event's frame exactly: halved from 5001 on.
  Instance full(&host, 48000), halved(&host, 48000);
  // Both start at volume 1.0, so the only difference between them is the event added below.
  full.flush({claptest::param_event(0, 4096, 1.0)});
  halved.flush({claptest::param_event(0, 4096, 1.0)});
  std::vector<Event> notes = claptest::midi_events(some_notes());
  full.play(notes, 12000, {512});
  // Added after `full` has played, so only `halved` receives it.
  notes.push_back(claptest::param_event(5001, 4096, 0.5));
  halved.play(notes, 12000, {512});
  // Every sample before frame 5001 must be identical, and every later one exactly half. A change
  // landing even one sample early or late fails here.
  for (size_t i = 0; i < 12000; ++i)
    ASSERT_EQ(halved.left[i], i < 5001 ? full.left[i] : full.left[i] * 0.5f) << i;
  // Proves the second half is not silent, so the halving check compares real signal.
  ASSERT_GT(peak(std::vector<float>(full.left.begin() + 5001, full.left.end())), 0.01f);
}

TEST_F(ClapPlugin, AProgramChangeSendsThePartsNewValuesToTheHost) {
  // General MIDI takes a program with the channel's next note, and the
  // parts without a program of their own follow the engine's first slot;
  // a bank played as written changes the one part.
  auto general_midi = std::make_unique<InstrumentSound>();
  std::string error;
  ASSERT_TRUE(instrument_sound_general_midi(general_midi.get(), &error)) << error;
  struct Case {
    const char* what;
    int bank;
    int program;
    int parts_changed;
    std::string name;  // of the instrument part 3 plays after
  } cases[] = {{"General MIDI", 0, 40, 16, general_midi->names[40]}, {"starter bank", kStarterBank, 4, 1, "chords"}};
  for (const Case& c : cases) {
    Instance in(&host, 48000);
    in.flush({claptest::param_event(0, kBankId, c.bank)});
    // One empty block lets the bank change and its reported values pass before the record is
    // cleared.
    in.play_midi({}, 512, {512});
    in.params_out.clear();
    std::vector<double> before;
    for (int i = 0; i < kParamCount; ++i) before.push_back(in.value(param_id(i)));
    // Status 0xC2 and 0x92 address channel index 2, which is part 3. The program and a note come
    // at frame 1000, and the note is released at 1500.
    in.play_midi({{1000, {0xC2, uint8_t(c.program)}}, {1000, {0x92, 60, 100}}, {1500, {0x82, 60, 0}}}, 4096, {256});

    std::map<clap_id, double> sent;
    for (const claptest::ParamOut& o : in.params_out) {
      // Reported frames are absolute: the 512 frames already played plus the event's 1000.
      EXPECT_EQ(o.frame, 512u + 1000u) << c.what;
      EXPECT_TRUE(o.flags & CLAP_EVENT_DONT_RECORD) << c.what;
      // Each id may be reported only once per program change.
      EXPECT_FALSE(sent.count(o.id)) << c.what << ": sent twice";
      sent[o.id] = o.value;
    }
    // Every value that changed was sent, and nothing that did not.
    int changed = 0, part3 = 0;
    std::set<int> parts;
    for (int i = 0; i < kParamCount; ++i) {
      const double now = in.value(param_id(i));
      if (now == before[size_t(i)]) continue;
      ++changed;
      // i / kPartParams is the zero-based part, so 2 means part 3.
      part3 += i / kPartParams == 2;
      parts.insert(i / kPartParams);
      ASSERT_TRUE(sent.count(param_id(i))) << c.what << " " << i;
      EXPECT_EQ(sent[param_id(i)], now) << c.what;
    }
    // Every changed value was reported, and the counts match, so nothing unchanged was reported.
    EXPECT_EQ(sent.size(), size_t(changed)) << c.what << ": unchanged values were sent";
    EXPECT_GT(part3, 10) << c.what << ": part 3's instrument should differ in many values";
    EXPECT_EQ(int(parts.size()), c.parts_changed) << c.what;
    const clap_id instrument = id_of("p3_instrument");
    EXPECT_EQ(in.value(instrument), c.program) << c.what;
    EXPECT_EQ(in.text(instrument, in.value(instrument)), c.name) << c.what;
  }

  // In a bank played as written, MIDI controllers 1..7 move cc1..cc7.
  Instance direct(&host, 48000);
  direct.flush({claptest::param_event(0, kBankId, kStarterBank)});
  direct.play_midi({}, 256, {256});
  direct.params_out.clear();
  // Controller 3 with value 77 on channel index 1 (status 0xB1) must move part 2's cc3 and be
  // reported once, at 256 + 300.
  direct.play_midi({{300, {0xB1, 3, 77}}}, 512, {128});
  ASSERT_EQ(direct.params_out.size(), 1u);
  EXPECT_EQ(direct.params_out[0].id, id_of("p2_cc3"));
  EXPECT_EQ(direct.params_out[0].value, 77.0);
  EXPECT_EQ(direct.params_out[0].frame, 256u + 300u);
  EXPECT_EQ(direct.value(id_of("p2_cc3")), 77.0);
}

TEST_F(ClapPlugin, TheBankParameterLoadsABankAndTheHostHearsOfEveryValue) {
  host.log.clear();
  // Chosen in process(), the bank loads on the main thread and plays from
  // the next block on.
  Instance live(&host, 48000);
  // A bank change sent inside process() at frame 10 is already reflected in the log and in value()
  // after this block.
  live.play({claptest::param_event(10, kBankId, kStarterBank)}, 256, {256});
  EXPECT_TRUE(logged(host, "Starter song")) << log_text(host);
  EXPECT_EQ(live.value(kBankId), kStarterBank);
  live.params_out.clear();
  // The values the bank set are reported at the start of the next block, frame 256, and each one
  // matches what value() now reads.
  live.play_midi({}, 256, {256});
  EXPECT_GT(live.params_out.size(), 10u) << "the new values were not sent";
  for (const claptest::ParamOut& o : live.params_out) {
    EXPECT_EQ(o.frame, 256u);
    EXPECT_EQ(o.value, live.value(o.id));
  }
  const std::vector<float> from_live = play_some_notes(live);

  // Chosen before anything plays, through flush on the main thread.
  Instance early(&host, 48000);
  early.flush({claptest::param_event(0, kBankId, kStarterBank)});
  EXPECT_EQ(early.value(kBankId), kStarterBank);
  // One empty block, then the same notes as `live`, so only the way the bank was chosen differs.
  early.play_midi({}, 256, {256});
  EXPECT_EQ(play_some_notes(early), from_live);
  Instance general_midi(&host, 48000);
  // General MIDI must sound different, or the comparison above proves nothing.
  EXPECT_NE(play_some_notes(general_midi), from_live);
}

// Edits of every kind of value, as flush gives them.
std::vector<Event> edits() {
  // One edit of each kind: a numeric part value, an enum, a controller, a global value and the
  // Volume.
  return {claptest::param_event(0, id_of("p1_filter1_cutoff"), 33), claptest::param_event(0, id_of("p2_osc1_mode"), 1),
          claptest::param_event(0, id_of("p3_cc2"), 90), claptest::param_event(0, id_of("g_reverb_time"), 120),
          claptest::param_event(0, 4096, 0.75)};
}

TEST_F(ClapPlugin, AStateRestoredInANewInstanceSoundsTheSame) {
  struct Case {
    const char* what;
    int bank;
    size_t read_piece;
  } cases[] = {{"General MIDI, edited", 0, 4096}, {"starter bank, edited, read a byte at a time", kStarterBank, 1}};
  for (const Case& c : cases) {
    Instance first(&host, 48000);
    first.flush({claptest::param_event(0, kBankId, c.bank)});
    first.flush(edits());
    // Saved before playing, so the state holds the edits and not the result of any notes.
    const std::string state = first.save_state();
    const std::vector<float> sound = play_some_notes(first);
    Instance second(&host, 48000);
    ASSERT_TRUE(second.load_state(state, c.read_piece)) << c.what;
    EXPECT_EQ(play_some_notes(second), sound) << c.what;
    for (uint32_t i = 0; i < first.param_count(); ++i) {
      clap_param_info_t info{};
      first.param_info(i, &info);
      ASSERT_EQ(second.value(info.id), first.value(info.id)) << c.what << ": " << info.name;
    }
    // Saving the restored instance gives the same text, so a load followed by a save keeps
    // everything.
    EXPECT_EQ(second.save_state(), first.save_state()) << c.what;
    Instance unedited(&host, 48000);
    unedited.flush({claptest::param_event(0, kBankId, c.bank)});
    // The bank without the edits must sound different, or the round trip proves nothing about the
    // edits.
    EXPECT_NE(play_some_notes(unedited), sound) << c.what << ": the edits change nothing";
  }
}

TEST_F(ClapPlugin, WhileInactiveAStateOrEditTakesEffectAtOnceAndAnotherRateKeepsTheValues) {
  Instance saver(&host, 48000);
  saver.flush({claptest::param_event(0, kBankId, kStarterBank)});
  saver.flush(edits());
  const std::string state = saver.save_state();
  auto same_values = [&](const Instance& a, const Instance& b, const char* when) {
    for (uint32_t i = 0; i < a.param_count(); ++i) {
      clap_param_info_t info{};
      a.param_info(i, &info);
      ASSERT_EQ(a.value(info.id), b.value(info.id)) << when << ": " << info.name;
    }
  };

  // Created and initialised only: the state is loaded before any activate().
  Instance idle(&host);
  ASSERT_TRUE(idle.created());
  ASSERT_TRUE(idle.load_state(state));
  same_values(idle, saver, "loaded while inactive");
  // After the load the plugin must ask the host to rescan values, since the host cannot otherwise
  // learn about them.
  ASSERT_FALSE(idle.rescans.empty());
  EXPECT_TRUE(idle.rescans.back() & CLAP_PARAM_RESCAN_VALUES);
  // Activating at another rate must keep every loaded value.
  ASSERT_TRUE(idle.activate(44100));
  same_values(idle, saver, "activated at 44.1 kHz");
  Instance active(&host, 44100);
  active.load_state(state);
  // An instance loaded while inactive and one loaded while active sound the same at 44.1 kHz.
  EXPECT_EQ(play_some_notes(idle), play_some_notes(active));

  // Flushed on the main thread: the value reads back before any block.
  idle.deactivate();
  const clap_id cutoff = id_of("p4_filter1_cutoff");
  idle.flush({claptest::param_event(0, cutoff, 99)});
  EXPECT_EQ(idle.value(cutoff), 99.0);
  ASSERT_TRUE(idle.activate(96000));
  EXPECT_EQ(idle.value(cutoff), 99.0);
  EXPECT_EQ(idle.value(kBankId), kStarterBank);
  // Saved state text holds each parameter as its symbol followed by its value.
  EXPECT_EQ(idle.save_state().find("p4_filter1_cutoff 99") != std::string::npos, true);
}

// `text` with its first `from` replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A non-fatal failure when `from` is missing, and the text is returned unchanged.
  EXPECT_NE(at, std::string::npos) << from << " not in\n" << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(ClapPlugin, AStateItCannotReadIsRefusedWithALogLineAndTheGeneralMidiSetPlays) {
  Instance general_midi(&host, 48000);
  // What a fresh instance plays, which every refused load must fall back to.
  const std::vector<float> gm = play_some_notes(general_midi);
  Instance saver(&host, 48000);
  saver.flush({claptest::param_event(0, kBankId, kStarterBank)});
  saver.flush(edits());
  const std::string saved = saver.save_state();

  struct Case {
    const char* what;
    std::string state;
    const char* message;
  } cases[] = {
      {"newer version", replaced(saved, "kolvane-instrument-state 2", "kolvane-instrument-state 99"), "format 99"},
      {"broken value", replaced(saved, "set p2_osc1_mode", "set p2_osc1_mode wobble"), "no value of p2_osc1_mode"},
      {"not a state", "\x01\x02 random bytes", "not an instrument state"},
  };
  for (const Case& c : cases) {
    host.log.clear();
    Instance in(&host, 48000);
    // The bank set here must not survive: after a refused load, Bank reads 0 and the General MIDI
    // set plays.
    in.flush({claptest::param_event(0, kBankId, kStarterBank)});  // not what plays after
    in.load_state(c.state);
    EXPECT_TRUE(logged(host, c.message)) << c.what << "\n" << log_text(host);
    EXPECT_TRUE(logged(host, "error: ")) << c.what;
    EXPECT_EQ(in.value(kBankId), 0.0) << c.what;
    EXPECT_EQ(play_some_notes(in), gm) << c.what;
    // Saved again, the state is the one given, for a version that reads it.
    EXPECT_EQ(in.save_state(), c.state) << c.what;
  }
}

TEST_F(ClapPlugin, HostileInputBreaksNothing) {
  Instance in(&host, 48000);
  std::vector<Event> events;
  // NaN, both infinities, huge and tiny magnitudes, a negative value, one past 127 and a fraction.
  const double values[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, -5, 128, 0.5, 1e-300};
  // A mix of real parameter ids, the Volume id and its neighbour, and ids far outside any range.
  // Each id is combined with every value, giving 81 events at frame 100.
  const clap_id ids[] = {0, id_of("p1_filter1_cutoff"), id_of("p16_cc7"), id_of("g_reverb_time"), 4096, 95, 4097,
                         1u << 31, kBankId};
  for (clap_id id : ids)
    for (double v : values) events.push_back(claptest::param_event(100, id, v));
  // Thousands of events in one block.
  std::mt19937 random(11);
  // 5000 random edits packed into frames 200..499, with values from -30 to 169.
  for (int i = 0; i < 5000; ++i)
    events.push_back(claptest::param_event(200 + random() % 300, param_id(int(random() % kParamCount)),
                                           double(random() % 200) - 30.0));
  // 3000 note-ons over just 50 frames, cycling through all 16 channels and 128 keys.
  for (int i = 0; i < 3000; ++i)
    events.push_back(claptest::midi_event(600 + i % 50, {uint8_t(0x90 | (i % 16)), uint8_t(i % 128), 100}));
  // Notes with impossible channels, keys and velocities.
  for (int c : {-1, 16, 99})
    events.push_back(claptest::note_event(700, CLAP_EVENT_NOTE_ON, c, 60, 0.5));
  // Keys below 0 and above the MIDI range, one far outside any range.
  for (int k : {-5, 128, 30000}) events.push_back(claptest::note_event(700, CLAP_EVENT_NOTE_ON, 0, k, 0.5));
  // Velocities that are NaN, negative, huge and zero.
  for (double v : {std::nan(""), -1.0, 1e9, 0.0}) events.push_back(claptest::note_event(710, CLAP_EVENT_NOTE_ON, 1, 64, v));
  // A choke with the -1 wildcards for channel and key.
  events.push_back(claptest::note_event(800, CLAP_EVENT_NOTE_CHOKE, -1, -1, 0));
  // A system exclusive message, which must produce the log line checked at the end.
  events.push_back(claptest::sysex_event(900, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  // Data bytes with no status byte before them.
  events.push_back(claptest::midi_event(901, {0x40, 0x40, 0x40}));  // no status
  // A single-byte MIDI message.
  events.push_back(claptest::midi_event(902, {0xF8}));
  in.play(events, 4096, {512});
  // Normal notes afterwards, in 333-frame blocks that match no earlier grid.
  in.play(claptest::midi_events(some_notes()), 24000, {333});
  // Afterwards the General MIDI bank, chosen again at the first volume,
  // plays as in a new instance.
  in.flush({claptest::param_event(0, kBankId, 0), claptest::param_event(0, 4096, kDefaultVolume)});
  Instance fresh(&host, 48000);
  EXPECT_EQ(play_some_notes(in), play_some_notes(fresh));

  EXPECT_EQ(in.process_errors, 0);
  EXPECT_EQ(in.process_allocations, 0);
  for (size_t i = 0; i < in.left.size(); ++i)
    ASSERT_TRUE(std::isfinite(in.left[i]) && std::isfinite(in.right[i])) << i;
  for (uint32_t i = 0; i < in.param_count(); ++i) {
    clap_param_info_t info{};
    in.param_info(i, &info);
    const double v = in.value(info.id);
    // Every value must stay within its advertised range, whatever was sent.
    EXPECT_TRUE(v >= info.min_value && v <= info.max_value) << info.name << " = " << v;
  }
  for (const claptest::ParamOut& o : in.params_out) ASSERT_TRUE(std::isfinite(o.value)) << o.id;
  EXPECT_TRUE(logged(host, "system exclusive")) << log_text(host);
}

TEST_F(ClapPlugin, AValueThePluginCannotTakeAsSentIsSentBackAsTaken) {
  Instance in(&host, 48000);
  const clap_id cutoff = id_of("p1_filter1_cutoff"), instrument = id_of("p5_instrument");
  struct Case {
    clap_id id;
    double sent;
    double taken;  // NaN: taken as sent, nothing sent back
  } cases[] = {
      {cutoff, 1e300, 127},   {cutoff, std::nan(""), 127}, {cutoff, 40.4, 40},   {cutoff, 41, std::nan("")},
      {4096, -5, 0},          {4096, 0.3, std::nan("")},   {instrument, 50, 0},  {kBankId, 9, 0},
      {kBankId, 4, 0},  // "Song source" is shown, not chosen
  };
  std::vector<Event> events;
  // The events are 37 frames apart from frame 100, so the ninth lands at 396, all within the first
  // 1024 frames. Blocks of 64 put them at varied offsets.
  for (size_t k = 0; k < std::size(cases); ++k) events.push_back(claptest::param_event(100 + 37 * k, cases[k].id, cases[k].sent));
  in.play(events, 1024, {64});
  // params_out is walked in order, and cases whose value was taken as sent are skipped because
  // they report nothing.
  size_t next = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    if (std::isnan(c.taken)) continue;
    ASSERT_LT(next, in.params_out.size()) << k;
    const claptest::ParamOut& o = in.params_out[next++];
    // The absolute frame equals the event's own frame, since this instance starts at frame 0.
    EXPECT_EQ(o.frame, 100 + 37 * k) << k;
    EXPECT_EQ(o.id, c.id) << k;
    EXPECT_EQ(o.value, c.taken) << k;
  }
  EXPECT_EQ(next, in.params_out.size()) << "more was sent back";
  // The last cutoff edit, 41, is taken as sent and stays.
  EXPECT_EQ(in.value(cutoff), 41.0);
  // The Volume reads back as the float nearest 0.3, not the double 0.3.
  EXPECT_EQ(in.value(4096), double(0.3f));
}

TEST_F(ClapPlugin, AProgramTheBankLacksIsIgnoredWithALogLine) {
  Instance with(&host, 48000), without(&host, 48000);
  for (Instance* in : {&with, &without}) in->flush({claptest::param_event(0, kBankId, kStarterBank)});
  std::vector<MidiAt> notes = some_notes();
  without.play_midi(notes, 24000, {256});
  // Programs the starter bank lacks, on channels 0 and 1. They must change neither the sound nor
  // any value.
  notes.push_back({50, {0xC0, 120}});
  notes.push_back({150, {0xC1, 127}});
  host.log.clear();
  with.play_midi(notes, 24000, {256});
  EXPECT_EQ(with.left, without.left);
  for (int i = 0; i < kParamCount; ++i) ASSERT_EQ(with.value(param_id(i)), without.value(param_id(i))) << i;
  EXPECT_TRUE(logged(host, "instruments the source does not define")) << log_text(host);
}

TEST_F(ClapPlugin, TheEngineStartsAfreshWhenTheTransportStartsOrJumps) {
  // The free-running modulators and the block grid make a note's sound
  // depend on when the engine started; a host's play or export from one
  // position must sound the same every time.
  Instance fresh(&host, 48000);
  // Rolling from 0 seconds, with the host advancing the position block by block.
  fresh.transport = Instance::HostTransport{true, 0.0};
  const std::vector<float> from_start = play_some_notes(fresh);

  Instance idle(&host, 48000);
  idle.transport = Instance::HostTransport{false, 0.0};
  // 30001 frames in blocks of 1000, so the instance ends off the block grid with a note still
  // ringing.
  idle.play_midi({{5, {0x90, 60, 100}}}, 30001, {1000});  // played and left running, off the block grid
  // Switching from stopped to rolling counts as a start and must restart the engine.
  idle.transport->rolling = true;
  EXPECT_EQ(play_some_notes(idle), from_start);
  // Rolling on changes nothing; a jump back starts afresh.
  const std::vector<float> rolled_on = play_some_notes(idle);
  // The position has advanced on its own since the last call, so no restart happens and the sound
  // differs.
  EXPECT_NE(rolled_on, from_start);
  // Moving the position back to 0 is a jump, and the engine restarts.
  idle.transport->seconds = 0;
  EXPECT_EQ(play_some_notes(idle), from_start);

  // The host's reset starts afresh too.
  Instance free_running(&host, 48000), reset(&host, 48000);
  const std::vector<float> first = play_some_notes(free_running);
  reset.play_midi({{5, {0x90, 60, 100}}}, 30001, {1000});
  // The plugin's reset restarts the engine just like a transport start.
  reset.reset();
  EXPECT_EQ(play_some_notes(reset), first);

  // A start or jump inside a block lands at its frame, told with seconds
  // or with beats only.
  for (bool beats : {false, true}) {
    Instance inside(&host, 48000);
    // Stopped at frame 0, then rolling from 3 seconds at frame 777. The notes are shifted to start
    // one second after that.
    std::vector<Event> e = {claptest::transport_event(0, false, 0.0, beats),
                            claptest::transport_event(777, true, 3.0, beats)};
    for (const Event& n : claptest::midi_events(some_notes())) {
      e.push_back(n);
      e.back().frame += 777 + 48000;
    }
    // At that frame the position has reached 4 seconds by itself, so reporting 4 is no jump.
    // Reporting 3 right after is a jump, which restarts the engine exactly where the notes begin.
    e.push_back(claptest::transport_event(777 + 48000, true, 3.0 + 1.0, beats));  // on time: no jump
    e.push_back(claptest::transport_event(777 + 48000, true, 3.0, beats));        // back: a jump
    inside.play(e, 777 + 2 * 48000, {512});
    // The samples from frame 48777 on, 48000 of them, must match a fresh start at 0.
    const std::vector<float> heard(inside.left.begin() + 777 + 48000, inside.left.end());
    EXPECT_EQ(heard, from_start) << (beats ? "beats" : "seconds");
  }
}

}  // namespace
