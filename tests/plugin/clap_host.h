// A small CLAP host for the plugin's tests: loads kolvane.clap from the
// build folder, creates instances with a host object that gives a log,
// parameter rescans and main-thread callbacks (run between process calls,
// as a host's main loop would), feeds them events at frames in blocks of
// any size, keeps what they send back, and saves and loads their state
// through streams.
#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi_at_frames.h"

namespace claptest {

using MidiAt = midiframes::MidiAt;

// One input event at an absolute frame: a whole CLAP event (header first),
// its time set for the block it falls into.
struct Event {
  uint64_t frame = 0;
  std::vector<uint8_t> bytes;        // the event record
  std::vector<uint8_t> sysex;        // a system exclusive message's bytes
  const clap_event_header_t* header() const { return reinterpret_cast<const clap_event_header_t*>(bytes.data()); }
};

Event midi_event(uint64_t frame, const std::vector<uint8_t>& message);  // up to 3 bytes
Event sysex_event(uint64_t frame, const std::vector<uint8_t>& message);
Event note_event(uint64_t frame, uint16_t type, int channel, int key, double velocity);
Event param_event(uint64_t frame, clap_id id, double value);
// The transport at a frame: rolling or not, at a position in seconds (or
// only in beats, at `tempo`).
Event transport_event(uint64_t frame, bool rolling, double seconds, bool beats_only = false, double tempo = 120.0);
// MIDI messages as MIDI events, a burst of several messages split into them.
std::vector<Event> midi_events(const std::vector<MidiAt>& messages);

// A parameter value the plugin sent, at an absolute frame (flush: the
// frames rendered so far).
struct ParamOut {
  uint64_t frame;
  clap_id id;
  double value;
  uint32_t flags;
};

class Host {
public:
  explicit Host(const std::string& path);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ok() const { return factory_ != nullptr; }
  const clap_plugin_factory_t* factory() const { return factory_; }
  const clap_plugin_descriptor_t* descriptor() const;

  // Lines the plugins logged, in order ("error: ...", "warning: ...").
  std::vector<std::string> log;

private:
  void* module_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

// One instance of the plugin.
class Instance {
public:
  // Created and initialised only: activate() it before playing.
  explicit Instance(Host* host);
  // Created, initialised, activated at a rate and processing.
  Instance(Host* host, double rate, uint32_t max_frames = 8192);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // False when the plugin refused to be created, initialised or activated.
  bool ok() const { return active_; }
  bool created() const { return plugin_ != nullptr; }
  const clap_plugin_t* plugin() const { return plugin_; }
  // Activates at a rate and starts processing; false when refused.
  bool activate(double rate);
  void deactivate();
  // The plugin's reset, between blocks on the audio thread.
  void reset() { plugin_->reset(plugin_); }

  // Parameters through the params extension.
  uint32_t param_count() const;
  bool param_info(uint32_t index, clap_param_info_t* info) const;
  double value(clap_id id) const;  // NaN when the plugin has no such id
  std::string text(clap_id id, double value) const;  // "(refused)" when it gives none
  std::optional<double> value_of_text(clap_id id, const std::string& text) const;
  // Parameter events outside process(), sent back values kept in `params_out`.
  void flush(const std::vector<Event>& events);

  // Plays `events` (absolute frames) for `frames` frames from the frames
  // rendered so far, in blocks whose sizes are taken from `blocks` in turn.
  void play(std::vector<Event> events, uint64_t frames, const std::vector<uint32_t>& blocks);
  // The same with MIDI messages.
  void play_midi(const std::vector<MidiAt>& messages, uint64_t frames, const std::vector<uint32_t>& blocks) {
    play(midi_events(messages), frames, blocks);
  }
  // What the host tells in process->transport of each block: nothing (a
  // free-running host) or a transport rolling from a position, advanced
  // block by block as a host would.
  struct HostTransport {
    bool rolling = false;
    double seconds = 0;
  };
  std::optional<HostTransport> transport;

  // The plugin's state, through streams (the reads in pieces of
  // `read_piece` bytes, as hosts may), and back.
  std::string save_state();
  bool load_state(const std::string& text, size_t read_piece = 4096);

  std::vector<float> left, right;
  uint64_t frames() const { return left.size(); }
  std::vector<ParamOut> params_out;
  // Operator new calls made inside process() (the test executable's
  // operator new counts them, the plugin's included).
  long process_allocations = 0;
  // Rescans the plugin asked for (their flags, in order).
  std::vector<uint32_t> rescans;
  int process_errors = 0;

private:
  friend class Host;
  static const void* host_extension(const clap_host_t* host, const char* id);
  static void request_restart(const clap_host_t*);
  static void request_process(const clap_host_t*);
  static void request_callback(const clap_host_t* host);
  static void log_line(const clap_host_t* host, int32_t severity, const char* text);
  static void params_rescan(const clap_host_t* host, clap_param_rescan_flags flags);
  static void params_clear(const clap_host_t*, clap_id, clap_param_clear_flags);
  static void params_request_flush(const clap_host_t*);
  static bool out_push(const clap_output_events_t* list, const clap_event_header_t* event);
  static uint32_t in_size(const clap_input_events_t* list);
  static const clap_event_header_t* in_get(const clap_input_events_t* list, uint32_t index);
  void take_output(uint64_t base);
  void main_loop();

  Host* host_;
  clap_host_t clap_host_{};
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  bool active_ = false;
  bool callback_requested_ = false;
  double rate_;
  uint32_t max_frames_ = 8192;
  // Made before process() so that the host allocates nothing inside it.
  std::vector<const clap_event_header_t*> block_events_;
  std::vector<uint8_t> block_bytes_;
  std::vector<uint8_t> out_bytes_;
  size_t out_used_ = 0;
  std::vector<float> out_l_, out_r_;
};

} // namespace claptest
