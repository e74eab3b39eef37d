// The game's song image, compiled from sound/songs/ at build time.
#pragma once

extern const unsigned char song_image[];
extern const unsigned int song_image_size;
