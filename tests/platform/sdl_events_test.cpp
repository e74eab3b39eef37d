// SDL events reduced to platform events, and the key state fed from them.
#include "platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "sdl_events.h"

#include <csignal>
#include <vector>

namespace {

// Opens the real SDL platform with a small window and drains the events that creating it queued.
// It then queries every key once, so latches left by earlier tests are consumed before each test
// begins.
class SdlEvents : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform_open());
        window = platform_create_window("events", 320, 200);
        ASSERT_NE(window, nullptr);
        drain();
        for (int key = 0; key < KEY_COUNT; ++key) platform_key_state(static_cast<PlatformKey>(key));
    }
    void TearDown() override {
        platform_destroy_window(window);
        platform_close();
    }
    std::vector<PlatformEvent> drain() {
        std::vector<PlatformEvent> events;
        PlatformEvent event;
        while (platform_poll_event(&event)) events.push_back(event);
        return events;
    }
    // Treats the platform window handle as the SDL window itself, which the push helpers need to
    // address their events.
    SDL_Window* sdl() { return reinterpret_cast<SDL_Window*>(window); }
    PlatformWindow* window = nullptr;
};

// SDL_QUIT and a window close request both become EVENT_CLOSE, and a minimised window reports as a
// resize to 0 by 0.
TEST_F(SdlEvents, CloseQuitAndSizeEvents) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    push_sdl_window_event(sdl(), SDL_WINDOWEVENT_CLOSE);
    push_sdl_window_event(sdl(), SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
    push_sdl_window_event(sdl(), SDL_WINDOWEVENT_MINIMIZED);
    std::vector<PlatformEvent> events = drain();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, EVENT_CLOSE);
    EXPECT_EQ(events[1].type, EVENT_CLOSE);
    EXPECT_EQ(events[2].type, EVENT_RESIZE);
    EXPECT_EQ(events[2].width, 640);
    EXPECT_EQ(events[2].height, 480);
    EXPECT_EQ(events[3].type, EVENT_RESIZE);  // minimised: an empty client area
    EXPECT_EQ(events[3].width, 0);
    EXPECT_EQ(events[3].height, 0);
}

// Escape gives a key-down on press and, on release, a character event carrying the escape code; no
// key-up event appears.
TEST_F(SdlEvents, EscapeArrivesAsKeyDownAndAsCharacter) {
    push_sdl_key(sdl(), SDL_KEYDOWN, SDLK_ESCAPE);
    push_sdl_key(sdl(), SDL_KEYUP, SDLK_ESCAPE);
    std::vector<PlatformEvent> events = drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EVENT_KEY_DOWN);
    EXPECT_EQ(events[0].key, PLATFORM_KEY_ESCAPE);
    EXPECT_EQ(events[1].type, EVENT_CHAR);
    EXPECT_EQ(events[1].character, PLATFORM_KEY_ESCAPE);
}

// The two UTF-8 bytes of one character become a single EVENT_CHAR with code point 0xE9, not one
// event per byte.
TEST_F(SdlEvents, TextInputBecomesCharacters) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_strlcpy(text.text.text, "\xc3\xa9", sizeof text.text.text);  // e acute
    SDL_PushEvent(&text);
    std::vector<PlatformEvent> events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVENT_CHAR);
    EXPECT_EQ(events[0].character, 0xE9);
}

// The cases cover a letter, a function key, right Ctrl mapped onto KEY_CTRL, left Shift onto
// KEY_SHIFT, a digit and an arrow. The drain must come before the queries, since key state is fed
// while events are polled.
TEST_F(SdlEvents, TapBetweenQueriesIsSeenOnce) {
    struct Case {
        SDL_Keycode code;
        PlatformKey key;
    };
    for (Case c : {Case{SDLK_w, KEY_W}, Case{SDLK_F7, KEY_F7}, Case{SDLK_RCTRL, KEY_CTRL},
                   Case{SDLK_LSHIFT, KEY_SHIFT}, Case{SDLK_2, KEY_2}, Case{SDLK_LEFT, KEY_LEFT}}) {
        push_sdl_key(sdl(), SDL_KEYDOWN, c.code);
        push_sdl_key(sdl(), SDL_KEYUP, c.code);
        drain();
        EXPECT_NE(platform_key_state(c.key), 0) << c.key;
        EXPECT_EQ(platform_key_state(c.key), 0) << c.key;
    }
}

TEST_F(SdlEvents, HeldKeyReadsDownUntilReleased) {
    push_sdl_key(sdl(), SDL_KEYDOWN, SDLK_SPACE);
    drain();
    EXPECT_NE(platform_key_state(KEY_SPACE), 0);
    EXPECT_NE(platform_key_state(KEY_SPACE), 0);
    push_sdl_key(sdl(), SDL_KEYUP, SDLK_SPACE);
    drain();
    EXPECT_EQ(platform_key_state(KEY_SPACE), 0);
}

// Only the left button feeds KEY_MOUSE_LEFT; a right click leaves it reading up.
TEST_F(SdlEvents, LeftMouseButtonIsAKey) {
    push_sdl_button(sdl(), SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    push_sdl_button(sdl(), SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    drain();
    EXPECT_EQ(platform_key_state(KEY_MOUSE_LEFT), 0);
    push_sdl_button(sdl(), SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    push_sdl_button(sdl(), SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    drain();
    EXPECT_NE(platform_key_state(KEY_MOUSE_LEFT), 0);
    EXPECT_EQ(platform_key_state(KEY_MOUSE_LEFT), 0);
}

// A quit posted after a pending resize is delivered after it, and only once.
TEST_F(SdlEvents, QuitMessageComesAfterPendingEvents) {
    push_sdl_window_event(sdl(), SDL_WINDOWEVENT_SIZE_CHANGED, 100, 50);
    platform_post_quit();
    std::vector<PlatformEvent> events = drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EVENT_RESIZE);
    EXPECT_EQ(events[1].type, EVENT_QUIT);
    EXPECT_TRUE(drain().empty());  // delivered once
}

TEST_F(SdlEvents, TerminationSignalsBecomeClose) {
    // Each signal must yield exactly one close event, so draining after each one also shows that
    // nothing is left over.
    for (int signal : {SIGTERM, SIGINT}) {
        std::raise(signal);  // SDL's handler turns it into a quit request
        std::vector<PlatformEvent> events = drain();
        ASSERT_EQ(events.size(), 1u) << signal;
        EXPECT_EQ(events[0].type, EVENT_CLOSE) << signal;
    }
}

}  // namespace
