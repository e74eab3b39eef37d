// Start-up, main loop and shut-down against the test double.
#include "app/shell.h"
#include "platform/platform_double.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What the hooks do and saw.
struct Hooks {
    // The value intro_init returns; 0 makes start-up fail, as in the IntroInit case.
    int intro_result = 1;
    uint32_t startup_ms = 0;                   // clock time intro_init takes
    std::function<void(int frame)> per_frame;  // run inside each frame
    std::vector<int32_t> times;
    // The window run_game passes to intro_init, kept to check it is not null.
    PlatformWindow* intro_window = nullptr;
};
Hooks hooks;

// Notes itself in the double's journal and moves the double clock on by startup_ms, so a slow
// start can be simulated.
int fake_intro_init(PlatformWindow* window) {
    hooks.intro_window = window;
    double_note("intro_init");
    double_advance_time(hooks.startup_ms);
    return hooks.intro_result;
}
void fake_intro_frame(int32_t t) {
    double_note("frame " + std::to_string(t));
    hooks.times.push_back(t);
    // The frame index is counted after the push, so the first frame is 0.
    if (hooks.per_frame) hooks.per_frame(static_cast<int>(hooks.times.size()) - 1);
}
void fake_music_init() { double_note("music_init"); }
void fake_music_end() { double_note("music_end"); }

// The hooks in the order intro_init, intro_frame, music_init, music_end.
const GameHooks game_hooks{fake_intro_init, fake_intro_frame, fake_music_init, fake_music_end};

class Shell : public testing::Test {
protected:
    void SetUp() override {
        platform_use_double(true);
        double_reset();
        // Hooks is global, so each test starts from a fresh copy.
        hooks = Hooks{};
    }
    void TearDown() override { platform_use_double(false); }
};

struct FailureCase {
    const char* name;
    // Handed to double_set_failures to make one platform step fail.
    unsigned failures;
    int intro_result;
    // The whole expected journal, last entry included.
    std::vector<std::string> journal;
};

class StartupFailure : public Shell, public testing::WithParamInterface<FailureCase> {};

// Whatever step fails, run_game returns 1 and shows exactly one warning, and that message is the
// last thing in the journal.
TEST_P(StartupFailure, ReleasesWindowThenWarnsAndExitsNonZero) {
    const FailureCase& c = GetParam();
    double_set_failures(c.failures);
    hooks.intro_result = c.intro_result;
    EXPECT_EQ(run_game(game_hooks), 1);
    // Exactly these calls: the window released before the message, no sound
    // started, no frame run.
    EXPECT_EQ(double_journal(), c.journal);
    ASSERT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(double_messages()[0].caption, "error");
    EXPECT_EQ(double_messages()[0].style, MESSAGE_WARNING);
    EXPECT_EQ(double_journal().back(), "message error: " + double_messages()[0].text);
}

// Each row undoes only what was built, in reverse order. For example, a failed context destroys
// the window and then closes the platform.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    testing::Values(
        FailureCase{"NoWindowSystem", DOUBLE_FAIL_OPEN, 1, {"close", "message error: window_init()!"}},
        FailureCase{"NoWindow",
                    DOUBLE_FAIL_WINDOW,
                    1,
                    {"open", "create_window", "close", "message error: window_init()!"}},
        FailureCase{"NoContext",
                    DOUBLE_FAIL_CONTEXT,
                    1,
                    {"open", "create_window", "create_context", "destroy_window", "close",
                     "message error: window_init()!"}},
        FailureCase{"ContextNotCurrent",
                    DOUBLE_FAIL_MAKE_CURRENT,
                    1,
                    {"open", "create_window", "create_context", "make_current", "release_current", "delete_context",
                     "destroy_window", "close", "message error: window_init()!"}},
        FailureCase{"IntroInit",
                    0,
                    0,
                    {"open", "create_window", "create_context", "make_current", "intro_init", "release_current",
                     "delete_context", "destroy_window", "close", "message error: intro_init()!"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A close pushed during frame 0 does not end that pass: the rest of the queue is still handled
// (the resize after the quit reaches the viewport) and one more frame is drawn. Then the GL
// context and window go before music_end.
TEST_F(Shell, QuitPassStillRendersThenWindowGoesBeforeSound) {
    hooks.startup_ms = 5000;
    hooks.per_frame = [](int frame) {
        if (frame == 0) {
            double_push_close();
            double_push_resize(640, 480);  // draining goes on past the quit
        }
    };
    EXPECT_EQ(run_game(game_hooks), 0);
    EXPECT_EQ(double_journal(),
              (std::vector<std::string>{"open", "create_window", "create_context", "make_current", "intro_init",
                                        "music_init", "frame 0", "swap", "sleep 1", "post_quit", "viewport 640 480",
                                        "default resize", "frame 1", "swap", "sleep 1", "release_current",
                                        "delete_context", "destroy_window", "close", "music_end"}));
    EXPECT_NE(hooks.intro_window, nullptr);
    EXPECT_TRUE(double_messages().empty());
}

TEST_F(Shell, EachQuitRouteRendersExactlyOneMoreFrame) {
    // Three ways to quit: the window's close, the Escape key, and the Escape character (27).
    const std::function<void()> routes[] = {
        [] { double_push_close(); },
        [] { double_push_key_down(PLATFORM_KEY_ESCAPE); },
        [] { double_push_char(27); },
    };
    for (const auto& route : routes) {
        double_reset();
        hooks = Hooks{};
        // The route is captured by reference; it stays valid because run_game finishes within this
        // loop pass.
        hooks.per_frame = [&route](int frame) {
            if (frame == 3) route();
        };
        EXPECT_EQ(run_game(game_hooks), 0);
        // A quit during frame 3 still lets frame 4 run: frames 0 to 4, so five frames and five
        // swaps.
        EXPECT_EQ(hooks.times.size(), 5u);
        EXPECT_EQ(double_swap_count(), 5);
    }
}

// The clock starts at 123456 and start-up adds 7000 ms, yet the first frame sees 0. The time
// origin is read after intro_init.
TEST_F(Shell, ElapsedTimeCountsFromJustBeforeTheLoop) {
    double_set_time(123456);
    hooks.startup_ms = 7000;  // start-up time is not counted
    hooks.per_frame = [](int frame) {
        double_advance_time(15);  // the frame's own work
        if (frame == 2) double_push_close();
    };
    EXPECT_EQ(run_game(game_hooks), 0);
    // Each pass: 15 ms of frame plus the 1 ms sleep.
    EXPECT_EQ(hooks.times, (std::vector<int32_t>{0, 16, 32, 48}));
}

// Frame times are the 32-bit clock difference read as a signed value. Each pass adds 0x3FFFFFFF
// plus the 1 ms sleep, which is 2^30, so the third step after the start reaches 2^31 and reads as
// INT32_MIN.
TEST_F(Shell, ElapsedTimeWrapsToNegativeAfter2To31Milliseconds) {
    double_set_time(0xFFFFFF00u);  // the clock itself wraps too
    hooks.per_frame = [](int frame) {
        double_advance_time(0x3FFFFFFFu);  // with the sleep: 2^30 per pass
        if (frame == 2) double_push_close();
    };
    EXPECT_EQ(run_game(game_hooks), 0);
    ASSERT_EQ(hooks.times.size(), 4u);
    EXPECT_EQ(hooks.times[0], 0);
    EXPECT_EQ(hooks.times[1], 0x40000000);
    EXPECT_EQ(hooks.times[2], INT32_MIN);  // 2^31 ms after the start
    EXPECT_EQ(hooks.times[3], INT32_MIN + 0x40000000);
}

}  // namespace
