// Song sources: a line-oriented text format for instruments, the global
// block, phrases and the score. See sound/songs/README.md for the format.
#pragma once

#include <string>
#include <vector>

#include "tools/songc/song_model.h"

namespace songc {

struct SourceText {
    std::string path; // named in error messages
    std::string text;
};

// Parses the texts in order as one source. Errors read "path:line: problem".
bool song_parse_sources(const std::vector<SourceText>& sources, Song* song, std::string* error);

// Reads the files and parses them.
bool song_load_sources(const std::vector<std::string>& paths, Song* song, std::string* error);

} // namespace songc
