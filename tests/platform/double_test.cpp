// The test double: scripted clock, keys, cursor and focus, queued events,
// recorded message boxes, and a real offscreen OpenGL window on request.
#include "platform_double.h"

#include <gtest/gtest.h>

namespace {

// Every test runs with the double switched on, reset and without GL. TearDown closes the platform
// and turns GL and the double off again, so state from one test does not reach the next.
class Double : public testing::Test {
protected:
    void SetUp() override {
        platform_use_double(true);
        double_reset();
        double_use_gl(false);
    }
    void TearDown() override {
        platform_close();
        double_use_gl(false);
        platform_use_double(false);
    }
};

TEST_F(Double, ClockIsScriptedAndSleepAdvancesIt) {
    // A 0x20 sleep from 0xFFFFFFF0 passes 2^32: 0xFFFFFFF0 + 0x20 = 0x100000010, which the 32-bit
    // clock reads as 0x10.
    double_set_time(0xFFFFFFF0u);
    EXPECT_EQ(platform_time_ms(), 0xFFFFFFF0u);
    platform_sleep_ms(0x20);
    EXPECT_EQ(platform_time_ms(), 0x10u);  // wraps at 2^32
    // With advancing off, the clock stays put, but double_slept_ms still totals every request:
    // 0x20 + 5 = 0x25.
    double_set_sleep_advances(false);
    platform_sleep_ms(5);
    EXPECT_EQ(platform_time_ms(), 0x10u);
    EXPECT_EQ(double_slept_ms(), 0x25u);
}

// Press and release both happen before any query, yet the first query still reports the key and
// only the second sees it up.
TEST_F(Double, KeysFollowTheLatchContract) {
    double_key_down(KEY_F7);
    double_key_up(KEY_F7);
    EXPECT_NE(platform_key_state(KEY_F7), 0);
    EXPECT_EQ(platform_key_state(KEY_F7), 0);
}

TEST_F(Double, FocusAndCursorConversion) {
    ASSERT_TRUE(platform_open());
    PlatformWindow* window = platform_create_window("t", 1080, 720);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(platform_window_has_focus(window));
    double_set_focus(false);
    EXPECT_FALSE(platform_window_has_focus(window));

    // Client coordinates are screen coordinates minus the client origin: 700 - 100 = 600 and 400 -
    // 50 = 350.
    double_set_client_origin({100, 50});
    double_set_cursor({700, 400});
    PlatformPoint point = platform_cursor_screen();
    ASSERT_TRUE(platform_screen_to_client(window, &point));
    EXPECT_EQ(point.x, 600);
    EXPECT_EQ(point.y, 350);
    // The conversion failure is scripted, and the call must report it by returning false.
    double_set_screen_to_client_fails(true);
    EXPECT_FALSE(platform_screen_to_client(window, &point));

    platform_set_cursor_screen({640, 410});
    EXPECT_EQ(platform_cursor_screen().x, 640);
    EXPECT_EQ(platform_cursor_screen().y, 410);
    // Hiding twice is counted twice, not collapsed into one.
    platform_hide_cursor();
    platform_hide_cursor();
    EXPECT_EQ(double_hide_cursor_count(), 2);
    platform_destroy_window(window);
}

// The quit is posted between two pushed events but comes out last, after the later resize, and the
// queue is empty afterwards.
TEST_F(Double, EventsInOrderThenQuit) {
    double_push_key_down(PLATFORM_KEY_ESCAPE);
    platform_post_quit();
    double_push_resize(10, 20);
    PlatformEvent event;
    ASSERT_TRUE(platform_poll_event(&event));
    EXPECT_EQ(event.type, EVENT_KEY_DOWN);
    ASSERT_TRUE(platform_poll_event(&event));
    EXPECT_EQ(event.type, EVENT_RESIZE);
    EXPECT_EQ(event.width, 10);
    ASSERT_TRUE(platform_poll_event(&event));
    EXPECT_EQ(event.type, EVENT_QUIT);
    EXPECT_FALSE(platform_poll_event(&event));
}

TEST_F(Double, MessagesAreRecordedNotShown) {
    // Stderr is captured to show that nothing is printed; the message lands only in the recorded
    // list and the journal.
    testing::internal::CaptureStderr();
    platform_message_box("error", "intro_init()!", MESSAGE_WARNING);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(double_messages()[0].caption, "error");
    EXPECT_EQ(double_messages()[0].text, "intro_init()!");
    EXPECT_EQ(double_messages()[0].style, MESSAGE_WARNING);
    EXPECT_EQ(double_journal().back(), "message error: intro_init()!");
}

TEST_F(Double, RealOffscreenContextWhenAsked) {
    // With GL on, the double creates a real context, so the viewport set through platform_viewport
    // can be read back through a GL function it loads.
    double_use_gl(true);
    ASSERT_TRUE(platform_open());
    PlatformWindow* window = platform_create_window("t", 1080, 720);
    ASSERT_NE(window, nullptr);
    PlatformContext* context = platform_create_context(window);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(platform_make_current(window, context));
    using GetIntegerv = void (*)(unsigned, int*);
    auto get_integer = reinterpret_cast<GetIntegerv>(platform_gl_proc("glGetIntegerv"));
    ASSERT_NE(get_integer, nullptr);
    platform_viewport(300, 200);
    int viewport[4] = {};
    get_integer(0x0BA2, viewport);  // GL_VIEWPORT
    EXPECT_EQ(viewport[2], 300);
    EXPECT_EQ(viewport[3], 200);
    int width = 0, height = 0;
    platform_client_size(window, &width, &height);
    EXPECT_EQ(width, 1080);
    EXPECT_EQ(height, 720);
    // The context is released as current before it is deleted.
    platform_make_current(nullptr, nullptr);
    platform_delete_context(context);
    platform_destroy_window(window);
}

}  // namespace
