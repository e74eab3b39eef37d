// Input and output files of the command-line tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolfiles {

// The largest input any tool reads (256 MiB: far more than any song, MIDI
// file or script needs). An endless input (/dev/zero, a pipe) ends there.
constexpr uint64_t kInputLimit = uint64_t(256) << 20;

// Reads the whole file into *data, at most limit bytes; on failure false
// with "PATH: reason" in *error (missing, a directory, a read error, larger
// than the limit). A regular file is measured first; anything else is read
// no further than one buffer past the limit.
bool read_input(const std::string& path, std::string* data, std::string* error,
                uint64_t limit = kInputLimit);

// False with "OUTPUT: is the input INPUT ..." in *error when one of outputs
// (a target or the temporary name it is written under) is the same file as
// one of inputs: same device and inode, so hard and symbolic links count.
// Outputs that do not exist yet pass.
bool outputs_spare_inputs(const std::vector<std::string>& outputs,
                          const std::vector<std::string>& inputs, std::string* error);

} // namespace toolfiles
