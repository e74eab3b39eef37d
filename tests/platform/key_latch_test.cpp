// The key-state contract: down while held, and seen once more when pressed
// and released between two queries.
#include "key_latch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A script of steps on one key: 'd' press, 'u' release, 'q' query; the
// expectation lists the result of each query in order.
struct LatchCase {
    const char* script;
    std::vector<int> queries;
};

class LatchScript : public testing::TestWithParam<LatchCase> {};

TEST_P(LatchScript, QueriesSeeTheContract) {
    KeyLatches latches;
    key_latches_clear(&latches);
    std::vector<int> seen;
    for (const char* step = GetParam().script; *step; ++step) {
        if (*step == 'd') key_latches_press(&latches, KEY_W, 0);
        if (*step == 'u') key_latches_release(&latches, KEY_W, 0);
        if (*step == 'q') seen.push_back(key_latches_query(&latches, KEY_W));
    }
    EXPECT_EQ(seen, GetParam().queries) << GetParam().script;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatchScript,
    testing::Values(LatchCase{"q", {0}},                // never touched
                    LatchCase{"dqqq", {1, 1, 1}},       // held: down at every query
                    LatchCase{"duqq", {1, 0}},          // tapped between queries: seen once
                    LatchCase{"dqu q", {1, 0}},         // held then released: gone after release
                    LatchCase{"dududuqq", {1, 0}},      // several taps: still one sighting
                    LatchCase{"qduqduq", {0, 1, 1}},    // each tap seen by the next query
                    LatchCase{"dqdq uq", {1, 1, 0}}),  // key repeat while held
    [](const testing::TestParamInfo<LatchCase>& info) {
        std::string name;
        for (const char* step = info.param.script; *step; ++step)
            if (*step != ' ') name += *step;
        return name + "_" + std::to_string(info.index);
    });

TEST(KeyLatch, KeysAreIndependent) {
    KeyLatches latches;
    key_latches_clear(&latches);
    key_latches_press(&latches, KEY_A, 0);
    key_latches_release(&latches, KEY_A, 0);
    EXPECT_EQ(key_latches_query(&latches, KEY_D), 0);
    EXPECT_EQ(key_latches_query(&latches, KEY_A), 1);  // the query of D did not consume A
    EXPECT_EQ(key_latches_query(&latches, KEY_A), 0);
}

TEST(KeyLatch, KeyWithTwoSourcesIsDownWhileEitherIsHeld) {
    KeyLatches latches;
    key_latches_clear(&latches);
    key_latches_press(&latches, KEY_CTRL, 0);  // left Ctrl
    key_latches_press(&latches, KEY_CTRL, 1);  // right Ctrl
    key_latches_release(&latches, KEY_CTRL, 0);
    EXPECT_EQ(key_latches_query(&latches, KEY_CTRL), 1);
    EXPECT_EQ(key_latches_query(&latches, KEY_CTRL), 1);  // right still held
    key_latches_release(&latches, KEY_CTRL, 1);
    EXPECT_EQ(key_latches_query(&latches, KEY_CTRL), 0);
}

TEST(KeyLatch, OutOfRangeKeysReadUp) {
    KeyLatches latches;
    key_latches_clear(&latches);
    key_latches_press(&latches, KEY_COUNT, 0);
    EXPECT_EQ(key_latches_query(&latches, KEY_COUNT), 0);
    EXPECT_EQ(key_latches_query(&latches, static_cast<PlatformKey>(-1)), 0);
}

}  // namespace
