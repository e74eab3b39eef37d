#include "tools/kolvane-song/wav_output.h"

namespace songtool {

SNDFILE* open_wav_output(const std::string& path, int rate, bool as_float, uint64_t frames) {
    const uint64_t bytes = frames * 2 * (as_float ? 4 : 2);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = (bytes > kWavDataLimit ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                  (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // libsndfile gives a plain float WAV a PEAK chunk that holds the time of
    // writing, so no two renders would be the same file: it is left out (its
    // place becomes a padding chunk). RF64 files get none, and there this
    // command would add one, so it is not given.
    if (file && as_float && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV)
        sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return file;
}

} // namespace songtool
