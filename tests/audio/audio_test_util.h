// Helpers for tests that drive the output stream's real fill thread: wait for
// passes, make a change that the next pass is certain to see, and read the
// test device's ring while no pass runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/audio_device_double.h"
#include "sound/stream.h"

// Waits until the pass count reaches target (at most 5 s). Ends by taking
// the lock once, so that what those passes did is visible to the caller (the
// pass count alone is no synchronisation).
inline void wait_for_pass_count(uint32_t target) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sound_pass_count() < target) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the fill thread made no pass";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sound_lock();
    sound_unlock();
}

// Waits until n more passes have taken the output lock.
inline void wait_passes(uint32_t n) { wait_for_pass_count(sound_pass_count() + n); }

// Makes the change under the output lock, then waits for a pass: a pass
// counted after the change took the lock after it and saw it whole.
template <class Change>
void change_then_wait_pass(Change change) {
    sound_lock();
    change();
    const uint32_t target = sound_pass_count() + 1;
    sound_unlock();
    wait_for_pass_count(target);
}

// The test device's ring, copied while the output lock is held.
class LockedRing {
public:
    LockedRing() {
        sound_lock();
        bytes_ = audio_double_ring();
        sound_unlock();
    }
    int16_t sample(uint32_t i) const {
        i %= 32768;
        return int16_t(uint16_t(bytes_[2 * i] | (bytes_[2 * i + 1] << 8)));
    }

private:
    std::vector<uint8_t> bytes_;
};
