// The player's options: render scale, fullscreen, vsync, mouse sensitivity
// and inverted look, volume, gamepad and the frame-rate display. They come
// from the command line and from a settings file read at start-up; the
// command line wins. With none given the game runs exactly as it always has.
#pragma once

#include <string>
#include <vector>

constexpr int VSYNC_DRIVER_DEFAULT = -1;  // the swap interval is left alone

struct PlayerOptions {
    float scale = 1.0f;          // scene pass size as a fraction of 1080 x 720, 0.25 to 1
    bool scale_auto = false;     // the scale follows the scene pass's time to hold target_fps
    float target_fps = 60.0f;    // frame rate the automatic scale aims at, 1 to 240
    bool fullscreen = false;     // desktop-sized fullscreen window at start
    int vsync = VSYNC_DRIVER_DEFAULT;  // 0 off, 1 on
    float sensitivity = 1.0f;    // factor on mouse and right-stick look
    bool invert_y = false;       // moving the mouse up looks down
    float volume = 0.2f;         // output volume 0 to 1
    bool gamepad = true;         // read a game controller when one is plugged in
    bool show_fps = false;       // frame rate and scene-pass time in the title at start
    int quality = 0;             // scene picture: 0 exact, 1 high, 2 medium, 3 low
};

// The quality levels' names, by PlayerOptions::quality.
extern const char* const QUALITY_NAMES[4];

// The options the running game uses; the defaults until main sets them.
extern PlayerOptions player_options;

// One option by its name ("scale", "target-fps", "fullscreen", "vsync",
// "sensitivity", "invert-y", "volume", "gamepad", "show-fps", "quality") from
// its text; "scale" also takes "auto". Numbers are
// decimal, booleans on/off, true/false, yes/no or 1/0. False with *error
// saying what was expected when the name is unknown or the value bad.
bool options_set(PlayerOptions* options, const std::string& name, const std::string& value, std::string* error);

// Whether name is one of the options options_set knows.
bool options_known(const std::string& name);

// Whether the option takes on/off (a switch on the command line).
bool options_is_switch(const std::string& name);

// A settings file's text: one "name = value" a line; blank lines and lines
// starting with '#' or ';' are skipped. False with *error as
// "PATH:LINE: what is wrong" at the first bad line.
bool options_parse_settings(PlayerOptions* options, const std::string& text, const std::string& path,
                            std::string* error);

// Where the settings file lives: $XDG_CONFIG_HOME/kolvane/settings.ini, else
// $HOME/.config/kolvane/settings.ini (Windows: %APPDATA%\Kolvane\settings.ini);
// "" when none of those variables is set.
std::string options_settings_path();

// What the command line asked for, as (name, value) pairs in order, ready for
// options_set over the settings file's values.
struct CommandLine {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string settings_path;   // --settings FILE, "" for the usual place
    bool no_settings = false;    // --no-settings: the file is not read
};

// Parses kolvane's command line. Returns -1 when the game should start, else
// the exit status (0 after --help, 1 after an error, whose message is in
// *error and has been printed).
int options_parse_command_line(int argc, char** argv, CommandLine* line, std::string* error);

// The whole start-up reading: command line, then the settings file (if it
// exists), then the command line's values over it. Returns -1 when the game
// should start with *options filled, else the exit status; messages go to
// stderr (and to a message box for a bad settings file).
int options_load(int argc, char** argv, PlayerOptions* options);
