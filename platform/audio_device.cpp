// The sound device on SDL2 audio, with a silent clock-driven fallback, and
// the forwarding of every call to it or to the test double.
#include "audio_device.h"

#include "audio_backend.h"

#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

namespace {

bool use_double = false;

// SDL hands the callback this many frames at a time (about 11.6 ms).
constexpr uint16_t SDL_CALLBACK_FRAMES = 512;

struct SdlDevice {
    bool sdl_audio;  // SDL's audio subsystem was started for this device
};

enum SdlBufferKind : int { SDL_PRIMARY = 1, SDL_RING = 2 };

// A ring plays either through an SDL audio device (id != 0), whose callback
// takes the bytes at the cursor and advances it, or on the clock (id == 0),
// where the cursor follows the time since play at the format's byte rate.
struct SdlBuffer {
    int kind;
    SdlDevice* device;
    AudioFormat format;
    uint8_t* data;
    uint32_t bytes;
    SDL_AudioDeviceID id;
    bool playing;
    // The callback's position, and a count bumped by every unlock: the
    // callback reads it (acquire) before it reads the ring, so that what the
    // writer put there before its unlock is visible to the callback.
    std::atomic<uint32_t> cursor;
    std::atomic<uint32_t> published;
    // Clock mode: the cursor at clock_start, once playing.
    std::chrono::steady_clock::time_point clock_start;
    uint32_t clock_base;
};

SdlBuffer* sdl_buffer(AudioBuffer* buffer) { return reinterpret_cast<SdlBuffer*>(buffer); }

// SDL's audio thread: copies len bytes from the ring at the cursor, wrapping
// at the end, and moves the cursor past them.
void sdl_feed(void* user, Uint8* out, int len) {
    SdlBuffer* b = static_cast<SdlBuffer*>(user);
    (void)b->published.load(std::memory_order_acquire);
    uint32_t c = b->cursor.load(std::memory_order_relaxed);
    uint32_t left = static_cast<uint32_t>(len);
    while (left > 0) {
        uint32_t n = left < b->bytes - c ? left : b->bytes - c;
        std::memcpy(out, b->data + c, n);
        out += n;
        left -= n;
        c = (c + n) % b->bytes;
    }
    b->cursor.store(c, std::memory_order_release);
}

// Opens the default SDL output device for the ring, paused; 0 when none.
SDL_AudioDeviceID sdl_open_output(SdlBuffer* b) {
    if (!b->device->sdl_audio) return 0;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = static_cast<int>(b->format.samples_per_sec);
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(b->format.channels);
    want.samples = SDL_CALLBACK_FRAMES;
    want.callback = sdl_feed;
    want.userdata = b;
    // No changes allowed: SDL converts to whatever the hardware takes.
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

uint32_t clock_cursor(const SdlBuffer* b) {
    if (!b->playing) return b->clock_base;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                      b->clock_start)
                  .count();
    const uint64_t frames_in_ring = b->bytes / b->format.block_align;
    uint64_t frames = static_cast<uint64_t>(us) * b->format.samples_per_sec / 1000000u;
    uint64_t offset = (frames % frames_in_ring) * b->format.block_align;
    return static_cast<uint32_t>((b->clock_base + offset) % b->bytes);
}

void start_clock(SdlBuffer* b, uint32_t from) {
    b->clock_base = from;
    b->clock_start = std::chrono::steady_clock::now();
}

AudioDevice* sdl_audio_create() {
    SdlDevice* device = new (std::nothrow) SdlDevice{};
    if (!device) return nullptr;
    device->sdl_audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return reinterpret_cast<AudioDevice*>(device);
}

AudioBuffer* sdl_audio_create_buffer(AudioDevice* device, const AudioBufferDesc* desc) {
    if (desc->flags & AUDIO_BUFFER_PRIMARY) {
        SdlBuffer* b = new (std::nothrow) SdlBuffer{};
        if (!b) return nullptr;
        b->kind = SDL_PRIMARY;
        b->device = reinterpret_cast<SdlDevice*>(device);
        return reinterpret_cast<AudioBuffer*>(b);
    }
    const AudioFormat* f = desc->format;
    if (!f || f->format_tag != AUDIO_FORMAT_PCM || f->bits_per_sample != 16 || f->channels < 1 ||
        f->channels > 2 || f->block_align != f->channels * 2 || f->samples_per_sec == 0 || desc->bytes == 0 ||
        desc->bytes % f->block_align != 0)
        return nullptr;
    SdlBuffer* b = new (std::nothrow) SdlBuffer{};
    if (!b) return nullptr;
    b->data = new (std::nothrow) uint8_t[desc->bytes]();
    if (!b->data) {
        delete b;
        return nullptr;
    }
    b->kind = SDL_RING;
    b->device = reinterpret_cast<SdlDevice*>(device);
    b->format = *f;
    b->bytes = desc->bytes;
    b->id = sdl_open_output(b);
    return reinterpret_cast<AudioBuffer*>(b);
}

AudioResult sdl_audio_lock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1,
                           uint32_t* span1_bytes, void** span2, uint32_t* span2_bytes, uint32_t flags) {
    SdlBuffer* b = sdl_buffer(buffer);
    *span1 = *span2 = nullptr;
    *span1_bytes = *span2_bytes = 0;
    if (b->kind != SDL_RING) return AUDIO_FAILED;
    if (flags & AUDIO_LOCK_ENTIRE) {
        offset = 0;
        bytes = b->bytes;
    }
    if (offset >= b->bytes || bytes > b->bytes) return AUDIO_FAILED;
    uint32_t first = bytes < b->bytes - offset ? bytes : b->bytes - offset;
    *span1 = b->data + offset;
    *span1_bytes = first;
    if (bytes > first) {
        *span2 = b->data;
        *span2_bytes = bytes - first;
    }
    return AUDIO_OK;
}

AudioResult sdl_audio_unlock(AudioBuffer* buffer) {
    SdlBuffer* b = sdl_buffer(buffer);
    if (b->kind != SDL_RING) return AUDIO_FAILED;
    b->published.fetch_add(1, std::memory_order_release);
    return AUDIO_OK;
}

AudioResult sdl_audio_play(AudioBuffer* buffer) {
    SdlBuffer* b = sdl_buffer(buffer);
    if (b->kind != SDL_RING) return AUDIO_FAILED;
    if (b->playing) return AUDIO_OK;
    if (b->id != 0) {
        SDL_PauseAudioDevice(b->id, 0);
    } else {
        start_clock(b, b->cursor.load(std::memory_order_relaxed));
    }
    b->playing = true;
    return AUDIO_OK;
}

AudioResult sdl_audio_play_cursor(AudioBuffer* buffer, uint32_t* cursor) {
    SdlBuffer* b = sdl_buffer(buffer);
    if (b->kind != SDL_RING) return AUDIO_FAILED;
    if (b->id == 0) {
        *cursor = clock_cursor(b);
        return AUDIO_OK;
    }
    // A device that went away (unplugged, server gone) reads as stopped.
    if (SDL_GetAudioDeviceStatus(b->id) == SDL_AUDIO_STOPPED) return AUDIO_LOST;
    *cursor = b->cursor.load(std::memory_order_acquire);
    return AUDIO_OK;
}

// Reopens the default device where the ring left off; without one, the ring
// goes on silently on the clock.
AudioResult sdl_audio_restore(AudioBuffer* buffer) {
    SdlBuffer* b = sdl_buffer(buffer);
    if (b->kind != SDL_RING) return AUDIO_OK;
    if (b->id == 0) return AUDIO_OK;
    SDL_CloseAudioDevice(b->id);
    b->id = sdl_open_output(b);
    if (!b->playing) return AUDIO_OK;
    if (b->id != 0) SDL_PauseAudioDevice(b->id, 0);
    else start_clock(b, b->cursor.load(std::memory_order_relaxed));
    return AUDIO_OK;
}

void sdl_audio_release_buffer(AudioBuffer* buffer) {
    SdlBuffer* b = sdl_buffer(buffer);
    if (b->id != 0) SDL_CloseAudioDevice(b->id);  // joins SDL's audio thread
    delete[] b->data;
    delete b;
}

void sdl_audio_release_device(AudioDevice* device) {
    SdlDevice* d = reinterpret_cast<SdlDevice*>(device);
    if (d->sdl_audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete d;
}

}  // namespace

void audio_device_use_double(bool on) { use_double = on; }
bool audio_device_using_double() { return use_double; }

AudioDevice* audio_device_create() { return use_double ? dbl_audio_create() : sdl_audio_create(); }

bool audio_device_set_cooperative_level(AudioDevice* device, PlatformWindow* window, uint32_t level) {
    // SDL output is not bound to a window.
    return use_double ? dbl_audio_set_cooperative_level(device, window, level) : device != nullptr;
}

AudioBuffer* audio_device_create_buffer(AudioDevice* device, const AudioBufferDesc* desc) {
    return use_double ? dbl_audio_create_buffer(device, desc) : sdl_audio_create_buffer(device, desc);
}

AudioResult audio_buffer_set_format(AudioBuffer* buffer, const AudioFormat* format) {
    if (use_double) return dbl_audio_set_format(buffer, format);
    SdlBuffer* b = sdl_buffer(buffer);
    if (b->kind != SDL_PRIMARY) return AUDIO_FAILED;
    b->format = *format;  // SDL converts each ring to the device's own format
    return AUDIO_OK;
}

AudioResult audio_buffer_lock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1,
                              uint32_t* span1_bytes, void** span2, uint32_t* span2_bytes, uint32_t flags) {
    return use_double ? dbl_audio_lock(buffer, offset, bytes, span1, span1_bytes, span2, span2_bytes, flags)
                      : sdl_audio_lock(buffer, offset, bytes, span1, span1_bytes, span2, span2_bytes, flags);
}

AudioResult audio_buffer_unlock(AudioBuffer* buffer, void* span1, uint32_t span1_bytes, void* span2,
                                uint32_t span2_bytes) {
    return use_double ? dbl_audio_unlock(buffer, span1, span1_bytes, span2, span2_bytes) : sdl_audio_unlock(buffer);
}

AudioResult audio_buffer_play(AudioBuffer* buffer, uint32_t priority, uint32_t flags) {
    return use_double ? dbl_audio_play(buffer, priority, flags) : sdl_audio_play(buffer);
}

AudioResult audio_buffer_play_cursor(AudioBuffer* buffer, uint32_t* cursor) {
    return use_double ? dbl_audio_play_cursor(buffer, cursor) : sdl_audio_play_cursor(buffer, cursor);
}

AudioResult audio_buffer_restore(AudioBuffer* buffer) {
    return use_double ? dbl_audio_restore(buffer) : sdl_audio_restore(buffer);
}

void audio_buffer_release(AudioBuffer* buffer) {
    if (use_double) dbl_audio_release_buffer(buffer);
    else sdl_audio_release_buffer(buffer);
}

void audio_device_release(AudioDevice* device) {
    if (use_double) dbl_audio_release_device(device);
    else sdl_audio_release_device(device);
}

const char* audio_buffer_driver(AudioBuffer* buffer) {
    if (use_double) return "double";
    SdlBuffer* b = sdl_buffer(buffer);
    if (b->id == 0) return "clock";
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "sdl";
}

void audio_raise_thread_priority() {
    // A lower nice value for this thread alone; refused without the
    // privilege, which leaves the thread at its normal priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}
