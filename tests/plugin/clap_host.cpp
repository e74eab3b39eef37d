// The test host's CLAP side: the module, the host object and its
// callbacks, event lists and streams.
#include "clap_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "alloc_counter.h"

namespace claptest {

namespace {

// Fills the common header and stores the whole struct as raw bytes. header.size is the struct's
// full size, which lets readers step from one record to the next. Time stays 0 here; play sets it
// for each block.
template <class T>
Event make_event(uint64_t frame, uint16_t type, T body) {
  body.header.size = sizeof(T);
  body.header.time = 0;
  body.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  body.header.type = type;
  body.header.flags = 0;
  Event e;
  e.frame = frame;
  e.bytes.resize(sizeof(T));
  std::memcpy(e.bytes.data(), &body, sizeof(T));
  return e;
}

// The length of the MIDI message a status byte starts (1 for a stray data byte).
size_t message_length(uint8_t status) {
  // Status 0x80 to 0xBF and 0xE0 to 0xEF start three-byte messages, and 0xC0 to 0xDF start
  // two-byte ones. For example, 0x90 gives 3 and 0xC5 gives 2. System common 0xF1 and 0xF3 take 2,
  // 0xF2 takes 3, and any other system byte stands alone.
  if (status < 0x80) return 1;
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  return 1;
}

// The host's log extension as the plugin asks for it ("clap.log").
struct HostLog {
  // A single function pointer, laid out so the plugin can call log through the pointer
  // host_extension returns for "clap.log".
  void (*log)(const clap_host_t* host, int32_t severity, const char* message);
};

// Output events go into 4 MiB reserved up front, so pushing them during process never allocates.
constexpr size_t kOutBytes = 4u << 20;

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
size_t aligned(size_t n) { return (n + 7) & ~size_t(7); }

} // namespace

Event midi_event(uint64_t frame, const std::vector<uint8_t>& message) {
  clap_event_midi_t m{};
  m.port_index = 0;
  // Copies at most three bytes; a shorter message leaves the rest of data zero.
  for (size_t i = 0; i < 3 && i < message.size(); ++i) m.data[i] = message[i];
  return make_event(frame, CLAP_EVENT_MIDI, m);
}

// Only the length goes into the record. play points buffer at e.sysex once the events have reached
// their final place in its sorted vector.
Event sysex_event(uint64_t frame, const std::vector<uint8_t>& message) {
  clap_event_midi_sysex_t m{};
  m.port_index = 0;
  m.size = uint32_t(message.size());
  Event e = make_event(frame, CLAP_EVENT_MIDI_SYSEX, m);
  e.sysex = message;
  return e;
}

Event note_event(uint64_t frame, uint16_t type, int channel, int key, double velocity) {
  clap_event_note_t n{};
  n.note_id = -1;
  n.port_index = 0;
  n.channel = int16_t(channel);
  n.key = int16_t(key);
  n.velocity = velocity;
  return make_event(frame, type, n);
}

Event param_event(uint64_t frame, clap_id id, double value) {
  clap_event_param_value_t p{};
  p.param_id = id;
  p.cookie = nullptr;
  p.note_id = -1;
  // The -1 values leave the note, port, channel and key unspecified.
  p.port_index = -1;
  p.channel = -1;
  p.key = -1;
  p.value = value;
  return make_event(frame, CLAP_EVENT_PARAM_VALUE, p);
}

namespace {
// Converts seconds to CLAP fixed-point positions; at tempo 120, 2 s is 4 beats, times
// CLAP_BEATTIME_FACTOR. beats_only flags only the beat timeline. The time signature is always 4/4.
clap_event_transport_t transport_record(bool rolling, double seconds, bool beats_only, double tempo) {
  clap_event_transport_t t{};
  t.flags = rolling ? CLAP_TRANSPORT_IS_PLAYING : 0;
  if (beats_only) {
    t.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TEMPO;
    t.song_pos_beats = std::llround(seconds * tempo / 60.0 * double(CLAP_BEATTIME_FACTOR));
  } else {
    t.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TEMPO;
    t.song_pos_seconds = std::llround(seconds * double(CLAP_SECTIME_FACTOR));
    t.song_pos_beats = std::llround(seconds * tempo / 60.0 * double(CLAP_BEATTIME_FACTOR));
  }
  t.tempo = tempo;
  t.tsig_num = 4;
  t.tsig_denom = 4;
  return t;
}
} // namespace

Event transport_event(uint64_t frame, bool rolling, double seconds, bool beats_only, double tempo) {
  return make_event(frame, CLAP_EVENT_TRANSPORT, transport_record(rolling, seconds, beats_only, tempo));
}

// Splits each byte run into single messages that share its frame. {0x90,60,100,0x80,60,0} gives
// two events. A run starting with 0xF0 becomes one sysex event. A message cut short at the end
// keeps only the bytes that are there.
std::vector<Event> midi_events(const std::vector<MidiAt>& messages) {
  std::vector<Event> out;
  for (const MidiAt& m : messages) {
    if (!m.bytes.empty() && m.bytes[0] == 0xF0) {
      out.push_back(sysex_event(m.frame, m.bytes));
      continue;
    }
    for (size_t i = 0; i < m.bytes.size();) {
      const size_t n = std::min(message_length(m.bytes[i]), m.bytes.size() - i);
      out.push_back(midi_event(m.frame, std::vector<uint8_t>(m.bytes.begin() + long(i), m.bytes.begin() + long(i + n))));
      i += n;
    }
  }
  return out;
}

// --- Host

Host::Host(const std::string& path) {
  // RTLD_NOW resolves every symbol at load, so a module that cannot link fails here, and the
  // reason goes to the log.
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    log.push_back(std::string("dlopen: ") + dlerror());
    return;
  }
  entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(module_, "clap_entry"));
  // A failed init clears entry_ so the destructor skips deinit. factory_ stays null, so
  // descriptor() returns null and no instance can create a plugin.
  if (!entry_ || !entry_->init(path.c_str())) {
    entry_ = nullptr;
    return;
  }
  factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

Host::~Host() {
  if (entry_) entry_->deinit();
  if (module_) dlclose(module_);
}

const clap_plugin_descriptor_t* Host::descriptor() const {
  // Only the factory's first plugin is ever used.
  return factory_ && factory_->get_plugin_count(factory_) > 0 ? factory_->get_plugin_descriptor(factory_, 0) : nullptr;
}

// --- Instance

Instance::Instance(Host* host, double rate, uint32_t max_frames) : Instance(host) {
  // Runs after the delegating constructor has already sized the buffers from the default
  // max_frames_, so they are sized again here.
  max_frames_ = max_frames;
  out_l_.resize(max_frames);
  out_r_.resize(max_frames);
  if (plugin_) activate(rate);
}

Instance::Instance(Host* host) : host_(host), rate_(0) {
  clap_host_.clap_version = CLAP_VERSION;
  // The plugin gets the address of this member, and the static callbacks find the Instance through
  // host_data. The object must therefore stay at one address while the plugin exists.
  clap_host_.host_data = this;
  clap_host_.name = "kolvane test host";
  clap_host_.vendor = "Kolvane";
  clap_host_.url = "";
  clap_host_.version = "1";
  clap_host_.get_extension = host_extension;
  clap_host_.request_restart = request_restart;
  clap_host_.request_process = request_process;
  clap_host_.request_callback = request_callback;
  // Reserved before any processing, so out_push only copies bytes into it.
  out_bytes_.resize(kOutBytes);
  out_l_.resize(max_frames_);
  out_r_.resize(max_frames_);
  const clap_plugin_descriptor_t* d = host->descriptor();
  if (!d) return;
  plugin_ = host->factory()->create_plugin(host->factory(), &clap_host_, d->id);
  if (!plugin_) return;
  if (!plugin_->init(plugin_)) {
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    return;
  }
  params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
  state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
}

bool Instance::activate(double rate) {
  // Activates with a minimum of 1 frame and a maximum of max_frames_. If start_processing then
  // fails, deactivate undoes the activation, and the result reads false.
  if (active_ || !plugin_->activate(plugin_, rate, 1, max_frames_)) return false;
  rate_ = rate;
  active_ = plugin_->start_processing(plugin_);
  if (!active_) plugin_->deactivate(plugin_);
  return active_;
}

void Instance::deactivate() {
  if (!active_) return;
  plugin_->stop_processing(plugin_);
  plugin_->deactivate(plugin_);
  active_ = false;
  // Runs any main-thread callbacks the plugin asked for while it was being stopped.
  main_loop();
}

Instance::~Instance() {
  if (!plugin_) return;
  deactivate();
  plugin_->destroy(plugin_);
}

const void* Instance::host_extension(const clap_host_t*, const char* id) {
  // These tables are shared by every instance; each callback recovers its own Instance from
  // host_data.
  static const HostLog log = {log_line};
  static const clap_host_params_t params = {params_rescan, params_clear, params_request_flush};
  if (!std::strcmp(id, "clap.log")) return &log;
  if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &params;
  return nullptr;
}

void Instance::request_restart(const clap_host_t*) {}
void Instance::request_process(const clap_host_t*) {}
void Instance::request_callback(const clap_host_t* host) {
  static_cast<Instance*>(host->host_data)->callback_requested_ = true;
}

void Instance::log_line(const clap_host_t* host, int32_t severity, const char* text) {
  static const char* const names[] = {"debug", "info", "warning", "error", "fatal", "host misbehaving",
                                      "plugin misbehaving"};
  // CLAP severities run from 0 to 6; any other value is logged as "?".
  const char* name = severity >= 0 && severity <= 6 ? names[severity] : "?";
  static_cast<Instance*>(host->host_data)->host_->log.push_back(std::string(name) + ": " + text);
}

void Instance::params_rescan(const clap_host_t* host, clap_param_rescan_flags flags) {
  static_cast<Instance*>(host->host_data)->rescans.push_back(flags);
}
void Instance::params_clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void Instance::params_request_flush(const clap_host_t*) {}

// The output list copies events into a buffer made in advance; a full
// buffer refuses them rather than grow.
bool Instance::out_push(const clap_output_events_t* list, const clap_event_header_t* event) {
  // Records are stored 8-byte aligned. An event smaller than a header is refused, and so is an
  // event that would overrun the buffer.
  auto* in = static_cast<Instance*>(list->ctx);
  const size_t n = aligned(event->size);
  if (event->size < sizeof(clap_event_header_t) || in->out_used_ + n > in->out_bytes_.size()) return false;
  std::memcpy(in->out_bytes_.data() + in->out_used_, event, event->size);
  in->out_used_ += n;
  return true;
}

uint32_t Instance::in_size(const clap_input_events_t* list) {
  return uint32_t(static_cast<Instance*>(list->ctx)->block_events_.size());
}

const clap_event_header_t* Instance::in_get(const clap_input_events_t* list, uint32_t index) {
  const auto& events = static_cast<Instance*>(list->ctx)->block_events_;
  return index < events.size() ? events[index] : nullptr;
}

// Walks the records by their aligned sizes and keeps only core parameter values, each stamped with
// base plus its time within the block. It then empties the buffer.
void Instance::take_output(uint64_t base) {
  for (size_t at = 0; at < out_used_;) {
    clap_event_header_t h;
    std::memcpy(&h, out_bytes_.data() + at, sizeof h);
    if (h.space_id == CLAP_CORE_EVENT_SPACE_ID && h.type == CLAP_EVENT_PARAM_VALUE) {
      clap_event_param_value_t p;
      std::memcpy(&p, out_bytes_.data() + at, sizeof p);
      params_out.push_back({base + h.time, p.param_id, p.value, h.flags});
    }
    at += aligned(h.size);
  }
  out_used_ = 0;
}

void Instance::main_loop() {
  // Loops because on_main_thread may itself request another callback.
  while (callback_requested_) {
    callback_requested_ = false;
    plugin_->on_main_thread(plugin_);
  }
}

uint32_t Instance::param_count() const { return params_ ? params_->count(plugin_) : 0; }

bool Instance::param_info(uint32_t index, clap_param_info_t* info) const {
  return params_ && params_->get_info(plugin_, index, info);
}

double Instance::value(clap_id id) const {
  double v = 0;
  // NaN signals "no value", whether the plugin has no params extension or refused, so it cannot be
  // mistaken for a real 0.
  return params_ && params_->get_value(plugin_, id, &v) ? v : std::nan("");
}

std::string Instance::text(clap_id id, double value) const {
  char display[256];
  if (!params_ || !params_->value_to_text(plugin_, id, value, display, sizeof display)) return "(refused)";
  return display;
}

std::optional<double> Instance::value_of_text(clap_id id, const std::string& text) const {
  double v = 0;
  if (!params_ || !params_->text_to_value(plugin_, id, text.c_str(), &v)) return std::nullopt;
  return v;
}

void Instance::flush(const std::vector<Event>& events) {
  // The events' bytes are joined with no padding, and the records are found again by stepping
  // through header.size.
  block_bytes_.clear();
  for (const Event& e : events) block_bytes_.insert(block_bytes_.end(), e.bytes.begin(), e.bytes.end());
  block_events_.clear();
  for (size_t at = 0; at < block_bytes_.size();) {
    block_events_.push_back(reinterpret_cast<const clap_event_header_t*>(block_bytes_.data() + at));
    at += reinterpret_cast<const clap_event_header_t*>(block_bytes_.data() + at)->size;
  }
  const clap_input_events_t in = {this, in_size, in_get};
  const clap_output_events_t out = {this, out_push};
  out_used_ = 0;
  params_->flush(plugin_, &in, &out);
  // Parameter changes reported during the flush are stamped at frames().
  take_output(frames());
  main_loop();
}

void Instance::play(std::vector<Event> events, uint64_t frames, const std::vector<uint32_t>& blocks) {
  // A stable sort keeps events that share a frame in the order the caller gave them.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
  const clap_input_events_t in = {this, in_size, in_get};
  const clap_output_events_t out = {this, out_push};
  size_t next = 0, block_index = 0;
  for (uint64_t at = 0; at < frames;) {
    // Block sizes cycle through blocks, clipped to the frames left and to max_frames_. For blocks
    // {64,100}, 300 frames and a max of 256, the blocks are 64, 100, 64, 72.
    const uint32_t n = uint32_t(std::min<uint64_t>({blocks[block_index++ % blocks.size()], frames - at, max_frames_}));
    // The block's events, each record 8-byte aligned, times within the block.
    size_t first = next, bytes = 0;
    // Takes the sorted events whose frame falls before the end of this block.
    for (; next < events.size() && events[next].frame < at + n; ++next) bytes += aligned(events[next].bytes.size());
    block_bytes_.assign(bytes, 0);
    block_events_.clear();
    for (size_t i = first, offset = 0; i < next; ++i) {
      const Event& e = events[i];
      uint8_t* record = block_bytes_.data() + offset;
      std::memcpy(record, e.bytes.data(), e.bytes.size());
      auto* h = reinterpret_cast<clap_event_header_t*>(record);
      // An event at frame 70 in a block starting at 64 gets time 6.
      h->time = uint32_t(e.frame - at);
      // Points into the sorted vector's Event, which stays put until play returns.
      if (h->type == CLAP_EVENT_MIDI_SYSEX) reinterpret_cast<clap_event_midi_sysex_t*>(record)->buffer = e.sysex.data();
      block_events_.push_back(h);
      offset += aligned(e.bytes.size());
    }

    clap_event_transport_t tr{};
    // When the caller sets transport, each block carries a seconds-based transport at a fixed
    // tempo of 120.
    if (transport) tr = transport_record(transport->rolling, transport->seconds, false, 120.0);
    float* channels[2] = {out_l_.data(), out_r_.data()};
    clap_audio_buffer_t output{};
    output.data32 = channels;
    output.channel_count = 2;
    clap_process_t process{};
    // Steady time counts the frames rendered so far across all calls.
    process.steady_time = int64_t(left.size());
    process.frames_count = n;
    process.transport = transport ? &tr : nullptr;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &in;
    process.out_events = &out;
    out_used_ = 0;

    // Counts the allocations made inside process, which shows whether the plugin allocates on the
    // audio path.
    const long before = allocation_count();
    const clap_process_status status = plugin_->process(plugin_, &process);
    process_allocations += allocation_count() - before;

    if (status == CLAP_PROCESS_ERROR) ++process_errors;
    // Read before the append, so it is the frame number of this block's first sample.
    const uint64_t base = left.size();
    left.insert(left.end(), out_l_.begin(), out_l_.begin() + n);
    right.insert(right.end(), out_r_.begin(), out_r_.begin() + n);
    take_output(base);
    // Advances the rolling transport by the block's length: 480 frames at 48000 Hz move it 0.01 s.
    if (transport && transport->rolling) transport->seconds += double(n) / rate_;
    main_loop();
    at += n;
  }
}

namespace {
// piece caps each read, so the plugin has to handle partial reads.
struct ReadStream {
  const std::string* text;
  size_t at;
  size_t piece;
};
} // namespace

std::string Instance::save_state() {
  std::string text;
  // The write callback appends the whole buffer and always reports every byte as written.
  const clap_ostream_t stream = {&text, [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                                   static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(buffer), size);
                                   return int64_t(size);
                                 }};
  // The text "(not saved)" stands for a plugin without the state extension or a save that failed.
  if (!state_ || !state_->save(plugin_, &stream)) return "(not saved)";
  return text;
}

bool Instance::load_state(const std::string& text, size_t read_piece) {
  ReadStream r{&text, 0, read_piece};
  const clap_istream_t stream = {&r, [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                                   auto* r = static_cast<ReadStream*>(s->ctx);
                                   // With read_piece 3 and 10 bytes, the reads return 3, 3, 3 and
                                   // 1, then 0 at the end.
                                   const size_t n = std::min<size_t>({size_t(size), r->piece, r->text->size() - r->at});
                                   std::memcpy(buffer, r->text->data() + r->at, n);
                                   r->at += n;
                                   return int64_t(n);
                                 }};
  const bool ok = state_ && state_->load(plugin_, &stream);
  // Runs any callbacks the plugin asked for while loading, whether the load succeeded or not.
  main_loop();
  return ok;
}

} // namespace claptest
