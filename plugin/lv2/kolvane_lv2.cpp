// kolvane.lv2: the synthesizer as an LV2 instrument. MIDI comes in on an
// atom port, stereo goes out. Every sound parameter is a control port (the
// parts' values, their controllers and the global block; each part's
// instrument is an output port); a file parameter (patch:writable,
// atom:Path) swaps the General MIDI set for the instruments of a song
// source, which is read, parsed and watched for saves on the host's worker
// thread; another writes the playing instruments out as a song source. The
// banks are presets, and the sound with every value is kept in the host's
// session through the state interface.
//
// Ports are taken on their edges: a port's value is applied at the start
// of a block only when it differs from the last value taken from it, which
// starts at the port's default. So a fresh instance plays its instruments'
// own values, a value the host sets (before the first block or as
// automation) is played, and a port the host leaves alone never undoes a
// program change, a new sound or a restored state.
//
// A program change that brings a part another instrument changes the
// part's values, which the host's ports cannot show (a plugin cannot move
// them). The values the plugin plays are reported on the notify port as
// patch:Set messages of readable properties named after the ports (the
// part's instrument by its name): hosts that show readable properties show
// what plays.
//
// The engine's modulators run freely and its parameters change once per
// 128-frame block, so what a note sounds like depends on when the engine
// started. When the host's transport starts rolling (or jumps while it
// rolls) the engine starts afresh at that frame, so every play and every
// export from one position gives the same samples.
//
// Threads: run() touches only the session's audio side (the instrument and
// the sound handed over through the session); the worker, save() and
// restore() share the session's main side and the file record under a
// mutex the audio thread never takes.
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

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/instrument.h"
#include "plugin/instrument_params.h"
#include "plugin/instrument_session.h"
#include "plugin/lv2/lv2_ports.h"
#include "tools/common/tool_files.h"

#define KV_URI "urn:kolvane:synth"
#define KV_INSTRUMENTS KV_URI "#instruments"
#define KV_EXPORT KV_URI "#export"
#define KV_SOURCE KV_URI "#source"
#define KV_VALUES KV_URI "#values"
#define KV_PORTS KV_URI "#ports"
#define KV_BANK KV_URI "#bank"
#define KV_STATE_VERSION KV_URI "#stateVersion"

namespace {

// The state this build writes; it reads this one and the one before (1: a
// source text and its path, no values).
constexpr int32_t kStateVersion = 2;
// How often (in seconds of audio) the worker looks at the source file and
// reports what the MIDI input dropped.
constexpr double kPollSeconds = 0.25;
constexpr int kMaxPath = 4096;
// Far more than a set of instruments needs (as the session reads files).
constexpr uint64_t kSourceLimit = uint64_t(4) << 20;

constexpr int kReportWords = (kParamCount + 63) / 64;

struct Uris {
  LV2_URID atom_Path, atom_String, atom_Int, atom_Object, atom_URID, atom_Sequence, midi_Event;
  LV2_URID patch_Set, patch_Get, patch_property, patch_value;
  LV2_URID instruments, exported, source, values, ports, bank, state_version;
  LV2_URID time_Position, time_frame, time_speed, atom_Long, atom_Float, atom_Double;
  LV2_URID param[kParamCount];  // the readable property of each value the plugin reports (0: none)
};

enum WorkKind : uint32_t { kWorkLoad, kWorkExport, kWorkPoll };

struct WorkPath {
  uint32_t kind;
  char path[kMaxPath];  // sent up to its terminator; to load, empty: the General MIDI set
};
struct WorkPoll {
  uint32_t kind;
  MidiMapDrops drops;
};

// A saved state this build does not play (newer or damaged): written back
// as it came, so that saving the session loses nothing.
struct KeptState {
  bool present = false;
  bool has_version = false, has_bank = false;
  int32_t version = 0, bank = 0;
  std::string source, path, values, ports;
};

struct Plugin {
  InstrumentSession session;
  Lv2Ports ports;

  const LV2_Atom_Sequence* midi_in = nullptr;
  float* left = nullptr;
  float* right = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  bool output[kParamCount] = {};   // read-only parameters, written to their ports
  int outputs[kParamCount] = {};
  float* output_port[kParamCount] = {};
  int output_count = 0;
  float defaults[kParamCount] = {};
  // The input ports in table order: their parameters, their buffers (an
  // unconnected one points at its last value) and the last values taken
  // from them; each parameter's slot among them (-1: an output).
  int inputs[kParamCount] = {};
  const float* input_port[kParamCount] = {};
  float input_last[kParamCount] = {};
  int input_count = 0;
  int input_slot[kParamCount] = {};
  // The last values as save() reads them, by parameter.
  std::atomic<float> seen[kParamCount];
  // Audio thread: the values last reported on the notify port (NaN: none
  // yet) and those to compare and report (a bit each).
  float reported[kParamCount] = {};
  uint64_t to_report[kReportWords] = {};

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

  // File side: worker, save and restore (with the session's main side).
  std::mutex files;
  std::string watched;  // source file reloaded on save
  struct stat watched_stat{};
  bool watched_exists = false;
  KeptState kept;
  MidiMapDrops logged{};  // drop counts already reported
};

static_assert(std::atomic<float>::is_always_lock_free, "the port values are shared without locks");

Uris map_uris(LV2_URID_Map* m) {
  auto u = [m](const char* uri) { return m->map(m->handle, uri); };
  Uris r{u(LV2_ATOM__Path),      u(LV2_ATOM__String),   u(LV2_ATOM__Int),         u(LV2_ATOM__Object),
         u(LV2_ATOM__URID),      u(LV2_ATOM__Sequence), u(LV2_MIDI__MidiEvent),   u(LV2_PATCH__Set),
         u(LV2_PATCH__Get),      u(LV2_PATCH__property), u(LV2_PATCH__value),     u(KV_INSTRUMENTS),
         u(KV_EXPORT),           u(KV_SOURCE),          u(KV_VALUES),             u(KV_PORTS),
         u(KV_BANK),             u(KV_STATE_VERSION),   u(LV2_TIME__Position),    u(LV2_TIME__frame),
         u(LV2_TIME__speed),     u(LV2_ATOM__Long),     u(LV2_ATOM__Float),       u(LV2_ATOM__Double),
         {}};
  ParamInfo info;
  for (int i = 0; i < kParamCount; ++i)
    if (param_info(i, &info) && info.address.kind != kParamVolume)
      r.param[i] = u((std::string(KV_URI "#") + info.symbol).c_str());
  return r;
}

// Log lines from the session and the plugin.
void say(Plugin* p, int level, const char* text) {
  if (level == kLogError)
    lv2_log_error(&p->logger, "%s\n", text);
  else if (level == kLogWarning)
    lv2_log_warning(&p->logger, "%s\n", text);
  else
    lv2_log_note(&p->logger, "%s\n", text);
}

void session_said(void* context, int level, const char* text) { say(static_cast<Plugin*>(context), level, text); }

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

// Worker: plays the instruments of a source file (empty: the General MIDI
// set). A failure is logged by the session and the playing sound stays;
// the file is watched either way, so that saving it fixed loads it.
void load(Plugin* p, const std::string& path) {
  std::lock_guard<std::mutex> lock(p->files);
  if (path.empty()) {
    session_load_bank(&p->session, kBankGeneralMidi);
    p->kept = {};
  } else {
    std::string error;
    if (session_load_file(&p->session, path, &error)) p->kept = {};
  }
  watch(p, path);
}

// Worker: the playing instruments as a song source, written under a
// temporary name first so that a failed write leaves no half file.
void export_source(Plugin* p, const std::string& path) {
  std::vector<std::string> notes;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(p->files);
    text = session_export_source(&p->session, &notes);
  }
  if (path.empty()) {
    lv2_log_error(&p->logger, "kolvane: the export names no file\n");
    return;
  }
  const std::string part = path + ".part";
  std::string failed;
  if (FILE* f = std::fopen(part.c_str(), "wb")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) failed = std::strerror(errno);
  } else {
    failed = std::strerror(errno);
  }
  if (failed.empty()) {
    // Replaces an older export (std::rename would not on Windows).
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(part), std::filesystem::path(path), error);
    if (error) failed = error.message();
  }
  if (!failed.empty()) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(part), ignored);
    lv2_log_error(&p->logger, "kolvane: cannot export the instruments to %s: %s\n", path.c_str(), failed.c_str());
    return;
  }
  lv2_log_note(&p->logger, "kolvane: exported the instruments to %s\n", path.c_str());
  for (const std::string& note : notes) lv2_log_warning(&p->logger, "kolvane: in the export, %s\n", note.c_str());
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

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t size,
                       const void* data) {
  auto* p = static_cast<Plugin*>(instance);
  uint32_t kind;
  if (size < sizeof kind) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&kind, data, sizeof kind);
  if ((kind == kWorkLoad || kind == kWorkExport) && size > sizeof(uint32_t)) {
    const char* text = static_cast<const char*>(data) + sizeof(uint32_t);
    const std::string path(text, strnlen(text, size - sizeof(uint32_t)));
    if (kind == kWorkLoad)
      load(p, path);
    else
      export_source(p, path);
  } else if (kind == kWorkPoll && size == sizeof(WorkPoll)) {
    WorkPoll poll;
    std::memcpy(&poll, data, sizeof poll);
    report_drops(p, poll.drops);
    std::string reload;
    {
      std::lock_guard<std::mutex> lock(p->files);
      session_collect(&p->session);
      struct stat now{};
      const bool exists = !p->watched.empty() && stat(p->watched.c_str(), &now) == 0;
      if (exists && (!p->watched_exists || !same_file_state(now, p->watched_stat))) reload = p->watched;
    }
    if (!reload.empty()) load(p, reload);
  } else {
    return LV2_WORKER_ERR_UNKNOWN;
  }
  return LV2_WORKER_SUCCESS;
}

// New sounds reach the audio thread through the session, not as responses.
LV2_Worker_Status work_response(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

// Audio thread: every value is told again (a new sound, a host asking).
void report_all(Plugin* p) {
  for (int i = 0; i < kParamCount; ++i) p->reported[i] = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t& w : p->to_report) w = ~uint64_t(0);
}

void mark(Plugin* p, int index) { p->to_report[index / 64] |= uint64_t(1) << (index % 64); }

// The parameters by their symbols.
const std::map<std::string, int>& symbols() {
  static const std::map<std::string, int> table = [] {
    std::map<std::string, int> t;
    ParamInfo info;
    for (int i = 0; i < kParamCount; ++i)
      if (param_info(i, &info)) t[info.symbol] = i;
    return t;
  }();
  return table;
}

// Takes a ports text's values ("symbol value" lines) as the last ones seen
// from the ports; the others are at their defaults. Lines it does not
// understand (a parameter a later version added) are passed over. Not while
// run() runs.
void take_as_seen(Plugin* p, const std::string& text) {
  float value[kParamCount];
  std::memcpy(value, p->defaults, sizeof value);
  std::istringstream lines(text);
  std::string symbol;
  double v = 0.0;
  while (lines >> symbol >> v) {
    const auto it = symbols().find(symbol);
    if (it != symbols().end() && !p->output[it->second] && std::isfinite(v)) value[it->second] = float(v);
  }
  for (int i = 0; i < kParamCount; ++i) {
    p->seen[i].store(value[i], std::memory_order_relaxed);
    if (p->input_slot[i] >= 0) p->input_last[p->input_slot[i]] = value[i];
  }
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
  p->session.log = session_said;
  p->session.log_context = p.get();
  std::string error;
  if (!session_init(&p->session, sample_rate, &error)) {
    lv2_log_error(&logger, "kolvane: %s\n", error.c_str());
    return nullptr;
  }
  lv2_ports(&p->ports);
  ParamInfo info;
  for (int i = 0; i < kParamCount; ++i) {
    param_info(i, &info);
    p->output[i] = info.read_only;
    p->defaults[i] = info.default_value;
    p->input_slot[i] = -1;
    if (info.read_only) {
      p->outputs[p->output_count++] = i;
    } else {
      const int k = p->input_count++;
      p->inputs[k] = i;
      p->input_slot[i] = k;
      p->input_port[k] = &p->input_last[k];
    }
  }
  take_as_seen(p.get(), {});
  report_all(p.get());
  p->poll_frames = uint32_t(kPollSeconds * sample_rate);
  p->frames_to_poll = p->poll_frames;
  return p.release();
}

void connect_port(LV2_Handle instance, uint32_t port, void* data) {
  auto* p = static_cast<Plugin*>(instance);
  switch (port) {
  case kLv2MidiIn: p->midi_in = static_cast<const LV2_Atom_Sequence*>(data); break;
  case kLv2Left: p->left = static_cast<float*>(data); break;
  case kLv2Right: p->right = static_cast<float*>(data); break;
  case kLv2Notify: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
  default:
    const int i = port < uint32_t(kLv2PortCount) ? p->ports.param_of[port] : -1;
    if (i < 0) break;
    if (const int k = p->input_slot[i]; k >= 0)
      p->input_port[k] = data ? static_cast<const float*>(data) : &p->input_last[k];
    else
      p->output_port[i] = static_cast<float*>(data);
  }
}

// The engine starts afresh; the sound and every value stay.
void activate(LV2_Handle instance) {
  auto* p = static_cast<Plugin*>(instance);
  instrument_restart(p->session.instrument.get());
  p->send_path = true;
  report_all(p);
}

// The send a path needs: its bytes (up to 4095) and a terminator.
void schedule_path(Plugin* p, WorkKind kind, const LV2_Atom* value) {
  WorkPath w{kind, {}};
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

// Audio thread: a patch:Set of the instruments file or of the export's
// path, or a patch:Get (of everything, the file, or one value).
void patch_message(Plugin* p, const LV2_Atom_Object* obj) {
  const Uris& u = p->uris;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(obj, u.patch_property, &property, u.patch_value, &value, 0);
  const LV2_URID key =
      property && property->type == u.atom_URID ? reinterpret_cast<const LV2_Atom_URID*>(property)->body : 0;
  if (obj->body.otype == u.patch_Get) {
    if (!key || key == u.instruments) p->send_path = true;
    if (!key) report_all(p);
    for (int i = 0; key && i < kParamCount; ++i)
      if (u.param[i] == key) {
        p->reported[i] = std::numeric_limits<float>::quiet_NaN();
        mark(p, i);
      }
    return;
  }
  if (obj->body.otype != u.patch_Set || !value || value->type != u.atom_Path) return;
  if (key == u.instruments) schedule_path(p, kWorkLoad, value);
  if (key == u.exported) schedule_path(p, kWorkExport, value);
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
  if ((now_rolling && !p->rolling) || jumped) instrument_restart(p->session.instrument.get());
  p->rolling = now_rolling;
  // Followed only at normal speed; another speed gives up on jumps until
  // the next position.
  p->transport_frame = now_rolling && v == 1.0 && position >= 0 ? position - int64_t(at) : -1;
}

// Room left in the notify buffer.
uint32_t room(const Plugin* p) { return p->forge.size > p->forge.offset ? p->forge.size - p->forge.offset : 0; }

// A patch:Set of `property` at frame 0, the value written by `value`.
template <typename WriteValue>
void write_set(Plugin* p, LV2_URID property, WriteValue value) {
  const Uris& u = p->uris;
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_frame_time(&p->forge, 0);
  lv2_atom_forge_object(&p->forge, &frame, 0, u.patch_Set);
  lv2_atom_forge_key(&p->forge, u.patch_property);
  lv2_atom_forge_urid(&p->forge, property);
  lv2_atom_forge_key(&p->forge, u.patch_value);
  value();
  lv2_atom_forge_pop(&p->forge, &frame);
}

// The bytes a patch:Set takes besides its value's body.
constexpr uint32_t kSetBytes = 96;

// Audio thread: tells value i if it is not what was told last; false when
// the notify buffer has no room for it.
bool report_value(Plugin* p, const Instrument* in, int i) {
  const float v = instrument_param(in, i);
  if (v == p->reported[i]) return true;
  char name[64];
  const bool named = p->output[i];
  const int length = named ? instrument_value_text(in, i, v, name, sizeof name) : 0;
  if (room(p) < kSetBytes + uint32_t(length)) return false;
  if (named)
    write_set(p, p->uris.param[i], [&] { lv2_atom_forge_string(&p->forge, name, uint32_t(length)); });
  else
    write_set(p, p->uris.param[i], [&] { lv2_atom_forge_int(&p->forge, int32_t(v)); });
  p->reported[i] = v;
  return true;
}

// Audio thread: the file that plays, then the values that changed, as many
// as the notify buffer holds (the rest in later blocks).
void write_notify(Plugin* p) {
  if (!p->notify) return;
  const Instrument* in = p->session.instrument.get();
  lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), p->notify->atom.size);
  LV2_Atom_Forge_Frame seq;
  if (!lv2_atom_forge_sequence_head(&p->forge, &seq, 0)) return;
  if (p->send_path) {
    const char* path = p->session.playing->path.c_str();
    const uint32_t length = uint32_t(std::strlen(path));
    if (room(p) >= kSetBytes + length) {
      write_set(p, p->uris.instruments, [&] { lv2_atom_forge_path(&p->forge, path, length); });
      p->send_path = false;
    }
  }
  bool full = false;
  for (int w = 0; w < kReportWords && !full; ++w) {
    uint64_t& bits = p->to_report[w];
    while (bits) {
      const int i = w * 64 + __builtin_ctzll(bits);
      if (i < kParamCount && p->uris.param[i] && !report_value(p, in, i)) {
        full = true;
        break;
      }
      bits &= bits - 1;
    }
  }
  lv2_atom_forge_pop(&p->forge, &seq);
}

void run(LV2_Handle instance, uint32_t frames) {
  auto* p = static_cast<Plugin*>(instance);
  InstrumentSession* s = &p->session;
  Instrument* in = s->instrument.get();
  if (session_begin_block(s)) {
    p->send_path = true;
    report_all(p);
  }
  // The ports whose value moved, at the block's start (a quick look at all
  // of them first: mostly none moved).
  bool moved = false;
  for (int k = 0; k < p->input_count; ++k) moved |= !(*p->input_port[k] == p->input_last[k]);
  for (int k = 0; moved && k < p->input_count; ++k) {
    const float v = *p->input_port[k];
    if (v == p->input_last[k] || std::isnan(v)) continue;
    const int i = p->inputs[k];
    p->input_last[k] = v;
    p->seen[i].store(v, std::memory_order_relaxed);
    instrument_set_param(in, i, v);
    mark(p, i);
  }

  uint32_t done = 0;
  bool midi = false;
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
        midi = true;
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

  // What MIDI changed: the parts that took another instrument, and the
  // controllers.
  for (int part = 0; part < kParts; ++part) {
    const bool changed = (in->parts_changed >> part) & 1u;
    if (changed)
      for (int i = part * kPartParams; i < (part + 1) * kPartParams; ++i) mark(p, i);
    else if (midi)
      for (int k = 0; k < kPartControllers; ++k) mark(p, part * kPartParams + kPartPatchValues + k);
  }
  in->parts_changed = 0;
  for (int k = 0; k < p->output_count; ++k)
    if (float* port = p->output_port[p->outputs[k]]) *port = instrument_param(in, p->outputs[k]);
  write_notify(p);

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
  session_destroy(&p->session);
  delete p;
}

// --- state: the sound and every value as the session's state text, the
// file's path (made relative to the session where the host can), the
// values last taken from the ports, and the state's version. A preset
// names a bank instead.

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

// The input ports' last values where they are not the defaults, a
// "symbol value" line each.
std::string ports_text(const Plugin* p) {
  std::string text;
  ParamInfo info;
  char line[96];
  for (int i = 0; i < kParamCount; ++i) {
    const float v = p->seen[i].load(std::memory_order_relaxed);
    if (p->output[i] || v == p->defaults[i] || !param_info(i, &info)) continue;
    std::snprintf(line, sizeof line, "%s %.9g\n", info.symbol, double(v));
    text += line;
  }
  return text;
}

void store_string(LV2_State_Store_Function store, LV2_State_Handle handle, LV2_URID key, LV2_URID type,
                  const std::string& text) {
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  store(handle, key, text.c_str(), text.size() + 1, type, flags);
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const* features) {
  auto* p = static_cast<Plugin*>(instance);
  const Uris& u = p->uris;
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  std::lock_guard<std::mutex> lock(p->files);
  if (p->kept.present) {
    const KeptState& k = p->kept;
    if (k.has_version) store(handle, u.state_version, &k.version, sizeof k.version, u.atom_Int, flags);
    if (k.has_bank) store(handle, u.bank, &k.bank, sizeof k.bank, u.atom_Int, flags);
    if (!k.source.empty()) store_string(store, handle, u.source, u.atom_String, k.source);
    if (!k.values.empty()) store_string(store, handle, u.values, u.atom_String, k.values);
    if (!k.ports.empty()) store_string(store, handle, u.ports, u.atom_String, k.ports);
    if (!k.path.empty()) store_string(store, handle, u.instruments, u.atom_Path, k.path);
    return LV2_STATE_SUCCESS;
  }
  store(handle, u.state_version, &kStateVersion, sizeof kStateVersion, u.atom_Int, flags);
  store_string(store, handle, u.values, u.atom_String, session_save_state(&p->session));
  const std::string ports = ports_text(p);
  if (!ports.empty()) store_string(store, handle, u.ports, u.atom_String, ports);
  std::string path = p->session.bank < 0 ? p->session.path : std::string();
  if (!path.empty()) {
    if (LV2_State_Map_Path* mp = find_map_path(features)) {
      if (char* abstract = mp->abstract_path(mp->handle, path.c_str())) {
        path = abstract;
        std::free(abstract);
      }
    }
    store_string(store, handle, u.instruments, u.atom_Path, path);
  }
  return LV2_STATE_SUCCESS;
}

// Restore runs while run() does not (no threadSafeRestore); what it loads
// is handed to the audio thread through the session all the same, and
// taken at the start of the next block.
LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function fetch, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const* features) {
  auto* p = static_cast<Plugin*>(instance);
  const Uris& u = p->uris;
  KeptState k;
  size_t size = 0;
  uint32_t type = 0;
  if (const void* v = retrieve(fetch, handle, u.state_version, &size, &type); v && type == u.atom_Int && size == 4) {
    std::memcpy(&k.version, v, sizeof k.version);
    k.has_version = true;
  }
  if (const void* v = retrieve(fetch, handle, u.bank, &size, &type); v && type == u.atom_Int && size == 4) {
    std::memcpy(&k.bank, v, sizeof k.bank);
    k.has_bank = true;
  }
  auto text = [&](LV2_URID key, LV2_URID want, std::string* out) {
    if (const void* v = retrieve(fetch, handle, key, &size, &type); v && type == want)
      out->assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
  };
  text(u.source, u.atom_String, &k.source);
  text(u.values, u.atom_String, &k.values);
  text(u.ports, u.atom_String, &k.ports);
  text(u.instruments, u.atom_Path, &k.path);
  std::string path = k.path;
  if (!path.empty()) {
    if (LV2_State_Map_Path* mp = find_map_path(features)) {
      if (char* absolute = mp->absolute_path(mp->handle, path.c_str())) {
        path = absolute;
        std::free(absolute);
      }
    }
  }
  // A kept state is written back with the path as the plugin read it.
  k.path = path;

  std::lock_guard<std::mutex> lock(p->files);
  InstrumentSession* s = &p->session;
  const int32_t version = k.has_version ? k.version : 1;
  bool refused = false;
  std::string error;
  if (version > kStateVersion || version < 1) {
    lv2_log_error(&p->logger,
                  "kolvane: the saved state has format %d, which this version (format %d) cannot read; "
                  "it is kept unchanged for a newer version, and the General MIDI set plays\n",
                  int(version), int(kStateVersion));
    refused = true;
  } else if (k.has_bank) {
    if (k.bank >= 0 && k.bank < kBankCount) {
      session_load_bank(s, k.bank);
    } else {
      lv2_log_error(&p->logger, "kolvane: the saved state names bank %d, which this version does not have; "
                    "it is kept unchanged, and the General MIDI set plays\n", int(k.bank));
      refused = true;
    }
  } else if (!k.values.empty()) {
    // A text the session refuses it reports, and it plays the General MIDI set.
    k.present = !session_load_state(s, k.values, &error);
  } else if (!k.source.empty()) {
    if (!session_load_source(s, path, k.source, &error)) {
      lv2_log_error(&p->logger, "kolvane: the saved instruments do not load: %s; they are kept unchanged, "
                    "and the General MIDI set plays\n", error.c_str());
      refused = true;
    }
  } else if (!path.empty()) {  // a path but no text: read the file
    std::string source;
    if (!toolfiles::read_input(path, &source, &error, kSourceLimit) ||
        !session_load_source(s, path, source, &error)) {
      lv2_log_error(&p->logger, "kolvane: %s; the General MIDI set plays\n", error.c_str());
      session_load_bank(s, kBankGeneralMidi);
    }
  } else {
    session_load_bank(s, kBankGeneralMidi);
  }
  if (refused) {
    session_load_bank(s, kBankGeneralMidi);
    k.present = true;
  }
  take_as_seen(p, k.ports);
  p->kept = k.present ? k : KeptState{};
  // Later saves of the file reload it; the session's text plays until then.
  watch(p, k.present ? std::string() : path);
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
