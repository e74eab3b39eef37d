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

  float volume = 0.2f;

  // Runs `frames` frames in one call with the given events (frames relative
  // to the block) and appends the output. Then the worker does what run()
  // asked of it and its responses are delivered.
  void run(uint32_t frames, const std::vector<MidiAt>& events);
  // Sends a patch:Set of the instruments file (in a run of one frame).
  void set_instruments(const std::string& path);
  // Tells the transport's position and speed at frame 0 of a run of
  // `frames` frames, as hosts do when it starts, stops or jumps.
  void transport(uint32_t frames, int64_t position, float speed);
  // Plays `events` (absolute frames) for `frames` frames in blocks whose
  // sizes are taken from `blocks` in turn.
  void play(const std::vector<MidiAt>& events, uint64_t frames, const std::vector<uint32_t>& blocks);
  // Runs the worker and its responses until nothing is left.
  void drain_worker();

  // The plugin's state as the host would keep it in a session (Turtle), and
  // back. restore_state is false when lilv cannot read the text.
  std::string save_state();
  bool restore_state(const std::string& text);

  std::vector<float> left, right;
  // Frames rendered before each run whose notify port told of a new sound
  // (the engine started afresh at the end of the run before).
  std::vector<uint64_t> sound_changes;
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
  void forge_events(const std::vector<MidiAt>& events, const std::string* path, const Position* position);
  void run_forged(uint32_t frames);
  Host* host_;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<uint8_t> in_buf_, notify_buf_;
  std::vector<float> out_l_, out_r_;
  float volume_port_ = 0.2f;
  // Work scheduled from the audio thread, kept in a ring made in advance
  // (scheduling must not allocate either).
  std::vector<std::vector<uint8_t>> queue_;
  std::vector<uint32_t> queue_size_;
  size_t queue_head_ = 0, queue_tail_ = 0;
  std::vector<std::vector<uint8_t>> responses_;
};

} // namespace lv2test
