// kolvane-song play: a song through the sound device with the game's own
// output stream, its position in the terminal, and reloading of the sources
// on save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace songtool {

// After the song's last event, render and play go on until the sound stays
// below the 16-bit floor for kTailQuietSeconds, kTailMaxSeconds at most.
constexpr double kTailMaxSeconds = 30;
constexpr double kTailQuietSeconds = 0.25;

struct PlayOptions {
    double from = 0;     // seconds into the song
    double seconds = 0;  // how long to play; 0: the song and its decay
    bool loop = false;   // from the start again at the end (from `from`)
    float volume = 0.2f; // output volume, as in the game
    // With watch, these files are checked for changes and reload() is
    // called for a new image; it returns false with a message on an error.
    std::vector<std::string> watch;
    std::function<bool(std::vector<uint8_t>* image, std::string* error)> reload;
};

// Plays image until it ends, the time is up or Ctrl+C. False with a reason
// when no sound output could be opened or the image does not open.
bool play_song(std::vector<uint8_t> image, const PlayOptions& options, std::string* error);

} // namespace songtool
