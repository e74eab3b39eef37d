// The sound device under the output stream: a device object, a primary
// buffer that stands for the device's own format, and a looping ring buffer
// of 16-bit PCM whose play cursor can be read and whose bytes are written
// through locked spans. A buffer can be reported lost; restoring it makes it
// usable again.
//
// Two backends implement this interface, chosen once before
// audio_device_create with audio_device_use_double:
// - SDL2 audio (the default). The SDL callback plays the ring from its play
//   cursor and advances the cursor. Where SDL has no usable audio device (no
//   sound card, no sound server), the ring falls back to a silent cursor
//   that advances with the monotonic clock at the ring's byte rate, so the
//   program runs the same without sound.
// - A test double whose cursor, failures and losses the test controls
//   (audio_device_double.h).
#pragma once

#include <cstdint>

struct PlatformWindow;

// The standard wave-format record.
struct AudioFormat {
    uint16_t format_tag;            // 1: integer PCM
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;
};

constexpr uint16_t AUDIO_FORMAT_PCM = 1;

// Buffer creation flags.
constexpr uint32_t AUDIO_BUFFER_PRIMARY = 0x1;             // the device's primary buffer
constexpr uint32_t AUDIO_BUFFER_POSITION2 = 0x10000;        // precise play cursor
constexpr uint32_t AUDIO_BUFFER_GLOBAL_FOCUS = 0x8000;      // plays whatever window has the focus
// Cooperative level.
constexpr uint32_t AUDIO_COOPERATIVE_PRIORITY = 2;
// Lock and play flags.
constexpr uint32_t AUDIO_LOCK_ENTIRE = 2;                    // lock the whole buffer, offset and size ignored
constexpr uint32_t AUDIO_PLAY_LOOPING = 1;

struct AudioBufferDesc {
    uint32_t flags;
    uint32_t bytes;               // 0 for the primary buffer
    const AudioFormat* format;    // null for the primary buffer
};

enum AudioResult : int {
    AUDIO_OK = 0,
    AUDIO_FAILED = 1,
    AUDIO_LOST = 2,   // the buffer's memory was lost: restore it, then retry
};

struct AudioDevice;
struct AudioBuffer;

// Chooses the backend for the following audio_* calls: the test double (true)
// or SDL (false, the default). Choose while no device exists.
void audio_device_use_double(bool on);
bool audio_device_using_double();

// The default sound device; null when none can be had. The SDL backend
// always returns a device: without a usable SDL audio driver its rings run
// on the clock.
AudioDevice* audio_device_create();
// Binds the device to a window at the given cooperative level. The SDL
// device is not bound to a window; window may be null.
bool audio_device_set_cooperative_level(AudioDevice* device, PlatformWindow* window, uint32_t level);
// A primary buffer (flags AUDIO_BUFFER_PRIMARY, no size, no format) or a
// ring buffer of desc->bytes in desc->format; null on failure. The SDL ring
// takes 16-bit PCM only and starts filled with zeros, stopped, cursor at 0.
AudioBuffer* audio_device_create_buffer(AudioDevice* device, const AudioBufferDesc* desc);
// Sets a primary buffer's format.
AudioResult audio_buffer_set_format(AudioBuffer* buffer, const AudioFormat* format);
// Locks bytes bytes from offset (or the whole buffer with AUDIO_LOCK_ENTIRE)
// as one span, or two when the range wraps past the end. Spans not returned
// are (null, 0). On failure both spans are (null, 0).
AudioResult audio_buffer_lock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1,
                              uint32_t* span1_bytes, void** span2, uint32_t* span2_bytes, uint32_t flags);
// Publishes what was written into the spans of the matching lock.
AudioResult audio_buffer_unlock(AudioBuffer* buffer, void* span1, uint32_t span1_bytes, void* span2,
                                uint32_t span2_bytes);
// Starts playing (AUDIO_PLAY_LOOPING: from the cursor round the ring for ever).
AudioResult audio_buffer_play(AudioBuffer* buffer, uint32_t priority, uint32_t flags);
// The play cursor: the byte offset in the ring up to which the device has
// taken the samples. Always below the ring's size.
AudioResult audio_buffer_play_cursor(AudioBuffer* buffer, uint32_t* cursor);
// Makes a lost buffer usable again. The ring's bytes are kept; a device that
// cannot be reopened leaves the ring running silently on the clock.
AudioResult audio_buffer_restore(AudioBuffer* buffer);
void audio_buffer_release(AudioBuffer* buffer);
void audio_device_release(AudioDevice* device);

// The SDL audio driver the ring plays through, "clock" for the silent
// fallback, "double" for the test double.
const char* audio_buffer_driver(AudioBuffer* buffer);

// Raises the calling thread to a high scheduling priority where the system
// allows it; does nothing where it does not.
void audio_raise_thread_priority();
