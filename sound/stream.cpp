// The sound output stream: start, fill thread, conversion, lock and stop.
#include "sound/stream.h"

#include "platform/audio_device.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t STAGING_FLOATS = SOUND_RING_BYTES / 2;  // a whole ring of stereo frames
constexpr uint32_t SPAN_ALIGN = 32;                          // 8 frames

const AudioFormat OUTPUT_FORMAT = {AUDIO_FORMAT_PCM, 2, SOUND_RATE, SOUND_RATE * 4, 4, 16, 0};

// The fill thread's end, signalled as its last act so that sound_end can
// wait for it with a time limit and only then join it.
struct ThreadExit {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t ended;
};

// The output state: one static instance, zeroed as a whole at every start.
// scale, stop_request, thread_id and passes are shared with the fill thread
// without the lock and go through atomic_ref.
struct OutputState {
    AudioBuffer* ring;
    AudioBuffer* primary;
    AudioDevice* device;
    SoundFillCallback callback;
    void* context;
    float scale;
    uint32_t stop_request;
    pthread_t thread;
    bool thread_created;
    void* span1;
    uint32_t span1_bytes;
    void* span2;
    uint32_t span2_bytes;
    uint32_t play_cursor;
    uint32_t write_position;
    uint32_t thread_id;
    // The wake event: auto-reset, not signalled. Nothing signals it, so each
    // wait lasts its full time.
    pthread_mutex_t event_mutex;
    pthread_cond_t event_cond;
    uint32_t event_signalled;
    bool event_created;
    pthread_mutex_t lock;  // the output lock (recursive, like a critical section)
    bool lock_created;
    ThreadExit exit;
    bool exit_created;
    AudioFormat format;
    uint32_t passes;
    float staging[STAGING_FLOATS];
};

OutputState out = [] {
    OutputState s{};
    s.scale = 32768.0f;
    return s;
}();

std::atomic_ref<float> scale_ref() { return std::atomic_ref<float>(out.scale); }
std::atomic_ref<uint32_t> stop_ref() { return std::atomic_ref<uint32_t>(out.stop_request); }
std::atomic_ref<uint32_t> passes_ref() { return std::atomic_ref<uint32_t>(out.passes); }

bool stop_requested() { return stop_ref().load(std::memory_order_acquire) != 0; }

// The clock of the condition-variable deadlines: the monotonic one, or on
// Windows the real-time one, the only clock winpthreads measures them on.
#ifdef _WIN32
constexpr clockid_t WAIT_CLOCK = CLOCK_REALTIME;
#else
constexpr clockid_t WAIT_CLOCK = CLOCK_MONOTONIC;
#endif

timespec deadline_after(uint32_t ms) {
    timespec t;
    clock_gettime(WAIT_CLOCK, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool init_monotonic_cond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    pthread_condattr_setclock(&attr, WAIT_CLOCK);
    bool ok = pthread_cond_init(cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

bool create_event() {
    if (pthread_mutex_init(&out.event_mutex, nullptr) != 0) return false;
    if (!init_monotonic_cond(&out.event_cond)) {
        pthread_mutex_destroy(&out.event_mutex);
        return false;
    }
    out.event_signalled = 0;
    out.event_created = true;
    return true;
}

// Waits until the event is signalled or ms have passed; resets it.
void wait_event(uint32_t ms) {
    const timespec deadline = deadline_after(ms);
    pthread_mutex_lock(&out.event_mutex);
    while (!out.event_signalled) {
        if (pthread_cond_timedwait(&out.event_cond, &out.event_mutex, &deadline) == ETIMEDOUT) break;
    }
    out.event_signalled = 0;
    pthread_mutex_unlock(&out.event_mutex);
}

bool create_lock() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    bool ok = pthread_mutex_init(&out.lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    out.lock_created = ok;
    return ok;
}

bool create_exit() {
    if (pthread_mutex_init(&out.exit.mutex, nullptr) != 0) return false;
    if (!init_monotonic_cond(&out.exit.cond)) {
        pthread_mutex_destroy(&out.exit.mutex);
        return false;
    }
    out.exit.ended = 0;
    out.exit_created = true;
    return true;
}

void destroy_exit() {
    pthread_cond_destroy(&out.exit.cond);
    pthread_mutex_destroy(&out.exit.mutex);
    out.exit_created = false;
}

// Whether the fill thread has signalled its end within ms.
bool wait_exit(uint32_t ms) {
    const timespec deadline = deadline_after(ms);
    pthread_mutex_lock(&out.exit.mutex);
    while (!out.exit.ended) {
        if (pthread_cond_timedwait(&out.exit.cond, &out.exit.mutex, &deadline) == ETIMEDOUT) break;
    }
    bool ended = out.exit.ended != 0;
    pthread_mutex_unlock(&out.exit.mutex);
    return ended;
}

// Converts samples from the staging buffer into one locked span. The scale
// is read for every sample, so a volume change takes effect from the next
// converted sample.
void convert_span(void* span, uint32_t samples, const float* from) {
    int16_t* to = static_cast<int16_t*>(span);
    for (uint32_t i = 0; i < samples; ++i) to[i] = sound_convert(from[i], scale_ref().load(std::memory_order_relaxed));
}

// One pass, under the output lock: measure the cursor's movement, render
// exactly that much and convert it into the ring behind the cursor. A lost
// buffer is restored and the pass resumes from reading the cursor; after
// SOUND_LOSSES_PER_PASS losses, or once a stop is requested, the pass gives
// up and leaves the lock, and the next pass tries again.
void fill_pass() {
    out.span1 = out.span2 = nullptr;
    out.span1_bytes = out.span2_bytes = 0;
    pthread_mutex_lock(&out.lock);
    int losses = 0;
    for (;;) {
        uint32_t cursor = 0;
        AudioResult r = audio_buffer_play_cursor(out.ring, &cursor);
        if (r == AUDIO_LOST) {
            if (++losses > SOUND_LOSSES_PER_PASS || stop_requested()) break;
            audio_buffer_restore(out.ring);
            continue;
        }
        if (r != AUDIO_OK) break;  // no position: nothing to render this pass
        out.play_cursor = cursor % SOUND_RING_BYTES;

        const uint32_t new_position = out.play_cursor & ~(SPAN_ALIGN - 1);
        int32_t count = static_cast<int32_t>(new_position) - static_cast<int32_t>(out.write_position);
        if (count == 0) break;
        if (count < 0) count += static_cast<int32_t>(SOUND_RING_BYTES);

        // The write position moves before the lock, whatever the lock returns:
        // a range lost to a lock is skipped, not rendered later.
        const uint32_t from = out.write_position;
        out.write_position = new_position;
        r = audio_buffer_lock(out.ring, from, static_cast<uint32_t>(count), &out.span1, &out.span1_bytes,
                              &out.span2, &out.span2_bytes, 0);
        if (r == AUDIO_LOST) {
            if (++losses > SOUND_LOSSES_PER_PASS || stop_requested()) break;
            audio_buffer_restore(out.ring);
            continue;
        }

        const uint32_t frames = static_cast<uint32_t>(count) / 4;
        if (out.callback) out.callback(out.context, out.staging, frames);
        else std::memset(out.staging, 0, frames * 2 * sizeof(float));

        // Span 1 takes the first samples, span 2 the ones right after; no
        // span takes more than was rendered.
        const uint32_t rendered = frames * 2;
        uint32_t n1 = out.span1_bytes / 2;
        if (n1 > rendered) n1 = rendered;
        uint32_t n2 = out.span2_bytes / 2;
        if (n2 > rendered - n1) n2 = rendered - n1;
        if (out.span1) convert_span(out.span1, n1, out.staging);
        if (out.span2) convert_span(out.span2, n2, out.staging + n1);
        audio_buffer_unlock(out.ring, out.span1, out.span1_bytes, out.span2, out.span2_bytes);
        break;
    }
    passes_ref().fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&out.lock);
}

uint32_t current_thread_id() {
#ifdef _WIN32
    return static_cast<uint32_t>(GetCurrentThreadId());
#else
    return static_cast<uint32_t>(gettid());
#endif
}

void* fill_thread(void*) {
    std::atomic_ref<uint32_t>(out.thread_id).store(current_thread_id(), std::memory_order_relaxed);
    audio_raise_thread_priority();
    while (!stop_requested()) {
        wait_event(SOUND_WAKE_MS);
        fill_pass();
    }
    pthread_mutex_lock(&out.exit.mutex);
    out.exit.ended = 1;
    pthread_cond_broadcast(&out.exit.cond);
    pthread_mutex_unlock(&out.exit.mutex);
    return nullptr;
}

bool fail_start() {
    sound_end();
    return false;
}

}  // namespace

int16_t sound_convert(float sample, float scale) {
    float v = std::nearbyint(sample * scale);  // current rounding mode: nearest, ties to even
    if (!(v > -static_cast<float>(SOUND_SAMPLE_LIMIT))) v = -static_cast<float>(SOUND_SAMPLE_LIMIT);
    if (v > static_cast<float>(SOUND_SAMPLE_LIMIT)) v = static_cast<float>(SOUND_SAMPLE_LIMIT);
    return static_cast<int16_t>(v);
}

void sound_convert_block(const float* samples, int16_t* out, uint32_t count, float scale) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // Clamping before the rounding gives what rounding and then clamping
    // gives, in any rounding mode: the bounds are integers and rounding is
    // monotonic. minps keeps a NaN (its second operand) and maxps then
    // replaces it by the lower bound (again its second operand), as the
    // per-sample function does. Every value is then within 16 bits, so the
    // conversion and the saturating pack are exact.
    const __m128 k = _mm_set1_ps(scale);
    const __m128 hi = _mm_set1_ps(static_cast<float>(SOUND_SAMPLE_LIMIT));
    const __m128 lo = _mm_set1_ps(-static_cast<float>(SOUND_SAMPLE_LIMIT));
    for (; i + 8 <= count; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(samples + i), k);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(samples + i + 4), k);
        a = _mm_max_ps(_mm_min_ps(hi, a), lo);
        b = _mm_max_ps(_mm_min_ps(hi, b), lo);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < count; ++i) out[i] = sound_convert(samples[i], scale);
}

bool sound_init(SoundFillCallback callback, void* context, PlatformWindow* window) {
    // A stream that still exists is ended first; one whose thread cannot be
    // stopped is left alone, and no second stream starts beside it.
    if (!sound_end()) return false;

    std::memset(static_cast<void*>(&out), 0, sizeof out);
    out.callback = callback;
    out.context = context;

    out.device = audio_device_create();
    if (!out.device) return fail_start();
    if (!audio_device_set_cooperative_level(out.device, window, AUDIO_COOPERATIVE_PRIORITY)) return fail_start();

    const AudioBufferDesc primary_desc = {AUDIO_BUFFER_PRIMARY, 0, nullptr};
    out.primary = audio_device_create_buffer(out.device, &primary_desc);
    if (!out.primary) return fail_start();
    const AudioBufferDesc ring_desc = {AUDIO_BUFFER_POSITION2 | AUDIO_BUFFER_GLOBAL_FOCUS, SOUND_RING_BYTES,
                                       &OUTPUT_FORMAT};
    out.ring = audio_device_create_buffer(out.device, &ring_desc);
    if (!out.ring) return fail_start();

    // A device that refuses the format still plays the ring.
    out.format = OUTPUT_FORMAT;
    audio_buffer_set_format(out.primary, &out.format);

    if (audio_buffer_lock(out.ring, 0, SOUND_RING_BYTES, &out.span1, &out.span1_bytes, &out.span2,
                          &out.span2_bytes, AUDIO_LOCK_ENTIRE) != AUDIO_OK)
        return fail_start();
    if (out.span1) std::memset(out.span1, 0, out.span1_bytes);
    if (out.span2) std::memset(out.span2, 0, out.span2_bytes);
    if (audio_buffer_unlock(out.ring, out.span1, out.span1_bytes, out.span2, out.span2_bytes) != AUDIO_OK)
        return fail_start();

    if (!create_event()) return fail_start();
    if (!create_lock()) return fail_start();

    if (audio_buffer_play(out.ring, 0, AUDIO_PLAY_LOOPING) != AUDIO_OK) return fail_start();

    scale_ref().store(32768.0f, std::memory_order_relaxed);

    // A stream without its fill thread would loop the silence for ever while
    // claiming to run: a thread that cannot be created fails the start.
    if (!create_exit()) return fail_start();
    if (pthread_create(&out.thread, nullptr, fill_thread, nullptr) != 0) return fail_start();
    out.thread_created = true;
    return true;
}

void sound_set_volume(float volume) { scale_ref().store(volume * 32768.0f, std::memory_order_relaxed); }

void sound_lock() {
    if (out.lock_created) pthread_mutex_lock(&out.lock);
}

void sound_unlock() {
    if (out.lock_created) pthread_mutex_unlock(&out.lock);
}

bool sound_end() {
    stop_ref().fetch_add(1, std::memory_order_release);
    if (out.thread_created) {
        // Not ended within the wait: the thread may still use the event, the
        // lock, the ring and the callback's context, so all of it stays.
        if (!wait_exit(SOUND_END_WAIT_MS)) return false;
        pthread_join(out.thread, nullptr);
        out.thread_created = false;
    }
    if (out.exit_created) destroy_exit();
    if (out.event_created) {
        pthread_cond_destroy(&out.event_cond);
        pthread_mutex_destroy(&out.event_mutex);
        out.event_created = false;
    }
    if (out.lock_created) {
        pthread_mutex_destroy(&out.lock);
        out.lock_created = false;
    }
    if (out.ring) {
        audio_buffer_release(out.ring);
        out.ring = nullptr;
    }
    if (out.primary) {
        audio_buffer_release(out.primary);
        out.primary = nullptr;
    }
    if (out.device) {
        audio_device_release(out.device);
        out.device = nullptr;
    }
    return true;
}

bool sound_thread_alive() { return out.thread_created; }

uint32_t sound_pass_count() { return passes_ref().load(std::memory_order_relaxed); }
