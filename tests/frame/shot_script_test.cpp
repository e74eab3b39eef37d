// kolvane-shot's input scripts: every action form, ordering, and the error
// for each kind of bad line.
#include "tools/kolvane-shot/shot_script.h"

#include <gtest/gtest.h>

namespace {

TEST(ShotScript, ParsesEveryActionAndOrdersByTimeKeepingFileOrder)
{
    // Nine lines give seven actions. The comment line and the blank line are dropped, the trailing
    // "# held" is cut off, extra spaces are allowed, and "+7" reads as 7. Sorted by time, the
    // order is 0, 20, 100, 100, 500, 500, 600.
    const std::string text =
        "# a comment line\n"
        "\n"
        "500 press w   # held\n"
        "100 release mouse\n"
        "100 tap f7\n"
        "  20   move -15 +7\n"
        "500 focus off\n"
        "600 focus on\n"
        "0 press 2\n";
    std::vector<ShotAction> a;
    std::string error;
    ASSERT_TRUE(parse_shot_script(text, "s.txt", &a, &error)) << error;
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].time_ms, 0);
    EXPECT_EQ(a[0].key, KEY_2);
    EXPECT_EQ(a[1].type, SHOT_MOVE);
    EXPECT_EQ(a[1].dx, -15);
    EXPECT_EQ(a[1].dy, 7);
    // The release and the tap share time 100 and stay in file order, so the sort must be stable.
    // "mouse" names KEY_MOUSE_LEFT.
    EXPECT_EQ(a[2].type, SHOT_RELEASE);
    EXPECT_EQ(a[2].key, KEY_MOUSE_LEFT);
    EXPECT_EQ(a[3].type, SHOT_TAP);
    EXPECT_EQ(a[3].key, KEY_F7);
    EXPECT_EQ(a[4].type, SHOT_PRESS);
    EXPECT_EQ(a[4].key, KEY_W);
    EXPECT_EQ(a[5].type, SHOT_FOCUS);
    EXPECT_FALSE(a[5].focus);
    EXPECT_EQ(a[6].time_ms, 600);
    EXPECT_TRUE(a[6].focus);
}

TEST(ShotScript, EveryKeyNameRoundTrips)
{
    // Each key from 0 to KEY_COUNT - 1 is written by shot_key_name and read back, so any name the
    // parser rejects fails here.
    for (int k = 0; k < KEY_COUNT; ++k) {
        const PlatformKey key = static_cast<PlatformKey>(k);
        std::vector<ShotAction> a;
        std::string error;
        ASSERT_TRUE(parse_shot_script(std::string("0 press ") + shot_key_name(key), "s", &a, &error)) << error;
        EXPECT_EQ(a.at(0).key, key);
    }
}

// A script saved with a UTF-8 byte-order mark reads as the same script.
TEST(ShotScript, LeadingByteOrderMarkIsSkipped)
{
    // substr(7) drops the seven characters of "# walk\n", so the second marked variant puts the
    // mark right before "0 press w".
    const std::string text = "# walk\n0 press w\n400 release w\n";
    std::vector<ShotAction> plain;
    std::string error;
    ASSERT_TRUE(parse_shot_script(text, "s.txt", &plain, &error)) << error;
    // The mark before a comment and right before the first action.
    for (const std::string& marked_text : {"\xEF\xBB\xBF" + text, "\xEF\xBB\xBF" + text.substr(7)}) {
        std::vector<ShotAction> marked;
        ASSERT_TRUE(parse_shot_script(marked_text, "s.txt", &marked, &error)) << error;
        ASSERT_EQ(marked.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(marked[i].time_ms, plain[i].time_ms);
            EXPECT_EQ(marked[i].type, plain[i].type);
            EXPECT_EQ(marked[i].key, plain[i].key);
        }
    }
}

struct BadLine {
    const char* line;
    const char* expected;  // part of the message after "s.txt:2: "
};

class ShotScriptError : public testing::TestWithParam<BadLine> {};

TEST_P(ShotScriptError, NamesFileLineAndWhatWasExpected)
{
    const BadLine& c = GetParam();
    // One action is put in beforehand. A failed parse must leave the vector as it was, neither
    // cleared nor appended to.
    std::vector<ShotAction> a{ShotAction{}};
    std::string error;
    EXPECT_FALSE(parse_shot_script(std::string("0 press w\n") + c.line + "\n5 press s\n", "s.txt", &a, &error));
    // rfind at position 0 only matches at the start, so the message must begin with the file and
    // line.
    EXPECT_EQ(error.rfind("s.txt:2: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(a.size(), 1u);  // left untouched
}

// Times must be non-negative whole numbers, and each action takes exactly its arguments. A move
// offset of 999999999 is refused like a non-number.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShotScriptError,
    testing::Values(BadLine{"press w", "expected a time in milliseconds"},
                    BadLine{"-5 press w", "expected a time in milliseconds"},
                    BadLine{"1.5 press w", "expected a time in milliseconds"},
                    BadLine{"10", "expected an action after the time"},
                    BadLine{"10 hold w", "unknown action \"hold\""},
                    BadLine{"10 press", "expected \"press KEY\""},
                    BadLine{"10 press w s", "expected \"press KEY\""},
                    BadLine{"10 tap escape", "unknown key \"escape\""},
                    BadLine{"10 move 5", "expected \"move DX DY\""},
                    BadLine{"10 move 5 x", "expected \"move DX DY\""},
                    BadLine{"10 move 5 999999999", "expected \"move DX DY\""},
                    BadLine{"10 focus maybe", "expected \"focus on\" or \"focus off\""}));

}  // namespace
