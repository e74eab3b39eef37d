// Music entry points whose modules have not landed yet; their
// temporary bodies are in placeholders.cpp. Each module's own header declares
// the same function when it lands: drop the declaration here with its body.
#pragma once

#include <cstdint>

void music_init();            // the game's music start (sound/music.h)
void music_end();             // the game's music stop (sound/music.h)
