// Temporary bodies until the game's music (sound/music.cpp) lands; delete
// each with its declaration in placeholders.h when its module replaces it.
#include "placeholders.h"

void music_init() {}
void music_end() {}
