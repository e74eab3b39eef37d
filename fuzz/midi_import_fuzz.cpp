// MIDI importer on arbitrary bytes, with the game's instruments as the
// song's patch bank. A file that imports must also survive the rest of the
// tool's path: encoding, the image reader and, when the image is valid,
// export and re-import of what was exported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/song_format.h"
#include "sound/song_image.h"
#include "tools/midi/midi.h"
#include "tools/kolvane-song/song_decode.h"

namespace {

songc::Song instruments() {
    songc::Song song;
    SongLayout layout;
    std::string error;
    if (!songtool::song_decode(std::vector<uint8_t>(song_image, song_image + song_image_size), &song, &layout,
                               &error))
        abort();
    for (auto& channel : song.streams)
        for (auto& stream : channel) stream.clear();
    song.tempo.clear();
    return song;
}

const songc::Song base = instruments();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    songc::Song song = base;
    std::vector<std::string> dropped;
    std::string error;
    if (!songtool::midi_import(std::vector<uint8_t>(data, data + size), &song, &dropped, &error)) return 0;
    std::vector<uint8_t> image;
    if (!songc::song_encode(song, &image, &error)) return 0;
    SongLayout layout;
    if (!song_parse(image.data(), image.size(), &layout, nullptr, 0)) return 0;
    std::vector<std::string> lost;
    const std::vector<uint8_t> midi = songtool::midi_export(song, &lost);
    songc::Song again = base;
    if (!songtool::midi_import(midi, &again, &dropped, &error)) abort(); // our own export must import
    return 0;
}
