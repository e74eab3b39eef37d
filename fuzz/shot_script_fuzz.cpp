// kolvane-shot's input-script parser on arbitrary text: a refusal names the
// script and line; accepted actions come back in time order with their
// fields in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/kolvane-shot/shot_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ShotAction> actions;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!parse_shot_script(text, "fuzz.script", &actions, &error)) {
        if (error.rfind("fuzz.script:", 0) != 0) abort();
        return 0;
    }
    for (size_t i = 0; i < actions.size(); ++i) {
        const ShotAction& a = actions[i];
        if (a.time_ms < 0 || (i && a.time_ms < actions[i - 1].time_ms)) abort();
        if (a.dx < -100000 || a.dx > 100000 || a.dy < -100000 || a.dy > 100000) abort();
    }
    return 0;
}
