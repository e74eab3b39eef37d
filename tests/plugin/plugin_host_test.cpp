// kolvane.lv2 loaded by a lilv host from the build folder: it plays a
// General MIDI file exactly as import-midi and the song player do, gives the
// same samples for any block size, runs at the host's rate, keeps its
// instruments in the host's state, reloads an edited source, refuses bad
// input with a log message, and allocates nothing on the audio thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lv2_host.h"

namespace {

using lv2test::Host;
using lv2test::Instance;
using lv2test::MidiAt;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct TickEvent {
  uint32_t tick;
  Bytes bytes;
};

// A type 0 file, division 96, 120 beats a minute.
Bytes smf(const std::vector<TickEvent>& events) {
  Bytes body;
  uint32_t last = 0;
  for (const TickEvent& e : events) {
    uint32_t delta = e.tick - last;
    last = e.tick;
    Bytes v = {uint8_t(delta & 0x7F)};
    while (delta >>= 7) v.insert(v.begin(), uint8_t(0x80 | (delta & 0x7F)));
    body.insert(body.end(), v.begin(), v.end());
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(body.size() >> s));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// import-midi and the song player on a file: their output split into
// left and right, and the file's events at the frames the player took them.
struct Reference {
  std::vector<float> left, right;
  std::vector<MidiAt> events;
};

Reference import_and_play(const Bytes& file, int rate, uint64_t frames) {
  midiframes::Played played;
  std::string error;
  EXPECT_TRUE(midiframes::import_and_play(file, rate, frames, &played, &error)) << error;
  Reference r;
  for (size_t i = 0; i + 1 < played.samples.size(); i += 2) {
    r.left.push_back(played.samples[i]);
    r.right.push_back(played.samples[i + 1]);
  }
  r.events = played.events;
  return r;
}

// Channel 1 (violin, then viola) with volume, expression, pan, reverb,
// modulation and a bend; channel 2 (a bass) under the sustain pedal;
// channel 3 starting late on the default program; a kick on channel 10.
std::vector<TickEvent> mapped_song() {
  return {
      {0, {0xC0, 40}},       {0, {0xB0, 7, 100}},  {0, {0xB0, 11, 90}},  {0, {0xB0, 10, 30}},
      {0, {0xB0, 91, 70}},   {0, {0x90, 60, 100}}, {0, {0x99, 36, 110}}, {0, {0xC1, 33}},
      {0, {0x91, 40, 90}},   {96, {0xB0, 1, 64}},  {96, {0xE0, 0x00, 0x50}}, {96, {0x89, 36, 0}},
      {192, {0x80, 60, 0}},  {192, {0xC0, 41}},    {192, {0x90, 64, 80}}, {192, {0xB1, 64, 127}},
      {192, {0x81, 40, 0}},  {192, {0x92, 67, 90}}, {288, {0x99, 35, 100}}, {288, {0xB1, 64, 0}},
      {288, {0x91, 43, 90}}, {300, {0x89, 35, 0}}, {384, {0x80, 64, 0}},  {384, {0x81, 43, 0}},
      {384, {0x82, 67, 0}},  {400, {0xB0, 121, 0}}};
}

class PluginHost : public ::testing::Test {
protected:
  Host host;
};

class PluginRates : public PluginHost, public ::testing::WithParamInterface<int> {};

TEST_P(PluginRates, PlaysAFileExactlyAsImportAndTheSongPlayerDo) {
  const int rate = GetParam();
  const Bytes file = smf(mapped_song());
  const uint64_t frames = uint64_t(rate) * 7 / 2;  // the notes and a second of tail
  const Reference ref = import_and_play(file, rate, frames);
  Instance plugin(&host, rate);
  ASSERT_TRUE(plugin.ok());
  plugin.volume = 1.0f;  // the player's raw output
  plugin.play(ref.events, frames, {512});
  ASSERT_EQ(plugin.left.size(), ref.left.size());
  EXPECT_TRUE(plugin.left == ref.left && plugin.right == ref.right);
  float peak = 0.0f;
  for (float v : ref.left) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f) << "the reference is nearly silent";

  // At the default volume the level is kolvane-song render's: x 0.2.
  Instance quiet(&host, rate);
  quiet.play(ref.events, frames, {512});
  for (size_t i = 0; i < frames; i += 997) ASSERT_EQ(quiet.left[i], ref.left[i] * 0.2f) << i;
}

INSTANTIATE_TEST_SUITE_P(HostRates, PluginRates, ::testing::Values(44100, 48000, 88200, 96000));

TEST_F(PluginHost, RefusesRatesTheEngineCannotRun) {
  for (double rate : {192000.0, 0.0, 44100.5}) {
    Instance plugin(&host, rate);
    EXPECT_FALSE(plugin.ok()) << rate;
    ASSERT_FALSE(host.log.empty());
    EXPECT_NE(host.log.back().find("cannot run at"), std::string::npos) << host.log.back();
  }
}

// The first seconds of a dense real General MIDI file, at 48 kHz.
std::vector<MidiAt> real_file_events(uint64_t frames) {
  const std::string path = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(file.empty()) << path;
  return import_and_play(file, 48000, frames).events;
}

TEST_F(PluginHost, AnyBlockSizeGivesTheSameSamplesAndNothingIsAllocatedInRun) {
  const uint64_t frames = 48000 * 10;
  const std::vector<MidiAt> events = real_file_events(frames);
  ASSERT_GT(events.size(), 100u);
  Instance whole(&host, 48000);
  whole.play(events, frames, {8192});
  std::mt19937 random(7);
  std::vector<uint32_t> mixed;
  for (int i = 0; i < 500; ++i) mixed.push_back(1 + random() % 8192);
  for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{1}, {7}, {64}, {1000}, mixed}) {
    Instance sliced(&host, 48000);
    sliced.play(events, frames, blocks);
    EXPECT_TRUE(sliced.left == whole.left && sliced.right == whole.right) << "blocks of " << blocks[0];
    EXPECT_EQ(sliced.audio_thread_allocations, 0) << "blocks of " << blocks[0];
  }
  EXPECT_EQ(whole.audio_thread_allocations, 0);
}

// A source file of the test's own.
struct SourceFile {
  fs::path path;
  explicit SourceFile(const std::string& name)
      : path(fs::temp_directory_path() / ("kolvane-plugin-" + std::to_string(::getpid()) + "-" + name)) {}
  ~SourceFile() { fs::remove(path); }
  void write(const std::string& text, int age_seconds) const {
    std::ofstream(path, std::ios::binary) << text;
    // A distinct modification time for each version, as saves a second
    // apart would have.
    const auto t = fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds);
    fs::last_write_time(path, t);
  }
};

std::string starter_text() {
  std::ifstream in(std::string(KOLVANE_SOURCE_DIR) + "/sound/songs/starter.kvs");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A few notes on the channels the starter's instruments use.
std::vector<MidiAt> some_notes() {
  std::vector<MidiAt> e;
  for (int c = 0; c < 4; ++c) {
    e.push_back({uint64_t(100 + 3000 * c), {uint8_t(0xC0 | c), uint8_t(c)}});
    e.push_back({uint64_t(100 + 3000 * c), {uint8_t(0x90 | c), uint8_t(48 + 5 * c), 100}});
    e.push_back({uint64_t(20000 + 3000 * c), {uint8_t(0x80 | c), uint8_t(48 + 5 * c), 0}});
  }
  return e;
}

bool logged(const Host& host, const std::string& part) {
  for (const std::string& line : host.log)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::vector<float> play_some_notes(Instance& in) {
  const size_t from = in.left.size();
  in.play(some_notes(), 48000, {256});
  return std::vector<float>(in.left.begin() + long(from), in.left.end());
}

// An instance playing the starter song's instruments from a file of the
// test's own, and what the General MIDI set plays for the same notes.
class OwnInstruments : public PluginHost {
protected:
  void SetUp() override {
    source.write(starter_text(), 10);
    Instance gm(&host, 48000);
    general_midi = play_some_notes(gm);
    first.set_instruments(source.path.string());
  }
  SourceFile source{"own.kvs"};
  Instance first{&host, 48000};
  std::vector<float> general_midi;
};

TEST_F(OwnInstruments, AreKeptInTheSessionAndSoundTheSameWhereTheFileIsGone) {
  EXPECT_TRUE(logged(host, "playing the instruments of")) << (host.log.empty() ? "" : host.log.back());
  const std::vector<float> own = play_some_notes(first);
  EXPECT_NE(own, general_midi);

  const std::string saved = first.save_state();
  EXPECT_NE(saved.find("stateVersion"), std::string::npos) << saved;
  fs::remove(source.path);

  Instance second(&host, 48000);
  ASSERT_TRUE(second.restore_state(saved));
  EXPECT_EQ(play_some_notes(second), own);
}

// Restores `state_text` with its version or source replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in\n" << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(OwnInstruments, AStateThePluginCannotReadIsRefusedWithAMessageAndSavedBackUnchanged) {
  const std::string saved = first.save_state();

  struct Case {
    const char* what;
    std::string state;
    const char* message;
  } cases[] = {
      {"newer version", replaced(saved, "stateVersion> \"1\"", "stateVersion> \"99\""), "format 99"},
      {"damaged source", replaced(saved, "instrument 0", "instrument zero"), "do not load"},
  };
  for (const Case& c : cases) {
    Instance in(&host, 48000);
    ASSERT_TRUE(in.restore_state(c.state)) << c.what;
    EXPECT_TRUE(logged(host, c.message)) << c.what;
    EXPECT_EQ(play_some_notes(in), general_midi) << c.what;
    // Saved again, the state is the one restored.
    EXPECT_EQ(in.save_state(), c.state) << c.what;
  }
}

TEST_F(PluginHost, AnEditedSourceIsReloadedOnSaveAndABrokenEditKeepsTheLastGoodSound) {
  const std::string a = starter_text();
  const std::string b = replaced(a, "osc1_mode saw", "osc1_mode pulse");
  SourceFile source("live.kvs");
  source.write(a, 30);
  Instance live(&host, 48000);
  live.set_instruments(source.path.string());
  const std::vector<float> sound_a = play_some_notes(live);

  host.log.clear();
  source.write(b, 20);
  live.play({}, 24000, {256});  // the worker looks four times a second
  EXPECT_TRUE(logged(host, "playing the instruments of"));
  ASSERT_EQ(live.sound_changes.size(), 2u);
  // The instruments' free-running modulators make the sound depend on the
  // time since the engine started; a fresh instance with the new source
  // kept in step from the reload on is the reference.
  SourceFile only_b("b.kvs");
  only_b.write(b, 10);
  Instance b_in_step(&host, 48000);
  b_in_step.set_instruments(only_b.path.string());
  b_in_step.play({}, live.frames() - live.sound_changes.back(), {4096});
  const std::vector<float> sound_b = play_some_notes(b_in_step);
  EXPECT_EQ(play_some_notes(live), sound_b);
  EXPECT_NE(sound_a, sound_b);

  host.log.clear();
  source.write("instrument 0\nosc1_mode wobble\nend\n", 10);
  live.play({}, 24000, {256});
  b_in_step.play({}, 24000, {4096});
  EXPECT_TRUE(logged(host, "live.kvs:2:")) << (host.log.empty() ? "(no message)" : host.log.back());
  EXPECT_TRUE(logged(host, "the last good instruments keep sounding"));
  EXPECT_EQ(play_some_notes(live), play_some_notes(b_in_step));

  host.log.clear();
  live.set_instruments(source.path.string() + ".missing");
  b_in_step.play({}, 1, {1});
  EXPECT_TRUE(logged(host, "cannot be read")) << (host.log.empty() ? "(no message)" : host.log.back());
  EXPECT_EQ(play_some_notes(live), play_some_notes(b_in_step));
  EXPECT_EQ(live.sound_changes.size(), 2u);
  EXPECT_EQ(live.audio_thread_allocations, 0);
}

TEST_F(PluginHost, TheEngineStartsAfreshWhenTheTransportStartsOrJumps) {
  // The free-running modulators and the block grid make a note's sound
  // depend on when the engine started; a host's play or export from one
  // position must sound the same every time.
  Instance fresh(&host, 48000);
  fresh.transport(1, 0, 1.0f);
  const std::vector<float> from_start = play_some_notes(fresh);

  Instance idle(&host, 48000);
  idle.play({{5, {0x90, 60, 100}}}, 30001, {1000});  // played and left running, off the block grid
  idle.transport(301, 0, 0.0f);                        // stopped: nothing happens
  idle.transport(1, 0, 1.0f);                          // rolling
  EXPECT_EQ(play_some_notes(idle), from_start);

  // Rolling on without a jump changes nothing; a jump starts afresh.
  idle.transport(1, 48001, 1.0f);
  const std::vector<float> rolled_on = play_some_notes(idle);
  EXPECT_NE(rolled_on, from_start);
  idle.transport(1, 0, 1.0f);
  EXPECT_EQ(play_some_notes(idle), from_start);
}

TEST_F(PluginHost, MidiGarbageIsIgnoredWithOneMessagePerKind) {
  // Running status across blocks and real-time bytes inside a message give
  // the notes they stand for.
  Instance plain(&host, 48000), running(&host, 48000);
  plain.play({{10, {0x90, 60, 100}}, {600, {0x90, 64, 100}}, {900, {0x90, 67, 100}}}, 4000, {512});
  running.play({{10, {0x90, 60, 100}}, {600, {64, 100}}, {900, {0xF8, 0x90, 67, 0xFE, 100}}}, 4000, {512});
  EXPECT_EQ(running.left, plain.left);

  host.log.clear();
  Instance garbage(&host, 48000);
  std::vector<MidiAt> events;
  for (int i = 0; i < 3; ++i) {
    events.push_back({uint64_t(100 + i), {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});  // system exclusive
    events.push_back({uint64_t(200 + i), {0x90, 200, 100}});                       // a "note" above 127
    events.push_back({uint64_t(300 + i), {60, 100}});                              // after a broken one
    events.push_back({uint64_t(400 + i), {0xA0, 60, 10}});                         // aftertouch
  }
  Bytes burst;  // more notes at one frame than a tick holds
  for (int i = 0; i < 3000; ++i) burst.insert(burst.end(), {uint8_t(0x90 | (i % 9)), uint8_t(i % 128), 100});
  events.push_back({500, burst});
  garbage.play(events, 48000, {300});
  for (float v : garbage.left) ASSERT_TRUE(std::isfinite(v));
  for (const char* kind : {"system exclusive", "incomplete messages", "polyphonic aftertouch"}) {
    int lines = 0;
    for (const std::string& line : host.log) lines += line.find(kind) != std::string::npos;
    EXPECT_EQ(lines, 1) << kind;
  }
  EXPECT_EQ(garbage.audio_thread_allocations, 0);
}

}  // namespace
