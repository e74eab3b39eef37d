// Test double of the sound device: one ring in memory whose play cursor the
// test sets (or lets advance by a fixed step at every read), scripted
// failures of each call, buffer losses, a journal of the calls made and a
// count of the objects alive. Chosen with audio_device_use_double(true).
//
// Thread safety: every function may be called from any thread. The ring's
// bytes are written through the spans of a lock without the double's own
// mutex, so a test reads them (audio_double_ring) only while it excludes the
// writer, e.g. under the output stream's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_device.h"

// Calls that can be made to fail (AUDIO_FAILED, or null for a creation).
enum AudioDoubleStep : unsigned {
    AUDIO_DOUBLE_CREATE = 1u << 0,
    AUDIO_DOUBLE_COOPERATIVE = 1u << 1,
    AUDIO_DOUBLE_PRIMARY = 1u << 2,    // creation of the primary buffer
    AUDIO_DOUBLE_RING = 1u << 3,       // creation of any other buffer
    AUDIO_DOUBLE_SET_FORMAT = 1u << 4,
    AUDIO_DOUBLE_LOCK_ENTIRE = 1u << 5, // locks with AUDIO_LOCK_ENTIRE
    AUDIO_DOUBLE_LOCK_RANGE = 1u << 6,  // locks of a byte range
    AUDIO_DOUBLE_UNLOCK = 1u << 7,
    AUDIO_DOUBLE_PLAY = 1u << 8,
};

// Back to the start: no objects, no failures, no losses, cursor 0 with no
// step, restore succeeding, empty journal, ring bytes 0xCD (not silence, so
// a test sees what was written).
void audio_double_reset();
void audio_double_set_failures(unsigned steps);

// --- Play cursor -------------------------------------------------------------------
void audio_double_set_cursor(uint32_t cursor);
// Every read of the cursor first advances it by step bytes (modulo the ring).
void audio_double_set_cursor_step(uint32_t step);
uint32_t audio_double_cursor();  // the cursor as last set or advanced
int audio_double_cursor_reads();

// --- Loss --------------------------------------------------------------------------
// The next n reads of the cursor / range locks report AUDIO_LOST; -1 for all
// of them until changed.
void audio_double_lose_cursor_reads(int n);
void audio_double_lose_range_locks(int n);
// Whether a restore reports failure (the buffer then stays lost only as far
// as the loss counts above say).
void audio_double_set_restore_fails(bool fails);
int audio_double_restore_count();

// --- Records ------------------------------------------------------------------------
// One line per call except cursor reads, in order:
//   "create", "cooperative LEVEL", "create_buffer FLAGS BYTES" (FLAGS in hex),
//   "set_format", "lock OFFSET BYTES FLAGS", "unlock BYTES1 BYTES2",
//   "play PRIORITY FLAGS", "restore", "release primary", "release ring",
//   "release device"; a failed call ends in " failed", a lost one in " lost".
std::vector<std::string> audio_double_journal();
// The journal lines that start with prefix.
std::vector<std::string> audio_double_journal_lines(const std::string& prefix);
// Devices and buffers created and not yet released.
int audio_double_live_objects();
// The window given to the last cooperative-level call.
PlatformWindow* audio_double_window();
// The format of the last ring created and the last format set on a primary.
AudioFormat audio_double_ring_format();
AudioFormat audio_double_primary_format();
// A copy of the ring's bytes (65536 bytes, whatever size was asked for).
std::vector<uint8_t> audio_double_ring();
// The signed 16-bit sample at sample index i of the ring.
int16_t audio_double_ring_sample(uint32_t i);
