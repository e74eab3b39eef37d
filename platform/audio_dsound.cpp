// The sound device of the Windows build on DirectSound, and the forwarding
// of every audio_device.h call to it or to the test double. The device is
// the default DirectSound device; a buffer is a DirectSound buffer, the ring
// a looping secondary buffer with global focus and the precise play cursor.
// Without a sound device DirectSoundCreate fails and the game runs silently.
#include "audio_device.h"

#include "audio_backend.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

namespace {

// Read on every forwarding call, so it must be set before any device is created; a handle from one
// backend means nothing to the other.
bool use_double = false;

// The opaque handles are the DirectSound interface pointers themselves, cast back and forth.
IDirectSound* ds_device(AudioDevice* device) { return reinterpret_cast<IDirectSound*>(device); }
IDirectSoundBuffer* ds_buffer(AudioBuffer* buffer) { return reinterpret_cast<IDirectSoundBuffer*>(buffer); }

// DSERR_BUFFERLOST is a failure code, so it is tested first or it would map to AUDIO_FAILED.
AudioResult result_of(HRESULT hr) {
    if (hr == DSERR_BUFFERLOST) return AUDIO_LOST;
    return SUCCEEDED(hr) ? AUDIO_OK : AUDIO_FAILED;
}

// Copies AudioFormat into WAVEFORMATEX field by field, so the two must describe the same layout of
// values.
WAVEFORMATEX wave_format(const AudioFormat& f) {
    WAVEFORMATEX w{};
    w.wFormatTag = f.format_tag;
    w.nChannels = f.channels;
    w.nSamplesPerSec = f.samples_per_sec;
    w.nAvgBytesPerSec = f.avg_bytes_per_sec;
    w.nBlockAlign = f.block_align;
    w.wBitsPerSample = f.bits_per_sample;
    w.cbSize = f.extra_size;
    return w;
}

AudioDevice* ds_create() {
    IDirectSound* device = nullptr;
    // A null GUID asks for the default device; on failure no device is returned and the caller
    // gets null.
    if (FAILED(DirectSoundCreate(nullptr, &device, nullptr))) return nullptr;
    return reinterpret_cast<AudioDevice*>(device);
}

// The stream names no window: the device is bound to the window in the
// foreground when the sound starts, which is the game's.
bool ds_set_cooperative_level(AudioDevice* device, PlatformWindow* window, uint32_t level) {
    if (!device) return false;
    HWND hwnd = window ? reinterpret_cast<HWND>(window) : GetForegroundWindow();
    return SUCCEEDED(ds_device(device)->SetCooperativeLevel(hwnd, level));
}

AudioBuffer* ds_create_buffer(AudioDevice* device, const AudioBufferDesc* desc) {
    WAVEFORMATEX format{};
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    // The flags are passed through unchanged, so AudioBufferDesc flags are DirectSound buffer
    // capability bits.
    d.dwFlags = desc->flags;
    d.dwBufferBytes = desc->bytes;
    // Without a format, lpwfxFormat stays null; format lives on the stack until CreateSoundBuffer
    // returns.
    if (desc->format) {
        format = wave_format(*desc->format);
        d.lpwfxFormat = &format;
    }
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(ds_device(device)->CreateSoundBuffer(&d, &buffer, nullptr))) return nullptr;
    return reinterpret_cast<AudioBuffer*>(buffer);
}

AudioResult ds_set_format(AudioBuffer* buffer, const AudioFormat* format) {
    const WAVEFORMATEX w = wave_format(*format);
    return result_of(ds_buffer(buffer)->SetFormat(&w));
}

AudioResult ds_lock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1, uint32_t* span1_bytes,
                    void** span2, uint32_t* span2_bytes, uint32_t flags) {
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    *span1 = *span2 = nullptr;
    // The span pointers are written by DirectSound directly; the sizes go through DWORD locals and
    // are narrowed below.
    HRESULT hr = ds_buffer(buffer)->Lock(offset, bytes, span1, &bytes1, span2, &bytes2, flags);
    // A failed or lost lock reports null spans and zero sizes, as the double does.
    if (FAILED(hr)) {
        *span1 = *span2 = nullptr;
        bytes1 = bytes2 = 0;
    }
    *span1_bytes = static_cast<uint32_t>(bytes1);
    *span2_bytes = static_cast<uint32_t>(bytes2);
    return result_of(hr);
}

AudioResult ds_play_cursor(AudioBuffer* buffer, uint32_t* cursor) {
    DWORD play = 0;
    HRESULT hr = ds_buffer(buffer)->GetCurrentPosition(&play, nullptr);  // no write cursor asked for
    *cursor = static_cast<uint32_t>(play);
    return result_of(hr);
}

}  // namespace

void audio_device_use_double(bool on) { use_double = on; }
bool audio_device_using_double() { return use_double; }

AudioDevice* audio_device_create() { return use_double ? dbl_audio_create() : ds_create(); }

bool audio_device_set_cooperative_level(AudioDevice* device, PlatformWindow* window, uint32_t level) {
    return use_double ? dbl_audio_set_cooperative_level(device, window, level)
                      : ds_set_cooperative_level(device, window, level);
}

AudioBuffer* audio_device_create_buffer(AudioDevice* device, const AudioBufferDesc* desc) {
    return use_double ? dbl_audio_create_buffer(device, desc) : ds_create_buffer(device, desc);
}

AudioResult audio_buffer_set_format(AudioBuffer* buffer, const AudioFormat* format) {
    return use_double ? dbl_audio_set_format(buffer, format) : ds_set_format(buffer, format);
}

AudioResult audio_buffer_lock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1,
                              uint32_t* span1_bytes, void** span2, uint32_t* span2_bytes, uint32_t flags) {
    return use_double ? dbl_audio_lock(buffer, offset, bytes, span1, span1_bytes, span2, span2_bytes, flags)
                      : ds_lock(buffer, offset, bytes, span1, span1_bytes, span2, span2_bytes, flags);
}

AudioResult audio_buffer_unlock(AudioBuffer* buffer, void* span1, uint32_t span1_bytes, void* span2,
                                uint32_t span2_bytes) {
    if (use_double) return dbl_audio_unlock(buffer, span1, span1_bytes, span2, span2_bytes);
    // Unlock forwards straight to DirectSound, with losses mapped by result_of.
    return result_of(ds_buffer(buffer)->Unlock(span1, span1_bytes, span2, span2_bytes));
}

AudioResult audio_buffer_play(AudioBuffer* buffer, uint32_t priority, uint32_t flags) {
    return use_double ? dbl_audio_play(buffer, priority, flags)
                      : result_of(ds_buffer(buffer)->Play(0, priority, flags));
}

AudioResult audio_buffer_play_cursor(AudioBuffer* buffer, uint32_t* cursor) {
    return use_double ? dbl_audio_play_cursor(buffer, cursor) : ds_play_cursor(buffer, cursor);
}

AudioResult audio_buffer_restore(AudioBuffer* buffer) {
    return use_double ? dbl_audio_restore(buffer) : result_of(ds_buffer(buffer)->Restore());
}

void audio_buffer_release(AudioBuffer* buffer) {
    if (use_double) dbl_audio_release_buffer(buffer);
    else ds_buffer(buffer)->Release();
}

void audio_device_release(AudioDevice* device) {
    if (use_double) dbl_audio_release_device(device);
    else ds_device(device)->Release();
}

// The buffer is not looked at; the name depends only on the switch.
const char* audio_buffer_driver(AudioBuffer* buffer) { return use_double ? "double" : "dsound"; }

// Raises whichever thread calls it, whichever backend is in use.
void audio_raise_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }
