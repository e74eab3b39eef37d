// The output stream on the test device: start and its failures, fill passes
// (cursor movement, wrap, first pass, conversion), loss and restore, and the
// bounded stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "platform/audio_device_double.h"
#include "sound/stream.h"

namespace {

using Lines = std::vector<std::string>;

// Writes a running count: sample k of the stream (over all calls) is
// (k % 30000 + 1) / 32768, which converts at volume 1 to k % 30000 + 1.
struct Counter {
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> frames{0};
    uint32_t next = 0;  // fill thread only
    std::vector<uint32_t> frame_counts;
};

void count_fill(void* context, float* samples, uint32_t frames) {
    Counter* c = static_cast<Counter*>(context);
    c->frame_counts.push_back(frames);
    for (uint32_t i = 0; i < 2 * frames; ++i) samples[i] = float(c->next++ % 30000 + 1) / 32768.0f;
    c->frames += frames;
    c->calls++;
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio_device_use_double(true);
        audio_double_reset();
    }
    void TearDown() override {
        sound_end();
        audio_double_reset();
    }
};

TEST_F(StreamTest, StartCallsTheDeviceInOrderWithTheOutputFormat) {
    Counter counter;
    auto* window = reinterpret_cast<PlatformWindow*>(0x1234);
    ASSERT_TRUE(sound_init(count_fill, &counter, window));
    EXPECT_TRUE(sound_thread_alive());
    EXPECT_EQ(audio_double_journal(), (Lines{"create", "cooperative 2", "create_buffer 1 0",
                                             "create_buffer 18000 65536", "set_format", "lock 0 65536 2",
                                             "unlock 65536 0", "play 0 1"}));
    EXPECT_EQ(audio_double_window(), window);
    for (AudioFormat f : {audio_double_ring_format(), audio_double_primary_format()}) {
        EXPECT_EQ(f.format_tag, 1);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.samples_per_sec, 44100u);
        EXPECT_EQ(f.avg_bytes_per_sec, 176400u);
        EXPECT_EQ(f.block_align, 4);
        EXPECT_EQ(f.bits_per_sample, 16);
        EXPECT_EQ(f.extra_size, 0);
    }
    ASSERT_TRUE(sound_end());
    EXPECT_FALSE(sound_thread_alive());
    EXPECT_EQ(audio_double_live_objects(), 0);
    EXPECT_EQ(audio_double_journal_lines("release"), (Lines{"release ring", "release primary", "release device"}));
}

// sound_end after a start that failed at each tested step releases exactly
// what had been created, once, even when called again.
TEST_F(StreamTest, FailedStartReleasesOnlyWhatExists) {
    const Lines head = {"create", "cooperative 2", "create_buffer 1 0", "create_buffer 18000 65536", "set_format",
                        "lock 0 65536 2", "unlock 65536 0"};
    struct Case {
        unsigned step;
        size_t calls_before;  // journal lines of head before the failing call
        std::string failed;
        Lines released;
    };
    const std::vector<Case> cases = {
        {AUDIO_DOUBLE_CREATE, 0, "create failed", {}},
        {AUDIO_DOUBLE_COOPERATIVE, 1, "cooperative 2 failed", {"release device"}},
        {AUDIO_DOUBLE_PRIMARY, 2, "create_buffer 1 0 failed", {"release device"}},
        {AUDIO_DOUBLE_RING, 3, "create_buffer 18000 65536 failed", {"release primary", "release device"}},
        {AUDIO_DOUBLE_LOCK_ENTIRE, 5, "lock 0 65536 2 failed", {"release ring", "release primary", "release device"}},
        {AUDIO_DOUBLE_UNLOCK, 6, "unlock 65536 0 failed", {"release ring", "release primary", "release device"}},
        {AUDIO_DOUBLE_PLAY, 7, "play 0 1 failed", {"release ring", "release primary", "release device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        audio_double_reset();
        audio_double_set_failures(c.step);
        Counter counter;
        EXPECT_FALSE(sound_init(count_fill, &counter, nullptr));
        EXPECT_FALSE(sound_thread_alive());
        Lines expected(head.begin(), head.begin() + long(c.calls_before));
        expected.push_back(c.failed);
        expected.insert(expected.end(), c.released.begin(), c.released.end());
        EXPECT_EQ(audio_double_journal(), expected);
        EXPECT_EQ(audio_double_live_objects(), 0);
        // Lock and a second stop are harmless and touch nothing.
        sound_lock();
        sound_unlock();
        EXPECT_TRUE(sound_end());
        EXPECT_EQ(audio_double_journal(), expected);
        EXPECT_EQ(counter.calls.load(), 0u);
    }
}

TEST_F(StreamTest, RefusedPrimaryFormatStillStarts) {
    audio_double_set_failures(AUDIO_DOUBLE_SET_FORMAT);
    Counter counter;
    EXPECT_TRUE(sound_init(count_fill, &counter, nullptr));
    EXPECT_TRUE(sound_thread_alive());
}

TEST_F(StreamTest, PassWithoutCursorMovementCallsNothing) {
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    wait_passes(3);
    // 31 bytes on rounds down to offset 0, the write position: still nothing.
    change_then_wait_pass([] { audio_double_set_cursor(31); });
    wait_passes(2);
    EXPECT_EQ(counter.calls.load(), 0u);
    EXPECT_TRUE(audio_double_journal_lines("lock 0 0").empty());
    EXPECT_EQ(audio_double_journal_lines("lock").size(), 1u);  // the start's whole-ring lock
}

TEST_F(StreamTest, FirstPassStartsAtZeroAndTheFirstRingPlayedIsSilence) {
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    {
        LockedRing ring;
        for (uint32_t i = 0; i < 32768; ++i) ASSERT_EQ(ring.sample(i), 0) << "sample " << i;
    }
    change_then_wait_pass([] { audio_double_set_cursor(4096 + 17); });
    LockedRing ring;
    EXPECT_EQ(audio_double_journal_lines("lock"), (Lines{"lock 0 65536 2", "lock 0 4096 0"}));
    EXPECT_EQ(audio_double_journal_lines("unlock").back(), "unlock 4096 0");
    ASSERT_EQ(counter.frame_counts, (std::vector<uint32_t>{1024}));
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(ring.sample(i), int16_t(i + 1)) << "sample " << i;
    // What the cursor plays next, up to the wrap, is still the start's silence.
    for (uint32_t i = 2048; i < 32768; ++i) ASSERT_EQ(ring.sample(i), 0) << "sample " << i;
}

TEST_F(StreamTest, WrappedCursorGivesTwoSpansAndOneCallbackForTheWholeCount) {
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    change_then_wait_pass([] { audio_double_set_cursor(59999); });  // rounds down to 59968
    change_then_wait_pass([] { audio_double_set_cursor(3999); });   // 3968, past the ring's end
    LockedRing ring;
    const uint32_t count = 3968 - 59968 + 65536;
    EXPECT_EQ(audio_double_journal_lines("lock"),
              (Lines{"lock 0 65536 2", "lock 0 59968 0", "lock 59968 " + std::to_string(count) + " 0"}));
    EXPECT_EQ(audio_double_journal_lines("unlock").back(), "unlock 5568 3968");
    ASSERT_EQ(counter.frame_counts, (std::vector<uint32_t>{59968 / 4, count / 4}));
    // Span 1 (the ring's end) holds the first samples of the call, span 2
    // (the ring's start) the ones after them.
    const uint32_t first = 59968 / 2;  // samples rendered by the first call
    for (uint32_t i = 0; i < 5568 / 2; ++i)
        ASSERT_EQ(ring.sample(59968 / 2 + i), int16_t((first + i) % 30000 + 1)) << "span 1 sample " << i;
    for (uint32_t i = 0; i < 3968 / 2; ++i)
        ASSERT_EQ(ring.sample(i), int16_t((first + 5568 / 2 + i) % 30000 + 1)) << "span 2 sample " << i;
}

// Conversion: x scale, nearest with ties to even, clamped to +-32600.
TEST(SoundConvert, ScalesRoundsToEvenAndClamps) {
    struct Case {
        float sample, scale;
        int16_t expected;
    };
    const float game = 0.2f * 32768.0f;  // 6553.6
    const Case cases[] = {
        {5.0f, game, 32600},          {-5.0f, game, -32600},        {1.0f, game, 6554},
        {-1.0f, game, -6554},         {0.5f, 32768.0f, 16384},      {2.5f / 32768, 32768.0f, 2},
        {3.5f / 32768, 32768.0f, 4},  {-2.5f / 32768, 32768.0f, -2}, {1.0f, 32768.0f, 32600},
        {-1.0f, 32768.0f, -32600},    {32600.5f / 32768, 32768.0f, 32600},
        {std::nanf(""), 32768.0f, -32600}, {INFINITY, 32768.0f, 32600}, {0.0f, 32768.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sound_convert(c.sample, c.scale), c.expected) << c.sample << " x " << c.scale;
}

// The block conversion gives the per-sample result for every input, in
// every rounding mode, whatever the count and the start (the vector loop's
// tail and unaligned spans).
TEST(SoundConvert, BlockMatchesPerSample) {
    std::vector<float> in = {0.0f, -0.0f, 0.5f / 32768, 1.5f / 32768, 2.5f / 32768,
                             -2.5f / 32768, 32599.5f / 32768, 32600.5f / 32768,
                             -32600.5f / 32768, 32601.0f / 32768, 1.0f, -1.0f, 65536.0f,
                             -65536.0f, 3e9f, -3e9f, 1e38f, -1e38f, INFINITY, -INFINITY,
                             std::nanf(""), -std::nanf(""), 1e-45f, -1e-45f};
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
        const uint32_t bits = rng();
        float x;
        std::memcpy(&x, &bits, sizeof x);
        in.push_back(x);
        in.push_back(static_cast<float>(static_cast<int32_t>(bits)) / 2147483648.0f * 1.25f);
        in.push_back(std::floor(in.back() * 65536.0f) / 32768.0f + 0.5f / 32768.0f);  // ties
    }
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const float scales[] = {32768.0f, 0.2f * 32768.0f, 1e30f, 0.0f, -32768.0f};
    std::vector<int16_t> got(in.size());
    for (const int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const float scale : scales) {
            for (const size_t start : {size_t(0), size_t(3)}) {
                const uint32_t count = static_cast<uint32_t>(in.size() - start - 5);
                sound_convert_block(in.data() + start, got.data(), count, scale);
                for (uint32_t i = 0; i < count; ++i) {
                    ASSERT_EQ(got[i], sound_convert(in[start + i], scale))
                        << in[start + i] << " x " << scale << " mode " << mode;
                }
            }
        }
    }
    std::fesetround(FE_TONEAREST);
}

void extremes_fill(void* context, float* samples, uint32_t frames) {
    static const float values[] = {5.0f, -5.0f, 1.0f, -1.0f};
    for (uint32_t i = 0; i < 2 * frames; ++i) samples[i] = values[i % 4];
}

TEST_F(StreamTest, TheGameVolumeConvertsExtremesAndOne) {
    ASSERT_TRUE(sound_init(extremes_fill, nullptr, nullptr));
    sound_set_volume(0.2f);
    change_then_wait_pass([] { audio_double_set_cursor(32); });
    LockedRing ring;
    EXPECT_EQ(ring.sample(0), 32600);
    EXPECT_EQ(ring.sample(1), -32600);
    EXPECT_EQ(ring.sample(2), 6554);
    EXPECT_EQ(ring.sample(3), -6554);
    EXPECT_EQ(ring.sample(16), 0);  // only 8 frames were rendered
}

TEST_F(StreamTest, StartSetsVolumeOne) {
    sound_set_volume(0.2f);  // before the start: the start sets the scale back to 32768
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    change_then_wait_pass([] { audio_double_set_cursor(32); });
    LockedRing ring;
    EXPECT_EQ(ring.sample(0), 1);
    EXPECT_EQ(ring.sample(15), 16);
}

TEST_F(StreamTest, LossWhileReadingTheCursorIsRestoredAndThePassGoesOn) {
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    change_then_wait_pass([] {
        audio_double_lose_cursor_reads(3);
        audio_double_set_cursor(256);
    });
    EXPECT_EQ(audio_double_restore_count(), 3);
    Lines journal = audio_double_journal();
    EXPECT_EQ(Lines(journal.begin() + 8, journal.end()),
              (Lines{"restore", "restore", "restore", "lock 0 256 0", "unlock 256 0"}));
    EXPECT_EQ(counter.frame_counts, (std::vector<uint32_t>{64}));
}

TEST_F(StreamTest, LossWhileLockingSkipsThatRangeAndResumesFromTheCursor) {
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    change_then_wait_pass([] {
        audio_double_lose_range_locks(1);
        audio_double_set_cursor(256);
    });
    // Restored, cursor read again: it has not moved past the write position,
    // which already stands at 256, so nothing is rendered.
    Lines journal = audio_double_journal();
    EXPECT_EQ(Lines(journal.begin() + 8, journal.end()), (Lines{"lock 0 256 0 lost", "restore"}));
    EXPECT_EQ(counter.calls.load(), 0u);
    change_then_wait_pass([] { audio_double_set_cursor(512); });
    EXPECT_EQ(audio_double_journal_lines("lock").back(), "lock 256 256 0");
    EXPECT_EQ(counter.frame_counts, (std::vector<uint32_t>{64}));
    LockedRing ring;
    EXPECT_EQ(ring.sample(0), 0);    // the skipped range keeps its old contents
    EXPECT_EQ(ring.sample(128), 1);  // the next range holds the first samples rendered
}

// A lock that fails for another reason than loss: the callback still runs
// for the count, nothing is written, and the write position has moved on.
TEST_F(StreamTest, OtherLockFailureStillCallsTheCallbackAndWritesNothing) {
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    change_then_wait_pass([] {
        audio_double_set_failures(AUDIO_DOUBLE_LOCK_RANGE);
        audio_double_set_cursor(256);
    });
    EXPECT_EQ(counter.frame_counts, (std::vector<uint32_t>{64}));
    EXPECT_EQ(audio_double_journal_lines("lock").back(), "lock 0 256 0 failed");
    change_then_wait_pass([] {
        audio_double_set_failures(0);
        audio_double_set_cursor(512);
    });
    EXPECT_EQ(audio_double_journal_lines("lock").back(), "lock 256 256 0");
    LockedRing ring;
    EXPECT_EQ(ring.sample(0), 0);
    EXPECT_EQ(ring.sample(128), 129);  // the second call's first sample
}

// A restore that keeps failing holds neither the lock nor the stop for ever.
TEST_F(StreamTest, RestoreThatKeepsFailingGivesUpEachPass) {
    Counter counter;
    audio_double_lose_cursor_reads(-1);
    audio_double_set_restore_fails(true);
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    wait_passes(3);
    // The main thread still gets the lock.
    auto locker = std::async(std::launch::async, [] {
        sound_lock();
        sound_unlock();
    });
    ASSERT_EQ(locker.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const uint32_t passes = sound_pass_count();
    const int restores = audio_double_restore_count();
    EXPECT_GE(restores, 3 * SOUND_LOSSES_PER_PASS);
    EXPECT_LE(restores, int(passes + 1) * SOUND_LOSSES_PER_PASS);
    EXPECT_TRUE(sound_end());
    EXPECT_FALSE(sound_thread_alive());
    EXPECT_EQ(audio_double_live_objects(), 0);
    EXPECT_EQ(counter.calls.load(), 0u);
}

// A callback that blocks until told to return.
struct Blocker {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

void blocking_fill(void* context, float* samples, uint32_t frames) {
    Blocker* b = static_cast<Blocker*>(context);
    b->entered = true;
    while (!b->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (uint32_t i = 0; i < 2 * frames; ++i) samples[i] = 0.0f;
}

// When the thread has not ended after the 1000 ms wait, nothing it uses is
// released; the next start collects it once it has ended.
TEST_F(StreamTest, StopThatTimesOutReleasesNothingTheThreadUses) {
    Blocker blocker;
    ASSERT_TRUE(sound_init(blocking_fill, &blocker, nullptr));
    audio_double_set_cursor(64);
    for (int i = 0; i < 2000 && !blocker.entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(blocker.entered);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sound_end());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(sound_thread_alive());
    EXPECT_EQ(audio_double_live_objects(), 3);
    EXPECT_TRUE(audio_double_journal_lines("release").empty());

    blocker.release = true;  // the pass finishes, the thread sees the stop and ends
    Counter counter;
    ASSERT_TRUE(sound_init(count_fill, &counter, nullptr));
    EXPECT_EQ(audio_double_journal_lines("release"), (Lines{"release ring", "release primary", "release device"}));
    EXPECT_EQ(audio_double_live_objects(), 3);  // the new stream's objects
    EXPECT_TRUE(sound_end());
    EXPECT_EQ(audio_double_live_objects(), 0);
}

TEST_F(StreamTest, SecondStartEndsTheRunningStreamFirst) {
    Counter first, second;
    ASSERT_TRUE(sound_init(count_fill, &first, nullptr));
    ASSERT_TRUE(sound_init(count_fill, &second, nullptr));
    EXPECT_EQ(audio_double_journal_lines("create"),
              (Lines{"create", "create_buffer 1 0", "create_buffer 18000 65536", "create", "create_buffer 1 0",
                     "create_buffer 18000 65536"}));
    EXPECT_EQ(audio_double_live_objects(), 3);
    change_then_wait_pass([] { audio_double_set_cursor(64); });
    EXPECT_EQ(first.calls.load(), 0u);
    EXPECT_EQ(second.calls.load(), 1u);
}

}  // namespace
