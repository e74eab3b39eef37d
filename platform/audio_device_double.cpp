// Test double of the sound device (see audio_device_double.h).
#include "audio_device_double.h"

#include "audio_backend.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The ring's storage is fixed at 65536 bytes; a smaller ring uses only the front of it, and
// ring_bytes bounds every lock and cursor calculation.
constexpr uint32_t DOUBLE_RING_MAX = 65536;

// Handed out as the opaque AudioDevice or AudioBuffer pointer; lock and release cast the handle
// back and read kind to tell the objects apart.
struct DoubleObject {
    int kind;  // 0 device, 1 primary, 2 ring
};

// Single shared state; every entry point in this file takes mutex before touching it, but the lock
// spans point straight into ring_data.
struct DoubleState {
    std::mutex mutex;
    // Bit set of AudioDoubleStep values; each scripted call checks its own bit.
    unsigned failures = 0;
    // Kept below ring_bytes by set_cursor, create_buffer and play_cursor, which all reduce it
    // modulo the ring.
    uint32_t cursor = 0;
    uint32_t cursor_step = 0;
    int cursor_reads = 0;
    // Loss counts as take_loss reads them: positive counts down, 0 means no loss, negative loses
    // every time.
    int lose_cursor = 0;
    int lose_locks = 0;
    bool restore_fails = false;
    int restores = 0;
    // Raised by each successful create and buffer creation, lowered by each release.
    int live = 0;
    uint32_t ring_bytes = DOUBLE_RING_MAX;
    PlatformWindow* window = nullptr;
    AudioFormat ring_format{};
    AudioFormat primary_format{};
    std::vector<std::string> journal;
    DoubleObject device{0};
    DoubleObject primary{1};
    DoubleObject ring{2};
    alignas(16) uint8_t ring_data[DOUBLE_RING_MAX];
};

// Function-local static, constructed on first use, so every call sees the same state.
DoubleState& st() {
    static DoubleState state;
    return state;
}

// The format attribute lets GCC and Clang check each note's arguments against its format string.
void note(DoubleState& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Lines longer than 127 characters are cut short by vsnprintf rather than overflowing line.
void note(DoubleState& s, const char* fmt, ...) {
    char line[128];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    s.journal.emplace_back(line);
}

bool fails(const DoubleState& s, unsigned step) { return (s.failures & step) != 0; }

// Takes one of a loss count: -1 loses for ever.
bool take_loss(int& count) {
    // A negative count is never changed, so it keeps losing; a count of 2 gives true, true, then
    // false.
    if (count < 0) return true;
    if (count == 0) return false;
    --count;
    return true;
}

// Only valid for handles this file handed out, since they all point at a DoubleObject.
DoubleObject* object(AudioBuffer* buffer) { return reinterpret_cast<DoubleObject*>(buffer); }

}  // namespace

void audio_double_reset() {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.failures = 0;
    s.cursor = 0;
    s.cursor_step = 0;
    s.cursor_reads = 0;
    s.lose_cursor = 0;
    s.lose_locks = 0;
    s.restore_fails = false;
    s.restores = 0;
    s.live = 0;
    s.ring_bytes = DOUBLE_RING_MAX;
    s.window = nullptr;
    s.ring_format = AudioFormat{};
    s.primary_format = AudioFormat{};
    s.journal.clear();
    std::memset(s.ring_data, 0xCD, sizeof s.ring_data);
}

void audio_double_set_failures(unsigned steps) {
    std::lock_guard<std::mutex> hold(st().mutex);
    st().failures = steps;
}

void audio_double_set_cursor(uint32_t cursor) {
    std::lock_guard<std::mutex> hold(st().mutex);
    // Wrapped at once, so with a 4096-byte ring a cursor of 5000 becomes 904.
    st().cursor = cursor % st().ring_bytes;
}

void audio_double_set_cursor_step(uint32_t step) {
    std::lock_guard<std::mutex> hold(st().mutex);
    st().cursor_step = step;
}

uint32_t audio_double_cursor() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().cursor;
}

int audio_double_cursor_reads() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().cursor_reads;
}

void audio_double_lose_cursor_reads(int n) {
    std::lock_guard<std::mutex> hold(st().mutex);
    st().lose_cursor = n;
}

void audio_double_lose_range_locks(int n) {
    std::lock_guard<std::mutex> hold(st().mutex);
    st().lose_locks = n;
}

void audio_double_set_restore_fails(bool fails) {
    std::lock_guard<std::mutex> hold(st().mutex);
    st().restore_fails = fails;
}

int audio_double_restore_count() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().restores;
}

std::vector<std::string> audio_double_journal() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().journal;
}

std::vector<std::string> audio_double_journal_lines(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(st().mutex);
    std::vector<std::string> lines;
    for (const std::string& line : st().journal)
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

int audio_double_live_objects() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().live;
}

PlatformWindow* audio_double_window() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().window;
}

AudioFormat audio_double_ring_format() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().ring_format;
}

AudioFormat audio_double_primary_format() {
    std::lock_guard<std::mutex> hold(st().mutex);
    return st().primary_format;
}

std::vector<uint8_t> audio_double_ring() {
    std::lock_guard<std::mutex> hold(st().mutex);
    // Always all 65536 bytes, including those past ring_bytes.
    return std::vector<uint8_t>(st().ring_data, st().ring_data + DOUBLE_RING_MAX);
}

int16_t audio_double_ring_sample(uint32_t i) {
    std::lock_guard<std::mutex> hold(st().mutex);
    int16_t sample;
    // The index wraps at 32768 samples; memcpy reads the two bytes in host order without an
    // aligned int16_t access.
    std::memcpy(&sample, st().ring_data + 2 * (i % (DOUBLE_RING_MAX / 2)), 2);
    return sample;
}

// --- The device operations ----------------------------------------------------------

AudioDevice* dbl_audio_create() {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Checked before counting, so a failed create leaves live unchanged.
    if (fails(s, AUDIO_DOUBLE_CREATE)) {
        note(s, "create failed");
        return nullptr;
    }
    note(s, "create");
    ++s.live;
    return reinterpret_cast<AudioDevice*>(&s.device);
}

bool dbl_audio_set_cooperative_level(AudioDevice*, PlatformWindow* window, uint32_t level) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    // The window is recorded even when the call is scripted to fail.
    s.window = window;
    bool ok = !fails(s, AUDIO_DOUBLE_COOPERATIVE);
    note(s, "cooperative %u%s", level, ok ? "" : " failed");
    return ok;
}

AudioBuffer* dbl_audio_create_buffer(AudioDevice*, const AudioBufferDesc* desc) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    bool primary = (desc->flags & AUDIO_BUFFER_PRIMARY) != 0;
    // The primary buffer has its own failure bit and skips the size and format checks below.
    bool ok = !fails(s, primary ? AUDIO_DOUBLE_PRIMARY : AUDIO_DOUBLE_RING);
    // A ring needs 1 to 65536 bytes and a format; asking for 70000 bytes fails without touching
    // the state.
    if (!primary && (desc->bytes == 0 || desc->bytes > DOUBLE_RING_MAX || !desc->format)) ok = false;
    note(s, "create_buffer %X %u%s", desc->flags, desc->bytes, ok ? "" : " failed");
    if (!ok) return nullptr;
    ++s.live;
    if (primary) return reinterpret_cast<AudioBuffer*>(&s.primary);
    // A new ring resizes the shared ring and rewraps the cursor (5000 becomes 904 for 4096 bytes);
    // the old bytes are kept.
    s.ring_bytes = desc->bytes;
    s.ring_format = *desc->format;
    s.cursor %= s.ring_bytes;
    return reinterpret_cast<AudioBuffer*>(&s.ring);
}

AudioResult dbl_audio_set_format(AudioBuffer*, const AudioFormat* format) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    bool ok = !fails(s, AUDIO_DOUBLE_SET_FORMAT);
    note(s, "set_format%s", ok ? "" : " failed");
    if (!ok) return AUDIO_FAILED;
    // The format is stored only on success.
    s.primary_format = *format;
    return AUDIO_OK;
}

AudioResult dbl_audio_lock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1,
                           uint32_t* span1_bytes, void** span2, uint32_t* span2_bytes, uint32_t flags) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    *span1 = *span2 = nullptr;
    *span1_bytes = *span2_bytes = 0;
    const bool entire = (flags & AUDIO_LOCK_ENTIRE) != 0;
    // Only the ring can be locked; the primary or device handle fails. The failure bit is checked
    // before the loss count, so a scripted failure uses up no loss.
    if (object(buffer)->kind != 2 || fails(s, entire ? AUDIO_DOUBLE_LOCK_ENTIRE : AUDIO_DOUBLE_LOCK_RANGE)) {
        note(s, "lock %u %u %u failed", offset, bytes, flags);
        return AUDIO_FAILED;
    }
    // Only range locks can be lost; entire locks never are.
    if (!entire && take_loss(s.lose_locks)) {
        note(s, "lock %u %u %u lost", offset, bytes, flags);
        return AUDIO_LOST;
    }
    // An entire lock ignores the offset and size it was given.
    if (entire) {
        offset = 0;
        bytes = s.ring_bytes;
    }
    // A size of 0 passes and yields a first span of 0 bytes.
    if (offset >= s.ring_bytes || bytes > s.ring_bytes) {
        note(s, "lock %u %u %u failed", offset, bytes, flags);
        return AUDIO_FAILED;
    }
    note(s, "lock %u %u %u", offset, bytes, flags);
    // The first span runs at most to the end of the ring and the rest wraps to its start: ring
    // 4096, offset 4000, 200 bytes gives 96 bytes at 4000 and 104 at 0.
    uint32_t first = bytes < s.ring_bytes - offset ? bytes : s.ring_bytes - offset;
    *span1 = s.ring_data + offset;
    *span1_bytes = first;
    if (bytes > first) {
        *span2 = s.ring_data;
        *span2_bytes = bytes - first;
    }
    return AUDIO_OK;
}

// Nothing is checked against the last lock; only the sizes are journaled.
AudioResult dbl_audio_unlock(AudioBuffer*, void*, uint32_t span1_bytes, void*, uint32_t span2_bytes) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    bool ok = !fails(s, AUDIO_DOUBLE_UNLOCK);
    note(s, "unlock %u %u%s", span1_bytes, span2_bytes, ok ? "" : " failed");
    return ok ? AUDIO_OK : AUDIO_FAILED;
}

AudioResult dbl_audio_play(AudioBuffer*, uint32_t priority, uint32_t flags) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    bool ok = !fails(s, AUDIO_DOUBLE_PLAY);
    note(s, "play %u %u%s", priority, flags, ok ? "" : " failed");
    return ok ? AUDIO_OK : AUDIO_FAILED;
}

AudioResult dbl_audio_play_cursor(AudioBuffer*, uint32_t* cursor) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Counted before the loss check, so lost reads are counted too; reads are never journaled.
    ++s.cursor_reads;
    // A lost read leaves both the stored cursor and *cursor unchanged.
    if (take_loss(s.lose_cursor)) return AUDIO_LOST;
    // Advance then report: ring 4096, cursor 4000, step 200 gives 104.
    s.cursor = (s.cursor + s.cursor_step) % s.ring_bytes;
    *cursor = s.cursor;
    return AUDIO_OK;
}

AudioResult dbl_audio_restore(AudioBuffer*) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Restoring changes no loss count; it only counts and journals.
    ++s.restores;
    note(s, "restore%s", s.restore_fails ? " failed" : "");
    return s.restore_fails ? AUDIO_FAILED : AUDIO_OK;
}

void dbl_audio_release_buffer(AudioBuffer* buffer) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Kind 1 is journaled as primary and any other kind as ring.
    note(s, "release %s", object(buffer)->kind == 1 ? "primary" : "ring");
    --s.live;
}

void dbl_audio_release_device(AudioDevice*) {
    DoubleState& s = st();
    std::lock_guard<std::mutex> hold(s.mutex);
    note(s, "release device");
    --s.live;
}
