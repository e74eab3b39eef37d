// The sound output stream: a looping ring of 65536 bytes of 16-bit stereo
// PCM at 44100 Hz on the sound device (platform/audio_device.h), kept full by
// a fill thread. Every 21 ms at the latest the thread measures how far the
// play cursor has moved since its previous pass, asks the fill callback for
// exactly that many stereo float frames and converts them into the part of
// the ring the cursor has just left; a sample is heard one ring (about
// 371.5 ms) after it was written.
//
// Threads: sound_init, sound_set_volume, sound_lock, sound_unlock and
// sound_end are called from one thread (the game's main thread). The
// callback runs on the fill thread with the output lock held; whoever
// changes state the callback reads while the stream runs holds the lock.
#pragma once

#include <cstdint>

struct PlatformWindow;

// Writes frames x 2 floats to samples, interleaved left, right. frames is a
// multiple of 8 and at most 16376. Called on the fill thread, lock held.
using SoundFillCallback = void (*)(void* context, float* samples, uint32_t frames);

constexpr uint32_t SOUND_RING_BYTES = 65536;
constexpr uint32_t SOUND_RATE = 44100;
constexpr uint32_t SOUND_WAKE_MS = 21;
constexpr uint32_t SOUND_END_WAIT_MS = 1000;
constexpr int16_t SOUND_SAMPLE_LIMIT = 32600;
// Losses in one pass after which the pass gives up and leaves the lock; the
// next pass, one wait later, tries again.
constexpr int SOUND_LOSSES_PER_PASS = 16;

// Starts the stream with callback(context, ...) as its source; window is the
// window the device's cooperative level is bound to. True when the stream
// runs. On failure everything created is released again. A stream that
// already runs is ended first.
bool sound_init(SoundFillCallback callback, void* context, PlatformWindow* window);

// Output scale = volume x 32768, from the next converted sample on; one
// 32-bit value written without the lock. 32768 (volume 1) after sound_init.
void sound_set_volume(float volume);

// Enter and leave the output lock. While it is held no fill pass starts; a
// pass under way finishes first. Do nothing while no stream exists.
void sound_lock();
void sound_unlock();

// Asks the fill thread to stop, waits for it at most 1000 ms and releases
// the event, the lock and the device objects, each only if it exists. Safe
// after a failed or partial start and when called twice. Returns false when
// the thread had not ended within the wait: then nothing it uses is released
// (its callback context must stay alive too); it ends at its next pass, and
// the next sound_init or sound_end collects it.
bool sound_end();

// One float sample as the stream converts it: x scale, nearest integer with
// ties to even, clamped to -32600..+32600 (NaN gives -32600).
int16_t sound_convert(float sample, float scale);

// sound_convert on count samples from `samples` into `out`, with the same
// result for every input; SSE2 converts eight at a time.
void sound_convert_block(const float* samples, int16_t* out, uint32_t count, float scale);

// Observation points: whether a fill thread exists (running, or left behind
// by a sound_end that timed out), and the count of passes that have taken
// the output lock since sound_init (read it under the lock for an exact value).
bool sound_thread_alive();
uint32_t sound_pass_count();
