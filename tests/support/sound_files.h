// Sound files read back by tests: what libsndfile reads (WAV, FLAC, Ogg) and
// the raw 16-bit PCM that SDL's disk driver records; and their levels.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline sf_count_t read_sound_frames(SNDFILE* file, short* samples, sf_count_t frames)
{
    return sf_readf_short(file, samples, frames);
}

inline sf_count_t read_sound_frames(SNDFILE* file, float* samples, sf_count_t frames)
{
    return sf_readf_float(file, samples, frames);
}

// The interleaved samples of a file libsndfile reads, as 16-bit or float
// values, its description in *info. False when it cannot be opened or read
// whole.
template <class Sample>
bool read_sound_file(const std::string& path, std::vector<Sample>* samples, SF_INFO* info = nullptr)
{
    SF_INFO found{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &found);
    if (info) *info = found;
    if (!file) return false;
    samples->assign(size_t(found.frames) * size_t(found.channels), Sample{});
    const sf_count_t got = read_sound_frames(file, samples->data(), found.frames);
    sf_close(file);
    return got == found.frames;
}

// The little-endian 16-bit samples of a raw recording.
inline std::vector<int16_t> read_raw_pcm16(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8)));
    return samples;
}

// The largest magnitude and the mean power in dB, both in the samples' own
// unit (1.0 for float samples, one step for 16-bit ones).
struct SoundLevel {
    double peak = 0;
    double rms_db = 0;
};

template <class Sample>
SoundLevel sound_level(const std::vector<Sample>& samples)
{
    SoundLevel level;
    double sum = 0;
    for (Sample v : samples) {
        level.peak = std::max(level.peak, std::fabs(double(v)));
        sum += double(v) * double(v);
    }
    level.rms_db = 10 * std::log10(sum / double(samples.size()));
    return level;
}
