#include "tools/kolvane-song/wav_output.h"

namespace songtool {

SNDFILE* open_wav_output(const std::string& path, int rate, bool as_float, uint64_t frames) {
    const uint64_t bytes = frames * 2 * (as_float ? 4 : 2);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = (bytes > kWavDataLimit ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                  (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    return sf_open(path.c_str(), SFM_WRITE, &info);
}

} // namespace songtool
