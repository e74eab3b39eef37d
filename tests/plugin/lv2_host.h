// A small LV2 host for the plugin's tests, built on lilv: loads kolvane.lv2
// from the build folder, gives it a URID map, a log and a worker that runs
// between run() calls (as a host's worker thread would, but in order), and
// feeds it MIDI events at frames in blocks of any size.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "midi_at_frames.h"

namespace lv2test {

// A MIDI event at a frame.
using MidiAt = midiframes::MidiAt;

class Host {
public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  LV2_URID map(const char* uri);
  const char* unmap(LV2_URID urid);
  LV2_URID_Map* urid_map() { return &map_; }
  LV2_URID_Unmap* urid_unmap() { return &unmap_; }
  LilvWorld* world() { return world_; }
  const LilvPlugin* plugin() { return plugin_; }
  const LV2_Feature* const* features() { return features_; }

  // The control ports by symbol: index and default (NaN for outputs).
  struct Control {
    uint32_t index;
    float default_value;
    bool input;
  };
  const std::map<std::string, Control>& controls() const { return controls_; }
  // The plugin's presets: URI and label, as the bundle lists them.
  std::vector<std::pair<std::string, std::string>> presets();
  // A state's text as lilv writes it, to compare with saved ones.
  std::string canonical_state(const std::string& text);

  // Messages the plugin logged, in order ("error: ...", "warning: ...").
  std::vector<std::string> log;

private:
  static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri);
  static const char* unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID urid);
  static int log_printf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
  static int log_vprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
  static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);

  friend class Instance;
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  std::map<std::string, LV2_URID> ids_;
  std::map<std::string, Control> controls_;
  // What every run needs, mapped once.
  struct Ids {
    LV2_URID midi_event, atom_object, atom_urid, atom_int, atom_string;
    LV2_URID patch_set, patch_property, patch_value, instruments;
  } urids_{};
  uint32_t ports_ = 0;
  std::vector<std::string> uris_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
  LV2_Log_Log log_{};
  LV2_Worker_Schedule schedule_{};
  LV2_Feature map_feature_{}, unmap_feature_{}, log_feature_{}, schedule_feature_{};
  const LV2_Feature* features_[5] = {};
  class Instance* scheduling_ = nullptr;  // the instance whose run() is under way
};

// One instance of the plugin with its ports connected.
class Instance {
public:
  // Null `ok()` when the plugin refused the rate.
  Instance(Host* host, double rate);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  bool ok() const { return instance_ != nullptr; }

  // A control port's value as the host holds it (inputs: what the next
  // run gives the plugin; outputs: what the last run wrote).
  void set_control(const std::string& symbol, float value);
  float control(const std::string& symbol) const;

  // Runs `frames` frames in one call with the given events (frames relative
  // to the block) and appends the output. Then the worker does what run()
  // asked of it and its responses are delivered.
  void run(uint32_t frames, const std::vector<MidiAt>& events);
  // Sends a patch:Set of the instruments file, or of the file to export the
  // instruments to (in a run of one frame).
  void set_instruments(const std::string& path);
  void export_instruments(const std::string& path);
  // Tells the transport's position and speed at frame 0 of a run of
  // `frames` frames, as hosts do when it starts, stops or jumps.
  void transport(uint32_t frames, int64_t position, float speed);
  // Plays `events` (absolute frames) for `frames` frames in blocks whose
  // sizes are taken from `blocks` in turn.
  void play(const std::vector<MidiAt>& events, uint64_t frames, const std::vector<uint32_t>& blocks);
  // Runs the worker and its responses until nothing is left.
  void drain_worker();

  // The plugin's state with its control ports' values as the host would
  // keep it in a session (Turtle), and back (the ports too, as hosts
  // restore them). restore_state is false when lilv cannot read the text.
  std::string save_state();
  bool restore_state(const std::string& text);
  // Loads a preset (its state and port values) as hosts do.
  bool load_preset(const std::string& uri);

  std::vector<float> left, right;
  // Frames rendered before each run whose notify port told of a new sound
  // (the engine started afresh at the end of the run before).
  std::vector<uint64_t> sound_changes;
  // The last value the notify port reported for each readable property, by
  // the property's name after '#' (numbers as text, names as they are).
  std::map<std::string, std::string> reported;
  uint64_t frames() const { return left.size(); }
  // Operator new calls made while run() and work_response() ran (the test
  // executable's operator new counts them, the plugin's included).
  long audio_thread_allocations = 0;

private:
  friend class Host;
  struct Position {
    int64_t frame;
    float speed;
  };
  struct PathSet {
    const char* property;
    std::string path;
  };
  void forge_events(const std::vector<MidiAt>& events, const PathSet* set, const Position* position);
  void run_forged(uint32_t frames);
  void send_path(const char* property, const std::string& path);
  void read_notify(bool sound_change);
  static const void* port_value(const char* symbol, void* user_data, uint32_t* size, uint32_t* type);
  static void set_port_value(const char* symbol, void* user_data, const void* value, uint32_t size, uint32_t type);
  Host* host_;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<uint8_t> in_buf_, notify_buf_;
  std::vector<float> out_l_, out_r_;
  std::vector<float> controls_;  // by port index
  // Work scheduled from the audio thread, kept in a ring made in advance
  // (scheduling must not allocate either).
  std::vector<std::vector<uint8_t>> queue_;
  std::vector<uint32_t> queue_size_;
  size_t queue_head_ = 0, queue_tail_ = 0;
  std::vector<std::vector<uint8_t>> responses_;
};

} // namespace lv2test
