// The WAV file a render writes.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace songtool {

// Bytes of sample data up to which a plain WAV file is written: its RIFF
// sizes are 32-bit, so beyond this (with room for the header) the file is
// written as RF64, whose sizes are 64-bit.
constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

// Opens path for a stereo render of at most frames frames: 16-bit PCM or
// 32-bit float, plain WAV while the data fits its sizes, RF64 beyond. The
// file holds no time stamp: the same samples give the same bytes. Null on
// failure (sf_strerror(nullptr) tells why).
SNDFILE* open_wav_output(const std::string& path, int rate, bool as_float, uint64_t frames);

} // namespace songtool
