// The test double behind audio_device.h. The real device (audio_device.cpp on
// SDL2, audio_dsound.cpp on DirectSound in the Windows build) forwards each
// call to its own backend or to this double.
#pragma once

#include "audio_device.h"

AudioDevice* dbl_audio_create();
bool dbl_audio_set_cooperative_level(AudioDevice* device, PlatformWindow* window, uint32_t level);
AudioBuffer* dbl_audio_create_buffer(AudioDevice* device, const AudioBufferDesc* desc);
AudioResult dbl_audio_set_format(AudioBuffer* buffer, const AudioFormat* format);
AudioResult dbl_audio_lock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1,
                           uint32_t* span1_bytes, void** span2, uint32_t* span2_bytes, uint32_t flags);
AudioResult dbl_audio_unlock(AudioBuffer* buffer, void* span1, uint32_t span1_bytes, void* span2,
                             uint32_t span2_bytes);
AudioResult dbl_audio_play(AudioBuffer* buffer, uint32_t priority, uint32_t flags);
AudioResult dbl_audio_play_cursor(AudioBuffer* buffer, uint32_t* cursor);
AudioResult dbl_audio_restore(AudioBuffer* buffer);
void dbl_audio_release_buffer(AudioBuffer* buffer);
void dbl_audio_release_device(AudioDevice* device);
