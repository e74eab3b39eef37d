// kolvane.lv2: the synthesizer as an LV2 instrument. MIDI comes in on an
// atom port, stereo goes out; a file parameter (patch:writable, atom:Path)
// swaps the General MIDI set for the instruments of a song source, which is
// read, parsed and watched for saves on the host's worker thread, and kept
// in the host's session through the state interface.
//
// The engine's modulators run freely and its parameters change once per
// 128-frame block, so what a note sounds like depends on when the engine
// started. When the host's transport starts rolling (or jumps while it
// rolls) the engine starts afresh at that frame, so every play and every
// export from one position gives the same samples.
//
// Threads: run() and work_response() on the audio thread touch only the
// instrument and the sound pointers; work(), save() and restore() share the
// file-side record under a mutex the audio thread never takes.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "plugin/instrument.h"
#include "plugin/instrument_sound.h"
#include "tools/midi/general_midi.h"

#define KV_URI "urn:kolvane:synth"
#define KV_INSTRUMENTS KV_URI "#instruments"
#define KV_SOURCE KV_URI "#source"
#define KV_STATE_VERSION KV_URI "#stateVersion"

namespace {

// The state this build writes and understands.
constexpr int32_t kStateVersion = 1;
// How often (in seconds of audio) the worker looks at the source file and
// reports what the MIDI input dropped.
constexpr double kPollSeconds = 0.25;
constexpr int kMaxPath = 4096;

enum Port : uint32_t { kPortMidiIn, kPortLeft, kPortRight, kPortVolume, kPortNotify };

struct Uris {
  LV2_URID atom_Path, atom_String, atom_Int, atom_Object, atom_URID, atom_Sequence, midi_Event;
  LV2_URID patch_Set, patch_Get, patch_property, patch_value;
  LV2_URID instruments, source, state_version;
  LV2_URID time_Position, time_frame, time_speed, atom_Long, atom_Float, atom_Double;
};

enum WorkKind : uint32_t { kWorkLoad, kWorkPoll, kWorkFree };

struct WorkLoad {
  uint32_t kind;
  char path[kMaxPath];  // sent up to its terminator; empty: the General MIDI set
};
struct WorkPoll {
  uint32_t kind;
  MidiMapDrops drops;
};
struct WorkFree {
  uint32_t kind;
  InstrumentSound* sound;
};
struct WorkResponse {
  InstrumentSound* sound;
};

// A saved state this build does not play (newer or damaged): written back
// as it came, so that saving the session loses nothing.
struct KeptState {
  bool present = false;
  int32_t version = 0;
  std::string source, path;
};

struct Plugin {
  std::unique_ptr<Instrument> instrument;
  std::unique_ptr<InstrumentSound> general_midi;
  InstrumentSound* current = nullptr;  // audio thread's sound

  const LV2_Atom_Sequence* midi_in = nullptr;
  float* left = nullptr;
  float* right = nullptr;
  const float* volume = nullptr;
  LV2_Atom_Sequence* notify = nullptr;

  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Logger logger{};
  LV2_Atom_Forge forge{};
  Uris uris{};
  uint32_t poll_frames = 0;
  uint32_t frames_to_poll = 0;
  bool send_path = false;  // tell the host which file plays
  // The host's transport as its time:Position messages tell it.
  bool rolling = false;
  int64_t transport_frame = -1;  // at the start of this run, while rolling at speed 1

  // File side: worker, save and restore.
  std::mutex files;
  std::string watched;       // source file reloaded on save
  struct stat watched_stat{};
  bool watched_exists = false;
  std::string playing_path;  // what save() writes
  std::string playing_source;
  KeptState kept;
  MidiMapDrops logged{};  // drop counts already reported
};

Uris map_uris(LV2_URID_Map* m) {
  auto u = [m](const char* uri) { return m->map(m->handle, uri); };
  return {u(LV2_ATOM__Path),    u(LV2_ATOM__String),     u(LV2_ATOM__Int),        u(LV2_ATOM__Object),
          u(LV2_ATOM__URID),    u(LV2_ATOM__Sequence),   u(LV2_MIDI__MidiEvent),  u(LV2_PATCH__Set),
          u(LV2_PATCH__Get),    u(LV2_PATCH__property),  u(LV2_PATCH__value),     u(KV_INSTRUMENTS),
          u(KV_SOURCE),         u(KV_STATE_VERSION),     u(LV2_TIME__Position),   u(LV2_TIME__frame),
          u(LV2_TIME__speed),   u(LV2_ATOM__Long),       u(LV2_ATOM__Float),      u(LV2_ATOM__Double)};
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_mtime == b.st_mtime && a.st_size == b.st_size && a.st_ino == b.st_ino &&
#if defined(__linux__)
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
#else
         true;
#endif
}

// Watches `path` from its present state on (call with `files` held).
void watch(Plugin* p, const std::string& path) {
  p->watched = path;
  p->watched_exists = !path.empty() && stat(path.c_str(), &p->watched_stat) == 0;
}

// Worker: reads and parses a source; on success hands the new sound to the
// audio thread. A failure is logged and the playing sound stays.
void load(Plugin* p, const std::string& path, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle) {
  if (path.empty()) {
    {
      std::lock_guard<std::mutex> lock(p->files);
      watch(p, "");
      p->playing_path.clear();
      p->playing_source.clear();
      p->kept = {};
    }
    WorkResponse r{p->general_midi.get()};
    respond(handle, sizeof r, &r);
    lv2_log_note(&p->logger, "kolvane: playing the General MIDI set\n");
    return;
  }
  auto sound = std::make_unique<InstrumentSound>();
  std::string error;
  const bool ok = instrument_sound_from_file(sound.get(), path, &error);
  {
    std::lock_guard<std::mutex> lock(p->files);
    watch(p, path);
    if (ok) {
      p->playing_path = path;
      p->playing_source = sound->source;
      p->kept = {};
    }
  }
  if (!ok) {
    lv2_log_error(&p->logger, "kolvane: %s (the last good instruments keep sounding)\n", error.c_str());
    return;
  }
  lv2_log_note(&p->logger, "kolvane: playing the instruments of %s\n", path.c_str());
  WorkResponse r{sound.release()};
  respond(handle, sizeof r, &r);
}

// Worker: one log line for each kind of MIDI input the plugin did not play
// as sent (dropped, shared or held back), the first time it occurs.
void report_drops(Plugin* p, const MidiMapDrops& now) {
  for (int k = 0; k < kMidiMapDropKinds; ++k)
    if (now.kind[k] && !p->logged.kind[k])
      lv2_log_warning(&p->logger, "kolvane: MIDI input not played as sent: %s\n", midi_map_drop_text(k));
  for (int c = 0; c < 128; ++c)
    if (now.controller[c] && !p->logged.controller[c])
      lv2_log_warning(&p->logger, "kolvane: MIDI input not played as sent: controller %d messages\n", c);
  p->logged = now;
}

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
  auto* p = static_cast<Plugin*>(instance);
  uint32_t kind;
  if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&kind, data, sizeof kind);
  if (kind == kWorkFree && size == sizeof(WorkFree)) {
    WorkFree f;
    std::memcpy(&f, data, sizeof f);
    delete f.sound;
  } else if (kind == kWorkLoad && size > sizeof(uint32_t)) {
    const char* path = static_cast<const char*>(data) + sizeof(uint32_t);
    load(p, std::string(path, strnlen(path, size - sizeof(uint32_t))), respond, handle);
  } else if (kind == kWorkPoll && size == sizeof(WorkPoll)) {
    WorkPoll poll;
    std::memcpy(&poll, data, sizeof poll);
    report_drops(p, poll.drops);
    std::string reload;
    {
      std::lock_guard<std::mutex> lock(p->files);
      struct stat now{};
      const bool exists = !p->watched.empty() && stat(p->watched.c_str(), &now) == 0;
      if (exists && (!p->watched_exists || !same_file_state(now, p->watched_stat))) reload = p->watched;
    }
    if (!reload.empty()) load(p, reload, respond, handle);
  } else {
    return LV2_WORKER_ERR_UNKNOWN;
  }
  return LV2_WORKER_SUCCESS;
}

// Audio thread: the worker made a new sound.
LV2_Worker_Status work_response(LV2_Handle instance, uint32_t size, const void* data) {
  auto* p = static_cast<Plugin*>(instance);
  if (size != sizeof(WorkResponse)) return LV2_WORKER_ERR_UNKNOWN;
  WorkResponse r;
  std::memcpy(&r, data, sizeof r);
  InstrumentSound* old = p->current;
  p->current = r.sound;
  instrument_set_sound(p->instrument.get(), r.sound);
  p->send_path = true;
  if (old != p->general_midi.get() && old != r.sound) {
    const WorkFree f{kWorkFree, old};
    p->schedule->schedule_work(p->schedule->handle, sizeof f, &f);
  }
  return LV2_WORKER_SUCCESS;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Log* log = nullptr;
  for (int i = 0; features && features[i]; ++i) {
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule))
      schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
  }
  LV2_Log_Logger logger{};
  lv2_log_logger_init(&logger, map, log);
  if (!map || !schedule) {
    lv2_log_error(&logger, "kolvane: the host provides no %s\n", map ? "worker" : "URID map");
    return nullptr;
  }
  const int sample_rate = int(std::lround(rate));
  if (double(sample_rate) != rate || !instrument_rate_ok(sample_rate)) {
    lv2_log_error(&logger, "kolvane: cannot run at %g Hz (whole rates from 1 Hz up to about 96 kHz)\n", rate);
    return nullptr;
  }
  auto p = std::make_unique<Plugin>();
  p->map = map;
  p->schedule = schedule;
  p->logger = logger;
  p->uris = map_uris(map);
  lv2_atom_forge_init(&p->forge, map);
  p->general_midi = std::make_unique<InstrumentSound>();
  std::string error;
  if (!instrument_sound_general_midi(p->general_midi.get(), &error)) {
    lv2_log_error(&logger, "kolvane: %s\n", error.c_str());
    return nullptr;
  }
  p->current = p->general_midi.get();
  p->instrument = std::make_unique<Instrument>();
  instrument_init(p->instrument.get(), sample_rate, p->current);
  p->poll_frames = uint32_t(kPollSeconds * sample_rate);
  p->frames_to_poll = p->poll_frames;
  return p.release();
}

void connect_port(LV2_Handle instance, uint32_t port, void* data) {
  auto* p = static_cast<Plugin*>(instance);
  switch (port) {
  case kPortMidiIn: p->midi_in = static_cast<const LV2_Atom_Sequence*>(data); break;
  case kPortLeft: p->left = static_cast<float*>(data); break;
  case kPortRight: p->right = static_cast<float*>(data); break;
  case kPortVolume: p->volume = static_cast<const float*>(data); break;
  case kPortNotify: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
  }
}

void activate(LV2_Handle instance) {
  auto* p = static_cast<Plugin*>(instance);
  instrument_set_sound(p->instrument.get(), p->current);
  p->send_path = true;
}

// Audio thread: a patch:Set of the instruments file, or a patch:Get.
void patch_message(Plugin* p, const LV2_Atom_Object* obj) {
  const Uris& u = p->uris;
  if (obj->body.otype == u.patch_Get) {
    p->send_path = true;
    return;
  }
  if (obj->body.otype != u.patch_Set) return;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(obj, u.patch_property, &property, u.patch_value, &value, 0);
  if (!property || property->type != u.atom_URID ||
      reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.instruments)
    return;
  if (!value || value->type != u.atom_Path) return;
  WorkLoad w{kWorkLoad, {}};
  const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  const size_t n = strnlen(path, value->size);
  if (n >= sizeof w.path) {
    // Too long to pass: the worker reports it.
    std::memcpy(w.path, "(a path of more than 4095 bytes)", 33);
  } else {
    std::memcpy(w.path, path, n);
  }
  const uint32_t size = uint32_t(sizeof w.kind + std::strlen(w.path) + 1);
  p->schedule->schedule_work(p->schedule->handle, size, &w);
}

// Audio thread: a time:Position. A start of rolling, or a jump while
// rolling, starts the engine afresh here.
void transport_message(Plugin* p, const LV2_Atom_Object* obj, uint32_t at) {
  const Uris& u = p->uris;
  const LV2_Atom* frame = nullptr;
  const LV2_Atom* speed = nullptr;
  lv2_atom_object_get(obj, u.time_frame, &frame, u.time_speed, &speed, 0);
  if (!speed) return;
  double v = 0.0;
  if (speed->type == u.atom_Float)
    v = reinterpret_cast<const LV2_Atom_Float*>(speed)->body;
  else if (speed->type == u.atom_Double)
    v = reinterpret_cast<const LV2_Atom_Double*>(speed)->body;
  else
    return;
  int64_t position = -1;
  if (frame && frame->type == u.atom_Long) position = reinterpret_cast<const LV2_Atom_Long*>(frame)->body;
  const bool now_rolling = v != 0.0;
  const bool jumped = p->rolling && now_rolling && position >= 0 && p->transport_frame >= 0 &&
                     position != p->transport_frame + int64_t(at);
  if ((now_rolling && !p->rolling) || jumped) instrument_restart(p->instrument.get());
  p->rolling = now_rolling;
  // Followed only at normal speed; another speed gives up on jumps until
  // the next position.
  p->transport_frame = now_rolling && v == 1.0 && position >= 0 ? position - int64_t(at) : -1;
}

void write_path(Plugin* p) {
  if (!p->notify) return;
  const Uris& u = p->uris;
  const char* path = p->current->path.c_str();
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_frame_time(&p->forge, 0);
  lv2_atom_forge_object(&p->forge, &frame, 0, u.patch_Set);
  lv2_atom_forge_key(&p->forge, u.patch_property);
  lv2_atom_forge_urid(&p->forge, u.instruments);
  lv2_atom_forge_key(&p->forge, u.patch_value);
  lv2_atom_forge_path(&p->forge, path, uint32_t(std::strlen(path)));
  lv2_atom_forge_pop(&p->forge, &frame);
}

void run(LV2_Handle instance, uint32_t frames) {
  auto* p = static_cast<Plugin*>(instance);
  Instrument* in = p->instrument.get();
  if (p->volume && std::isfinite(*p->volume)) in->volume = *p->volume < 0.0f ? 0.0f : *p->volume;

  if (p->notify) {
    const uint32_t capacity = p->notify->atom.size;
    lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), capacity);
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head(&p->forge, &seq, 0);
    if (p->send_path) write_path(p);
    lv2_atom_forge_pop(&p->forge, &seq);
  }
  p->send_path = false;

  uint32_t done = 0;
  if (p->midi_in) {
    LV2_ATOM_SEQUENCE_FOREACH(p->midi_in, ev) {
      uint32_t at = ev->time.frames < 0 ? 0 : uint32_t(ev->time.frames);
      if (at > frames) at = frames;
      if (at < done) at = done;  // out of order: take it now
      if (at > done) {
        instrument_render(in, p->left + done, p->right + done, int(at - done));
        done = at;
      }
      if (ev->body.type == p->uris.midi_Event) {
        instrument_midi(in, static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), int(ev->body.size));
      } else if (ev->body.type == p->uris.atom_Object) {
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (obj->body.otype == p->uris.time_Position)
          transport_message(p, obj, at);
        else
          patch_message(p, obj);
      }
    }
  }
  if (frames > done) instrument_render(in, p->left + done, p->right + done, int(frames - done));

  if (p->transport_frame >= 0) p->transport_frame += frames;

  if (p->frames_to_poll <= frames) {
    WorkPoll poll{kWorkPoll, in->map.drops};
    p->schedule->schedule_work(p->schedule->handle, sizeof poll, &poll);
    p->frames_to_poll = p->poll_frames;
  } else {
    p->frames_to_poll -= frames;
  }
}

void cleanup(LV2_Handle instance) {
  auto* p = static_cast<Plugin*>(instance);
  if (p->current != p->general_midi.get()) delete p->current;
  delete p;
}

// --- state: the source text (so a session sounds the same where the file
// is gone), its path, and the state's version.

const void* retrieve(LV2_State_Retrieve_Function fetch, LV2_State_Handle handle, LV2_URID key, size_t* size,
                     uint32_t* type) {
  uint32_t flags = 0;
  return fetch(handle, key, size, type, &flags);
}

LV2_State_Map_Path* find_map_path(const LV2_Feature* const* features) {
  for (int i = 0; features && features[i]; ++i)
    if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath)) return static_cast<LV2_State_Map_Path*>(features[i]->data);
  return nullptr;
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const* features) {
  auto* p = static_cast<Plugin*>(instance);
  const Uris& u = p->uris;
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  std::lock_guard<std::mutex> lock(p->files);
  const bool kept = p->kept.present;
  const int32_t version = kept ? p->kept.version : kStateVersion;
  const std::string& source = kept ? p->kept.source : p->playing_source;
  std::string path = kept ? p->kept.path : p->playing_path;
  store(handle, u.state_version, &version, sizeof version, u.atom_Int, flags);
  if (!source.empty()) store(handle, u.source, source.c_str(), source.size() + 1, u.atom_String, flags);
  if (!path.empty()) {
    LV2_State_Map_Path* mp = kept ? nullptr : find_map_path(features);
    if (mp) {
      char* abstract = mp->abstract_path(mp->handle, path.c_str());
      if (abstract) {
        path = abstract;
        std::free(abstract);
      }
    }
    store(handle, u.instruments, path.c_str(), path.size() + 1, u.atom_Path, flags);
  }
  return LV2_STATE_SUCCESS;
}

// Restore runs while run() does not (no threadSafeRestore), so the sound is
// swapped here directly.
LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function fetch, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const* features) {
  auto* p = static_cast<Plugin*>(instance);
  const Uris& u = p->uris;
  size_t size = 0;
  uint32_t type = 0;
  int32_t version = kStateVersion;
  bool have_version = false;
  if (const void* v = retrieve(fetch, handle, u.state_version, &size, &type); v && type == u.atom_Int && size == sizeof version) {
    std::memcpy(&version, v, sizeof version);
    have_version = true;
  }
  std::string source, path;
  if (const void* v = retrieve(fetch, handle, u.source, &size, &type); v && type == u.atom_String)
    source.assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
  if (const void* v = retrieve(fetch, handle, u.instruments, &size, &type); v && type == u.atom_Path) {
    path.assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
    if (LV2_State_Map_Path* mp = find_map_path(features)) {
      if (char* absolute = mp->absolute_path(mp->handle, path.c_str())) {
        path = absolute;
        std::free(absolute);
      }
    }
  }

  InstrumentSound* next = p->general_midi.get();
  std::unique_ptr<InstrumentSound> made;
  KeptState kept;
  std::string error;
  if (have_version && (version > kStateVersion || version < 1)) {
    lv2_log_error(&p->logger,
                  "kolvane: the saved state has format %d, which this version (format %d) cannot read; "
                  "it is kept unchanged for a newer version, and the General MIDI set plays\n",
                  int(version), int(kStateVersion));
    kept = {true, version, source, path};
  } else if (!source.empty()) {
    made = std::make_unique<InstrumentSound>();
    if (instrument_sound_from_source(made.get(), path.empty() ? "saved instruments" : path, source, &error)) {
      next = made.get();
    } else {
      lv2_log_error(&p->logger, "kolvane: the saved instruments do not load: %s; they are kept unchanged\n",
                    error.c_str());
      kept = {true, version, source, path};
      made.reset();
    }
  }
  if (!made && !path.empty() && !kept.present) {  // a state with a path but no text: read the file
    made = std::make_unique<InstrumentSound>();
    if (instrument_sound_from_file(made.get(), path, &error)) {
      next = made.get();
    } else {
      lv2_log_error(&p->logger, "kolvane: %s; the General MIDI set plays\n", error.c_str());
      made.reset();
    }
  }
  if (made) made.release();
  InstrumentSound* old = p->current;
  p->current = next;
  instrument_set_sound(p->instrument.get(), next);
  p->send_path = true;
  if (old != p->general_midi.get() && old != next) delete old;
  {
    std::lock_guard<std::mutex> lock(p->files);
    p->kept = kept;
    p->playing_path = next->path;
    p->playing_source = next->source;
    // Later saves of the file reload it; the session's text plays until then.
    watch(p, kept.present ? std::string() : path);
  }
  return LV2_STATE_SUCCESS;
}

const void* extension_data(const char* uri) {
  static const LV2_Worker_Interface worker = {work, work_response, nullptr};
  static const LV2_State_Interface state = {save, restore};
  if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
  if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
  return nullptr;
}

const LV2_Descriptor descriptor = {KV_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
