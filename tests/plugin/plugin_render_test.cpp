// plugin_render run as a program: it writes a General MIDI file's events at
// the song player's frames, plays them through kolvane.clap and
// kolvane.vst3 into exactly what import-midi and the song player give (the
// Volume parameter at 1.0; 0.2 times that at the default volume), says what
// VST3 cannot carry, compares renders, and refuses bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "midi_at_frames.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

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

// Channels on their first programs (VST3 has no program change): a piano
// with volume, pan, reverb, expression, modulation, a bend and channel
// pressure, some at its notes' frames; a second piano under the sustain
// pedal with poly pressure; kick and snare on channel 10. The pedal goes
// down a beat before the note it holds ends, not at its frame: VST3
// carries controllers apart from notes, so at one frame a plugin cannot
// tell which came first (DPF takes the notes first).
std::vector<TickEvent> song() {
  return {
      {0, {0xB0, 7, 100}},   {0, {0xB0, 10, 30}},   {0, {0xB0, 91, 70}},   {0, {0x90, 60, 100}},
      {0, {0x99, 36, 110}},  {0, {0x91, 40, 90}},   {48, {0xB0, 11, 80}},  {96, {0xB0, 1, 64}},
      {96, {0xE0, 0x00, 0x50}}, {96, {0x89, 36, 0}}, {96, {0xB1, 64, 127}}, {120, {0xD0, 90}},
      {192, {0x80, 60, 0}},  {192, {0x90, 64, 80}}, {192, {0x81, 40, 0}},  {200, {0xA1, 40, 60}},
      {288, {0x99, 38, 100}}, {288, {0xB1, 64, 0}}, {288, {0x91, 43, 90}},  {300, {0x89, 38, 0}},
      {300, {0xE0, 0x00, 0x40}}, {384, {0x80, 64, 0}}, {384, {0x81, 43, 0}}};
}

const char* const kRealFile = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";

class PluginRender : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kolvane-plugin-render-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs plugin_render with `args`; its exit status, its stderr in err_.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), KOLVANE_PLUGIN_RENDER);
    const std::string log = path("stderr.txt");
    const pid_t pid = spawn_child(args, {}, log);
    const int status = child_exit_status(wait_child(pid, std::chrono::minutes(3)));
    std::ifstream in(log);
    err_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
  }

  std::vector<float> samples(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

  fs::path dir_;
  std::string err_;
};

// The first frame where two renders differ, or -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return long(i / 2);
  return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()) / 2);
}

TEST_F(PluginRender, PlaysAGeneralMidiFileThroughClapAndVst3AsTheSongToolDoes) {
  const int rate = 48000;
  const uint64_t frames = uint64_t(rate) * 7 / 2;  // the notes and a second of tail
  const Bytes file = smf(song());
  std::ofstream(path("song.mid"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  midiframes::Played played;
  std::string error;
  ASSERT_TRUE(midiframes::import_and_play(file, rate, frames, &played, &error)) << error;
  float peak = 0;
  for (float v : played.samples) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.05f) << "the reference is nearly silent";

  // The events file: the player's events, one a line.
  const std::string n = std::to_string(frames), r = std::to_string(rate);
  ASSERT_EQ(run({"--midi", path("song.mid"), "--frames", n, "--rate", r, "--write-events", path("events.txt")}), 0)
      << err_;
  std::ifstream listed(path("events.txt"));
  std::string line;
  size_t count = 0;
  while (std::getline(listed, line)) {
    ASSERT_LT(count, played.events.size()) << line;
    const midiframes::MidiAt& e = played.events[count++];
    std::ostringstream want;
    want << e.frame;
    for (uint8_t b : e.bytes) want << ' ' << std::hex << (b < 16 ? "0" : "") << int(b) << std::dec;
    EXPECT_EQ(line, want.str());
  }
  EXPECT_EQ(count, played.events.size());

  for (const char* plugin : {KOLVANE_CLAP_PATH, KOLVANE_VST3_PATH}) {
    SCOPED_TRACE(plugin);
    ASSERT_EQ(run({"--plugin", plugin, "--events", path("events.txt"), "--frames", n, "--rate", r, "--block", "512",
                   "--volume", "1", "-o", path("full.f32")}),
              0)
        << err_;
    const std::vector<float> full = samples("full.f32");
    ASSERT_EQ(full.size(), played.samples.size());
    EXPECT_EQ(first_difference(full, played.samples), -1);
    EXPECT_EQ(err_, "");  // nothing left out

    // The default volume, in blocks of another size: 0.2 times the player.
    ASSERT_EQ(run({"--plugin", plugin, "--events", path("events.txt"), "--frames", n, "--rate", r, "--block", "300",
                   "-o", path("quiet.f32")}),
              0)
        << err_;
    const std::vector<float> quiet = samples("quiet.f32");
    ASSERT_EQ(quiet.size(), played.samples.size());
    size_t wrong = 0;
    for (size_t i = 0; i < quiet.size(); ++i) wrong += quiet[i] != played.samples[i] * 0.2f;
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(PluginRender, PlaysARealFileThroughClapAndSaysWhatVst3CannotCarry) {
  const int rate = 44100;
  const uint64_t frames = uint64_t(rate) * 10;
  std::ifstream in(kRealFile, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty()) << kRealFile << " is missing: run scripts/setup (openttd-openmsx)";
  midiframes::Played played;
  std::string error;
  ASSERT_TRUE(midiframes::import_and_play(file, rate, frames, &played, &error)) << error;
  size_t programs = 0;
  for (const auto& e : played.events) programs += (e.bytes[0] & 0xF0) == 0xC0;
  ASSERT_GT(programs, 0u);

  const std::string n = std::to_string(frames), r = std::to_string(rate);
  ASSERT_EQ(run({"--midi", kRealFile, "--frames", n, "--rate", r, "--write-events", path("events.txt")}), 0) << err_;
  ASSERT_EQ(run({"--plugin", KOLVANE_CLAP_PATH, "--events", path("events.txt"), "--frames", n, "--rate", r, "--block",
                 "512", "--volume", "1", "-o", path("clap.f32")}),
            0)
      << err_;
  EXPECT_EQ(first_difference(samples("clap.f32"), played.samples), -1);

  ASSERT_EQ(run({"--plugin", KOLVANE_VST3_PATH, "--events", path("events.txt"), "--frames", n, "--rate", r, "--block",
                 "512", "-o", path("vst3.f32")}),
            0)
      << err_;
  EXPECT_NE(err_.find(std::to_string(programs) + " MIDI messages left out"), std::string::npos) << err_;
  EXPECT_EQ(samples("vst3.f32").size(), 2 * frames);
}

TEST_F(PluginRender, ComparesRendersWithinATolerance) {
  const std::vector<float> a = {0.5f, -0.25f, 0.125f, 0.0f};
  std::vector<float> b = a;
  b[2] += 0.001f;
  auto write = [&](const std::string& name, const std::vector<float>& s) {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(s.data()), long(s.size() * 4));
  };
  write("a.f32", a);
  write("b.f32", b);
  write("silent.f32", std::vector<float>(4, 0.0f));
  write("short.f32", std::vector<float>(2, 0.0f));
  EXPECT_EQ(run({"--compare", path("a.f32"), path("a.f32")}), 0);
  EXPECT_EQ(run({"--compare", path("a.f32"), path("b.f32")}), 1);
  EXPECT_EQ(run({"--compare", path("a.f32"), path("b.f32"), "--tolerance", "0.002"}), 0);
  EXPECT_EQ(run({"--compare", path("a.f32"), path("b.f32"), "--tolerance", "0.0005"}), 1);
  EXPECT_EQ(run({"--compare", path("a.f32"), path("short.f32"), "--tolerance", "1"}), 1);
  EXPECT_EQ(run({"--compare", path("silent.f32"), path("silent.f32"), "--min-peak", "0.01"}), 1);
  EXPECT_EQ(run({"--compare", path("a.f32"), path("a.f32"), "--min-peak", "0.01"}), 0);
}

TEST_F(PluginRender, RefusesWhatItCannotPlay) {
  std::ofstream(path("events.txt")) << "# frame, bytes\n0 90 3c 64\n10 90 3c zz\n";
  const std::vector<std::string> common = {"--events", path("events.txt"), "--frames", "100", "-o", path("x.f32")};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };
  EXPECT_EQ(run(with({"--plugin", KOLVANE_CLAP_PATH})), 1);
  EXPECT_NE(err_.find("events.txt:3: bad byte zz"), std::string::npos) << err_;

  std::ofstream(path("events.txt")) << "0 90 3c 64\n";
  EXPECT_EQ(run(with({"--plugin", path("missing.clap")})), 1);
  EXPECT_NE(err_.find("cannot load " + path("missing.clap")), std::string::npos) << err_;
  EXPECT_EQ(run(with({"--plugin", path("missing.vst3")})), 1);
  EXPECT_NE(err_.find("cannot load"), std::string::npos) << err_;
  EXPECT_EQ(run(with({"--plugin", path("kolvane.dll")})), 1);
  EXPECT_NE(err_.find("neither a .clap nor a .vst3"), std::string::npos) << err_;
  EXPECT_EQ(run({"--plugin", KOLVANE_CLAP_PATH, "-o", path("x.f32")}), 2);
  EXPECT_FALSE(fs::exists(path("x.f32")));
}

} // namespace
