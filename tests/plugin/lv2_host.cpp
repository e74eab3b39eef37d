// The plugin tests' LV2 host.
#include "lv2_host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "alloc_counter.h"

namespace lv2test {

namespace {
// Capacity of the worker ring in entries; schedule_work refuses new work once 64 requests are
// waiting that drain_worker has not taken yet.
constexpr size_t kQueueSlots = 64;
// Size of each ring slot in bytes; a request larger than this is refused rather than split.
constexpr size_t kQueueBytes = 8192;
// Room for the input atom sequence (1 MiB); forge_events writes every block's MIDI, position and
// patch:Set events into this one buffer.
constexpr size_t kAtomBytes = 1 << 20;
// The notify port gets the least room its description asks for
// (rsz:minimumSize), so that what does not fit waits for later blocks.
constexpr size_t kNotifyBytes = 16384;
}  // namespace

// The feature structs carry `this` as their handle, so the static callbacks below can reach this
// Host. The features array ends with a null entry, as LV2 feature lists must.
Host::Host() {
  map_ = {this, map_uri};
  unmap_ = {this, unmap_uri};
  log_ = {this, log_printf, log_vprintf};
  schedule_ = {this, schedule_work};
  map_feature_ = {LV2_URID__map, &map_};
  unmap_feature_ = {LV2_URID__unmap, &unmap_};
  log_feature_ = {LV2_LOG__log, &log_};
  schedule_feature_ = {LV2_WORKER__schedule, &schedule_};
  features_[0] = &map_feature_;
  features_[1] = &unmap_feature_;
  features_[2] = &log_feature_;
  features_[3] = &schedule_feature_;
  features_[4] = nullptr;
  // map_uri appends to uris_; reserving lets the first 4096 mappings append without the vector
  // reallocating.
  uris_.reserve(4096);

  // The bundle's folder is loaded alone, so the plugin is found by URI without scanning the
  // system's LV2 path; a missing plugin throws.
  world_ = lilv_world_new();
  LilvNode* bundle = lilv_new_file_uri(world_, nullptr, KOLVANE_LV2_BUNDLE "/");
  lilv_world_load_bundle(world_, bundle);
  lilv_node_free(bundle);
  LilvNode* uri = lilv_new_uri(world_, "urn:kolvane:synth");
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  lilv_node_free(uri);
  if (!plugin_) throw std::runtime_error("urn:kolvane:synth not found in " KOLVANE_LV2_BUNDLE);

  // The values follow the field order of Ids: midi_event, atom_object, atom_urid, atom_int,
  // atom_string, patch_set, patch_property, patch_value, instruments.
  urids_ = {map(LV2_MIDI__MidiEvent), map(LV2_ATOM__Object),   map(LV2_ATOM__URID),
          map(LV2_ATOM__Int),       map(LV2_ATOM__String),   map(LV2_PATCH__Set),
          map(LV2_PATCH__property), map(LV2_PATCH__value),   map("urn:kolvane:synth#instruments")};
  // lilv fills one default per port index; only control ports are kept, keyed by symbol, with
  // their index and whether they are inputs.
  ports_ = lilv_plugin_get_num_ports(plugin_);
  std::vector<float> defaults(ports_);
  lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
  LilvNode* control = lilv_new_uri(world_, LV2_CORE__ControlPort);
  LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
  for (uint32_t i = 0; i < ports_; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
    if (!lilv_port_is_a(plugin_, port, control)) continue;
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
    controls_[symbol] = {i, defaults[i], lilv_port_is_a(plugin_, port, input)};
  }
  lilv_node_free(control);
  lilv_node_free(input);
}

// Each preset resource is loaded into the world before its rdfs:label is queried; a preset without
// a label gets an empty name.
std::vector<std::pair<std::string, std::string>> Host::presets() {
  std::vector<std::pair<std::string, std::string>> out;
  LilvNode* preset_class = lilv_new_uri(world_, LV2_PRESETS__Preset);
  LilvNode* label = lilv_new_uri(world_, LILV_NS_RDFS "label");
  LilvNodes* presets = lilv_plugin_get_related(plugin_, preset_class);
  LILV_FOREACH (nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    lilv_world_load_resource(world_, preset);
    LilvNode* name = lilv_world_get(world_, preset, label, nullptr);
    out.emplace_back(lilv_node_as_uri(preset), name ? lilv_node_as_string(name) : "");
    lilv_node_free(name);
  }
  lilv_nodes_free(presets);
  lilv_node_free(label);
  lilv_node_free(preset_class);
  return out;
}

// Freeing the world also releases plugin_, which the world owns.
Host::~Host() { lilv_world_free(world_); }

// A state is parsed and written back under the same subject URI that save_state uses, so
// hand-written Turtle can be compared with saved text; unreadable text throws.
std::string Host::canonical_state(const std::string& text) {
  LilvState* state = lilv_state_new_from_string(world_, &map_, text.c_str());
  if (!state) throw std::runtime_error("lilv cannot read the state:\n" + text);
  char* out = lilv_state_to_string(world_, &map_, &unmap_, state, "urn:kolvane:test", nullptr);
  lilv_state_free(state);
  std::string result = out ? out : "";
  lilv_free(out);
  return result;
}

LV2_URID Host::map(const char* uri) { return map_uri(this, uri); }
const char* Host::unmap(LV2_URID urid) { return unmap_uri(this, urid); }

// IDs are positions in uris_ plus one, so the first URI mapped gets 1 (stored at uris_[0]) and 0
// is never handed out. A URI mapped again returns its existing ID from ids_.
LV2_URID Host::map_uri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* h = static_cast<Host*>(handle);
  auto it = h->ids_.find(uri);
  if (it != h->ids_.end()) return it->second;
  h->uris_.push_back(uri);
  const LV2_URID id = LV2_URID(h->uris_.size());
  h->ids_.emplace(uri, id);
  return id;
}

// Zero and IDs past the last mapped URI give nullptr; any other ID indexes uris_ directly.
const char* Host::unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  auto* h = static_cast<Host*>(handle);
  return urid >= 1 && urid <= h->uris_.size() ? h->uris_[urid - 1].c_str() : nullptr;
}

// The message is formatted into 2048 bytes, so longer text is cut. The prefix is the type URI
// after its '#', lowercased, e.g. a URI ending "#Error" gives "error: ". Without a '#', find gives
// npos, npos + 1 wraps to 0, and the whole URI is kept. An unmapped type gives "?".
int Host::log_vprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap) {
  auto* h = static_cast<Host*>(handle);
  char text[2048];
  const int n = std::vsnprintf(text, sizeof text, fmt, ap);
  const char* kind = h->unmap(type);
  std::string k = kind ? kind : "?";
  k = k.substr(k.find('#') + 1);
  std::transform(k.begin(), k.end(), k.begin(), ::tolower);
  h->log.push_back(k + ": " + text);
  return n;
}

// A varargs front for log_vprintf; it returns the same count.
int Host::log_printf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = log_vprintf(handle, type, fmt, ap);
  va_end(ap);
  return n;
}

// Work is accepted only while scheduling_ is set, which happens during run() and work_response().
// Head and tail only grow; the slot is the tail modulo 64, so with head 3 and tail 67 the ring is
// full. Data is copied into a preallocated slot, so scheduling does not allocate.
LV2_Worker_Status Host::schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
  Instance* in = static_cast<Host*>(handle)->scheduling_;
  if (!in || size > kQueueBytes || in->queue_tail_ - in->queue_head_ >= kQueueSlots) return LV2_WORKER_ERR_NO_SPACE;
  const size_t slot = in->queue_tail_++ % kQueueSlots;
  std::memcpy(in->queue_[slot].data(), data, size);
  in->queue_size_[slot] = size;
  return LV2_WORKER_SUCCESS;
}

// Every buffer is sized before instantiation so that running does not allocate. The host's log is
// cleared, so it holds only messages from this instantiation onward.
Instance::Instance(Host* host, double rate) : host_(host) {
  queue_.assign(kQueueSlots, std::vector<uint8_t>(kQueueBytes));
  queue_size_.assign(kQueueSlots, 0);
  in_buf_.resize(kAtomBytes);
  notify_buf_.resize(kNotifyBytes);
  host->log.clear();
  instance_ = lilv_plugin_instantiate(host->plugin_, rate, host->features_);
  // A refused instantiation leaves instance_ null, which ok() reports; no port is connected then.
  if (!instance_) return;
  worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
  // Ports are connected by fixed index: 0 takes the input sequence and 4 the notify sequence; 1
  // and 2, the audio outputs, are connected on every run.
  lilv_instance_connect_port(instance_, 0, in_buf_.data());
  lilv_instance_connect_port(instance_, 4, notify_buf_.data());
  // Every control port, inputs at their defaults, as hosts connect them.
  controls_.assign(host->ports_, 0.0f);
  for (const auto& [symbol, c] : host->controls_) {
    controls_[c.index] = c.input ? c.default_value : 0.0f;
    lilv_instance_connect_port(instance_, c.index, &controls_[c.index]);
  }
  // Activation comes after every port is connected.
  lilv_instance_activate(instance_);
}

// A refused instance was never activated, so it is neither deactivated nor freed.
Instance::~Instance() {
  if (instance_) {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
}

// The plugin reads this element directly on its next run, because the port is connected to it;
// unknown symbols throw.
void Instance::set_control(const std::string& symbol, float value) {
  const auto it = host_->controls_.find(symbol);
  if (it == host_->controls_.end()) throw std::runtime_error("no control port " + symbol);
  controls_[it->second.index] = value;
}

float Instance::control(const std::string& symbol) const {
  const auto it = host_->controls_.find(symbol);
  if (it == host_->controls_.end()) throw std::runtime_error("no control port " + symbol);
  return controls_[it->second.index];
}

// Builds one frame-timed sequence in in_buf_: the time:Position object at frame 0 comes first,
// then the MIDI events at their own frames, then the patch:Set at frame 0.
void Instance::forge_events(const std::vector<MidiAt>& events, const PathSet* set, const Position* position) {
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, &host_->map_);
  lv2_atom_forge_set_buffer(&forge, in_buf_.data(), in_buf_.size());
  LV2_Atom_Forge_Frame seq;
  lv2_atom_forge_sequence_head(&forge, &seq, 0);
  if (position) {
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &obj, 0, host_->map(LV2_TIME__Position));
    lv2_atom_forge_key(&forge, host_->map(LV2_TIME__frame));
    lv2_atom_forge_long(&forge, position->frame);
    lv2_atom_forge_key(&forge, host_->map(LV2_TIME__speed));
    lv2_atom_forge_float(&forge, position->speed);
    lv2_atom_forge_pop(&forge, &obj);
  }
  const LV2_URID midi = host_->urids_.midi_event;
  for (const MidiAt& e : events) {
    // Each MIDI event is a frame time, an atom header typed MidiEvent with the byte count, then
    // the raw bytes.
    lv2_atom_forge_frame_time(&forge, int64_t(e.frame));
    lv2_atom_forge_atom(&forge, uint32_t(e.bytes.size()), midi);
    lv2_atom_forge_write(&forge, e.bytes.data(), uint32_t(e.bytes.size()));
  }
  if (set) {
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &obj, 0, host_->map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, host_->map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, host_->map(set->property));
    lv2_atom_forge_key(&forge, host_->map(LV2_PATCH__value));
    lv2_atom_forge_path(&forge, set->path.c_str(), uint32_t(set->path.size()));
    lv2_atom_forge_pop(&forge, &obj);
  }
  // Popping the outer frame closes the sequence and records its final size.
  lv2_atom_forge_pop(&forge, &seq);
}

void Instance::run(uint32_t frames, const std::vector<MidiAt>& events) {
  forge_events(events, nullptr, nullptr);
  run_forged(frames);
}

void Instance::transport(uint32_t frames, int64_t position, float speed) {
  const Position p{position, speed};
  forge_events({}, nullptr, &p);
  run_forged(frames);
}

// The output buffers are reassigned to this run's length, and reassignment may move them, so ports
// 1 and 2 are reconnected on every run.
void Instance::run_forged(uint32_t frames) {
  out_l_.assign(frames, 0.0f);
  out_r_.assign(frames, 0.0f);
  // The notify port's buffer says how much room it has.
  reinterpret_cast<LV2_Atom*>(notify_buf_.data())->size = uint32_t(notify_buf_.size() - sizeof(LV2_Atom));
  lilv_instance_connect_port(instance_, 1, out_l_.data());
  lilv_instance_connect_port(instance_, 2, out_r_.data());
  // Allocations are counted only across the plugin's run call, and work can be scheduled only
  // during it.
  host_->scheduling_ = this;
  const long before = allocation_count();
  lilv_instance_run(instance_, frames);
  audio_thread_allocations += allocation_count() - before;
  host_->scheduling_ = nullptr;
  // Notify is read before this block is appended, so a sound change records the frames rendered
  // before this run.
  read_notify(true);
  left.insert(left.end(), out_l_.begin(), out_l_.end());
  right.insert(right.end(), out_r_.begin(), out_r_.end());
  drain_worker();
}

// The notify port's patch:Set messages: which file plays (a new sound, kept
// when `sound_change`), and the values the plugin reports.
void Instance::read_notify(bool sound_change) {
  // Only patch:Set objects whose property is a URID and that carry a value are used; other events
  // are skipped.
  const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(notify_buf_.data());
  const Host::Ids& id = host_->urids_;
  LV2_ATOM_SEQUENCE_FOREACH(notify, ev) {
    if (ev->body.type != id.atom_object) continue;
    const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
    if (obj->body.otype != id.patch_set) continue;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, id.patch_property, &property, id.patch_value, &value, 0);
    if (!property || property->type != id.atom_urid || !value) continue;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    if (key == id.instruments) {
      // A change of the instruments file is recorded only from regular runs, not from send_path.
      if (sound_change) sound_changes.push_back(left.size());
      continue;
    }
    // Values are keyed by the part after '#'. Ints become decimal text, strings are copied as they
    // are, other value types are ignored, and later events overwrite earlier ones.
    const std::string uri = host_->unmap(key);
    const std::string name = uri.substr(uri.find('#') + 1);
    if (value->type == id.atom_int)
      reported[name] = std::to_string(reinterpret_cast<const LV2_Atom_Int*>(value)->body);
    else if (value->type == id.atom_string)
      reported[name] = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  }
}

// A one-frame run carrying only the patch:Set. Its output is not appended to left or right, and
// its allocations are not counted.
void Instance::send_path(const char* property, const std::string& path) {
  const PathSet set{property, path};
  forge_events({}, &set, nullptr);
  out_l_.assign(1, 0.0f);
  out_r_.assign(1, 0.0f);
  reinterpret_cast<LV2_Atom*>(notify_buf_.data())->size = uint32_t(notify_buf_.size() - sizeof(LV2_Atom));
  lilv_instance_connect_port(instance_, 1, out_l_.data());
  lilv_instance_connect_port(instance_, 2, out_r_.data());
  host_->scheduling_ = this;
  lilv_instance_run(instance_, 1);
  host_->scheduling_ = nullptr;
  // Reported values are still updated here, but sound_changes is not.
  read_notify(false);
  drain_worker();
}

void Instance::set_instruments(const std::string& path) { send_path("urn:kolvane:synth#instruments", path); }
void Instance::export_instruments(const std::string& path) { send_path("urn:kolvane:synth#export", path); }

// Runs each queued request in order. work_response runs with scheduling_ set, so it can append
// more work; the while loop then picks that up too, until head meets tail.
void Instance::drain_worker() {
  while (queue_head_ != queue_tail_) {
    const size_t slot = queue_head_++ % kQueueSlots;
    responses_.clear();
    // The respond callback only collects copies of the responses. They are delivered to the plugin
    // after work returns.
    worker_->work(
        lilv_instance_get_handle(instance_),
        [](LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
          auto* self = static_cast<Instance*>(handle);
          const auto* bytes = static_cast<const uint8_t*>(data);
          self->responses_.emplace_back(bytes, bytes + size);
          return LV2_WORKER_SUCCESS;
        },
        this, queue_size_[slot], queue_[slot].data());
    // Responses reach the plugin on the audio thread, which may schedule
    // more work (freeing the sound it replaced).
    const std::vector<std::vector<uint8_t>> responses = responses_;
    for (const auto& r : responses) {
      host_->scheduling_ = this;
      const long before = allocation_count();
      worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(r.size()), r.data());
      audio_thread_allocations += allocation_count() - before;
      host_->scheduling_ = nullptr;
    }
  }
}

// Cuts the timeline into blocks, cycling through `blocks`, which must not be empty. Events must be
// sorted by frame and are rebased to their block. Example: frames 1300 with {512} gives blocks of
// 512, 512 and 276; an event at frame 600 lands in the second block at frame 88.
void Instance::play(const std::vector<MidiAt>& events, uint64_t frames, const std::vector<uint32_t>& blocks) {
  size_t next = 0, block_index = 0;
  for (uint64_t at = 0; at < frames;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(blocks[block_index++ % blocks.size()], frames - at));
    std::vector<MidiAt> block;
    for (; next < events.size() && events[next].frame < at + n; ++next)
      block.push_back({events[next].frame - at, events[next].bytes});
    run(n, block);
    at += n;
  }
}

// lilv calls this while saving, once per port symbol. It returns the host's float for the port
// typed as atom:Float, or null for an unknown symbol.
const void* Instance::port_value(const char* symbol, void* user_data, uint32_t* size, uint32_t* type) {
  auto* self = static_cast<Instance*>(user_data);
  const auto it = self->host_->controls_.find(symbol);
  if (it == self->host_->controls_.end()) return nullptr;
  *size = sizeof(float);
  *type = self->host_->map(LV2_ATOM__Float);
  return &self->controls_[it->second.index];
}

// Unknown symbols and output ports are ignored. Float, Double and Int values are converted to
// float; any other type throws.
void Instance::set_port_value(const char* symbol, void* user_data, const void* value, uint32_t size, uint32_t type) {
  auto* self = static_cast<Instance*>(user_data);
  const auto it = self->host_->controls_.find(symbol);
  if (it == self->host_->controls_.end() || !it->second.input) return;
  float v;
  if (type == self->host_->map(LV2_ATOM__Float) && size == sizeof(float))
    std::memcpy(&v, value, sizeof v);
  else if (type == self->host_->map(LV2_ATOM__Double) && size == sizeof(double))
    v = float(*static_cast<const double*>(value));
  else if (type == self->host_->map(LV2_ATOM__Int) && size == sizeof(int32_t))
    v = float(*static_cast<const int32_t*>(value));
  else
    throw std::runtime_error(std::string("a port value of another type for ") + symbol);
  self->controls_[it->second.index] = v;
}

// Port values come from port_value and the plugin's state from the instance. The text uses the
// same subject URI as canonical_state, and a failed save gives "".
std::string Instance::save_state() {
  LilvState* state = lilv_state_new_from_instance(host_->plugin_, instance_, &host_->map_, nullptr, nullptr, nullptr,
                                                  nullptr, port_value, this, 0, host_->features_);
  if (!state) return "";
  char* text = lilv_state_to_string(host_->world_, &host_->map_, &host_->unmap_, state, "urn:kolvane:test", nullptr);
  lilv_state_free(state);
  std::string out = text ? text : "";
  lilv_free(text);
  return out;
}

// False only when the text cannot be parsed; the ports are set through set_port_value and the
// plugin's own state is restored with the host's features.
bool Instance::restore_state(const std::string& text) {
  LilvState* state = lilv_state_new_from_string(host_->world_, &host_->map_, text.c_str());
  if (!state) return false;
  lilv_state_restore(state, instance_, set_port_value, this, 0, host_->features_);
  lilv_state_free(state);
  return true;
}

// The preset's resource is loaded into the world first, so its statements are present when the
// state is built from the world.
bool Instance::load_preset(const std::string& uri) {
  LilvNode* preset = lilv_new_uri(host_->world_, uri.c_str());
  lilv_world_load_resource(host_->world_, preset);
  LilvState* state = lilv_state_new_from_world(host_->world_, &host_->map_, preset);
  lilv_node_free(preset);
  if (!state) return false;
  lilv_state_restore(state, instance_, set_port_value, this, 0, host_->features_);
  lilv_state_free(state);
  return true;
}

}  // namespace lv2test
