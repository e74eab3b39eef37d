// The plugin tests' LV2 host.
#include "lv2_host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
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
constexpr size_t kQueueSlots = 64;
constexpr size_t kQueueBytes = 8192;
constexpr size_t kAtomBytes = 1 << 20;
}  // namespace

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
  uris_.reserve(4096);

  world_ = lilv_world_new();
  LilvNode* bundle = lilv_new_file_uri(world_, nullptr, KOLVANE_LV2_BUNDLE "/");
  lilv_world_load_bundle(world_, bundle);
  lilv_node_free(bundle);
  LilvNode* uri = lilv_new_uri(world_, "urn:kolvane:synth");
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  lilv_node_free(uri);
  if (!plugin_) throw std::runtime_error("urn:kolvane:synth not found in " KOLVANE_LV2_BUNDLE);
}

Host::~Host() { lilv_world_free(world_); }

LV2_URID Host::map(const char* uri) { return map_uri(this, uri); }
const char* Host::unmap(LV2_URID urid) { return unmap_uri(this, urid); }

LV2_URID Host::map_uri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* h = static_cast<Host*>(handle);
  auto it = h->ids_.find(uri);
  if (it != h->ids_.end()) return it->second;
  h->uris_.push_back(uri);
  const LV2_URID id = LV2_URID(h->uris_.size());
  h->ids_.emplace(uri, id);
  return id;
}

const char* Host::unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  auto* h = static_cast<Host*>(handle);
  return urid >= 1 && urid <= h->uris_.size() ? h->uris_[urid - 1].c_str() : nullptr;
}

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

int Host::log_printf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = log_vprintf(handle, type, fmt, ap);
  va_end(ap);
  return n;
}

LV2_Worker_Status Host::schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
  Instance* in = static_cast<Host*>(handle)->scheduling_;
  if (!in || size > kQueueBytes || in->queue_tail_ - in->queue_head_ >= kQueueSlots) return LV2_WORKER_ERR_NO_SPACE;
  const size_t slot = in->queue_tail_++ % kQueueSlots;
  std::memcpy(in->queue_[slot].data(), data, size);
  in->queue_size_[slot] = size;
  return LV2_WORKER_SUCCESS;
}

Instance::Instance(Host* host, double rate) : host_(host) {
  queue_.assign(kQueueSlots, std::vector<uint8_t>(kQueueBytes));
  queue_size_.assign(kQueueSlots, 0);
  in_buf_.resize(kAtomBytes);
  notify_buf_.resize(kAtomBytes);
  host->log.clear();
  instance_ = lilv_plugin_instantiate(host->plugin_, rate, host->features_);
  if (!instance_) return;
  worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
  lilv_instance_connect_port(instance_, 0, in_buf_.data());
  lilv_instance_connect_port(instance_, 3, &volume_port_);
  lilv_instance_connect_port(instance_, 4, notify_buf_.data());
  lilv_instance_activate(instance_);
}

Instance::~Instance() {
  if (instance_) {
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
}

void Instance::forge_events(const std::vector<MidiAt>& events, const std::string* path, const Position* position) {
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
  const LV2_URID midi = host_->map(LV2_MIDI__MidiEvent);
  for (const MidiAt& e : events) {
    lv2_atom_forge_frame_time(&forge, int64_t(e.frame));
    lv2_atom_forge_atom(&forge, uint32_t(e.bytes.size()), midi);
    lv2_atom_forge_write(&forge, e.bytes.data(), uint32_t(e.bytes.size()));
  }
  if (path) {
    LV2_Atom_Forge_Frame obj;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &obj, 0, host_->map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, host_->map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, host_->map("urn:kolvane:synth#instruments"));
    lv2_atom_forge_key(&forge, host_->map(LV2_PATCH__value));
    lv2_atom_forge_path(&forge, path->c_str(), uint32_t(path->size()));
    lv2_atom_forge_pop(&forge, &obj);
  }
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

void Instance::run_forged(uint32_t frames) {
  out_l_.assign(frames, 0.0f);
  out_r_.assign(frames, 0.0f);
  // The notify port's buffer says how much room it has.
  reinterpret_cast<LV2_Atom*>(notify_buf_.data())->size = uint32_t(notify_buf_.size() - sizeof(LV2_Atom));
  lilv_instance_connect_port(instance_, 1, out_l_.data());
  lilv_instance_connect_port(instance_, 2, out_r_.data());
  volume_port_ = volume;
  host_->scheduling_ = this;
  const long before = allocation_count();
  lilv_instance_run(instance_, frames);
  audio_thread_allocations += allocation_count() - before;
  host_->scheduling_ = nullptr;
  const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(notify_buf_.data());
  LV2_ATOM_SEQUENCE_FOREACH(notify, ev) {
    if (ev->body.type == host_->map(LV2_ATOM__Object) &&
        reinterpret_cast<const LV2_Atom_Object*>(&ev->body)->body.otype == host_->map(LV2_PATCH__Set))
      sound_changes.push_back(left.size());
  }
  left.insert(left.end(), out_l_.begin(), out_l_.end());
  right.insert(right.end(), out_r_.begin(), out_r_.end());
  drain_worker();
}

void Instance::set_instruments(const std::string& path) {
  forge_events({}, &path, nullptr);
  out_l_.assign(1, 0.0f);
  out_r_.assign(1, 0.0f);
  reinterpret_cast<LV2_Atom*>(notify_buf_.data())->size = uint32_t(notify_buf_.size() - sizeof(LV2_Atom));
  lilv_instance_connect_port(instance_, 1, out_l_.data());
  lilv_instance_connect_port(instance_, 2, out_r_.data());
  host_->scheduling_ = this;
  lilv_instance_run(instance_, 1);
  host_->scheduling_ = nullptr;
  drain_worker();
}

void Instance::drain_worker() {
  while (queue_head_ != queue_tail_) {
    const size_t slot = queue_head_++ % kQueueSlots;
    responses_.clear();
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

std::string Instance::save_state() {
  LilvState* state = lilv_state_new_from_instance(host_->plugin_, instance_, &host_->map_, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, 0, host_->features_);
  if (!state) return "";
  char* text = lilv_state_to_string(host_->world_, &host_->map_, &host_->unmap_, state, "urn:kolvane:test", nullptr);
  lilv_state_free(state);
  std::string out = text ? text : "";
  lilv_free(text);
  return out;
}

bool Instance::restore_state(const std::string& text) {
  LilvState* state = lilv_state_new_from_string(host_->world_, &host_->map_, text.c_str());
  if (!state) return false;
  lilv_state_restore(state, instance_, nullptr, nullptr, 0, host_->features_);
  lilv_state_free(state);
  return true;
}

}  // namespace lv2test
