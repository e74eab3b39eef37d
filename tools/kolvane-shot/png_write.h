// PNG output of kolvane-shot: 8-bit RGB, rows top first, no time stamp or
// other varying chunk, so equal images give equal files.
#pragma once

#include <cstdint>
#include <string>

// Writes width x height RGB pixels (3 bytes each, row 0 at the top) to path.
// False with a reason in error when the file cannot be written.
bool write_png_rgb(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error);
