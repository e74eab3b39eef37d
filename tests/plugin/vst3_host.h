// A small VST3 host for the plugin's tests, benchmarks and render tool,
// written against the C interface headers DPF ships (travesty): loads the
// module inside a .vst3 bundle, creates its audio module with a host
// context, takes the audio processor and the edit controller (the
// component's own, or a separate one the factory makes, connected to it),
// sets it up at a rate and block size, activates its buses, plays blocks of
// note events and parameter changes (MIDI controllers as the parameters the
// plugin's MIDI mapping names), keeps the parameter changes it sends back,
// and saves and loads its state through a memory stream.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/events.h>
#include <travesty/factory.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi_at_frames.h"

namespace vst3test {

using MidiAt = midiframes::MidiAt;

// The module inside a bundle for this machine: Contents/x86_64-linux/NAME.so,
// Contents/x86_64-win/NAME.vst3 or Contents/x86-win/NAME.vst3.
std::string bundle_binary(const std::string& bundle);

// One input event at an absolute frame: a VST3 event (its sample offset
// set for the block it falls into) or a point of a parameter's queue.
struct Event {
  uint64_t frame = 0;
  bool is_param = false;
  v3_event event{};   // when !is_param
  v3_param_id id = 0; // when is_param
  double value = 0;   // normalized, when is_param
};

Event note_on(uint64_t frame, int channel, int key, float velocity);
Event note_off(uint64_t frame, int channel, int key, float velocity);
Event poly_pressure(uint64_t frame, int channel, int key, float pressure);
Event param_change(uint64_t frame, v3_param_id id, double normalized);

// A parameter value the plugin sent back, at an absolute frame.
struct ParamOut {
  uint64_t frame;
  v3_param_id id;
  double value;
};

// The loaded module and its factory; it outlives its instances.
class Module {
public:
  // `path`: the bundle folder, or the module file itself.
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool ok() const { return factory_ != nullptr; }
  v3_plugin_factory** factory() const { return factory_; }
  // The first class of category "Audio Module Class": its id and name.
  bool audio_module(v3_tuid id, std::string* name = nullptr) const;

  // What went wrong while loading, and lines the host was told.
  std::vector<std::string> log;

private:
  void* library_ = nullptr;
  bool entered_ = false;
  v3_plugin_factory** factory_ = nullptr;
};

// One instance of the audio module.
class Instance {
public:
  // Created, initialised, set up at `rate` for blocks of up to `max_block`
  // frames, its buses active, active and processing.
  Instance(Module* module, double rate, int32_t max_block = 8192);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // False when the plugin refused a step (the step is in the module's log).
  bool ok() const { return processing_; }
  // Whether the edit controller is the component's own object.
  bool single_component() const { return single_; }

  // Parameters through the edit controller.
  int32_t param_count() const;
  bool param_info(int32_t index, v3_param_info* info) const;
  // The id of the parameter with this title.
  std::optional<v3_param_id> param_by_title(const std::string& title) const;
  double normalized(v3_param_id id) const;
  // A value set through the controller, as a host's own controls do
  // (outside process()); false when refused.
  bool set_normalized(v3_param_id id, double normalized);
  double to_plain(v3_param_id id, double normalized) const;
  double to_normalized(v3_param_id id, double plain) const;
  std::string text(v3_param_id id, double normalized) const;  // "(refused)" when it gives none
  // The parameter a MIDI controller of a channel arrives as (0..127, 128
  // channel pressure, 129 pitch bend), through the plugin's MIDI mapping.
  std::optional<v3_param_id> midi_controller(int channel, int controller) const;

  // MIDI messages as VST3 events: notes as note events, controllers,
  // channel pressure and pitch bend as changes of their mapped parameters.
  // Messages VST3 has no way to carry (program changes, system messages,
  // controllers the plugin maps to nothing) are counted in `unplayable`.
  std::vector<Event> midi_events(const std::vector<MidiAt>& messages);
  int unplayable = 0;

  // Plays `events` (absolute frames) for `frames` frames from the frames
  // rendered so far, in blocks whose sizes are taken from `blocks` in turn.
  void play(std::vector<Event> events, uint64_t frames, const std::vector<uint32_t>& blocks);
  void play_midi(const std::vector<MidiAt>& messages, uint64_t frames, const std::vector<uint32_t>& blocks) {
    play(midi_events(messages), frames, blocks);
  }
  // What the process context tells of each block: a free-running host
  // (nothing) or a transport rolling from a position, advanced block by
  // block as a host would.
  struct HostTransport {
    bool rolling = false;
    double seconds = 0;
  };
  std::optional<HostTransport> transport;

  // The component's state, through streams (the reads in pieces of
  // `read_piece` bytes, as hosts may), and back; a separate controller is
  // given the loaded state too.
  std::string save_state();
  bool load_state(const std::string& bytes, size_t read_piece = 4096);

  std::vector<float> left, right;
  uint64_t frames() const { return left.size(); }
  std::vector<ParamOut> params_out;
  // restart_component flags and perform_edit calls the controller made.
  std::vector<int32_t> restarts;
  std::vector<std::pair<v3_param_id, double>> edits;
  // Operator new calls made inside process() (the executable's operator
  // new counts them, the plugin's included).
  long process_allocations = 0;
  int process_errors = 0;

  // The host's objects (public for the callbacks in vst3_host.cpp).
  struct Queue {
    const void* vtbl = nullptr;
    v3_param_id id = 0;
    std::vector<std::pair<int32_t, double>> points;
  };
  struct Changes {
    const void* vtbl = nullptr;
    std::vector<Queue> queues;
    size_t used = 0;
  };
  struct EventList {
    const void* vtbl = nullptr;
    std::vector<v3_event> events;
  };
  struct Handler {
    const void* vtbl = nullptr;
    Instance* owner;
  };

private:
  void take_output(uint64_t base);

  Module* module_;
  double rate_ = 0;
  int32_t max_block_ = 0;
  v3_component** component_ = nullptr;
  v3_audio_processor** processor_ = nullptr;
  v3_edit_controller** controller_ = nullptr;
  v3_midi_mapping** midi_mapping_ = nullptr;
  bool single_ = false;
  bool initialised_ = false, controller_initialised_ = false, connected_ = false;
  bool active_ = false, processing_ = false;
  Handler handler_{};
  // Made before process() so that the host allocates nothing inside it.
  Changes in_params_{}, out_params_{};
  EventList in_events_{}, out_events_{};
  std::vector<float> out_l_, out_r_;
};

} // namespace vst3test
