// Clock, display and dialog checks, stderr message boxes and child processes.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sets environment variables for one test and restores them afterwards.
class Environment {
public:
    // Records whether the variable existed, and its old value, before changing it, so the
    // destructor can put it back. A null value unsets the variable. Setting the same name twice
    // pushes two records.
    void set(const char* name, const char* value) {
        saved_.push_back({name, std::getenv(name) != nullptr, std::getenv(name) ? std::getenv(name) : ""});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Environment() {
        // Restores in reverse order, so when a name was set twice, the earliest record, which
        // holds its true original value, is applied last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// The environment for one case, where null means unset and "" means set but empty, followed by the
// two results the backend should report.
struct EnvCase {
    const char* name;
    const char* no_dialogs;
    const char* ci;
    const char* display;
    const char* wayland;
    const char* driver;
    bool to_stderr;
    bool display_present;
};

class EnvChecks : public testing::TestWithParam<EnvCase> {};

TEST_P(EnvChecks, DialogsAndDisplayFollowTheEnvironment) {
    const EnvCase& c = GetParam();
    // Declared before the variables are set, so every variable is restored when the test case
    // ends, whether it passes or fails.
    Environment env;
    env.set("KOLVANE_NO_DIALOGS", c.no_dialogs);
    env.set("CI", c.ci);
    env.set("DISPLAY", c.display);
    env.set("WAYLAND_DISPLAY", c.wayland);
    env.set("SDL_VIDEODRIVER", c.driver);
    EXPECT_EQ(platform_messages_to_stderr(), c.to_stderr);
    EXPECT_EQ(platform_display_present(), c.display_present);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvChecks,
    testing::Values(
        //      name, no_dialogs, ci, display, wayland, driver, stderr, display
        EnvCase{"Desktop", nullptr, nullptr, ":0", nullptr, nullptr, false, true},        // desktop: real dialogs
        EnvCase{"Wayland", nullptr, nullptr, nullptr, "wayland-0", nullptr, false, true},  // Wayland desktop
        EnvCase{"AskedForStderr", "1", nullptr, ":0", nullptr, nullptr, true, true},             // asked for stderr
        EnvCase{"ZeroDoesNotAsk", "0", nullptr, ":0", nullptr, nullptr, false, true},            // "0" does not ask
        EnvCase{"EmptyDoesNotAsk", "", nullptr, ":0", nullptr, nullptr, false, true},             // nor does empty
        EnvCase{"CiWithXvfb", nullptr, "true", ":99", nullptr, nullptr, true, true},         // CI with Xvfb
        EnvCase{"NoDisplay", nullptr, nullptr, nullptr, nullptr, nullptr, true, false},     // no display at all
        EnvCase{"EmptyDisplay", nullptr, nullptr, "", "", nullptr, true, false},               // empty counts as unset
        EnvCase{"OffscreenByName", nullptr, nullptr, nullptr, nullptr, "offscreen", true, true},  // offscreen by name
        EnvCase{"OffscreenOnDesktop", nullptr, nullptr, ":0", nullptr, "offscreen", true, true}),  // offscreen on a desktop
    [](const testing::TestParamInfo<EnvCase>& info) { return std::string(info.param.name); });

// With dialogs turned off, each message becomes a line of the form "title: text" on stderr. The
// severity does not appear in that line.
TEST(MessageBox, GoesToStderrWhenUnattended) {
    Environment env;
    env.set("KOLVANE_NO_DIALOGS", "1");
    testing::internal::CaptureStderr();
    platform_message_box("error", "window_init()!", MESSAGE_WARNING);
    platform_message_box("Frag Error!", "0:1(1): error: syntax", MESSAGE_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: window_init()!\nFrag Error!: 0:1(1): error: syntax\n");
}

TEST(Clock, CountsMillisecondsAcrossASleep) {
    uint32_t before = platform_time_ms();
    platform_sleep_ms(30);
    // Unsigned subtraction gives the right elapsed time even if the 32-bit millisecond counter
    // wraps around between the two reads.
    uint32_t elapsed = platform_time_ms() - before;
    EXPECT_GE(elapsed, 30u);
    // A clock counting microseconds would report roughly 30000 here and fail this bound.
    EXPECT_LT(elapsed, 30000u);  // milliseconds, not a finer unit
}

TEST(RunCommand, ReturnsTheExitCode) {
    struct Case {
        const char* command;
        int code;
    };
    // The commands run in a shell: 127 is its code for a command it cannot find. "$$" is the
    // shell's own pid, so the shell kills itself, and a death by signal must read as 128 plus the
    // signal number, 143 for SIGTERM.
    for (Case c : {Case{"true", 0}, Case{"exit 3", 3}, Case{"no-such-command-kolvane 2>/dev/null", 127},
                   Case{"kill -TERM $$", 128 + 15}})
        EXPECT_EQ(platform_run_command(c.command, nullptr, nullptr), c.code) << c.command;
}

TEST(RunCommand, InheritsDirectoryAndEnvironment) {
    Environment env;
    env.set("KOLVANE_RUN_COMMAND_PROBE", "inherited");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Both sides of the comparison go through pwd -P, so a symbolic link in the working directory
    // cannot make the two paths differ.
    std::string command = std::string("test \"$KOLVANE_RUN_COMMAND_PROBE\" = inherited && test \"$(pwd -P)\" = \"$(cd '") +
                          cwd + "' && pwd -P)\"";
    EXPECT_EQ(platform_run_command(command.c_str(), nullptr, nullptr), 0);
}

TEST(RunCommand, PumpsWhileTheChildRuns) {
    int pumped = 0;
    auto pump = [](void* user) { ++*static_cast<int*>(user); };
    // The callback is called again and again while the child runs; over 0.2 s it has to run more
    // than five times.
    EXPECT_EQ(platform_run_command("sleep 0.2", pump, &pumped), 0);
    EXPECT_GT(pumped, 5);
}

}  // namespace
