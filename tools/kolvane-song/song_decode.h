// Turns a checked song image back into the in-memory song record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/song_format.h"
#include "tools/songc/song_model.h"

namespace songtool {

// Checks and decodes an image; false with the reader's reason in *error.
bool song_decode(const std::vector<uint8_t>& image, songc::Song* song, SongLayout* layout,
                 std::string* error);

} // namespace songtool
