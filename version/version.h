// The version every program prints for --version.
#pragma once

#include <string>

// The project version, with the git commit when built from a checkout:
// "0.1.0 (git 1a2b3c4)", or "0.1.0" from a source tree without .git.
const char* kv_version();

// "PROGRAM VERSION", the line --version prints, e.g. "kolvane 0.1.0 (git 1a2b3c4)".
std::string kv_version_line(const char* program);
