// read_shader_file and run_hidden_command on the platform double: line ends,
// unreadable files, exit codes, and the window events met while a child runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_double.h"
#include "render/shader_rebuild.h"
#include "shader_folder.h"

namespace {

class DoubleTest : public ::testing::Test {
protected:
    ShaderFolder folder;

    void SetUp() override
    {
        platform_use_double(true);
        double_reset();
        ASSERT_TRUE(platform_open());
    }

    void TearDown() override
    {
        shader_rebuild_set_event_handler(nullptr);
        platform_close();
    }
};

using ReadShaderFile = DoubleTest;

TEST_F(ReadShaderFile, WholeFileWithWindowsLineEndsTranslated)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"void main() {}\n", "void main() {}\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr\r\r\nend\r", "lone\rcr\r\nend\r"},
        {"", ""},
    };
    for (const Case& c : cases) {
        folder.write("shaders/x.pr", c.bytes);
        char* text = read_shader_file("shaders/x.pr");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strlen(text), c.text.size());  // zero-terminated right after the text
        EXPECT_EQ(std::string(text), c.text);
        std::free(text);
    }
    EXPECT_TRUE(double_messages().empty());
}

TEST_F(ReadShaderFile, UnreadablePathGivesNothingAndAnErrorBoxWithThePath)
{
    for (const char* path : {"shaders/no_such_file.glsl.pr", "shaders"}) {
        double_reset();
        EXPECT_EQ(read_shader_file(path), nullptr) << path;
        ASSERT_EQ(double_messages().size(), 1u) << path;
        EXPECT_EQ(double_messages()[0].caption, "Error: couldn't load shader");
        EXPECT_EQ(double_messages()[0].text, path);
        EXPECT_EQ(double_messages()[0].style, MESSAGE_ERROR);
    }
}

using RunHiddenCommand = DoubleTest;

TEST_F(RunHiddenCommand, ReturnsTheExitCodeAndRunsInTheCurrentDirectory)
{
    EXPECT_EQ(run_hidden_command("test -f shaders/preprocessor.py && exit 7"), 7);
    EXPECT_EQ(run_hidden_command("true"), 0);
    EXPECT_EQ(run_hidden_command("no-such-command-here 2>/dev/null"), 127);
}

std::vector<PlatformEventType> handled;
int record_event(const PlatformEvent& event)
{
    handled.push_back(event.type);
    // Like the window procedure: closing asks to quit.
    if (event.type == EVENT_CLOSE) platform_post_quit();
    return 0;
}

TEST_F(RunHiddenCommand, EventsGoToTheHandlerAndAQuitIsPostedAgainAfterwards)
{
    handled.clear();
    shader_rebuild_set_event_handler(record_event);
    double_push_key_down(KEY_W);
    double_push_close();
    EXPECT_EQ(run_hidden_command("sleep 0.2"), 0);

    // Both events were handled while the child ran; the quit that the close
    // posted was not the handler's to see, and is waiting for the main loop.
    EXPECT_EQ(handled, (std::vector<PlatformEventType>{EVENT_KEY_DOWN, EVENT_CLOSE}));
    PlatformEvent event;
    ASSERT_TRUE(platform_poll_event(&event));
    EXPECT_EQ(event.type, EVENT_QUIT);
    EXPECT_FALSE(platform_poll_event(&event));
}

TEST_F(RunHiddenCommand, WithoutAHandlerEventsStayQueued)
{
    double_push_close();
    EXPECT_EQ(run_hidden_command("sleep 0.05"), 0);
    PlatformEvent event;
    ASSERT_TRUE(platform_poll_event(&event));
    EXPECT_EQ(event.type, EVENT_CLOSE);
}

}  // namespace
