// One JSON object per frame with the game state after the frame, for
// kolvane-shot --trace. Floats are written in their shortest exact form,
// so equal states give equal bytes; a non-finite value is written as null.
#pragma once

#include <cstdint>
#include <string>

// Appends the frame's line (with its newline) to out.
void append_trace_line(std::string& out, int frame, int32_t t);
