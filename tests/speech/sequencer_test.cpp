// Phoneme sequencer: reading, durations, markers, transitions, controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "speech/speech.h"
#include "speech_test_util.h"

namespace {

constexpr int kWaitNoteOn = -1;
constexpr int kWaitNoteOff = -2;

// One target (or a marker) as spoken: phoneme, target row, blocks it lasted.
struct Item {
    int phoneme;
    int row;
    int blocks;
    int sequence_position;
};

// Advances `blocks` times and lists the targets started and the markers read.
// With `release` set, every wait is released right after it was recorded.
std::vector<Item> record(SpeechState* s, int blocks, bool release = false) {
    std::vector<Item> items;
    for (int b = 0; b < blocks; ++b) {
        const bool waiting = s->waiting_note_on || s->waiting_note_off;
        const bool starts = !waiting && s->read_position != nullptr && s->speed > 0 &&
                            s->tick <= 0 && s->units_left <= 0;
        speech_advance(s);
        if (!waiting && s->waiting_note_on) {
            items.push_back({kWaitNoteOn, -1, 0, 0});
            if (release) speech_note_on(s);
        } else if (!waiting && s->waiting_note_off) {
            items.push_back({kWaitNoteOff, -1, 0, 0});
            if (release) speech_note_off(s);
        } else if (starts) {
            items.push_back({s->phoneme, s->current_row, 1, s->sequence_position});
        } else if (!waiting && !items.empty()) {
            ++items.back().blocks;
        }
    }
    return items;
}

std::vector<int> phonemes_of(const std::vector<Item>& items) {
    std::vector<int> out;
    for (const Item& it : items)
        if (it.sequence_position == 0) out.push_back(it.phoneme);  // first target only
    return out;
}

// The end of a phrase leads straight to its first phoneme; only a phrase that
// starts with a marker (or is empty) speaks the blank of the restart.
struct ParseCase {
    const char* phrase;
    std::vector<int> phonemes;  // one pass and the first phoneme of the next
};

TEST(SpeechSequencer, ReadsPhonemesInOrder) {
    const ParseCase cases[] = {
        {"DHAX", {4, 13, 4}},
        {"TH", {2, 2}},
        {"t h", {34, 51, 32, 34}},
        {"cx", {51, 51, 51}},
        {"ch", {6, 6}},
        {"AXix", {13, 29, 13}},
        {"ngnLLlWHwRXrZHzSHs", {1, 40, 27, 45, 28, 47, 31, 46, 5, 44, 3, 42, 1}},
        {"3!aa", {51, 16, 51}},  // digits before "!" consume it as a blank, no wait
        {"aa5\0kk", {16, 51, 16}},  // digits at the end: a blank, and nothing read past the end
        {"Sil jq", {0, 51, 50, 48, 0}},
        {"_", {kWaitNoteOff, 51, kWaitNoteOff}},
    };
    for (const ParseCase& c : cases) {
        auto s = make_speech({c.phrase});
        std::vector<int> got = phonemes_of(record(s.get(), 3000, true));
        ASSERT_GE(got.size(), c.phonemes.size()) << c.phrase;
        got.resize(c.phonemes.size());
        EXPECT_EQ(got, c.phonemes) << c.phrase;
    }
}

TEST(SpeechSequencer, MultiTargetPhonemesVisitEveryRow) {
    auto s = make_speech({"dhj"});
    std::vector<int> rows;
    for (const Item& it : record(s.get(), 400)) rows.push_back(it.row);
    rows.resize(8);
    EXPECT_EQ(rows, (std::vector<int>{12, 51, 13, 29, 30, 51, 30, 12}));
}

struct DurationCase {
    const char* phrase;
    int row;
    int units;
};

TEST(SpeechSequencer, DurationsFollowMultiplier) {
    const DurationCase cases[] = {
        {"4AH", 60, 24}, {"AH", 60, 6},  {"0AH", 60, 6}, {"12aa", 4, 180},
        {"x", 18, 5},    {"3!", 18, 15}, {"b", 8, 1},  // duration 0 lasts at least 1 unit
    };
    for (const DurationCase& c : cases) {
        auto s = make_speech({c.phrase});
        std::vector<Item> items = record(s.get(), 1000);
        bool found = false;
        for (const Item& it : items)
            if (it.row == c.row) {
                EXPECT_EQ(it.blocks, c.units * 3) << c.phrase;
                found = true;
                break;
            }
        EXPECT_TRUE(found) << c.phrase;
    }
}

TEST(SpeechSequencer, LongNumberSaturatesMultiplier) {
    // A digit string of any length keeps units x speed inside 32 bits.
    auto s = make_speech({"99999999999999999999aa"});
    speech_advance(s.get());
    EXPECT_EQ(s->phoneme, 16);
    EXPECT_EQ(s->multiplier, 65535);
    EXPECT_EQ(s->units_left, 65535 * 15 - 1);
    EXPECT_GT(s->step, 0.0f);
    EXPECT_TRUE(std::isfinite(s->step));
}

TEST(SpeechSequencer, EmptyAndNullPhrasesGiveEndlessBlanks) {
    for (const char* phrase : {"", static_cast<const char*>(nullptr)}) {
        auto s = std::make_unique<SpeechState>();
        speech_set_rate(s.get(), 44100);
        if (phrase) speech_set_phrases(s.get(), &phrase, 1);
        speech_init(s.get());  // a null entry stands for the empty text
        std::vector<Item> items = record(s.get(), 1300);
        ASSERT_EQ(items.size(), 100u);  // each restart blank: 4 units and one block
        for (const Item& it : items) {
            EXPECT_EQ(it.phoneme, 51);
            EXPECT_EQ(it.row, 18);
            EXPECT_EQ(it.blocks, 13);
        }
    }
}

TEST(SpeechSequencer, NullReadPositionDoesNothing) {
    auto s = make_speech({nullptr});
    const SpeechState before = *s;
    for (int b = 0; b < 50; ++b) speech_advance(s.get());
    EXPECT_EQ(std::memcmp(&before, s.get(), sizeof before), 0);
}

TEST(SpeechSequencer, GamePhraseWaitsAtFirstMarkerUntilNoteOn) {
    auto s = make_speech({"!DHAX_ !kwIH_k"});
    speech_advance(s.get());
    EXPECT_EQ(s->waiting_note_on, 1);
    const SpeechState held = *s;
    for (int b = 0; b < 1000; ++b) speech_advance(s.get());
    EXPECT_EQ(std::memcmp(&held, s.get(), sizeof held), 0);

    // The note-on releases the wait: "dh" starts at once, its first target
    // (row 12, dominance 20) reached by a jump from the blank (dominance 31).
    speech_note_on(s.get());
    speech_advance(s.get());
    EXPECT_EQ(s->phoneme, 4);
    EXPECT_EQ(s->current_row, 12);
    EXPECT_EQ(s->previous_row, 12);
    SpeechFrame expect;
    speech_target_frame(s.get(), &expect, 12, 12, 0.0f);
    EXPECT_LT(frame_difference(s->target, expect), 1e-6f);

    // Then "dh" "ax" and a wait for the note-off, released by a note-off.
    std::vector<Item> items = record(s.get(), 200);
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[0].row, 51);
    EXPECT_EQ(items[1].row, 13);
    EXPECT_EQ(items[2].row, 0);
    EXPECT_EQ(items[3].phoneme, kWaitNoteOff);
    EXPECT_EQ(s->waiting_note_off, 1);
    speech_note_on(s.get());  // a note-on does not release a note-off wait
    speech_advance(s.get());
    EXPECT_EQ(s->waiting_note_off, 1);
    speech_note_off(s.get());
    items = record(s.get(), 100);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].phoneme, 51);  // the space
    EXPECT_EQ(items[1].phoneme, kWaitNoteOn);
}

TEST(SpeechSequencer, WholeGamePhraseWithEveryWaitReleased) {
    auto s = make_speech({"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ "
                          "!lEY!zIY_ !dAA_g "});
    const int on = kWaitNoteOn, off = kWaitNoteOff;
    const std::vector<int> expect = {
        on, 4,  13, off, 51, on, 35, 47, 7,  off, 35, 51, on, 36, 46, 10, off, 12, 40, 51,
        on, 41, 16, off, 35, 42, 51, on, 50, 10,  off, 39, 33, 42, 51, on, 23, on, 43, 15,
        off, 51, on, 4,  13, off, 51, on, 45, 19, on,  44, 14, off, 51, on, 37, 16, off, 38,
        51, 51, on};
    std::vector<int> got = phonemes_of(record(s.get(), 20000, true));
    ASSERT_GE(got.size(), expect.size());
    got.resize(expect.size());
    EXPECT_EQ(got, expect);
}

// Transition shapes: the target frame of each block of the second phoneme is
// the frame between its row and the first phoneme's row at t' = t^exponent.
struct ShapeCase {
    const char* phrase;
    int from_row;
    int to_row;
    float exponent;  // 0: a jump
};

TEST(SpeechSequencer, DominanceShapesTransitions) {
    const ShapeCase cases[] = {
        {"aaah", 4, 60, 1.0f},  // vowel to vowel: linear
        {"aar", 4, 52, 0.2f},   // vowel to r, w, y: curved
        {"aaw", 4, 63, 0.2f},  {"aay", 4, 65, 0.2f},
        {"raa", 52, 4, 5.0f},   // and back
        {"aal", 4, 34, 0.0f},   // to l, m, n, ng: a jump
        {"aam", 4, 36, 0.0f},  {"aan", 4, 37, 0.0f}, {"aang", 4, 38, 0.0f},
    };
    for (const ShapeCase& c : cases) {
        auto s = make_speech({c.phrase});
        // Run up to the first block of the second target.
        int guard = 0;
        while (s->current_row != c.to_row && guard++ < 2000) speech_advance(s.get());
        ASSERT_EQ(s->current_row, c.to_row) << c.phrase;
        const int total = static_cast<int>(std::lround(1.0f / s->step));
        float linear_gap = 0.0f;
        for (int b = 0; b < total; ++b) {
            if (b > 0) speech_advance(s.get());
            const float t = static_cast<float>(total - 1 - b) / static_cast<float>(total);
            SpeechFrame want, linear;
            if (c.exponent == 0.0f) {
                speech_target_frame(s.get(), &want, c.to_row, c.to_row, 0.0f);
            } else {
                speech_target_frame(s.get(), &want, c.to_row, c.from_row, std::pow(t, c.exponent));
            }
            speech_target_frame(s.get(), &linear, c.to_row, c.from_row, t);
            EXPECT_LT(frame_difference(s->target, want), 1e-4f) << c.phrase << " block " << b;
            linear_gap = std::fmax(linear_gap, frame_difference(want, linear));
        }
        // The shapes differ from linear where they should (the check can fail).
        if (c.exponent != 1.0f) {
            EXPECT_GT(linear_gap, 1e-2f) << c.phrase;
        }
        EXPECT_EQ(s->current_row, c.to_row);
    }
}

TEST(SpeechSequencer, ControllerFourSetsSpeedAndZeroHolds) {
    auto s = make_speech({"aaiy"});
    speech_controller(s.get(), 4, 127);
    EXPECT_EQ(s->speed, 64);
    speech_controller(s.get(), 4, 64);
    EXPECT_EQ(s->speed, 1);
    for (int b = 0; b < 5; ++b) speech_advance(s.get());
    speech_controller(s.get(), 4, 63);
    EXPECT_EQ(s->speed, 0);
    const SpeechState held = *s;
    for (int b = 0; b < 500; ++b) speech_advance(s.get());
    EXPECT_EQ(std::memcmp(&held, s.get(), sizeof held), 0);
    for (int i = 0; i < kSpeechFrameFloats; ++i) EXPECT_TRUE(std::isfinite(frame_floats(s->target)[i]));
    speech_controller(s.get(), 4, 66);  // speaking resumes at speed 3
    std::vector<Item> items = record(s.get(), 200);
    ASSERT_GE(items.size(), 1u);
    EXPECT_EQ(items[0].row, 17);  // "iy" follows
}

TEST(SpeechSequencer, ControllerFourSelectsPhraseAfterTargetRunsOut) {
    auto s = make_speech({"aa", "iy", nullptr});
    for (int b = 0; b < 10; ++b) speech_advance(s.get());
    ASSERT_EQ(s->current_row, 4);
    const int units_left = s->units_left;
    speech_controller(s.get(), 4, 1);
    SpeechFrame blank;
    speech_target_frame(s.get(), &blank, 18, 18, 0.0f);
    EXPECT_LT(frame_difference(s->current, blank), 1e-6f);
    EXPECT_EQ(s->current_row, 18);
    EXPECT_EQ(s->units_left, units_left);
    std::vector<Item> items = record(s.get(), 200);
    ASSERT_GE(items.size(), 1u);
    EXPECT_EQ(items[0].row, 17);  // "iy"
    speech_controller(s.get(), 4, 2);  // a null entry: the empty text
    items = record(s.get(), 300);
    ASSERT_GE(items.size(), 3u);
    for (const Item& it : items) EXPECT_EQ(it.row, 18);
}

TEST(SpeechSequencer, SpeedChangeInsideTargetStaysFinite) {
    // "ae" after "aa" widens R1's bandwidth from 60 to 130 Hz; a transition
    // stretched beyond its end would drive it negative.
    auto s = make_speech({"aaae"});
    while (s->current_row != 1) speech_advance(s.get());
    speech_controller(s.get(), 4, 127);
    std::vector<float> buffer(256);
    float peak = 0.0f;
    for (int b = 0; b < 400; ++b) {
        speech_advance(s.get());
        for (int i = 0; i < 128; ++i) buffer[2 * i] = (i % 64) / 32.0f - 1.0f;
        speech_process(s.get(), buffer.data(), 128);
        for (float v : buffer) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::fmax(peak, std::fabs(v));
        }
    }
    EXPECT_LT(peak, 100.0f);
}

}  // namespace

// On one row the target frame is the row's own at every position; a new
// formant scale in the middle of the row reaches it at the next block.
TEST(SpeechSequencer, FrameOnOneRowFollowsTheFormantScale) {
    auto s = make_speech({"aa5"});
    int checked_after_change = 0;
    for (int b = 0; b < 200; ++b) {
        if (b == 100) speech_controller(s.get(), 5, 100);
        speech_advance(s.get());
        if (s->previous_row != s->current_row) continue;
        SpeechFrame expected;
        speech_target_frame(s.get(), &expected, s->current_row, s->current_row, 0.0f);
        ASSERT_EQ(std::memcmp(&expected, &s->target, sizeof expected), 0) << "block " << b;
        if (b >= 100) ++checked_after_change;
    }
    EXPECT_GT(checked_after_change, 10);
}
