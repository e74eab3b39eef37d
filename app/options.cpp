#include "app/options.h"

#include "platform/platform.h"
#include "version/version.h"

#include <CLI/CLI.hpp>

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
    {"scale", &PlayerOptions::scale, 0.25f, 1.0f, "a number from 0.25 to 1"},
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
    for (const NumberOption& option : number_options) {
        if (name != option.name) continue;
        if (parse_number(value, option.low, option.high, &(options->*option.field))) return true;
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
             "\" (known: scale, fullscreen, vsync, sensitivity, invert-y, volume, gamepad, show-fps, quality)";
    return false;
}

bool options_parse_settings(PlayerOptions* options, const std::string& text, const std::string& path,
                            std::string* error)
{
    std::istringstream in(text);
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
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

int options_parse_command_line(int argc, char** argv, CommandLine* line, std::string* error)
{
    CLI::App app{"Kolvane: a first-person arena shooter. Options given here win over the settings file (" +
                 std::string("$XDG_CONFIG_HOME/kolvane/settings.ini, by default ~/.config/kolvane/settings.ini; ") +
                 "one \"name = value\" a line, names as the options below without the dashes)."};
    // Every option given is kept as (name, value) in command-line order, so a
    // later one wins, and checked below with the settings file's rules.
    auto& given = line->settings;
    auto value_option = [&](const char* name, const char* type, const std::string& help) {
        app.add_option_function<std::string>(
               std::string("--") + name, [&given, name](const std::string& v) { given.emplace_back(name, v); }, help)
            ->type_name(type);
    };
    auto switch_option = [&](const char* name, const char* on, const char* off, const std::string& help,
                             const std::string& off_help) {
        app.add_flag_callback(on, [&given, name] { given.emplace_back(name, "on"); }, help);
        app.add_flag_callback(off, [&given, name] { given.emplace_back(name, "off"); }, off_help);
    };
    value_option("scale", "S",
                 "render scale from 0.25 to 1 (default 1): the scene is drawn at this fraction of 1080 x 720 and "
                 "scaled up to the window");
    value_option("quality", "exact|high|medium|low",
                 "scene picture (default exact, the full image): lower levels draw a cheaper picture with "
                 "fewer march and shadow steps, simpler reflections and sky, for weak GPUs");
    switch_option("fullscreen", "--fullscreen", "--windowed",
                  "start fullscreen at the desktop's resolution, the image letterboxed (F11 toggles while playing)",
                  "start in a window (the default)");
    value_option("vsync", "on|off|default", "wait for the display's refresh; default: the driver's choice");
    value_option("sensitivity", "F", "factor on the mouse and right-stick look, 0.1 to 10 (default 1)");
    switch_option("invert-y", "--invert-y", "--no-invert-y", "moving the mouse or right stick up looks down",
                  "moving them up looks up (the default)");
    value_option("volume", "V", "sound volume from 0 to 1 (default 0.2; M mutes while playing)");
    switch_option("gamepad", "--gamepad", "--no-gamepad", "read a game controller (the default)",
                  "ignore game controllers");
    switch_option("show-fps", "--show-fps", "--no-show-fps",
                  "show frames per second and the scene-pass time in the title (F3 toggles while playing)",
                  "start without that display (the default)");
    app.add_option("--settings", line->settings_path, "read the settings from this file instead")->type_name("FILE");
    app.add_flag("--no-settings", line->no_settings, "read no settings file");
    app.set_version_flag("--version", kv_version_line("kolvane"), "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        if (status != 0) *error = e.what();
        return status == 0 ? 0 : 1;
    }
    // A value given on the command line is checked here, before any file.
    PlayerOptions scratch;
    for (const auto& [name, value] : line->settings) {
        std::string problem;
        if (!options_set(&scratch, name, value, &problem)) {
            *error = "--" + problem;
            std::fprintf(stderr, "kolvane: %s\n", error->c_str());
            return 1;
        }
    }
    return -1;
}

int options_load(int argc, char** argv, PlayerOptions* options)
{
    CommandLine line;
    std::string error;
    const int status = options_parse_command_line(argc, argv, &line, &error);
    if (status >= 0) return status;

    *options = PlayerOptions{};
    const std::string path = line.settings_path.empty() ? options_settings_path() : line.settings_path;
    if (!line.no_settings && !path.empty()) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (!options_parse_settings(options, text.str(), path, &error)) {
                platform_message_box("settings", error.c_str(), MESSAGE_WARNING);
                return 1;
            }
        } else if (!line.settings_path.empty()) {
            std::fprintf(stderr, "kolvane: --settings: %s cannot be read\n", path.c_str());
            return 1;
        }
    }
    for (const auto& [name, value] : line.settings) options_set(options, name, value, &error);
    return -1;
}
