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
#include "tools/songc/song_params.h"
#include "tools/songc/song_source.h"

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
  plugin.set_control("volume", 1.0f);  // the player's raw output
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

// A state as versions before the parameter ports saved it: the source
// text, its path and format 1, with the volume port.
std::string version_1_state(const std::string& source, const fs::path& path, float volume) {
  std::string text;
  for (char c : source) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
         "<urn:kolvane:test>\n"
         "  a pset:Preset ;\n"
         "  lv2:appliesTo <urn:kolvane:synth> ;\n"
         "  lv2:port [ lv2:symbol \"volume\" ; pset:value " + std::to_string(volume) + " ] ;\n"
         "  state:state [\n"
         "    <urn:kolvane:synth#instruments> <file://" + path.string() + "> ;\n"
         "    <urn:kolvane:synth#source> \"\"\"" + text + "\"\"\" ;\n"
         "    <urn:kolvane:synth#stateVersion> \"1\"^^xsd:int\n"
         "  ] .\n";
}

// The plugin's own part of a saved state (the ports' values are the host's).
std::string plugin_part(const std::string& state) {
  const size_t at = state.find("state:state");
  EXPECT_NE(at, std::string::npos) << state;
  return at == std::string::npos ? state : state.substr(at);
}

TEST_F(OwnInstruments, AStateOfTheVersionBeforeThePortsStillPlaysWhereTheFileIsGone) {
  first.set_control("volume", 0.5f);
  const std::vector<float> own = play_some_notes(first);
  const std::string old = version_1_state(starter_text(), source.path, 0.5f);
  fs::remove(source.path);

  Instance restored(&host, 48000);
  ASSERT_TRUE(restored.restore_state(old));
  EXPECT_EQ(restored.control("volume"), 0.5f);
  EXPECT_EQ(play_some_notes(restored), own);
  EXPECT_NE(restored.save_state().find("synth#values"), std::string::npos) << "saved again in the new format";
}

TEST_F(OwnInstruments, AStateThePluginCannotReadIsRefusedWithAMessageAndSavedBackUnchanged) {
  const std::string saved = first.save_state();
  // The same length, so that only the instruments are damaged.
  const std::string damaged_source = replaced(starter_text(), "\ninstrument 0", "\ninstrument ?");

  struct Case {
    const char* what;
    std::string state;
    const char* message;
  } cases[] = {
      {"newer version", replaced(saved, "stateVersion> \"2\"", "stateVersion> \"99\""), "format 99"},
      {"damaged source", replaced(saved, "\ninstrument 0", "\ninstrument ?"), "do not load"},
      {"damaged source of format 1", host.canonical_state(version_1_state(damaged_source, source.path, 0.2f)),
       "do not load"},
  };
  for (const Case& c : cases) {
    Instance in(&host, 48000);
    ASSERT_TRUE(in.restore_state(c.state)) << c.what;
    EXPECT_TRUE(logged(host, c.message)) << c.what;
    EXPECT_EQ(play_some_notes(in), general_midi) << c.what;
    // Saved again, the state is the one restored.
    EXPECT_EQ(plugin_part(in.save_state()), plugin_part(c.state)) << c.what;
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

// --- the parameter ports, the presets and the export.

std::string preset(Host& host, const std::string& label) {
  for (const auto& [uri, name] : host.presets())
    if (name == label) return uri;
  ADD_FAILURE() << "no preset " << label;
  return "";
}

// Edits of the starter song's kick (part 1 plays it first) and of the master
// section, as ports take them, and the same edits in the source.
const std::vector<std::pair<std::string, float>> kStarterEdits = {
    {"p1_osc1_mode", 1.0f}, {"p1_dist_gain", 100.0f}, {"g_reverb_time", 90.0f}};

std::string edited_starter() {
  std::string text = replaced(starter_text(), "instrument 0 kick\n  osc1_mode sine", "instrument 0 kick\n  osc1_mode saw");
  text = replaced(text, "\n  dist_gain 40", "\n  dist_gain 100");
  return replaced(text, "\n  reverb_time 40", "\n  reverb_time 90");
}

// An instance playing the starter song's bank with the edits on its ports,
// set before its first run.
void play_edited_starter(Host& host, Instance& in) {
  ASSERT_TRUE(in.load_preset(preset(host, "Starter song")));
  for (const auto& [symbol, value] : kStarterEdits) in.set_control(symbol, value);
}

// some_notes() without its program changes.
std::vector<MidiAt> notes_only() {
  std::vector<MidiAt> out;
  for (const MidiAt& e : some_notes())
    if ((e.bytes[0] & 0xF0) != 0xC0) out.push_back(e);
  return out;
}

TEST_F(PluginHost, PortsSetBeforeTheFirstRunPlayAsTheSameEditsInTheSourceAndALoadedSoundPlaysItsOwn) {
  Instance edited(&host, 48000);
  play_edited_starter(host, edited);
  SourceFile source("edited.kvs");
  source.write(edited_starter(), 10);
  Instance by_source(&host, 48000);
  by_source.set_instruments(source.path.string());
  Instance plain(&host, 48000);
  ASSERT_TRUE(plain.load_preset(preset(host, "Starter song")));

  const std::vector<float> out = play_some_notes(edited);
  EXPECT_EQ(out, play_some_notes(by_source));
  EXPECT_NE(out, play_some_notes(plain));

  // Ports the host leaves alone are not taken again: a sound loaded later
  // plays its own values.
  SourceFile starter("starter.kvs");
  starter.write(starter_text(), 10);
  edited.set_instruments(starter.path.string());
  Instance fresh(&host, 48000);
  fresh.set_instruments(starter.path.string());
  EXPECT_EQ(play_some_notes(edited), play_some_notes(fresh));
  EXPECT_EQ(edited.audio_thread_allocations, 0);
}

TEST_F(PluginHost, ARestoredStateSoundsTheSameWithThePortsAsTheHostRestoresThem) {
  Instance first(&host, 48000);
  play_edited_starter(host, first);
  // A program change gives part 1 the snare: its values are the snare's
  // while its ports still show the edits, and the notify port says so.
  first.run(256, {{0, {0xC0, 1}}});
  EXPECT_EQ(first.reported["p1_instrument"], "snare");
  EXPECT_EQ(first.reported["p1_osc1_mode"], "4");  // noise
  EXPECT_EQ(first.control("p1_osc1_mode"), 1.0f);
  first.set_control("p2_osc1_volume", 60.0f);
  first.run(256, {});
  const std::string saved = first.save_state();

  Instance second(&host, 48000);
  ASSERT_TRUE(second.restore_state(saved));
  for (const char* symbol : {"p1_osc1_mode", "p2_osc1_volume", "g_reverb_time"})
    EXPECT_EQ(second.control(symbol), first.control(symbol)) << symbol;
  Instance starter(&host, 48000);
  ASSERT_TRUE(starter.load_preset(preset(host, "Starter song")));
  for (Instance* in : {&first, &second, &starter}) in->transport(1, 0, 1.0f);
  const std::vector<MidiAt> notes = notes_only();
  first.play(notes, 48000, {256});
  second.play(notes, 48000, {256});
  starter.play(notes, 48000, {256});
  const auto last = [](const Instance& in) { return std::vector<float>(in.left.end() - 48000, in.left.end()); };
  EXPECT_EQ(last(second), last(first));
  EXPECT_NE(last(second), last(starter));
}

TEST_F(PluginHost, TheBanksArePresetsThatPlayTheirInstrumentsWithThePortsAtTheirDefaults) {
  struct Bank {
    const char* label;
    const char* file;  // what plays the same (none: a fresh instance)
    const char* first_instrument;
  } banks[] = {
      {"General MIDI", nullptr, "acoustic_grand"},
      {"Kolvane song", "/sound/songs/kolvane/instruments.kvs", "kick"},
      {"Starter song", "/sound/songs/starter.kvs", "kick"},
      {"Speech demo", "/sound/songs/speech_demo.kvs", "carrier"},
  };
  EXPECT_EQ(host.presets().size(), std::size(banks));
  for (const Bank& b : banks) {
    Instance in(&host, 48000);
    in.set_control("p1_osc1_mode", 5.0f);  // an edit the preset undoes
    in.run(256, {});
    ASSERT_TRUE(in.load_preset(preset(host, b.label))) << b.label;
    EXPECT_EQ(in.control("p1_osc1_mode"), 0.0f) << b.label;
    Instance reference(&host, 48000);
    if (b.file) reference.set_instruments(std::string(KOLVANE_SOURCE_DIR) + b.file);
    EXPECT_EQ(play_some_notes(in), play_some_notes(reference)) << b.label;
    EXPECT_EQ(in.reported["p1_instrument"], b.first_instrument) << b.label;
  }
}

TEST_F(PluginHost, TheExportIsASourceTheSongToolReadsWithTheEditedValues) {
  Instance in(&host, 48000);
  play_edited_starter(host, in);
  in.run(256, {});
  SourceFile out("export.kvs");
  host.log.clear();
  in.export_instruments(out.path.string());
  EXPECT_TRUE(logged(host, "exported the instruments to " + out.path.string()));
  EXPECT_FALSE(fs::exists(out.path.string() + ".part"));

  std::ifstream file(out.path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  songc::Song song;
  std::string error;
  ASSERT_TRUE(songc::song_parse_sources({{out.path.string(), text}}, &song, &error)) << error;
  ASSERT_FALSE(song.programs.empty());
  const std::vector<uint8_t>& kick = song.programs[0];
  EXPECT_EQ(kick[songc::record_param_index("osc1_mode")], 1);
  EXPECT_EQ(kick[songc::record_param_index("dist_gain")], 100);
  EXPECT_EQ(kick[songc::record_param_index("osc1_volume")], 127);  // as the source has it
  EXPECT_EQ(song.globals[songc::global_param_index("reverb_time")], 90);

  // Played, the export sounds as the edited source does.
  SourceFile edited("edited.kvs");
  edited.write(edited_starter(), 10);
  Instance by_export(&host, 48000), by_source(&host, 48000);
  by_export.set_instruments(out.path.string());
  by_source.set_instruments(edited.path.string());
  EXPECT_EQ(play_some_notes(by_export), play_some_notes(by_source));

  in.export_instruments((out.path / "no-folder.kvs").string());
  EXPECT_TRUE(logged(host, "cannot export the instruments to")) << (host.log.empty() ? "" : host.log.back());
}

TEST_F(PluginHost, PortsMovingEveryBlockAllocateNothingAndWhatPlaysIsReported) {
  Instance in(&host, 48000);
  const std::vector<MidiAt> notes = some_notes();
  size_t next = 0;
  int last = 0;
  for (uint32_t block = 0; block < 200; ++block) {
    last = int(block * 5 % 128);
    in.set_control("p1_filter1_cutoff", float(last));
    in.set_control("p3_cc1", float(block % 128));
    in.set_control("g_reverb_time", float(block * 3 % 128));
    in.set_control("volume", 0.1f + 0.05f * float(block % 10));
    std::vector<MidiAt> events;
    for (; next < notes.size() && notes[next].frame < (block + 1) * 256; ++next)
      events.push_back({notes[next].frame - block * 256, notes[next].bytes});
    in.run(256, events);
  }
  EXPECT_EQ(in.audio_thread_allocations, 0);
  // Every value but the volume has been told, more than one block's notify
  // buffer holds, and the last of those that moved.
  EXPECT_EQ(in.reported.size(), host.controls().size() - 1);
  EXPECT_EQ(in.reported["p1_filter1_cutoff"], std::to_string(last));
  EXPECT_EQ(in.reported["p3_cc1"], std::to_string(199 % 128));
}

}  // namespace
