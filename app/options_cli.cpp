// The command line of the game and the whole start-up reading of the
// options (command line, settings file, command line over it). Apart from
// options.cpp so that builds without a command line (the web page, whose
// options are URL parameters) need neither CLI11 nor the version stamp.
#include "app/options.h"

#include "platform/platform.h"
#include "version/version.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

// Records the command line's values as (name, value) pairs without applying them, then tries each
// one on a scratch PlayerOptions, so a bad value fails before any file is read. Returns 0 after
// help or version, 1 on error and -1 to go on.
int options_parse_command_line(int argc, char** argv, CommandLine* line, std::string* error)
{
    CLI::App app{"Kolvane: a first-person arena shooter. Options given here win over the settings file (" +
                 std::string("$XDG_CONFIG_HOME/kolvane/settings.ini, by default ~/.config/kolvane/settings.ini; ") +
                 "one \"name = value\" a line, names as the options below without the dashes)."};
    // Every option given is kept as (name, value) in command-line order, so a
    // later one wins, and checked below with the settings file's rules.
    auto& given = line->settings;
    // Each value option is taken as a string and only recorded, so its range is checked by
    // options_set under the same rules as the file.
    auto value_option = [&](const char* name, const char* type, const std::string& help) {
        app.add_option_function<std::string>(
               std::string("--") + name, [&given, name](const std::string& v) { given.emplace_back(name, v); }, help)
            ->type_name(type);
    };
    // A switch becomes two flags, such as --gamepad and --no-gamepad, recorded as the words "on"
    // and "off" that parse_bool accepts.
    auto switch_option = [&](const char* name, const char* on, const char* off, const std::string& help,
                             const std::string& off_help) {
        app.add_flag_callback(on, [&given, name] { given.emplace_back(name, "on"); }, help);
        app.add_flag_callback(off, [&given, name] { given.emplace_back(name, "off"); }, off_help);
    };
    value_option("scale", "S|auto",
                 "render scale from 0.25 to 1 (default 1): the scene is drawn at this fraction of 1080 x 720 and "
                 "scaled up to the window; auto: the scale follows the GPU's time to hold --target-fps");
    value_option("target-fps", "N", "frame rate --scale auto holds, 1 to 240 (default 60)");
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
        // app.exit prints the help, the version or the parse error and returns a status; help and
        // version give 0, returned as a clean exit, and any other status becomes 1 with the
        // message in *error.
        const int status = app.exit(e);
        if (status != 0) *error = e.what();
        return status == 0 ? 0 : 1;
    }
    // A value given on the command line is checked here, before any file.
    PlayerOptions scratch;
    // The error gets a "--" prefix so that it begins with the option's name as it was typed.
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
    // No file is read with --no-settings or when there is no usual path; a missing file at the
    // usual place is skipped without a word, while a --settings file that cannot be opened is an
    // error.
    if (!line.no_settings && !path.empty()) {
        // Opened in binary mode, so the text reaches the parser as stored; trim removes each
        // line's trailing '\r'.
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
    // Every pair has already passed options_set in options_parse_command_line; applied in order,
    // so a later duplicate wins.
    for (const auto& [name, value] : line.settings) options_set(options, name, value, &error);
    return -1;
}
