// The test host's VST3 side: the module and its entry points, the host's
// objects the plugin calls (host context, component handler, parameter
// changes, event lists, streams), and the order of calls a host makes.
#include "vst3_host.h"

#include <dlfcn.h>
#include <travesty/host.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "alloc_counter.h"

namespace vst3test {

namespace {

// Objects the plugin calls start with a pointer to their table of
// functions; `self` is the object's address.
template <class T>
T* me(void* self) {
  // Each host object's struct puts its table pointer first, so the address the plugin passes back
  // as `self` is the struct's own address.
  return static_cast<T*>(self);
}

// The host owns every object it hands out: references are not counted.
uint32_t V3_API no_ref(void*) { return 1; }

// Returns the object itself when asked for the base interface or the object's own id. Any other id
// gets null and V3_NO_INTERFACE.
v3_result answer(void* self, const v3_tuid iid, void** obj, const v3_tuid own) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, own)) {
    *obj = self;
    return V3_OK;
  }
  *obj = nullptr;
  return V3_NO_INTERFACE;
}

// Copies one byte to one UTF-16 unit, so only ASCII text comes out as written. It stops at size -
// 1 units to leave room for the terminator, so with size 128 at most 127 characters are kept.
void put_utf16(const char* text, int16_t* out, size_t size) {
  size_t i = 0;
  for (; text[i] && i + 1 < size; ++i) out[i] = int16_t(uint8_t(text[i]));
  out[i] = 0;
}

// Reads at most `size` units, stopping at the first zero, and encodes each unit on its own in one
// to three UTF-8 bytes: 0x41 gives "A" and 0xE9 gives C3 A9.
std::string utf8(const int16_t* text, size_t size) {
  std::string s;
  for (size_t i = 0; i < size && text[i]; ++i) {
    const uint32_t c = uint16_t(text[i]);
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xE0 | (c >> 12));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// --- The host context given to the factory and to initialize().

v3_result V3_API host_query(void* self, const v3_tuid iid, void** obj) {
  return answer(self, iid, obj, v3_host_application_iid);
}
v3_result V3_API host_name(void*, v3_str_128 name) {
  // Fills the 128-unit buffer the plugin passes, always terminated within it.
  put_utf16("kolvane test host", name, 128);
  return V3_OK;
}
// Messages and attribute lists (what a separate controller with a UI
// exchanges with its component) are not made by this host.
v3_result V3_API host_create(void*, v3_tuid, v3_tuid, void** obj) {
  *obj = nullptr;
  return V3_NOT_IMPLEMENTED;
}
const v3_host_application_cpp kHostTable = {{host_query, no_ref, no_ref}, {host_name, host_create}};
// The struct's only member is the table pointer, so its address serves as the v3_funknown** the
// plugin expects. One shared context is handed to the factory and to every initialize() call.
struct HostContext {
  const void* vtbl = &kHostTable;
} g_host_context;
v3_funknown** host_context() { return reinterpret_cast<v3_funknown**>(&g_host_context); }

// --- The component handler: edits and restarts the controller asks for.

using Handler = Instance::Handler;
// The unknown part is followed by the handler functions in one object, so a single table pointer
// reaches both.
struct HandlerTable : v3_funknown {
  v3_component_handler handler;
};
v3_result V3_API handler_query(void* self, const v3_tuid iid, void** obj) {
  return answer(self, iid, obj, v3_component_handler_iid);
}
v3_result V3_API handler_begin(void*, v3_param_id) { return V3_OK; }
// Edits and restarts are appended to the owning Instance through the `owner` pointer stored after
// the table pointer in Handler. Begin and end edit are accepted without recording anything.
v3_result V3_API handler_edit(void* self, v3_param_id id, double value) {
  me<Handler>(self)->owner->edits.push_back({id, value});
  return V3_OK;
}
v3_result V3_API handler_end(void*, v3_param_id) { return V3_OK; }
v3_result V3_API handler_restart(void* self, int32_t flags) {
  me<Handler>(self)->owner->restarts.push_back(flags);
  return V3_OK;
}
const HandlerTable kHandlerTable = {{handler_query, no_ref, no_ref},
                                    {handler_begin, handler_edit, handler_end, handler_restart}};

// --- Parameter changes: a list of queues, one per parameter, of points.
// The queues and their points are made before process(); a full list
// refuses more rather than grow inside it.

using Queue = Instance::Queue;
using Changes = Instance::Changes;

v3_result V3_API queue_query(void* self, const v3_tuid iid, void** obj) {
  return answer(self, iid, obj, v3_param_value_queue_iid);
}
v3_param_id V3_API queue_id(void* self) { return me<Queue>(self)->id; }
int32_t V3_API queue_count(void* self) { return int32_t(me<Queue>(self)->points.size()); }
// Hands back the point at `index` as its offset within the block and its normalized value. An
// index outside the queue is refused without touching the outputs.
v3_result V3_API queue_point(void* self, int32_t index, int32_t* offset, double* value) {
  const Queue* q = me<Queue>(self);
  if (index < 0 || size_t(index) >= q->points.size()) return V3_INVALID_ARG;
  *offset = q->points[size_t(index)].first;
  *value = q->points[size_t(index)].second;
  return V3_OK;
}
v3_result V3_API queue_add(void* self, int32_t offset, double value, int32_t* index) {
  Queue* q = me<Queue>(self);
  // Refusing at capacity keeps push_back from reallocating, so a plugin adding points inside
  // process() never makes the host allocate. The capacity comes from make_changes.
  if (q->points.size() == q->points.capacity()) return V3_NOMEM;
  q->points.push_back({offset, value});
  *index = int32_t(q->points.size() - 1);
  return V3_OK;
}
const v3_param_value_queue_cpp kQueueTable = {{queue_query, no_ref, no_ref},
                                              {queue_id, queue_count, queue_point, queue_add}};

v3_result V3_API changes_query(void* self, const v3_tuid iid, void** obj) {
  return answer(self, iid, obj, v3_param_changes_iid);
}
int32_t V3_API changes_count(void* self) { return int32_t(me<Changes>(self)->used); }
// Only the first `used` queues count. Queues past it may keep old points, but the plugin cannot
// reach them.
v3_param_value_queue** V3_API changes_get(void* self, int32_t index) {
  Changes* c = me<Changes>(self);
  if (index < 0 || size_t(index) >= c->used) return nullptr;
  return reinterpret_cast<v3_param_value_queue**>(&c->queues[size_t(index)]);
}
// The queue of a parameter, a new one when it has none yet; null when full.
Queue* queue_of(Changes* c, v3_param_id id, int32_t* index) {
  // Searches the used queues for the id first, so several points for one parameter land in one
  // queue. Otherwise it takes the next unused queue, clears its old points and grows `used`, or
  // returns null once every queue is taken.
  for (size_t i = 0; i < c->used; ++i)
    if (c->queues[i].id == id) {
      *index = int32_t(i);
      return &c->queues[i];
    }
  if (c->used == c->queues.size()) return nullptr;
  Queue* q = &c->queues[c->used];
  q->id = id;
  q->points.clear();
  *index = int32_t(c->used++);
  return q;
}
v3_param_value_queue** V3_API changes_add(void* self, v3_param_id* id, int32_t* index) {
  // The id is read through the pointer. A null return tells the plugin the list is full.
  return reinterpret_cast<v3_param_value_queue**>(queue_of(me<Changes>(self), *id, index));
}
const v3_param_changes_cpp kChangesTable = {{changes_query, no_ref, no_ref},
                                            {changes_count, changes_get, changes_add}};

// Sets each queue's table and reserves `points` per queue. `used` starts at 0, so the list is
// empty until queue_of claims queues.
void make_changes(Changes* c, size_t queues, size_t points) {
  c->vtbl = &kChangesTable;
  c->queues.resize(queues);
  for (Queue& q : c->queues) {
    q.vtbl = &kQueueTable;
    q.points.reserve(points);
  }
  c->used = 0;
}

// --- Event lists.

using EventList = Instance::EventList;
// The number of events a list holds before events_add refuses. Both lists reserve this many in the
// Instance constructor.
constexpr size_t kListEvents = 4096;

v3_result V3_API events_query(void* self, const v3_tuid iid, void** obj) {
  return answer(self, iid, obj, v3_event_list_iid);
}
uint32_t V3_API events_count(void* self) { return uint32_t(me<EventList>(self)->events.size()); }
v3_result V3_API events_get(void* self, int32_t index, v3_event* out) {
  const EventList* l = me<EventList>(self);
  if (index < 0 || size_t(index) >= l->events.size()) return V3_INVALID_ARG;
  *out = l->events[size_t(index)];
  return V3_OK;
}
v3_result V3_API events_add(void* self, v3_event* event) {
  EventList* l = me<EventList>(self);
  // Same rule as queue_add: a full list refuses rather than reallocate inside process().
  if (l->events.size() == l->events.capacity()) return V3_NOMEM;
  l->events.push_back(*event);
  return V3_OK;
}
const v3_event_list_cpp kEventsTable = {{events_query, no_ref, no_ref}, {events_count, events_get, events_add}};

// --- A memory stream over a string (reads in pieces of at most `piece`).

struct Stream {
  // Placed first, so a Stream's address works as a v3_bstream**.
  const void* vtbl;
  // The string the stream reads and writes. It belongs to the caller and must outlive the stream.
  std::string* bytes;
  // The read and write position in bytes. It may lie past the end after a seek.
  size_t at;
  // The largest number of bytes one read returns, mimicking hosts that hand state over in pieces.
  size_t piece;
};
struct StreamTable : v3_funknown {
  v3_bstream stream;
};
v3_result V3_API stream_query(void* self, const v3_tuid iid, void** obj) {
  return answer(self, iid, obj, v3_bstream_iid);
}
v3_result V3_API stream_read(void* self, void* buffer, int32_t size, int32_t* done) {
  Stream* s = me<Stream>(self);
  // `left` is 0 when a seek put the position past the end, so such a read copies nothing and
  // reports 0 bytes. The count is the least of the request (negatives as 0), the piece and what is
  // left: with a 4096 piece, a request of 10000 and 6000 left, 4096 bytes are read.
  const size_t left = s->at < s->bytes->size() ? s->bytes->size() - s->at : 0;
  const size_t n = std::min({size_t(std::max(size, 0)), s->piece, left});
  std::memcpy(buffer, s->bytes->data() + s->at, n);
  s->at += n;
  if (done) *done = int32_t(n);
  return V3_OK;
}
v3_result V3_API stream_write(void* self, void* buffer, int32_t size, int32_t* done) {
  Stream* s = me<Stream>(self);
  if (size < 0) return V3_INVALID_ARG;
  // Writing past the end first grows the string to the write's end. Bytes between the old end and
  // the position are zero-filled by resize.
  if (s->bytes->size() < s->at + size_t(size)) s->bytes->resize(s->at + size_t(size));
  std::memcpy(s->bytes->data() + s->at, buffer, size_t(size));
  s->at += size_t(size);
  if (done) *done = size;
  return V3_OK;
}
v3_result V3_API stream_seek(void* self, int64_t pos, int32_t mode, int64_t* result) {
  Stream* s = me<Stream>(self);
  // The base is 0 for V3_SEEK_SET, the current position for V3_SEEK_CUR, and the string's size for
  // any other mode. With 10 bytes, seeking -4 from the end puts the position at 6.
  const int64_t base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? int64_t(s->at) : int64_t(s->bytes->size());
  // A position before the start is refused and leaves the stream unchanged. A position past the
  // end is allowed.
  if (base + pos < 0) return V3_INVALID_ARG;
  s->at = size_t(base + pos);
  if (result) *result = int64_t(s->at);
  return V3_OK;
}
v3_result V3_API stream_tell(void* self, int64_t* pos) {
  *pos = int64_t(me<Stream>(self)->at);
  return V3_OK;
}
const StreamTable kStreamTable = {{stream_query, no_ref, no_ref},
                                  {stream_read, stream_write, stream_seek, stream_tell}};

// The length of the MIDI message a status byte starts (1 for a stray data byte).
size_t message_length(uint8_t status) {
  // A data byte counts as one, so the caller steps over it. Among channel messages, 0xC0 to 0xDF
  // (program change and channel pressure) take two bytes and the rest three: 0xC3 gives 2 and 0x93
  // gives 3.
  if (status < 0x80) return 1;
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  if (status == 0xF2) return 3;
  // Every system byte other than 0xF1, 0xF2 and 0xF3 counts as one here, 0xF0 included.
  return 1;
}

// Every event goes to bus 0 and is flagged live. The sample offset is left for play() to set per
// block.
Event vst3_event(uint64_t frame, uint16_t type) {
  Event e;
  e.frame = frame;
  e.event.bus_index = 0;
  e.event.flags = V3_EVENT_IS_LIVE;
  e.event.type = type;
  return e;
}

// Calls on an interface through the `**` pointers the plugin hands out.
template <class T>
T* call(T** obj) {
  // The `**` pointer itself must still be passed as the first argument of each call made through
  // the returned table.
  return v3_cpp_obj(obj);
}

template <class T>
void release(T**& obj) {
  // Nulls the pointer afterwards, so releasing twice, or releasing a pointer never set, does
  // nothing.
  if (obj) v3_cpp_obj_unref(obj);
  obj = nullptr;
}

} // namespace

Event note_on(uint64_t frame, int channel, int key, float velocity) {
  // Channel and key are narrowed to int16_t. The velocity is used as given; midi_events passes
  // values in 0..1.
  Event e = vst3_event(frame, V3_EVENT_NOTE_ON);
  e.event.note_on = {int16_t(channel), int16_t(key), 0.0f, velocity, 0, -1};
  return e;
}

Event note_off(uint64_t frame, int channel, int key, float velocity) {
  Event e = vst3_event(frame, V3_EVENT_NOTE_OFF);
  e.event.note_off = {int16_t(channel), int16_t(key), velocity, -1, 0.0f};
  return e;
}

Event poly_pressure(uint64_t frame, int channel, int key, float pressure) {
  Event e = vst3_event(frame, V3_EVENT_POLY_PRESSURE);
  e.event.poly_pressure = {int16_t(channel), int16_t(key), pressure, -1};
  return e;
}

// A parameter point rather than a VST3 event: play() puts it in its parameter's queue at the block
// offset of `frame`.
Event param_change(uint64_t frame, v3_param_id id, double normalized) {
  Event e;
  e.frame = frame;
  e.is_param = true;
  e.id = id;
  e.value = normalized;
  return e;
}

std::string bundle_binary(const std::string& bundle) {
  namespace fs = std::filesystem;
  const fs::path b(bundle);
  // A path with a trailing separator has no filename, so the name comes from its parent.
  // "/x/Foo.vst3/" and "/x/Foo.vst3" both give "Foo", and on 64-bit Linux the result is
  // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so".
  const std::string name = (b.has_filename() ? b : b.parent_path()).stem().string();
#if defined(_WIN32) && defined(_WIN64)
  return (b / "Contents" / "x86_64-win" / (name + ".vst3")).string();
#elif defined(_WIN32)
  return (b / "Contents" / "x86-win" / (name + ".vst3")).string();
#else
  return (b / "Contents" / "x86_64-linux" / (name + ".so")).string();
#endif
}

// --- Module

Module::Module(const std::string& path) {
  // A folder is taken as a bundle and resolved to its binary. Anything else is loaded as given.
  const std::string file = std::filesystem::is_directory(path) ? bundle_binary(path) : path;
  library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Each failure below logs and returns with factory_ still null, which is what ok() reports.
  if (!library_) {
    const char* why = dlerror();
    log.push_back("cannot load " + file + ": " + (why ? why : "?"));
    return;
  }
  // The module's entry point, when it has one (DPF sets its class ids there).
#ifdef _WIN32
  using Entry = bool (*)();
  if (auto enter = reinterpret_cast<Entry>(dlsym(library_, "InitDll"))) {
    if (!enter()) {
      log.push_back("InitDll refused");
      return;
    }
    // Set only when the entry point exists and agreed, so the destructor calls the matching exit
    // function only in that case.
    entered_ = true;
  }
#else
  using Entry = bool (*)(void*);
  if (auto enter = reinterpret_cast<Entry>(dlsym(library_, "ModuleEntry"))) {
    if (!enter(library_)) {
      log.push_back("ModuleEntry refused");
      return;
    }
    entered_ = true;
  }
#endif
  using GetFactory = void* (*)();
  auto get = reinterpret_cast<GetFactory>(dlsym(library_, "GetPluginFactory"));
  if (!get) {
    log.push_back(file + " has no GetPluginFactory");
    return;
  }
  factory_ = static_cast<v3_plugin_factory**>(get());
  if (!factory_) {
    log.push_back("GetPluginFactory gave no factory");
    return;
  }
  // A host context for what the factory creates, where it takes one.
  v3_plugin_factory_3** f3 = nullptr;
  // Only a factory answering the version-3 interface is given the host context; others are used
  // without one.
  if (v3_cpp_obj_query_interface(factory_, v3_plugin_factory_3_iid, &f3) == V3_OK && f3) {
    v3_cpp_obj(f3)->set_host_context(f3, host_context());
    // The query's own reference is dropped once the context is set; factory_ keeps the original.
    release(f3);
  }
}

Module::~Module() {
  // The factory is released before the module's exit function runs and before the library is
  // unloaded.
  release(factory_);
  if (entered_) {
#ifdef _WIN32
    if (auto leave = reinterpret_cast<bool (*)()>(dlsym(library_, "ExitDll"))) leave();
#else
    if (auto leave = reinterpret_cast<bool (*)()>(dlsym(library_, "ModuleExit"))) leave();
#endif
  }
  if (library_) dlclose(library_);
}

bool Module::audio_module(v3_tuid id, std::string* name) const {
  if (!factory_) return false;
  const int32_t n = call(factory_)->num_classes(factory_);
  for (int32_t i = 0; i < n; ++i) {
    v3_class_info info{};
    if (call(factory_)->get_class_info(factory_, i, &info) != V3_OK) continue;
    // strncmp is bounded by the array size because the fixed-size field need not end in a zero.
    // Only the first matching class is returned.
    if (std::strncmp(info.category, "Audio Module Class", sizeof info.category) != 0) continue;
    std::memcpy(id, info.class_id, sizeof(v3_tuid));
    // strnlen bounds the name the same way.
    if (name) *name = std::string(info.name, strnlen(info.name, sizeof info.name));
    return true;
  }
  return false;
}

// --- Instance

Instance::Instance(Module* module, double rate, int32_t max_block)
    : module_(module), rate_(rate), max_block_(max_block) {
  // The handler's owner is this Instance, so the controller's edits and restarts land in `edits`
  // and `restarts`.
  handler_ = {&kHandlerTable, this};
  // Output: a queue for every parameter a plugin of a few thousand may
  // change in a block, a few points each.
  make_changes(&in_params_, 64, 64);
  // Input lists start with 64 queues of 64 points, and play() may enlarge them between blocks.
  // Output lists are fixed at 4096 queues of 8 points, since the plugin fills them inside
  // process().
  make_changes(&out_params_, 4096, 8);
  in_events_.vtbl = &kEventsTable;
  out_events_.vtbl = &kEventsTable;
  in_events_.events.reserve(kListEvents);
  out_events_.events.reserve(kListEvents);
  // Each output buffer holds one block of max_block frames, the most play() asks for.
  out_l_.resize(size_t(max_block));
  out_r_.resize(size_t(max_block));
  auto& log = module->log;

  v3_tuid cid;
  // Each step below that fails logs and returns. The flags set so far (initialised_, active_,
  // processing_ and the others) tell the destructor which steps to undo.
  if (!module->audio_module(cid)) {
    log.push_back("the factory has no audio module class");
    return;
  }
  v3_plugin_factory** f = module->factory();
  if (call(f)->create_instance(f, cid, v3_component_iid, reinterpret_cast<void**>(&component_)) != V3_OK ||
      !component_) {
    component_ = nullptr;
    log.push_back("the factory made no component");
    return;
  }
  if (v3_cpp_obj_initialize(component_, host_context()) != V3_OK) {
    log.push_back("the component refused to initialize");
    return;
  }
  initialised_ = true;
  if (v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &processor_) != V3_OK || !processor_) {
    processor_ = nullptr;
    log.push_back("the component has no audio processor");
    return;
  }

  // The edit controller: the component itself, or a class of its own
  // made by the factory, initialised and connected to the component.
  if (v3_cpp_obj_query_interface(component_, v3_edit_controller_iid, &controller_) == V3_OK && controller_) {
    // A component answering the edit controller id plays both roles. single_ keeps the destructor
    // from terminating it twice and keeps load_state from sending it the state again.
    single_ = true;
  } else {
    controller_ = nullptr;
    v3_tuid ccid{};
    if (call(component_)->get_controller_class_id(component_, ccid) == V3_OK &&
        call(f)->create_instance(f, ccid, v3_edit_controller_iid, reinterpret_cast<void**>(&controller_)) == V3_OK &&
        controller_) {
      // A controller that refuses to initialize is still kept and connected.
      // controller_initialised_ only decides whether it is terminated later.
      controller_initialised_ = v3_cpp_obj_initialize(controller_, host_context()) == V3_OK;
      if (!controller_initialised_) log.push_back("the edit controller refused to initialize");
      v3_connection_point** a = nullptr;
      v3_connection_point** b = nullptr;
      if (v3_cpp_obj_query_interface(component_, v3_connection_point_iid, &a) == V3_OK && a &&
          v3_cpp_obj_query_interface(controller_, v3_connection_point_iid, &b) == V3_OK && b) {
        // Each side is connected to the other. connected_ makes the destructor disconnect them
        // again.
        call(a)->connect(a, b);
        call(b)->connect(b, a);
        connected_ = true;
      }
      // Both query references are released whether or not the connection was made.
      release(a);
      release(b);
    } else {
      controller_ = nullptr;
      log.push_back("no edit controller");
    }
  }
  if (controller_) {
    call(controller_)->set_component_handler(controller_, reinterpret_cast<v3_component_handler**>(&handler_));
    // The MIDI mapping is sought on the controller first, then on the component. A failed query
    // leaves the pointer null, so midi_controller() finds nothing.
    if (v3_cpp_obj_query_interface(controller_, v3_midi_mapping_iid, &midi_mapping_) != V3_OK) midi_mapping_ = nullptr;
  }
  if (!midi_mapping_ && v3_cpp_obj_query_interface(component_, v3_midi_mapping_iid, &midi_mapping_) != V3_OK)
    midi_mapping_ = nullptr;

  // Every bus active, set up, active, processing.
  for (int32_t type : {V3_AUDIO, V3_EVENT})
    for (int32_t direction : {V3_INPUT, V3_OUTPUT}) {
      // Activates every audio and event bus, inputs and outputs, though play() hands over only one
      // stereo output bus.
      const int32_t n = call(component_)->get_bus_count(component_, type, direction);
      for (int32_t i = 0; i < n; ++i) call(component_)->activate_bus(component_, type, direction, i, 1);
    }
  // Setup comes before set_active and set_processing. It passes realtime mode, 32-bit samples, the
  // largest block play() will send, and the rate.
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, max_block, rate};
  if (call(processor_)->setup_processing(processor_, &setup) != V3_OK) {
    log.push_back("setup_processing refused");
    return;
  }
  if (call(component_)->set_active(component_, 1) != V3_OK) {
    log.push_back("set_active refused");
    return;
  }
  active_ = true;
  // Some plugins answer "not implemented" here: that is no refusal.
  const v3_result r = call(processor_)->set_processing(processor_, 1);
  if (r != V3_OK && r != v3_result(V3_NOT_IMPLEMENTED)) {
    log.push_back("set_processing refused");
    return;
  }
  // ok() is true only once this line is reached.
  processing_ = true;
}

Instance::~Instance() {
  // Steps are undone in reverse: processing off, deactivation, then the interfaces released.
  // Terminate is called only for objects whose initialize succeeded.
  if (processing_) call(processor_)->set_processing(processor_, 0);
  if (active_) call(component_)->set_active(component_, 0);
  release(midi_mapping_);
  // A single-component controller is a second reference to the component. It is released below,
  // but neither disconnected nor terminated on its own.
  if (controller_ && !single_) {
    if (connected_) {
      v3_connection_point** a = nullptr;
      v3_connection_point** b = nullptr;
      if (v3_cpp_obj_query_interface(component_, v3_connection_point_iid, &a) == V3_OK &&
          v3_cpp_obj_query_interface(controller_, v3_connection_point_iid, &b) == V3_OK) {
        call(a)->disconnect(a, b);
        call(b)->disconnect(b, a);
      }
      release(a);
      release(b);
    }
    if (controller_initialised_) v3_cpp_obj_terminate(controller_);
  }
  release(controller_);
  release(processor_);
  // The component is terminated after the controller and processor references are released, and is
  // released last.
  if (initialised_) v3_cpp_obj_terminate(component_);
  release(component_);
}

// Without a controller there are no parameters: counts are 0, lookups fail and values come back as
// NaN.
int32_t Instance::param_count() const { return controller_ ? call(controller_)->get_parameter_count(controller_) : 0; }

bool Instance::param_info(int32_t index, v3_param_info* info) const {
  return controller_ && call(controller_)->get_parameter_info(controller_, index, info) == V3_OK;
}

std::optional<v3_param_id> Instance::param_by_title(const std::string& title) const {
  for (int32_t i = 0, n = param_count(); i < n; ++i) {
    v3_param_info info{};
    // The title is converted from UTF-16 and compared exactly; the first parameter with that title
    // wins.
    if (param_info(i, &info) && utf8(info.title, 128) == title) return info.param_id;
  }
  return std::nullopt;
}

double Instance::normalized(v3_param_id id) const {
  return controller_ ? call(controller_)->get_parameter_normalised(controller_, id) : std::nan("");
}

bool Instance::set_normalized(v3_param_id id, double normalized) {
  return controller_ && call(controller_)->set_parameter_normalised(controller_, id, normalized) == V3_OK;
}

double Instance::to_plain(v3_param_id id, double normalized) const {
  return controller_ ? call(controller_)->normalised_parameter_to_plain(controller_, id, normalized) : std::nan("");
}

double Instance::to_normalized(v3_param_id id, double plain) const {
  return controller_ ? call(controller_)->plain_parameter_to_normalised(controller_, id, plain) : std::nan("");
}

std::string Instance::text(v3_param_id id, double normalized) const {
  v3_str_128 out{};
  if (!controller_ || call(controller_)->get_parameter_string_for_value(controller_, id, normalized, out) != V3_OK)
    return "(refused)";
  return utf8(out, 128);
}

std::optional<v3_param_id> Instance::midi_controller(int channel, int controller) const {
  v3_param_id id = 0;
  // Asks about bus 0 only, with channel and controller number narrowed to int16_t.
  if (!midi_mapping_ ||
      call(midi_mapping_)->get_midi_controller_assignment(midi_mapping_, 0, int16_t(channel), int16_t(controller),
                                                          &id) != V3_OK)
    return std::nullopt;
  return id;
}

std::vector<Event> Instance::midi_events(const std::vector<MidiAt>& messages) {
  std::vector<Event> out;
  // Controllers, channel pressure and pitch bend become parameter points when the mapping names a
  // parameter, and count as unplayable otherwise.
  auto controller = [&](uint64_t frame, int channel, int number, double value) {
    if (auto id = midi_controller(channel, number))
      out.push_back(param_change(frame, *id, value));
    else
      ++unplayable;
  };
  for (const MidiAt& m : messages) {
    for (size_t i = 0; i < m.bytes.size();) {
      const uint8_t* b = m.bytes.data() + i;
      // A message cut short by the end of the bytes gets an n smaller than its length. `i` then
      // ends at the buffer's end, and the check below counts the message as unplayable.
      const size_t n = std::min(message_length(b[0]), m.bytes.size() - i);
      i += n;
      const int kind = b[0] >> 4, channel = b[0] & 0x0F;
      // There is no length for system exclusive here, so everything from 0xF0 to the end of this
      // message is dropped.
      if (b[0] == 0xF0) {  // system exclusive: the rest of the bytes
        ++unplayable;
        break;
      }
      // Stray data bytes, system messages and truncated messages are counted and stepped over by
      // their length.
      if (kind < 0x8 || kind == 0xF || n < message_length(b[0])) {
        ++unplayable;
        continue;
      }
      switch (kind) {
      case 0x9:
        if (b[2] > 0) {
          out.push_back(note_on(m.frame, channel, b[1], float(b[2]) / 127.0f));
          break;
        }
        [[fallthrough]];  // velocity 0: a note off
      // A note on with velocity 0 also arrives here, as a note off with velocity 0.
      case 0x8: out.push_back(note_off(m.frame, channel, b[1], float(b[2]) / 127.0f)); break;
      case 0xA: out.push_back(poly_pressure(m.frame, channel, b[1], float(b[2]) / 127.0f)); break;
      // Controller numbers are masked to 0..127. 128 and 129 stand for channel pressure and pitch
      // bend, as midi_controller() expects.
      case 0xB: controller(m.frame, channel, b[1] & 0x7F, double(b[2]) / 127.0); break;
      case 0xD: controller(m.frame, channel, 128, double(b[1]) / 127.0); break;
      // Pitch bend joins two 7-bit bytes into 14 bits: 0x00 then 0x40 gives 8192, about 0.5 after
      // dividing by 16383.
      case 0xE: controller(m.frame, channel, 129, double(b[1] | (b[2] << 7)) / 16383.0); break;
      default: ++unplayable; break;  // program change: VST3 has none
      }
    }
  }
  return out;
}

void Instance::take_output(uint64_t base) {
  // Each point of each used queue gets an absolute frame: with base 1024, a point at offset 17
  // lands at frame 1041.
  for (size_t i = 0; i < out_params_.used; ++i) {
    const Queue& q = out_params_.queues[i];
    for (const auto& [offset, value] : q.points) params_out.push_back({base + uint64_t(offset), q.id, value});
  }
  // Resetting `used` and clearing the event list readies both for the next block. Output events
  // are discarded, not kept.
  out_params_.used = 0;
  out_events_.events.clear();
}

void Instance::play(std::vector<Event> events, uint64_t frames, const std::vector<uint32_t>& blocks) {
  // stable_sort keeps events on the same frame in the order given. A note off placed before a note
  // on at one frame stays first.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
  size_t next = 0, block_index = 0;
  for (uint64_t at = 0; at < frames;) {
    // Block sizes cycle through `blocks`, each cut to the frames left and to max_block: {100, 37}
    // over 250 frames plays 100, 37, 100 and 13. `blocks` needs at least one entry because its
    // size is the divisor.
    const uint32_t n =
        uint32_t(std::min<uint64_t>({blocks[block_index++ % blocks.size()], frames - at, uint64_t(max_block_)}));
    // The block's events and parameter points, offsets within the block.
    in_events_.events.clear();
    in_params_.used = 0;
    // `at` counts from 0 in each call. An event belongs to this block when its frame is below at +
    // n, and its offset is its distance from `at`.
    for (; next < events.size() && events[next].frame < at + n; ++next) {
      const Event& e = events[next];
      const int32_t offset = int32_t(e.frame >= at ? e.frame - at : 0);
      if (!e.is_param) {
        in_events_.events.push_back(e.event);
        in_events_.events.back().sample_offset = offset;
        continue;
      }
      int32_t index = 0;
      Queue* q = queue_of(&in_params_, e.id, &index);
      if (!q) {  // more parameters in one block than queues made: make more
        // The doubling happens before process(), so it is not counted as a process allocation. New
        // queues get a table, and the retry finds a free one.
        in_params_.queues.resize(in_params_.queues.size() * 2);
        for (Queue& fresh : in_params_.queues)
          if (!fresh.vtbl) fresh.vtbl = &kQueueTable;
        q = queue_of(&in_params_, e.id, &index);
      }
      // The host pushes these points before process(), so the reserve made by make_changes is no
      // limit here.
      q->points.push_back({offset, e.value});
    }

    v3_process_context ctx{};
    ctx.sample_rate = rate_;
    // Continuous time is all frames this Instance has rendered so far, across calls.
    ctx.continuous_time_in_samples = int64_t(left.size());
    ctx.state = V3_PROCESS_CTX_CONT_TIME_VALID;
    if (transport) {
      ctx.state |= V3_PROCESS_CTX_PROJECT_TIME_VALID | V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_TIME_SIG_VALID;
      if (transport->rolling) ctx.state |= V3_PROCESS_CTX_PLAYING;
      // At the fixed 120 beats a minute, two quarters pass per second: 1.5 seconds at 48000 Hz
      // gives sample 72000 and quarter 3.
      ctx.project_time_in_samples = std::llround(transport->seconds * rate_);
      ctx.project_time_quarters = transport->seconds * 2.0;  // 120 beats a minute
      ctx.bpm = 120.0;
      ctx.time_sig_numerator = 4;
      ctx.time_sig_denom = 4;
    }
    float* channels[2] = {out_l_.data(), out_r_.data()};
    v3_audio_bus_buffers output{};
    output.num_channels = 2;
    output.channel_buffers_32 = channels;
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = int32_t(n);
    // Only one stereo output bus is given; no input audio is passed.
    data.num_output_buses = 1;
    data.outputs = &output;
    data.input_params = reinterpret_cast<v3_param_changes**>(&in_params_);
    data.output_params = reinterpret_cast<v3_param_changes**>(&out_params_);
    data.input_events = reinterpret_cast<v3_event_list**>(&in_events_);
    data.output_events = reinterpret_cast<v3_event_list**>(&out_events_);
    data.ctx = &ctx;

    // Only operator new calls during process() itself are counted; the host's preparation above is
    // excluded.
    const long before = allocation_count();
    const v3_result status = call(processor_)->process(processor_, &data);
    process_allocations += allocation_count() - before;

    // A failing process() is counted, and its block's output is still kept.
    if (status != V3_OK) ++process_errors;
    const uint64_t base = left.size();
    // Only the first n frames of each block buffer are appended.
    left.insert(left.end(), out_l_.begin(), out_l_.begin() + n);
    right.insert(right.end(), out_r_.begin(), out_r_.begin() + n);
    take_output(base);
    // A rolling transport advances by the block's length: 480 frames at 48000 Hz add 0.01 seconds.
    if (transport && transport->rolling) transport->seconds += double(n) / rate_;
    at += n;
  }
}

std::string Instance::save_state() {
  std::string bytes;
  // A piece of SIZE_MAX leaves reads unlimited; the plugin's writes go straight into `bytes`.
  Stream s{&kStreamTable, &bytes, 0, SIZE_MAX};
  if (call(component_)->get_state(component_, reinterpret_cast<v3_bstream**>(&s)) != V3_OK) return "(not saved)";
  return bytes;
}

bool Instance::load_state(const std::string& bytes, size_t read_piece) {
  // The stream works on a mutable string, hence the copy.
  std::string copy = bytes;
  Stream s{&kStreamTable, &copy, 0, read_piece};
  if (call(component_)->set_state(component_, reinterpret_cast<v3_bstream**>(&s)) != V3_OK) return false;
  if (controller_ && !single_) {
    // A fresh stream from position 0 gives the separate controller the same bytes the component
    // read.
    Stream again{&kStreamTable, &copy, 0, read_piece};
    return call(controller_)->set_component_state(controller_, reinterpret_cast<v3_bstream**>(&again)) == V3_OK;
  }
  return true;
}

} // namespace vst3test
