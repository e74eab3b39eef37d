// The start-up check of a program, against scripted driver answers: the
// status and info-log entry points are replaced in the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform_double.h"
#include "render/gl_functions.h"
#include "render/program_check.h"

namespace {

GLint fake_status;
std::string fake_log;
bool log_writes_nothing;  // a driver that leaves the buffer alone for an empty log
GLsizei last_log_size;

void APIENTRY fake_get_programiv(GLuint, GLenum name, GLint* params)
{
    if (name == GL_LINK_STATUS) *params = fake_status;
}

void APIENTRY fake_get_program_info_log(GLuint, GLsizei size, GLsizei* length, GLchar* log)
{
    last_log_size = size;
    if (log_writes_nothing) return;
    const size_t n = std::min(fake_log.size(), static_cast<size_t>(size - 1));
    std::memcpy(log, fake_log.data(), n);
    log[n] = '\0';
    if (length != nullptr) *length = static_cast<GLsizei>(n);
}

class ProgramCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_use_double(true);
        double_reset();
        ASSERT_TRUE(platform_open());
        gl_functions[GL_SLOT_GET_PROGRAMIV] = reinterpret_cast<void*>(fake_get_programiv);
        gl_functions[GL_SLOT_GET_PROGRAM_INFO_LOG] = reinterpret_cast<void*>(fake_get_program_info_log);
        log_writes_nothing = false;
        last_log_size = 0;
    }
    void TearDown() override { platform_close(); }
};

TEST_F(ProgramCheck, FailedBuildShowsTheLogUnderTheCaption)
{
    fake_status = 0;
    fake_log = "0:12(3): error: syntax error, unexpected '}'\n";
    EXPECT_EQ(check_program(7, "Frag Error!"), 0);
    ASSERT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(double_messages()[0].caption, "Frag Error!");
    EXPECT_EQ(double_messages()[0].text, fake_log);
    EXPECT_EQ(double_messages()[0].style, MESSAGE_WARNING);
    EXPECT_EQ(last_log_size, 1024);
}

TEST_F(ProgramCheck, SuccessShowsNothingEvenWithALog)
{
    fake_status = 1;
    fake_log = "warning: unused variable\n";
    EXPECT_EQ(check_program(7, "Error Vert!"), 1);
    EXPECT_TRUE(double_messages().empty());
    EXPECT_EQ(last_log_size, 1024);  // read whatever the status
}

TEST_F(ProgramCheck, EmptyLogWithFailedStatusStillShowsAnEmptyBox)
{
    // A previous check leaves text behind; a driver that writes nothing for
    // an empty log must not show it again.
    fake_status = 0;
    fake_log = "stale text";
    check_program(1, "Error Vert!");
    log_writes_nothing = true;
    EXPECT_EQ(check_program(2, "Error Post!"), 0);
    ASSERT_EQ(double_messages().size(), 2u);
    EXPECT_EQ(double_messages()[1].caption, "Error Post!");
    EXPECT_EQ(double_messages()[1].text, "");
}

TEST_F(ProgramCheck, LongLogIsCutToTheBuffer)
{
    fake_status = 0;
    fake_log = std::string(3000, 'x');
    check_program(3, "Frag Error!");
    ASSERT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(double_messages()[0].text, std::string(1023, 'x'));
}

}  // namespace
