// Song and instrument source parser on arbitrary text, then the encoder and
// the image reader on what it accepts, and a decode of a valid image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/song_format.h"
#include "tools/kolvane-song/song_decode.h"
#include "tools/songc/song_model.h"
#include "tools/songc/song_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    songc::Song song;
    std::string error;
    const std::vector<songc::SourceText> sources{
        {"fuzz.kvs", std::string(reinterpret_cast<const char*>(data), size)}};
    if (!songc::song_parse_sources(sources, &song, &error)) {
        if (error.empty()) abort(); // a refusal always says why
        return 0;
    }
    std::vector<uint8_t> image;
    if (!songc::song_encode(song, &image, &error)) return 0;
    SongLayout layout;
    if (!song_parse(image.data(), image.size(), &layout, nullptr, 0)) return 0;
    songc::Song decoded;
    if (!songtool::song_decode(image, &decoded, &layout, &error)) abort(); // a valid image decodes
    return 0;
}
