// kolvane.clap: the synthesizer as a CLAP instrument. Notes come in on one
// note port (raw MIDI, or CLAP note events taken as the MIDI notes they
// stand for), stereo goes out. Every value of the instrument's parameter
// table is a CLAP parameter under its stable id, grouped by module path
// ("Part 3/Filter 1"); each part's instrument is read only (program
// changes set it). The host's state keeps the session's text; a state this
// version cannot play is logged, kept to be saved back, and the General
// MIDI set plays (the load still succeeds, so the host keeps the plugin).
//
// The bank is one more parameter, "Bank" (id 8192, after the table): an
// enum of the four shipped banks, and a fifth value, "Song source", shown
// while a saved state's own instruments play (choosing it changes
// nothing). A bank replaces every part's values, so it is not automatable;
// it is saved with the state. Setting it on the audio thread asks for a
// main-thread callback, which loads the bank; the next block takes it.
//
// Each block is split at its events: the engine renders up to an event's
// frame, takes it, and goes on, so the same events give the same samples
// however the host slices time. When the host's transport starts rolling,
// or jumps while it rolls, the engine starts afresh at that frame, so
// every play and every export from one position sounds the same.
//
// What the plugin changes itself (a program change gives a part another
// instrument, a MIDI controller moves cc1..cc7, a new state or bank) goes
// back to the host as parameter values, marked not to be recorded.
//
// Threads: process(), reset() and flush() while active run on the audio
// thread and touch only the instrument; the session hands sounds over
// between the threads. The host reads values from a copy the owner of the
// instrument keeps up to date (the audio thread while active, the main
// thread otherwise).
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "plugin/instrument_params.h"
#include "plugin/instrument_session.h"

namespace {

// The host's log (these CLAP headers do not bring its definition).
constexpr char kExtLog[] = "clap.log";
enum : int32_t { kClapLogDebug, kClapLogInfo, kClapLogWarning, kClapLogError };
struct HostLog {
  void(CLAP_ABI* log)(const clap_host_t* host, int32_t severity, const char* message);
};

// A parameter with a word for each value (later CLAP versions name this flag).
constexpr uint32_t kParamIsEnum = 1u << 16;

constexpr clap_id kBankParamId = 8192;
constexpr int kBankParamIndex = kParamCount;
constexpr int kBankSongSource = kBankCount;  // the Bank value while a source plays
constexpr int kClapParamCount = kParamCount + 1;
// Transport positions this close to where the last one said are no jump.
constexpr double kJumpFrames = 2.0;
// The largest state accepted from a host (the session's text is far smaller).
constexpr uint64_t kMaxStateBytes = 64u << 20;

struct Transport {
  bool rolling = false;
  bool known = false;  // position below is followed
  bool seconds = false;
  double position = 0;   // at frame 0 of the block, seconds or beats
  double per_frame = 0;  // its step each frame
};

struct Plugin {
  clap_plugin_t clap{};
  const clap_host_t* host = nullptr;
  const HostLog* host_log = nullptr;
  const clap_host_params_t* host_params = nullptr;

  InstrumentSession session;
  bool active = false;  // main thread's view: the audio thread owns the instrument

  // What the host was told of each value (owner of the instrument only),
  // and the copy the main thread reads.
  float reported[kParamCount] = {};
  std::atomic<float> shown[kParamCount];
  std::atomic<int> bank_shown{kBankGeneralMidi};
  bool resync = false;  // an output event did not fit: tell everything again

  std::atomic<int> bank_request{-1};  // chosen on the audio thread, loaded on the main
  Transport transport;

  // MIDI input not played as sent: kinds found on the audio thread, named
  // in the log on the main thread once each.
  uint32_t drops_seen = 0;
  uint32_t controllers_seen[4] = {};
  std::atomic<uint32_t> drops_new{0};
  std::atomic<uint32_t> controllers_new[4] = {};
};

Plugin* self(const clap_plugin_t* plugin) { return static_cast<Plugin*>(plugin->plugin_data); }

// --- log: main thread only (formatting may allocate in the host).

void log_text(Plugin* p, int32_t severity, const char* text) {
  if (p->host_log && p->host_log->log)
    p->host_log->log(p->host, severity, text);
  else
    std::fprintf(stderr, "%s\n", text);
}

[[gnu::format(printf, 3, 4)]] void log_line(Plugin* p, int32_t severity, const char* format, ...) {
  char text[1024] = "kolvane: ";
  const size_t head = std::strlen(text);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + head, sizeof text - head, format, args);
  va_end(args);
  log_text(p, severity, text);
}

// The session's lines come with the plugin's name.
void session_log(void* context, int level, const char* text) {
  const int32_t severity = level == kLogError ? kClapLogError : level == kLogWarning ? kClapLogWarning : kClapLogInfo;
  log_text(static_cast<Plugin*>(context), severity, text);
}

int bank_value(const InstrumentSession& s) { return s.bank >= 0 && s.bank < kBankCount ? s.bank : kBankSongSource; }

// Equal ignoring ASCII case.
bool same_words(const char* a, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

const char* bank_text(int value) {
  return value >= 0 && value < kBankCount ? instrument_bank_name(value) : "Song source";
}

// --- values back to the host

bool push_value(const clap_output_events_t* out, clap_id id, double value, uint32_t time) {
  if (!out) return true;
  clap_event_param_value_t e{};
  e.header.size = sizeof e;
  e.header.time = time;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_PARAM_VALUE;
  e.header.flags = CLAP_EVENT_DONT_RECORD;
  e.param_id = id;
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  return out->try_push(out, &e.header);
}

// Tells the host a value if it is not the one the host has.
void report(Plugin* p, int index, const clap_output_events_t* out, uint32_t time) {
  const float v = instrument_param(p->session.instrument.get(), index);
  if (v == p->reported[index]) return;
  if (!push_value(out, param_id(index), v, time)) {
    p->resync = true;
    return;
  }
  p->reported[index] = v;
  p->shown[index].store(v, std::memory_order_relaxed);
}

void report_all(Plugin* p, const clap_output_events_t* out, uint32_t time) {
  p->resync = false;
  for (int i = 0; i < kParamCount; ++i) report(p, i, out, time);
}

// The parts that took another instrument, and the controllers MIDI moved.
void report_changes(Plugin* p, const clap_output_events_t* out, uint32_t time, bool midi) {
  Instrument* in = p->session.instrument.get();
  if (p->resync) {
    report_all(p, out, time);
    in->parts_changed = 0;
    return;
  }
  for (int part = 0; part < kParts; ++part) {
    const bool changed = (in->parts_changed >> part) & 1u;
    const int first = part * kPartParams + (changed ? 0 : kPartPatchValues);
    if (changed || midi)
      for (int i = first; i < (part + 1) * kPartParams; ++i) report(p, i, out, time);
  }
  in->parts_changed = 0;
}

// The owner of the instrument takes a sound the main thread handed over.
bool take_handover(Plugin* p, const clap_output_events_t* out, uint32_t time) {
  if (!session_begin_block(&p->session)) return false;
  report_all(p, out, time);
  p->session.instrument->parts_changed = 0;
  return true;
}

// Main thread, while the audio thread does not run: takes what the session
// has made, and has the host read the values again.
void take_while_idle(Plugin* p) {
  if (p->active) return;
  if (take_handover(p, nullptr, 0) && p->host_params) p->host_params->rescan(p->host, CLAP_PARAM_RESCAN_VALUES);
  session_collect(&p->session);
}

void load_bank(Plugin* p, int bank) {
  if (bank < 0 || bank >= kBankCount) return;
  session_load_bank(&p->session, bank);
  p->bank_shown.store(bank_value(p->session), std::memory_order_relaxed);
  take_while_idle(p);
}

// --- events

// A parameter value from the host, at frame `time` of the block. On the
// audio thread a bank is only asked for. A value the plugin cannot take as
// sent (NaN, out of range, read only) is sent back as taken.
void set_param(Plugin* p, const clap_event_param_value_t* e, const clap_output_events_t* out, uint32_t time,
               bool audio_thread) {
  if (e->param_id == kBankParamId) {
    if (!(e->value >= 0.0 && e->value < double(kBankCount))) {  // NaN, out of range, or "Song source"
      if (!push_value(out, kBankParamId, p->bank_shown.load(std::memory_order_relaxed), time)) p->resync = true;
      return;
    }
    const int bank = int(e->value);
    if (!audio_thread) {
      load_bank(p, bank);
    } else {
      p->bank_request.store(bank, std::memory_order_relaxed);
      if (p->host->request_callback) p->host->request_callback(p->host);
    }
    return;
  }
  const int index = param_index_of_id(e->param_id);
  if (index < 0) return;
  Instrument* in = p->session.instrument.get();
  instrument_set_param(in, index, e->value);
  const float now = instrument_param(in, index);
  if (now != float(e->value) && !push_value(out, e->param_id, now, time)) p->resync = true;
  p->reported[index] = now;
  p->shown[index].store(now, std::memory_order_relaxed);
}

// The length of the MIDI message a status byte starts (0: none).
int midi_length(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

uint8_t midi_velocity(double v) {
  // A note on of velocity 0 is still a note on in CLAP: the least MIDI has.
  if (!(v > 0.0)) return 1;
  if (v >= 1.0) return 127;
  const long m = std::lround(v * 127.0);
  return uint8_t(m < 1 ? 1 : m);
}

void note_event(Instrument* in, const clap_event_note_t* e, uint16_t type) {
  if (e->port_index > 0) return;
  const bool all_channels = e->channel < 0, all_keys = e->key < 0;
  if (e->channel > 15 || e->key > 127) return;
  if (type == CLAP_EVENT_NOTE_ON) {
    if (all_channels || all_keys) return;
    const uint8_t m[3] = {uint8_t(0x90 | e->channel), uint8_t(e->key), midi_velocity(e->velocity)};
    instrument_midi(in, m, 3);
    return;
  }
  // Note off and choke: the key, or every key (all notes off) where -1 says so.
  for (int c = all_channels ? 0 : e->channel; c <= (all_channels ? 15 : e->channel); ++c) {
    if (all_keys) {
      const uint8_t m[3] = {uint8_t(0xB0 | c), 123, 0};
      instrument_midi(in, m, 3);
    } else {
      const uint8_t m[3] = {uint8_t(0x80 | c), uint8_t(e->key), 0};
      instrument_midi(in, m, 3);
    }
  }
}

// A start of rolling, or a jump while rolling, at frame `at` of the block
// starts the engine afresh there.
void transport_event(Plugin* p, const clap_event_transport_t* t, uint32_t at) {
  Transport& tr = p->transport;
  const bool rolling = (t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  const double rate = p->session.sample_rate;
  bool seconds = false, known = false;
  double position = 0, per_frame = 0;
  if (t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) {
    seconds = known = true;
    position = double(t->song_pos_seconds) / double(CLAP_SECTIME_FACTOR);
    per_frame = 1.0 / rate;
  } else if ((t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) && (t->flags & CLAP_TRANSPORT_HAS_TEMPO) &&
             t->tempo > 0.0 && std::isfinite(t->tempo)) {
    known = true;
    position = double(t->song_pos_beats) / double(CLAP_BEATTIME_FACTOR);
    per_frame = t->tempo / (60.0 * rate);
  }
  const bool jumped = tr.rolling && rolling && known && tr.known && seconds == tr.seconds &&
                      std::fabs(position - (tr.position + at * tr.per_frame)) > kJumpFrames * per_frame;
  if ((rolling && !tr.rolling) || jumped) instrument_restart(p->session.instrument.get());
  tr.rolling = rolling;
  tr.known = rolling && known;
  tr.seconds = seconds;
  tr.per_frame = per_frame;
  tr.position = position - at * per_frame;
}

// New kinds of MIDI input the engine did not play as sent, for the log.
void note_drops(Plugin* p) {
  const MidiMapDrops& d = p->session.instrument->map.drops;
  bool fresh = false;
  for (int k = 0; k < kMidiMapDropKinds; ++k)
    if (d.kind[k] && !(p->drops_seen & (1u << k))) {
      p->drops_seen |= 1u << k;
      p->drops_new.fetch_or(1u << k, std::memory_order_relaxed);
      fresh = true;
    }
  for (int c = 0; c < 128; ++c)
    if (d.controller[c] && !(p->controllers_seen[c / 32] & (1u << (c % 32)))) {
      p->controllers_seen[c / 32] |= 1u << (c % 32);
      p->controllers_new[c / 32].fetch_or(1u << (c % 32), std::memory_order_relaxed);
      fresh = true;
    }
  if (fresh && p->host->request_callback) p->host->request_callback(p->host);
}

// --- plugin

bool plugin_init(const clap_plugin_t* plugin) {
  Plugin* p = self(plugin);
  p->host_log = static_cast<const HostLog*>(p->host->get_extension(p->host, kExtLog));
  p->host_params = static_cast<const clap_host_params_t*>(p->host->get_extension(p->host, CLAP_EXT_PARAMS));
  p->session.log = session_log;
  p->session.log_context = p;
  std::string error;
  if (!session_init(&p->session, 48000, &error)) {
    log_line(p, kClapLogError, "%s", error.c_str());
    return false;
  }
  for (int i = 0; i < kParamCount; ++i) p->reported[i] = -1.0f;  // no value yet
  take_handover(p, nullptr, 0);
  report_all(p, nullptr, 0);
  p->session.instrument->parts_changed = 0;
  p->bank_shown.store(bank_value(p->session), std::memory_order_relaxed);
  return true;
}

void plugin_destroy(const clap_plugin_t* plugin) {
  Plugin* p = self(plugin);
  session_destroy(&p->session);
  delete p;
}

bool plugin_activate(const clap_plugin_t* plugin, double rate, uint32_t, uint32_t) {
  Plugin* p = self(plugin);
  const int sample_rate = int(std::lround(rate));
  if (!(rate > 0.0) || double(sample_rate) != rate || !instrument_rate_ok(sample_rate) ||
      !session_set_rate(&p->session, sample_rate)) {
    log_line(p, kClapLogError, "cannot run at %g Hz (whole rates from 1 Hz up to about 96 kHz)", rate);
    return false;
  }
  take_while_idle(p);
  p->transport = {};
  p->active = true;
  return true;
}

void plugin_deactivate(const clap_plugin_t* plugin) {
  Plugin* p = self(plugin);
  p->active = false;
  take_while_idle(p);
}

bool plugin_start_processing(const clap_plugin_t*) { return true; }
void plugin_stop_processing(const clap_plugin_t*) {}

void plugin_reset(const clap_plugin_t* plugin) {
  Plugin* p = self(plugin);
  instrument_restart(p->session.instrument.get());
  p->transport = {};
}

clap_process_status plugin_process(const clap_plugin_t* plugin, const clap_process_t* process) {
  Plugin* p = self(plugin);
  const uint32_t frames = process->frames_count;
  const clap_output_events_t* out = process->out_events;
  const uint32_t last = frames ? frames - 1 : 0;
  if (process->audio_outputs_count < 1 || process->audio_outputs[0].channel_count < 2 ||
      !process->audio_outputs[0].data32 || !process->audio_outputs[0].data32[0] || !process->audio_outputs[0].data32[1])
    return CLAP_PROCESS_ERROR;
  float* left = process->audio_outputs[0].data32[0];
  float* right = process->audio_outputs[0].data32[1];
  process->audio_outputs[0].constant_mask = 0;

  take_handover(p, out, 0);
  Instrument* in = p->session.instrument.get();
  if (process->transport) transport_event(p, process->transport, 0);

  // Renders up to `to`, then tells the host what changed from `done` on.
  uint32_t done = 0;
  bool midi = false;
  auto render_to = [&](uint32_t to) {
    instrument_render(in, left + done, right + done, int(to - done));
    if (in->parts_changed || midi || p->resync) report_changes(p, out, done < last ? done : last, midi);
    midi = false;
    done = to;
  };

  const clap_input_events_t* events = process->in_events;
  const uint32_t count = events ? events->size(events) : 0;
  bool any_midi = false;
  for (uint32_t i = 0; i < count; ++i) {
    const clap_event_header_t* h = events->get(events, i);
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
    uint32_t at = h->time > frames ? frames : h->time;
    if (at < done) at = done;  // out of order: take it now
    if (at > done) render_to(at);
    switch (h->type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
      if (h->size < sizeof(clap_event_note_t)) break;
      note_event(in, reinterpret_cast<const clap_event_note_t*>(h), h->type);
      midi = any_midi = true;
      break;
    case CLAP_EVENT_MIDI: {
      if (h->size < sizeof(clap_event_midi_t)) break;
      const auto* e = reinterpret_cast<const clap_event_midi_t*>(h);
      if (e->port_index != 0) break;
      // A data byte first carries no status of its own: the input reports it.
      const int n = midi_length(e->data[0]);
      instrument_midi(in, e->data, n ? n : 1);
      midi = any_midi = true;
      break;
    }
    case CLAP_EVENT_MIDI_SYSEX: {
      if (h->size < sizeof(clap_event_midi_sysex_t)) break;
      const auto* e = reinterpret_cast<const clap_event_midi_sysex_t*>(h);
      if (e->port_index != 0 || !e->buffer) break;
      instrument_midi(in, e->buffer, int(e->size > 65536 ? 65536 : e->size));
      midi = any_midi = true;
      break;
    }
    case CLAP_EVENT_PARAM_VALUE:
      if (h->size < sizeof(clap_event_param_value_t)) break;
      set_param(p, reinterpret_cast<const clap_event_param_value_t*>(h), out, at < last ? at : last, true);
      break;
    case CLAP_EVENT_TRANSPORT:
      if (h->size < sizeof(clap_event_transport_t)) break;
      transport_event(p, reinterpret_cast<const clap_event_transport_t*>(h), at);
      break;
    default: break;
    }
  }
  render_to(frames);
  if (p->transport.known) p->transport.position += frames * p->transport.per_frame;
  if (any_midi) note_drops(p);
  return CLAP_PROCESS_CONTINUE;
}

void plugin_on_main_thread(const clap_plugin_t* plugin) {
  Plugin* p = self(plugin);
  const int bank = p->bank_request.exchange(-1, std::memory_order_relaxed);
  if (bank >= 0) {
    load_bank(p, bank);
    if (p->host->request_process) p->host->request_process(p->host);
  }
  const uint32_t kinds = p->drops_new.exchange(0, std::memory_order_relaxed);
  for (int k = 0; k < kMidiMapDropKinds; ++k)
    if (kinds & (1u << k)) log_line(p, kClapLogWarning, "MIDI input not played as sent: %s", midi_map_drop_text(k));
  for (int w = 0; w < 4; ++w) {
    const uint32_t bits = p->controllers_new[w].exchange(0, std::memory_order_relaxed);
    for (int b = 0; b < 32; ++b)
      if (bits & (1u << b))
        log_line(p, kClapLogWarning, "MIDI input not played as sent: controller %d messages", 32 * w + b);
  }
  session_collect(&p->session);
}

// --- audio and note ports

uint32_t audio_ports_count(const clap_plugin_t*, bool is_input) { return is_input ? 0 : 1; }

bool audio_ports_get(const clap_plugin_t*, uint32_t index, bool is_input, clap_audio_port_info_t* info) {
  if (is_input || index != 0) return false;
  info->id = 0;
  std::snprintf(info->name, sizeof info->name, "%s", "Output");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}

uint32_t note_ports_count(const clap_plugin_t*, bool is_input) { return is_input ? 1 : 0; }

bool note_ports_get(const clap_plugin_t*, uint32_t index, bool is_input, clap_note_port_info_t* info) {
  if (!is_input || index != 0) return false;
  info->id = 0;
  info->supported_dialects = CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_CLAP;
  info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
  std::snprintf(info->name, sizeof info->name, "%s", "MIDI in");
  return true;
}

// --- params

uint32_t params_count(const clap_plugin_t*) { return kClapParamCount; }

bool params_get_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
  std::memset(info, 0, sizeof *info);
  if (index == uint32_t(kBankParamIndex)) {
    info->id = kBankParamId;
    info->flags = CLAP_PARAM_IS_STEPPED | kParamIsEnum;
    std::snprintf(info->name, sizeof info->name, "%s", "Bank");
    info->min_value = 0;
    info->max_value = kBankSongSource;
    info->default_value = kBankGeneralMidi;
    return true;
  }
  ParamInfo pi;
  if (index >= uint32_t(kParamCount) || !param_info(int(index), &pi)) return false;
  info->id = pi.id;
  // A part's instrument is shown, and changed by program changes only.
  info->flags = pi.read_only ? CLAP_PARAM_IS_READONLY : CLAP_PARAM_IS_AUTOMATABLE;
  if (pi.integer) info->flags |= CLAP_PARAM_IS_STEPPED;
  if (pi.has_words) info->flags |= CLAP_PARAM_IS_STEPPED | kParamIsEnum;
  std::snprintf(info->name, sizeof info->name, "%s", pi.name);
  std::snprintf(info->module, sizeof info->module, "%s", pi.group);
  info->min_value = pi.minimum;
  info->max_value = pi.maximum;
  info->default_value = pi.default_value;
  return true;
}

bool params_get_value(const clap_plugin_t* plugin, clap_id id, double* value) {
  Plugin* p = self(plugin);
  if (id == kBankParamId) {
    *value = p->bank_shown.load(std::memory_order_relaxed);
    return true;
  }
  const int index = param_index_of_id(id);
  if (index < 0) return false;
  *value = p->shown[index].load(std::memory_order_relaxed);
  return true;
}

bool params_value_to_text(const clap_plugin_t* plugin, clap_id id, double value, char* display, uint32_t size) {
  const InstrumentSession& s = self(plugin)->session;
  if (!display || size == 0) return false;
  if (id == kBankParamId) {
    if (!(value >= 0.0 && value <= kBankSongSource)) return false;
    std::snprintf(display, size, "%s", bank_text(int(value)));
    return true;
  }
  const int index = param_index_of_id(id);
  if (index < 0) return false;
  const float v = param_sanitize(index, value);
  if (v < 0.0f) return false;
  // A part's instrument by its name (the session keeps the sound it last
  // handed over alive on the main thread).
  session_value_text(&s, index, v, display, int(size > 4096 ? 4096 : size));
  return true;
}

bool params_text_to_value(const clap_plugin_t*, clap_id id, const char* display, double* value) {
  if (!display) return false;
  if (id == kBankParamId) {
    for (int b = 0; b <= kBankSongSource; ++b)
      if (same_words(display, bank_text(b))) {
        *value = b;
        return true;
      }
    return false;
  }
  const int index = param_index_of_id(id);
  float v = 0;
  if (index < 0 || !param_text_value(index, display, &v)) return false;
  *value = v;
  return true;
}

// Parameter changes outside process(): on the audio thread while active,
// else on the main thread (where a bank loads at once).
void params_flush(const clap_plugin_t* plugin, const clap_input_events_t* events, const clap_output_events_t* out) {
  Plugin* p = self(plugin);
  take_handover(p, out, 0);
  const uint32_t count = events ? events->size(events) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const clap_event_header_t* h = events->get(events, i);
    if (h && h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type == CLAP_EVENT_PARAM_VALUE &&
        h->size >= sizeof(clap_event_param_value_t)) {
      clap_event_param_value_t e;
      std::memcpy(&e, h, sizeof e);
      set_param(p, &e, out, 0, p->active);
    }
  }
  if (p->session.instrument->parts_changed || p->resync) report_changes(p, out, 0, false);
  if (!p->active) session_collect(&p->session);
}

// --- state: the session's text

bool state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
  Plugin* p = self(plugin);
  const std::string text = session_save_state(&p->session);
  size_t at = 0;
  while (at < text.size()) {
    const int64_t n = stream->write(stream, text.data() + at, text.size() - at);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

bool state_load(const clap_plugin_t* plugin, const clap_istream_t* stream) {
  Plugin* p = self(plugin);
  std::string text;
  char buffer[16384];
  for (;;) {
    const int64_t n = stream->read(stream, buffer, sizeof buffer);
    if (n < 0) {
      log_line(p, kClapLogError, "the host's state could not be read");
      return false;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
    if (text.size() > kMaxStateBytes) {
      log_line(p, kClapLogError, "the host's state is larger than %d MiB; it is not read", int(kMaxStateBytes >> 20));
      return false;
    }
  }
  // A state the session cannot play is logged and kept, and the General
  // MIDI set plays: the plugin goes on working either way.
  std::string error;
  session_load_state(&p->session, text, &error);
  p->bank_shown.store(bank_value(p->session), std::memory_order_relaxed);
  if (p->active) {
    if (p->host->request_process) p->host->request_process(p->host);
  } else {
    take_while_idle(p);
  }
  return true;
}

// --- tables

const clap_plugin_audio_ports_t kAudioPorts = {audio_ports_count, audio_ports_get};
const clap_plugin_note_ports_t kNotePorts = {note_ports_count, note_ports_get};
const clap_plugin_params_t kParams = {params_count,         params_get_info,      params_get_value,
                                      params_value_to_text, params_text_to_value, params_flush};
const clap_plugin_state_t kState = {state_save, state_load};

const void* plugin_get_extension(const clap_plugin_t*, const char* id) {
  if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &kAudioPorts;
  if (!std::strcmp(id, CLAP_EXT_NOTE_PORTS)) return &kNotePorts;
  if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kParams;
  if (!std::strcmp(id, CLAP_EXT_STATE)) return &kState;
  return nullptr;
}

const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                                 CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT,
    "org.kolvane.synth",
    "Kolvane",
    "Kolvane",
    "",
    "",
    "",
    KV_CLAP_VERSION,
    "The Kolvane game's synthesizer: General MIDI and the game's instruments",
    const_cast<const char**>(kFeatures),
};

uint32_t factory_count(const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t*, uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}

const clap_plugin_t* factory_create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
  if (!host || !id || std::strcmp(id, kDescriptor.id) || !clap_version_is_compatible(host->clap_version))
    return nullptr;
  auto* p = new (std::nothrow) Plugin;
  if (!p) return nullptr;
  p->host = host;
  p->clap = {&kDescriptor,        p,
             plugin_init,         plugin_destroy,
             plugin_activate,     plugin_deactivate,
             plugin_start_processing, plugin_stop_processing,
             plugin_reset,        plugin_process,
             plugin_get_extension, plugin_on_main_thread};
  return &p->clap;
}

const clap_plugin_factory_t kFactory = {factory_count, factory_descriptor, factory_create};

bool entry_init(const char*) { return true; }
void entry_deinit() {}
const void* entry_get_factory(const char* id) { return !std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) ? &kFactory : nullptr; }

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entry_init, entry_deinit,
                                                               entry_get_factory};
