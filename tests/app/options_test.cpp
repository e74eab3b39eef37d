// The player's options: single values, the settings file, where it lives,
// the command line, and the command line winning over the file.
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One options_set call: the setting name, the text given for it, and whether it must be accepted.
struct ValueCase {
    const char* name;
    const char* value;
    bool ok;
};

// Every row gets a fresh PlayerOptions, so a value accepted in one row cannot change how a later
// row is judged; a rejected value must also produce an error that contains the setting's name.
TEST(Options, ValuesAreCheckedAsTheTableSays)
{
    // The rows test the edges: scale is accepted from 0.25 to 1 inclusive, and 0.24, 1.01,
    // trailing text, nan and inf are refused. Sensitivity must be above 0, and 10.5 is refused.
    // The switches take on/off, yes, true/false and 0/1 in lower case only, so "ON" fails. vsync
    // takes on, off or default. quality takes four lower-case words. resolution and the empty name
    // are not settings.
    const ValueCase cases[] = {
        {"scale", "1", true},          {"scale", "0.25", true},     {"scale", "0.5", true},
        {"scale", "0.24", false},      {"scale", "1.01", false},    {"scale", "", false},
        {"scale", "0.5x", false},      {"scale", "nan", false},     {"scale", "inf", false},
        {"sensitivity", "2", true},    {"sensitivity", "0.1", true}, {"sensitivity", "0", false},
        {"sensitivity", "-1", false},  {"sensitivity", "10.5", false}, {"volume", "0", true},
        {"volume", "1", true},         {"volume", "0.75", true},    {"volume", "-0.1", false},
        {"volume", "1.5", false},      {"fullscreen", "on", true},  {"fullscreen", "off", true},
        {"fullscreen", "yes", true},   {"fullscreen", "0", true},   {"fullscreen", "maybe", false},
        {"fullscreen", "ON", false},   {"invert-y", "true", true},  {"gamepad", "false", true},
        {"show-fps", "1", true},       {"vsync", "on", true},       {"vsync", "off", true},
        {"vsync", "default", true},    {"vsync", "2", false},       {"resolution", "1080", false},
        {"quality", "exact", true},    {"quality", "high", true},   {"quality", "medium", true},
        {"quality", "low", true},      {"quality", "Low", false},   {"quality", "2", false},
        {"quality", "", false},        {"", "1", false},
    };
    for (const ValueCase& c : cases) {
        PlayerOptions options;
        std::string error;
        // The name and value go into the failure message, so a broken row can be found in the
        // table.
        EXPECT_EQ(options_set(&options, c.name, c.value, &error), c.ok) << c.name << " = " << c.value;
        if (!c.ok) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
        }
    }
}

// Each setting is set once and its field is checked. The text is converted on the way: vsync "off"
// becomes 0 and quality "medium" becomes 2.
TEST(Options, ValuesLandInTheirFields)
{
    PlayerOptions o;
    std::string error;
    ASSERT_TRUE(options_set(&o, "scale", "0.5", &error));
    ASSERT_TRUE(options_set(&o, "fullscreen", "on", &error));
    ASSERT_TRUE(options_set(&o, "vsync", "off", &error));
    ASSERT_TRUE(options_set(&o, "sensitivity", "2.5", &error));
    ASSERT_TRUE(options_set(&o, "invert-y", "yes", &error));
    ASSERT_TRUE(options_set(&o, "volume", "0", &error));
    ASSERT_TRUE(options_set(&o, "gamepad", "off", &error));
    ASSERT_TRUE(options_set(&o, "show-fps", "on", &error));
    ASSERT_TRUE(options_set(&o, "quality", "medium", &error));
    EXPECT_EQ(o.scale, 0.5f);
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(o.vsync, 0);
    EXPECT_EQ(o.sensitivity, 2.5f);
    EXPECT_TRUE(o.invert_y);
    EXPECT_EQ(o.volume, 0.0f);
    EXPECT_FALSE(o.gamepad);
    EXPECT_TRUE(o.show_fps);
    EXPECT_EQ(o.quality, 2);
    // The defaults are the game without options.
    const PlayerOptions d;
    EXPECT_EQ(d.scale, 1.0f);
    EXPECT_FALSE(d.fullscreen);
    EXPECT_EQ(d.vsync, VSYNC_DRIVER_DEFAULT);
    EXPECT_EQ(d.sensitivity, 1.0f);
    EXPECT_FALSE(d.invert_y);
    // The default volume is 0.2, not full volume.
    EXPECT_EQ(d.volume, 0.2f);
    EXPECT_TRUE(d.gamepad);
    EXPECT_FALSE(d.show_fps);
    EXPECT_EQ(d.quality, 0);  // exact
}

// Automatic scale is kept in scale_auto and target_fps, next to the fixed scale. By default auto
// is off and the target is 60 fps.
TEST(Options, AutomaticScaleAndItsTargetRate)
{
    PlayerOptions o;
    std::string error;
    EXPECT_FALSE(o.scale_auto);
    EXPECT_EQ(o.target_fps, 60.0f);
    ASSERT_TRUE(options_set(&o, "scale", "auto", &error));
    ASSERT_TRUE(options_set(&o, "target-fps", "30", &error));
    EXPECT_TRUE(o.scale_auto);
    EXPECT_EQ(o.target_fps, 30.0f);
    // A bad value changes nothing; a fixed scale given later wins over auto.
    EXPECT_FALSE(options_set(&o, "scale", "automatic", &error));
    // The error gives the setting, what it accepts, and the refused text in quotes.
    EXPECT_EQ(error, "scale: expected a number from 0.25 to 1, or auto, got \"automatic\"");
    EXPECT_TRUE(o.scale_auto);
    // Out-of-range numbers (0.5, 241), words and empty text all fail. Each failure leaves the
    // earlier target of 30 in place.
    for (const char* bad : {"0.5", "241", "sixty", ""}) EXPECT_FALSE(options_set(&o, "target-fps", bad, &error)) << bad;
    EXPECT_EQ(o.target_fps, 30.0f);
    // Setting a fixed scale clears scale_auto, so whichever form of scale comes last wins.
    ASSERT_TRUE(options_set(&o, "scale", "0.5", &error));
    EXPECT_FALSE(o.scale_auto);
    EXPECT_EQ(o.scale, 0.5f);
}

struct FileCase {
    const char* text;
    // Expected start of the error message, so that messages with more text after it still match.
    const char* error;  // "" when the file is good
};

TEST(Options, SettingsFileLinesAndTheirErrors)
{
    const FileCase cases[] = {
        {"", ""},
        {"# only a comment\n\n; and another\n", ""},
        {"scale = 0.5\nvolume=0.3\n  fullscreen   =   on  \r\n", ""},
        {"scale = 0.5\nscale 0.75\n", "s.ini:2: expected \"name = value\", got \"scale 0.75\""},
        {"\n\nvolume = 2\n", "s.ini:3: volume: expected a number from 0 to 1, got \"2\""},
        {"colour = red\n", "s.ini:1: unknown setting \"colour\""},
        {"[kolvane]\n", "s.ini:1: expected \"name = value\""},
        {"fullscreen =\n", "s.ini:1: fullscreen: expected on or off, got \"\""},
    };
    for (const FileCase& c : cases) {
        PlayerOptions o;
        std::string error;
        const bool ok = options_parse_settings(&o, c.text, "s.ini", &error);
        // The parse must succeed exactly when the row expects no error.
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.text;
        if (!ok) {
            // rfind with position 0 matches only at the start, so this is a starts-with check
            // against the expected prefix.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
        }
    }
    PlayerOptions o;
    std::string error;
    ASSERT_TRUE(options_parse_settings(&o, "scale = 0.5\nvolume=0.3\n fullscreen = on \r\nquality = low\n", "s.ini",
                                       &error));
    EXPECT_EQ(o.scale, 0.5f);
    EXPECT_EQ(o.volume, 0.3f);
    EXPECT_TRUE(o.fullscreen);
    // quality "low" is stored as 3; "medium" was 2 and the default "exact" is 0.
    EXPECT_EQ(o.quality, 3);
}

// These tests change XDG_CONFIG_HOME and HOME with setenv. The fixture saves both before each test
// and puts them back afterwards, and it provides an empty temporary directory to use as a config
// home.
class Environment : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is saved as a one-byte marker, so TearDown can tell "unset" apart
            // from "set".
            saved.push_back(value ? std::string(value) : std::string("\x01"));
        }
        dir = fs::path(testing::TempDir()) / "kolvane_options";
        // Leftovers from an earlier run are removed first, so no stale settings.ini is found.
        fs::remove_all(dir);
        fs::create_directories(dir / "kolvane");
    }
    void TearDown() override
    {
        const char* names[] = {"XDG_CONFIG_HOME", "HOME"};
        for (size_t i = 0; i < 2; ++i) {
            // A saved marker means the variable was unset before, so it is removed again rather
            // than set to the marker.
            if (saved[i] == "\x01") unsetenv(names[i]);
            else setenv(names[i], saved[i].c_str(), 1);
        }
        fs::remove_all(dir);
    }
    std::vector<std::string> saved;
    fs::path dir;
};

// The lookup order: a non-empty XDG_CONFIG_HOME plus "/kolvane/settings.ini". Empty counts the
// same as unset and falls back to HOME plus "/.config". With neither set, the path is empty.
TEST_F(Environment, SettingsPathFollowsXdgConfigHomeThenHome)
{
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("HOME", "/home/p", 1);
    EXPECT_EQ(options_settings_path(), "/cfg/kolvane/settings.ini");
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(options_settings_path(), "/home/p/.config/kolvane/settings.ini");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(options_settings_path(), "/home/p/.config/kolvane/settings.ini");
    unsetenv("HOME");
    EXPECT_EQ(options_settings_path(), "");
}

// Runs options_load on a command line (argv[0] added).
int load(std::vector<std::string> args, PlayerOptions* out)
{
    // argv holds pointers into the strings in args, so args must stay alive until options_load
    // returns. The closing nullptr matches a real argv but is not counted in argc.
    args.insert(args.begin(), "kolvane");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Returns -1 when the game should go on, otherwise the exit status (0 for help, 1 for bad
    // input, as the tests below show).
    return options_load(static_cast<int>(args.size()), argv.data(), out);
}

// The command line overrides the file setting by setting. Anything not given on the command line
// keeps the file's value.
TEST_F(Environment, CommandLineWinsOverTheSettingsFile)
{
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    std::ofstream(dir / "kolvane" / "settings.ini") << "scale = 0.5\nfullscreen = on\nvolume = 0.7\n";
    PlayerOptions o;
    // With no arguments, the file under XDG_CONFIG_HOME/kolvane is read.
    ASSERT_EQ(load({}, &o), -1);
    EXPECT_EQ(o.scale, 0.5f);
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(o.volume, 0.7f);

    // --windowed turns off the file's fullscreen = on, and --vsync on is stored as 1.
    ASSERT_EQ(load({"--scale", "0.25", "--windowed", "--invert-y", "--vsync", "on"}, &o), -1);
    EXPECT_EQ(o.scale, 0.25f);
    EXPECT_FALSE(o.fullscreen);
    EXPECT_EQ(o.volume, 0.7f);  // from the file
    EXPECT_TRUE(o.invert_y);
    EXPECT_EQ(o.vsync, 1);

    // --no-settings ignores the file; --settings names another one.
    ASSERT_EQ(load({"--no-settings"}, &o), -1);
    // The same o still held scale 0.25 from the previous load, yet it is back at 1. So load starts
    // from the defaults each time instead of merging into what out held.
    EXPECT_EQ(o.scale, 1.0f);
    std::ofstream(dir / "other.ini") << "sensitivity = 3\n";
    // other.ini sets no scale, so scale is the default, not the 0.5 from the usual file:
    // --settings replaces that file rather than adding to it.
    ASSERT_EQ(load({"--settings", (dir / "other.ini").string()}, &o), -1);
    EXPECT_EQ(o.sensitivity, 3.0f);
    EXPECT_EQ(o.scale, 1.0f);
}

// A missing settings file is not an error: load still returns -1.
TEST_F(Environment, NoSettingsFileGivesTheDefaults)
{
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    PlayerOptions o;
    // This value is set first to show that load overwrites every field it covers.
    o.scale = 0.5f;  // overwritten
    ASSERT_EQ(load({}, &o), -1);
    const PlayerOptions d;
    EXPECT_EQ(o.scale, d.scale);
    EXPECT_EQ(o.volume, d.volume);
    EXPECT_EQ(o.vsync, d.vsync);
}

TEST_F(Environment, BadInputEndsWithStatusOneAndNamesFileAndLine)
{
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("KOLVANE_NO_DIALOGS", "1", 1);
    const std::string file = (dir / "kolvane" / "settings.ini").string();
    std::ofstream(file) << "scale = 0.5\nvolume = loud\n";
    PlayerOptions o;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load({}, &o), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(file + ":2: volume: expected a number from 0 to 1, got \"loud\""), std::string::npos) << err;

    // A bad command-line value is reported before the file is read.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {{{"--scale", "2"}, "--scale: expected a number from 0.25 to 1"},
               {{"--vsync", "sometimes"}, "--vsync: expected on, off or default"},
               {{"--volume"}, "--volume"},
               {{"--speed", "3"}, "--speed"},
               {{"--settings", (dir / "missing.ini").string()}, "cannot be read"}};
    // The five rows are an out-of-range number, an unknown word, an option missing its value, an
    // unknown option, and a --settings file that cannot be read. Each must end with status 1.
    for (const auto& c : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.args, &o), 1) << c.message;
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// --help prints to stdout, not stderr. Here argv has no closing nullptr, so only argc limits the
// scan.
TEST(Options, HelpListsEveryOptionAndEndsWithStatusZero)
{
    std::vector<std::string> args = {"kolvane", "--help"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CommandLine line;
    std::string error;
    testing::internal::CaptureStdout();
    // A return of 0 means stop with status 0, the same value options_load passes on for --help.
    EXPECT_EQ(options_parse_command_line(2, argv.data(), &line, &error), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* name : {"--scale", "--fullscreen", "--windowed", "--vsync", "--sensitivity", "--invert-y",
                             "--volume", "--gamepad", "--no-gamepad", "--show-fps", "--settings", "--no-settings"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

}  // namespace
