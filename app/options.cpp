/*
 * Checks option values and applies them by name, for both the settings file and the command line.
 * options_set finds a name in the number and switch tables, then tries the quality and vsync
 * names, and writes through member pointers into a PlayerOptions. options_parse_settings splits a
 * file's text into trimmed "name = value" lines and passes each one to options_set. It stops at
 * the first bad line, and the values from earlier lines stay set.
 */
#include "app/options.h"

#include "platform/platform.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

PlayerOptions player_options{};

const char* const QUALITY_NAMES[4] = {"exact", "high", "medium", "low"};

namespace {

bool parse_number(const std::string& text, float low, float high, float* out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be read as the number, so "0.5x" fails because end stops at 'x';
    // infinities and NaN, which strtod accepts, are refused by isfinite.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    // Compared as the float that is kept, so the limits themselves pass.
    const float kept = static_cast<float>(value);
    if (!(kept >= low && kept <= high)) return false;
    *out = kept;
    return true;
}

bool parse_bool(const std::string& text, bool* out)
{
    static const char* const yes[] = {"on", "true", "yes", "1"};
    static const char* const no[] = {"off", "false", "no", "0"};
    for (const char* word : yes)
        if (text == word) return *out = true, true;
    for (const char* word : no)
        if (text == word) return *out = false, true;
    return false;
}

struct NumberOption {
    const char* name;
    // A member pointer, so one table row says which PlayerOptions field options_set writes.
    float PlayerOptions::*field;
    float low;
    float high;
    const char* expected;
};

struct BoolOption {
    const char* name;
    bool PlayerOptions::*field;
};

const NumberOption number_options[] = {
    {"scale", &PlayerOptions::scale, 0.25f, 1.0f, "a number from 0.25 to 1, or auto"},
    {"target-fps", &PlayerOptions::target_fps, 1.0f, 240.0f, "a number from 1 to 240"},
    {"sensitivity", &PlayerOptions::sensitivity, 0.1f, 10.0f, "a number from 0.1 to 10"},
    {"volume", &PlayerOptions::volume, 0.0f, 1.0f, "a number from 0 to 1"},
};

const BoolOption bool_options[] = {
    {"fullscreen", &PlayerOptions::fullscreen},
    {"invert-y", &PlayerOptions::invert_y},
    {"gamepad", &PlayerOptions::gamepad},
    {"show-fps", &PlayerOptions::show_fps},
};

std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool options_set(PlayerOptions* options, const std::string& name, const std::string& value, std::string* error)
{
    // Tested before the number table, where "auto" would fail to parse; the scale field itself
    // keeps its value.
    if (name == "scale" && value == "auto") {
        options->scale_auto = true;
        return true;
    }
    for (const NumberOption& option : number_options) {
        if (name != option.name) continue;
        // parse_number writes the field only on success, so a bad value leaves the option as it
        // was.
        if (parse_number(value, option.low, option.high, &(options->*option.field))) {
            if (name == "scale") options->scale_auto = false;  // a fixed scale given later wins
            return true;
        }
        *error = name + ": expected " + option.expected + ", got \"" + value + "\"";
        return false;
    }
    for (const BoolOption& option : bool_options) {
        if (name != option.name) continue;
        if (parse_bool(value, &(options->*option.field))) return true;
        *error = name + ": expected on or off, got \"" + value + "\"";
        return false;
    }
    if (name == "quality") {
        for (int q = 0; q < 4; ++q)
            if (value == QUALITY_NAMES[q]) return options->quality = q, true;
        *error = "quality: expected exact, high, medium or low, got \"" + value + "\"";
        return false;
    }
    if (name == "vsync") {
        bool on = false;
        if (value == "default") options->vsync = VSYNC_DRIVER_DEFAULT;
        else if (parse_bool(value, &on)) options->vsync = on ? 1 : 0;
        else {
            *error = "vsync: expected on, off or default, got \"" + value + "\"";
            return false;
        }
        return true;
    }
    *error = "unknown setting \"" + name +
             "\" (known: scale, target-fps, fullscreen, vsync, sensitivity, invert-y, volume, gamepad, show-fps, quality)";
    return false;
}

bool options_known(const std::string& name)
{
    for (const NumberOption& option : number_options)
        if (name == option.name) return true;
    // vsync and quality have no table row and are listed by hand, so a new special option must be
    // added both here and in options_set.
    return options_is_switch(name) || name == "vsync" || name == "quality";
}

bool options_is_switch(const std::string& name)
{
    for (const BoolOption& option : bool_options)
        if (name == option.name) return true;
    return false;
}

bool options_parse_settings(PlayerOptions* options, const std::string& text, const std::string& path,
                            std::string* error)
{
    std::istringstream in(text);
    std::string raw;
    // Skipped lines are counted too, so PATH:LINE in an error matches the file; a bad third line
    // after a comment line reports :3.
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = trim(raw);
        // A comment must start the trimmed line; a '#' after a value stays in the value, which
        // options_set then refuses.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Only the first '=' splits the line, so a value may contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            *error = where + "expected \"name = value\", got \"" + line + "\"";
            return false;
        }
        std::string problem;
        if (!options_set(options, trim(line.substr(0, equals)), trim(line.substr(equals + 1)), &problem)) {
            *error = where + problem;
            return false;
        }
    }
    return true;
}

std::string options_settings_path()
{
    // An unset variable reads as "", the same as one set to empty.
    auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
#ifdef _WIN32
    const std::string appdata = variable("APPDATA");
    return appdata.empty() ? "" : appdata + "\\Kolvane\\settings.ini";
#else
    const std::string config = variable("XDG_CONFIG_HOME");
    if (!config.empty()) return config + "/kolvane/settings.ini";
    const std::string home = variable("HOME");
    return home.empty() ? "" : home + "/.config/kolvane/settings.ini";
#endif
}
