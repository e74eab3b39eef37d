// The real game executable, started as a child process: it runs on the
// offscreen driver until a termination signal, refuses to run invisibly
// without a display, and fails start-up with a message and a non-zero status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"

namespace {

struct Child {
    pid_t pid = -1;
    std::string stderr_path;
};

// Starts kolvane with the arguments and only the given variables plus PATH,
// HOME and the sanitizer options (a sanitizer build checks the child as it
// checks the test), stderr into a file. Unless the variables name one, the
// settings file is looked for in an empty place, so a player's own settings
// never change what a test sees.
Child start(const std::vector<std::string>& variables, const std::vector<std::string>& arguments = {}) {
    Child child;
    char path_template[] = "/tmp/kolvane-test-stderr-XXXXXX";
    int fd = mkstemp(path_template);
    if (fd < 0) return child;
    close(fd);
    child.stderr_path = path_template;

    std::vector<std::string> env = variables;
    bool config_named = false;
    for (const std::string& v : variables) config_named = config_named || v.rfind("XDG_CONFIG_HOME=", 0) == 0;
    if (!config_named) env.push_back("XDG_CONFIG_HOME=/nonexistent/kolvane-test");
    std::vector<std::string> args = {KOLVANE_EXE};
    args.insert(args.end(), arguments.begin(), arguments.end());
    child.pid = spawn_child(args, std::move(env), child.stderr_path);
    return child;
}

std::string read_stderr(const Child& child) {
    std::ifstream in(child.stderr_path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(child.stderr_path.c_str());
    return text.str();
}

TEST(KolvaneProcess, RunsOffscreenUntilATerminationSignalAndExitsCleanly) {
    for (int signal : {SIGTERM, SIGINT}) {
        Child child = start({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KOLVANE_NO_DIALOGS=1"});
        ASSERT_GT(child.pid, 0);
        // Running after a while: started up and looping, not failed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, WNOHANG), 0)
            << "kolvane ended by itself: " << read_stderr(child);
        kill(child.pid, signal);
        status = wait_child(child.pid, std::chrono::seconds(60));
        std::string errors = read_stderr(child);
        ASSERT_NE(status, -1) << "kolvane did not end after signal " << signal;
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << errors;
        EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    }
}

TEST(KolvaneProcess, SaysNoDisplayAndFailsWithoutOne) {
    Child child = start({"SDL_AUDIODRIVER=dummy"});  // no DISPLAY, WAYLAND_DISPLAY or SDL_VIDEODRIVER
    ASSERT_GT(child.pid, 0);
    int status = wait_child(child.pid, std::chrono::seconds(20));
    std::string errors = read_stderr(child);
    ASSERT_NE(status, -1) << "kolvane hung without a display";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(errors.find("no display"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Xvfb"), std::string::npos) << errors;
    EXPECT_NE(errors.find("kolvane-shot"), std::string::npos) << errors;
}

TEST(KolvaneProcess, SaysWhichDisplayCouldNotBeOpened) {
    // A display is named, but no X server answers on it.
    Child child = start({"DISPLAY=:4711", "SDL_AUDIODRIVER=dummy", "KOLVANE_NO_DIALOGS=1"});
    ASSERT_GT(child.pid, 0);
    int status = wait_child(child.pid, std::chrono::seconds(20));
    std::string errors = read_stderr(child);
    ASSERT_NE(status, -1) << "kolvane hung on a display it could not open";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors.find("the display named by DISPLAY (\":4711\") could not be opened"), std::string::npos)
        << errors;
}

TEST(KolvaneProcess, StartupFailureReportsAndExitsNonZero) {
    // The dummy video driver has no OpenGL: window_init fails.
    Child child = start({"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "KOLVANE_NO_DIALOGS=1"});
    ASSERT_GT(child.pid, 0);
    int status = wait_child(child.pid, std::chrono::seconds(20));
    std::string errors = read_stderr(child);
    ASSERT_NE(status, -1) << "kolvane hung on a start-up failure";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors.find("error: window_init()!"), std::string::npos) << errors;
}

// The options are read before anything starts: a bad settings file or a bad
// value ends the game with status 1 and says where; --help ends it with 0,
// even without a display.
TEST(KolvaneProcess, BadSettingsOrOptionsStopTheStartAndHelpNeedsNoDisplay) {
    char dir_template[] = "/tmp/kolvane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    mkdir((dir + "/kolvane").c_str(), 0700);
    const std::string file = dir + "/kolvane/settings.ini";
    std::ofstream(file) << "# mine\nscale = 0.1\n";
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                          "KOLVANE_NO_DIALOGS=1", "XDG_CONFIG_HOME=" + dir};
    struct Case {
        std::vector<std::string> variables;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {env, {}, 1, "settings: " + file + ":2: scale: expected a number from 0.25 to 1, or auto, got \"0.1\""},
        {env, {"--no-settings", "--volume", "3"}, 1, "kolvane: --volume: expected a number from 0 to 1"},
        {env, {"--no-settings", "--bogus"}, 1, "--bogus"},
        {{}, {"--help"}, 0, ""},
    };
    for (const Case& c : cases) {
        Child child = start(c.variables, c.arguments);
        ASSERT_GT(child.pid, 0);
        const int status = wait_child(child.pid, std::chrono::seconds(20));
        const std::string errors = read_stderr(child);
        ASSERT_NE(status, -1) << "kolvane did not end";
        ASSERT_TRUE(WIFEXITED(status)) << errors;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
    std::remove(file.c_str());
    rmdir((dir + "/kolvane").c_str());
    rmdir(dir.c_str());
}

}  // namespace
