/*
 * Reads a tool's input file into memory under a size cap, and checks that planned outputs do not
 * name the same file as an input. Both functions report failure as "PATH: reason" text through an
 * error pointer, and too_large builds the message shared by read_input's two size checks.
 */
#include "tools/common/tool_files.h"

#include <cstdio>
#include <filesystem>

namespace toolfiles {

namespace {

// The limit is shown in whole MiB: the default of 256 << 20 bytes shifts down to 256.
std::string too_large(const std::string& path, uint64_t limit) {
    return path + ": is larger than " + std::to_string(limit >> 20) +
           " MiB, the most an input may hold";
}

} // namespace

bool read_input(const std::string& path, std::string* data, std::string* error, uint64_t limit) {
    // Emptied first so that every false return leaves *data empty.
    data->clear();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        *error = path + ": is a directory, not a file";
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    // When the size cannot be taken, ec is set and the file is left to the read loop's own byte
    // count.
    if (!ec && std::filesystem::is_regular_file(path, ec) && size > limit) {
        *error = too_large(path, limit);
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot be read";
        return false;
    }
    char buffer[65536];
    bool ok = true;
    while (true) {
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0) {
            if (std::ferror(f)) {
                *error = path + ": read error";
                ok = false;
            }
            break;
        }
        // Checked before appending, so *data never grows past limit.
        if (data->size() + n > limit) {
            *error = too_large(path, limit);
            ok = false;
            break;
        }
        data->append(buffer, n);
    }
    std::fclose(f);
    if (!ok) data->clear();
    return ok;
}

bool outputs_spare_inputs(const std::vector<std::string>& outputs,
                          const std::vector<std::string>& inputs, std::string* error) {
    for (const std::string& out : outputs) {
        for (const std::string& in : inputs) {
            std::error_code ec;
            // A path that does not exist sets ec, so it does not count as the same file.
            if (std::filesystem::equivalent(out, in, ec) && !ec) {
                *error = out + ": is the same file as the input " + in +
                         "; writing it would destroy the input";
                return false;
            }
        }
    }
    return true;
}

} // namespace toolfiles
