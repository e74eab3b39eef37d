// The SDL sound device: the ring through SDL's dummy and disk drivers, the
// silent clock fallback without a usable driver, spans, and the stream
// running on it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "sound/stream.h"

namespace {

const AudioFormat FORMAT = {AUDIO_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

struct Device {
    AudioDevice* device = nullptr;
    AudioBuffer* ring = nullptr;
    explicit Device(const char* driver) {
        audio_device_use_double(false);
        setenv("SDL_AUDIODRIVER", driver, 1);
        device = audio_device_create();
        if (!device) return;
        const AudioBufferDesc desc = {AUDIO_BUFFER_POSITION2 | AUDIO_BUFFER_GLOBAL_FOCUS, 65536, &FORMAT};
        ring = audio_device_create_buffer(device, &desc);
    }
    ~Device() {
        if (ring) audio_buffer_release(ring);
        if (device) audio_device_release(device);
    }
    uint32_t cursor() {
        uint32_t c = 0xFFFFFFFF;
        EXPECT_EQ(audio_buffer_play_cursor(ring, &c), AUDIO_OK);
        return c;
    }
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Before play the cursor stands at 0; once playing it moves in whole frames
// and stays inside the ring, on a real driver and on the clock alike.
TEST(SdlAudioDevice, CursorStandsUntilPlayThenAdvancesInFrames) {
    for (const char* driver : {"dummy", "kolvane-no-such-driver"}) {
        SCOPED_TRACE(driver);
        Device d(driver);
        ASSERT_NE(d.device, nullptr);
        ASSERT_NE(d.ring, nullptr);
        EXPECT_STREQ(audio_buffer_driver(d.ring), std::strcmp(driver, "dummy") == 0 ? "dummy" : "clock");
        sleep_ms(60);
        EXPECT_EQ(d.cursor(), 0u);
        ASSERT_EQ(audio_buffer_play(d.ring, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
        uint32_t moved = 0;
        for (int i = 0; i < 200 && moved == 0; ++i) {
            sleep_ms(5);
            moved = d.cursor();
        }
        EXPECT_GT(moved, 0u);
        EXPECT_LT(moved, 65536u);
        EXPECT_EQ(moved % 4, 0u);
        EXPECT_EQ(audio_buffer_restore(d.ring), AUDIO_OK);  // a ring that was not lost stays usable
    }
}

TEST(SdlAudioDevice, LocksOneSpanOrTwoWhenTheRangeWraps) {
    Device d("kolvane-no-such-driver");
    ASSERT_NE(d.ring, nullptr);
    void *s1 = nullptr, *s2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(audio_buffer_lock(d.ring, 0, 0, &s1, &n1, &s2, &n2, AUDIO_LOCK_ENTIRE), AUDIO_OK);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(n1, 65536u);
    EXPECT_EQ(s2, nullptr);
    EXPECT_EQ(n2, 0u);
    uint8_t* base = static_cast<uint8_t*>(s1);
    EXPECT_EQ(audio_buffer_unlock(d.ring, s1, n1, s2, n2), AUDIO_OK);

    ASSERT_EQ(audio_buffer_lock(d.ring, 65000, 1000, &s1, &n1, &s2, &n2, 0), AUDIO_OK);
    EXPECT_EQ(s1, base + 65000);
    EXPECT_EQ(n1, 536u);
    EXPECT_EQ(s2, base);
    EXPECT_EQ(n2, 464u);

    ASSERT_EQ(audio_buffer_lock(d.ring, 100, 200, &s1, &n1, &s2, &n2, 0), AUDIO_OK);
    EXPECT_EQ(s1, base + 100);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(s2, nullptr);

    EXPECT_EQ(audio_buffer_lock(d.ring, 65536, 4, &s1, &n1, &s2, &n2, 0), AUDIO_FAILED);
    EXPECT_EQ(audio_buffer_lock(d.ring, 0, 65540, &s1, &n1, &s2, &n2, 0), AUDIO_FAILED);
    EXPECT_EQ(s1, nullptr);
    EXPECT_EQ(n1, 0u);
}

TEST(SdlAudioDevice, RefusesRingsThatAreNot16BitPcm) {
    audio_device_use_double(false);
    setenv("SDL_AUDIODRIVER", "kolvane-no-such-driver", 1);
    AudioDevice* device = audio_device_create();
    ASSERT_NE(device, nullptr);
    AudioFormat eight_bit = {AUDIO_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0};
    AudioFormat float_format = {3, 2, 44100, 352800, 8, 32, 0};
    for (const AudioFormat* f : {&eight_bit, &float_format}) {
        const AudioBufferDesc desc = {0, 65536, f};
        EXPECT_EQ(audio_device_create_buffer(device, &desc), nullptr);
    }
    const AudioBufferDesc odd = {0, 65535, &FORMAT};
    EXPECT_EQ(audio_device_create_buffer(device, &odd), nullptr);
    audio_device_release(device);
}

// Through SDL's disk driver: what the device plays is the ring, from the
// cursor round and round.
TEST(SdlAudioDevice, DiskDriverRecordsTheRingInOrder) {
    char path[] = "/tmp/kolvane-audio-ring-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    std::vector<uint8_t> pattern(65536);
    {
        Device d("disk");
        ASSERT_NE(d.ring, nullptr);
        ASSERT_STREQ(audio_buffer_driver(d.ring), "disk");
        void *s1, *s2;
        uint32_t n1, n2;
        ASSERT_EQ(audio_buffer_lock(d.ring, 0, 0, &s1, &n1, &s2, &n2, AUDIO_LOCK_ENTIRE), AUDIO_OK);
        for (uint32_t i = 0; i < 65536; ++i) pattern[i] = uint8_t(i * 7 + (i >> 8) + 1);
        std::memcpy(s1, pattern.data(), 65536);
        ASSERT_EQ(audio_buffer_unlock(d.ring, s1, n1, s2, n2), AUDIO_OK);
        ASSERT_EQ(audio_buffer_play(d.ring, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
        // Wait until the cursor has gone once round and a little more.
        uint32_t last = 0;
        bool wrapped = false;
        for (int i = 0; i < 3000 && !(wrapped && last >= 8192); ++i) {
            sleep_ms(2);
            uint32_t c = d.cursor();
            if (c < last) wrapped = true;
            last = c;
        }
        ASSERT_TRUE(wrapped);
    }  // closing the device flushes the file
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    unsetenv("SDL_DISKAUDIOFILE");
    // SDL plays silence until play; the pattern (which has no zero at its
    // start) follows.
    size_t start = 0;
    while (start < recorded.size() && recorded[start] == 0) ++start;
    EXPECT_EQ(start % 4, 0u);
    ASSERT_GE(recorded.size(), start + 65536u + 8192u);
    for (size_t i = start; i < recorded.size(); ++i)
        ASSERT_EQ(recorded[i], pattern[(i - start) % 65536]) << "byte " << i;
}

// The whole stream on SDL: with the dummy driver and on the clock (no usable
// driver) the fill thread renders as the cursor moves and stops cleanly.
TEST(SdlAudioDevice, StreamRunsOnDummyDriverAndOnTheClock) {
    for (const char* driver : {"dummy", "kolvane-no-such-driver"}) {
        SCOPED_TRACE(driver);
        audio_device_use_double(false);
        setenv("SDL_AUDIODRIVER", driver, 1);
        static std::atomic<uint32_t> frames{0};
        frames = 0;
        auto fill = [](void*, float* samples, uint32_t n) {
            for (uint32_t i = 0; i < 2 * n; ++i) samples[i] = 0.0f;
            frames += n;
        };
        ASSERT_TRUE(sound_init(fill, nullptr, nullptr));
        for (int i = 0; i < 400 && frames < 4410; ++i) sleep_ms(5);
        EXPECT_GE(frames.load(), 4410u) << "less than 100 ms rendered in 2 s";
        EXPECT_TRUE(sound_end());
        EXPECT_FALSE(sound_thread_alive());
    }
}

}  // namespace
