// plugin_render: plays MIDI events through an instrument plugin (.clap or
// .vst3) in a small host of the tests' own and writes what it renders, so a
// plugin built for another system (a Windows build under Wine) can be
// checked against this one's.
//   plugin_render --plugin PATH --events FILE --frames N --rate R --block B
//                 -o OUT.f32 [--volume V]
//   plugin_render --midi FILE.mid --frames N --rate R --write-events FILE
//   plugin_render --compare A.f32 B.f32 [--tolerance T] [--min-peak P]
// The events file is text, one MIDI message a line: its frame, then its
// bytes in hex ("4410 90 3c 64"); '#' starts a comment. --midi writes a
// General MIDI file's channel messages at the frames where import-midi and
// the song player take them. OUT is raw interleaved stereo float32, at the
// plugin's default volume unless --volume sets its Volume parameter (1.0:
// the song player's own level). --compare prints how two such files differ
// and fails when a sample differs by more than the tolerance (default 0:
// identical) or when A's peak is below --min-peak.
// Errors go to stderr as "plugin_render: reason" with exit status 1, a bad
// command line with exit status 2.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "clap_host.h"
#include "midi_at_frames.h"
#include "vst3_host.h"

namespace {

using midiframes::MidiAt;

struct Failure {
  std::string message;
};

// Reads the whole file as raw bytes. It is used both for MIDI files and for float32 renders, and
// it throws a Failure only when the file cannot be opened.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each line is a decimal frame followed by hex bytes. Events keep file order, and their frames are
// not checked for order. Blank lines and comment-only lines are skipped. Any other line without a
// frame or without bytes throws with its 1-based line number.
std::vector<MidiAt> read_events(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Failure{"cannot read " + path};
  std::vector<MidiAt> events;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // When there is no '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    MidiAt m;
    if (!(fields >> m.frame)) {
      // The line is skipped only if nothing but whitespace is left once the comment is cut. So "x
      // 90" is an error, not a skipped line.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      throw Failure{path + ":" + std::to_string(number) + ": no frame"};
    }
    std::string byte;
    while (fields >> byte) {
      size_t used = 0;
      unsigned long v = 0;
      try {
        // The catch handles stoul throwing on text like "zz". It sets used to 0, so the check
        // below reports "bad byte zz".
        v = std::stoul(byte, &used, 16);
      } catch (const std::exception&) {
        used = 0;
      }
      // The used check rejects trailing junk such as "3cq". The range check rejects values like
      // "100" (256).
      if (used != byte.size() || v > 0xFF) throw Failure{path + ":" + std::to_string(number) + ": bad byte " + byte};
      m.bytes.push_back(uint8_t(v));
    }
    if (m.bytes.empty()) throw Failure{path + ":" + std::to_string(number) + ": no bytes"};
    events.push_back(std::move(m));
  }
  return events;
}

// Writes the same format read_events reads: the decimal frame, then each byte as " %02x". The
// 4-char buffer fits the space, two digits and the terminator.
void write_events(const std::string& path, const std::vector<MidiAt>& events) {
  std::ofstream out(path);
  for (const MidiAt& m : events) {
    out << m.frame;
    char hex[4];
    for (uint8_t b : m.bytes) {
      std::snprintf(hex, sizeof hex, " %02x", b);
      out << hex;
    }
    out << '\n';
  }
  // The stream state is checked once, after all writes. A file that could not be opened is also
  // caught here.
  if (!out) throw Failure{"cannot write " + path};
}

// The file must hold whole 4-byte floats. They are copied in this machine's byte order, matching
// how write_samples stores them.
std::vector<float> read_samples(const std::string& path) {
  const std::vector<uint8_t> bytes = read_bytes(path);
  if (bytes.size() % sizeof(float)) throw Failure{path + " is not a whole number of float32 samples"};
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  return samples;
}

// Interleaves left and right frame by frame: L0 R0 L1 R1. N frames become 2N floats. right must
// have at least left.size() samples.
void write_samples(const std::string& path, const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> interleaved(2 * left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * sizeof(float)));
  if (!out) throw Failure{"cannot write " + path};
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Holds the render options from the command line. frames 0 is taken by main to mean --frames was
// not given.
struct Render {
  std::string plugin, events, output;
  uint64_t frames = 0;
  double rate = 48000;
  uint32_t block = 512;
  // --volume is range-checked to 0..1, so a negative value can only mean the option was left out.
  double volume = -1;  // < 0: the plugin's default
};

// Loads the CLAP file and starts an instance at the given rate and block size. It then converts
// the messages to CLAP events and plays the requested frames. It writes both channels only if
// process reported no errors.
void render_clap(const Render& r, const std::vector<MidiAt>& messages) {
  claptest::Host host(r.plugin);
  // The host's last log line, if any, is appended to explain the failure.
  if (!host.ok()) throw Failure{"cannot load " + r.plugin + (host.log.empty() ? "" : ": " + host.log.back())};
  claptest::Instance plugin(&host, r.rate, r.block);
  if (!plugin.ok()) throw Failure{r.plugin + " refused to start at " + std::to_string(r.rate) + " Hz"};
  std::vector<claptest::Event> events = claptest::midi_events(messages);
  if (r.volume >= 0) {
    bool found = false;
    // Searches parameters by display name and stops at the first one named exactly "Volume".
    for (uint32_t i = 0, n = plugin.param_count(); i < n && !found; ++i) {
      clap_param_info_t info{};
      if (plugin.param_info(i, &info) && std::string(info.name) == "Volume") {
        // The parameter event goes at frame 0, in front of every MIDI event.
        events.insert(events.begin(), claptest::param_event(0, info.id, r.volume));
        found = true;
      }
    }
    // Asking for a volume on a plugin without that parameter fails rather than rendering at the
    // default level.
    if (!found) throw Failure{r.plugin + " has no Volume parameter"};
  }
  plugin.play(std::move(events), r.frames, {r.block});
  // Any failed process call aborts before the output file is written.
  if (plugin.process_errors) throw Failure{r.plugin + ": process() failed " + std::to_string(plugin.process_errors) + " times"};
  write_samples(r.output, plugin.left, plugin.right);
}

// Same steps as render_clap for a VST3 module. Messages VST3 cannot carry are dropped, with a
// count on stderr, and are not treated as an error.
void render_vst3(const Render& r, const std::vector<MidiAt>& messages) {
  vst3test::Module module(r.plugin);
  if (!module.ok()) throw Failure{"cannot load " + r.plugin + (module.log.empty() ? "" : ": " + module.log.back())};
  vst3test::Instance plugin(&module, r.rate, int32_t(r.block));
  if (!plugin.ok()) throw Failure{r.plugin + ": " + (module.log.empty() ? "refused to start" : module.log.back())};
  std::vector<vst3test::Event> events = plugin.midi_events(messages);
  if (plugin.unplayable)
    std::fprintf(stderr,
                 "plugin_render: %d MIDI messages left out: VST3 has no way to carry them (program changes, system "
                 "messages)\n",
                 plugin.unplayable);
  if (r.volume >= 0) {
    const auto id = plugin.param_by_title("Volume");
    if (!id) throw Failure{r.plugin + " has no Volume parameter"};
    // VST3 parameter changes carry normalized values, so the plain volume is converted through the
    // plugin first.
    events.insert(events.begin(), vst3test::param_change(0, *id, plugin.to_normalized(*id, r.volume)));
  }
  plugin.play(std::move(events), r.frames, {r.block});
  if (plugin.process_errors) throw Failure{r.plugin + ": process failed " + std::to_string(plugin.process_errors) + " times"};
  write_samples(r.output, plugin.left, plugin.right);
}

// Returns 0 when the files have equal length, A's peak reaches min_peak and no sample differs by
// more than the tolerance; otherwise it returns 1. A length mismatch returns before anything else
// is measured.
int compare(const std::string& a_path, const std::string& b_path, double tolerance, double min_peak) {
  const std::vector<float> a = read_samples(a_path), b = read_samples(b_path);
  if (a.size() != b.size()) {
    std::printf("%s has %zu samples, %s has %zu\n", a_path.c_str(), a.size(), b_path.c_str(), b.size());
    return 1;
  }
  size_t differ = 0, worst = 0;
  double largest = 0, peak = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    peak = std::max(peak, double(std::fabs(a[i])));
    // A NaN on both sides counts as a match. A NaN on one side only becomes an infinite
    // difference, which fails any finite tolerance.
    if (a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))) continue;
    ++differ;
    const double d = std::isnan(a[i]) || std::isnan(b[i]) ? INFINITY : std::fabs(double(a[i]) - double(b[i]));
    // Because the comparison is strict, ties keep the earliest sample.
    if (d > largest || differ == 1) {
      largest = d;
      worst = i;
    }
  }
  std::printf("%zu samples, peak %.6f, %zu differ", a.size(), peak, differ);
  // worst indexes interleaved samples, so halving it gives the frame. For example, sample 7 is the
  // right channel of frame 3.
  if (differ) std::printf(", largest difference %.9g at frame %zu", largest, worst / 2);
  std::printf("\n");
  if (peak < min_peak) {
    std::printf("%s is nearly silent (peak %.6f, below %.6f)\n", a_path.c_str(), peak, min_peak);
    return 1;
  }
  // With the default tolerance 0, a single differing sample fails.
  return largest <= tolerance ? 0 : 1;
}

} // namespace

// Chooses a mode from which options are set: --compare first, then --midi, then rendering. Runtime
// errors become exit status 1 and missing options exit status 2.
int main(int argc, char** argv) {
  CLI::App app{"Plays MIDI events through a .clap or .vst3 instrument and writes what it renders."};
  Render r;
  std::string midi, write_events_path;
  std::vector<std::string> compared;
  double tolerance = 0, min_peak = 0;
  app.add_option("--plugin", r.plugin, "The plugin: a .clap file or a .vst3 bundle");
  app.add_option("--events", r.events, "MIDI events, one a line: frame, then the bytes in hex");
  app.add_option("--frames", r.frames, "Frames to render (or, with --midi, to play)");
  app.add_option("--rate", r.rate, "Sample rate");
  app.add_option("--block", r.block, "Frames a process call")->check(CLI::Range(1u, 1u << 16));
  app.add_option("-o", r.output, "The output: raw interleaved stereo float32");
  app.add_option("--volume", r.volume, "The plugin's Volume parameter (1.0: the song player's level)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--midi", midi, "A General MIDI file whose events --write-events writes");
  app.add_option("--write-events", write_events_path, "Where to write the MIDI file's events");
  // expected(2) makes --compare take exactly two paths, so compared[1] exists whenever compared is
  // non-empty.
  app.add_option("--compare", compared, "Two float32 files to compare")->expected(2);
  app.add_option("--tolerance", tolerance, "The largest difference --compare accepts");
  app.add_option("--min-peak", min_peak, "The smallest peak --compare accepts of the first file");
  CLI11_PARSE(app, argc, argv);

  try {
    // --compare wins over every other option, which are then ignored.
    if (!compared.empty()) return compare(compared[0], compared[1], tolerance, min_peak);
    if (!midi.empty()) {
      if (write_events_path.empty() || r.frames == 0) {
        std::fprintf(stderr, "plugin_render: --midi needs --write-events and --frames\n");
        return 2;
      }
      midiframes::Played played;
      std::string error;
      // The sample rate is truncated to int for the MIDI player.
      if (!midiframes::import_and_play(read_bytes(midi), int(r.rate), r.frames, &played, &error))
        throw Failure{midi + ": " + error};
      write_events(write_events_path, played.events);
      return 0;
    }
    if (r.plugin.empty() || r.events.empty() || r.output.empty() || r.frames == 0) {
      std::fprintf(stderr, "plugin_render: name --plugin, --events, --frames and -o (see --help)\n");
      return 2;
    }
    // The events file is read before the plugin path is checked, so a bad events file is reported
    // first.
    const std::vector<MidiAt> messages = read_events(r.events);
    // Trailing slashes are trimmed so a bundle directory given as "x.vst3/" still matches. Keeping
    // at least one character leaves a bare "/" alone.
    std::string plugin = r.plugin;
    while (plugin.size() > 1 && (plugin.back() == '/' || plugin.back() == '\\')) plugin.pop_back();
    // The suffix match is case-sensitive, so ".CLAP" falls through to the error.
    if (ends_with(plugin, ".clap"))
      render_clap(r, messages);
    else if (ends_with(plugin, ".vst3"))
      render_vst3(r, messages);
    else
      throw Failure{r.plugin + " is neither a .clap nor a .vst3"};
    return 0;
  } catch (const Failure& f) {
    std::fprintf(stderr, "plugin_render: %s\n", f.message.c_str());
    return 1;
  }
}
