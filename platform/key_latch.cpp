/*
 * Keeps per-key bitmasks of held sources and a press latch, so a press and release between two
 * queries still reads as down once.
 */
#include "key_latch.h"

#include <cstring>

void key_latches_clear(KeyLatches* latches) { std::memset(latches, 0, sizeof *latches); }

static bool valid(PlatformKey key) { return key >= 0 && key < KEY_COUNT; }

void key_latches_press(KeyLatches* latches, PlatformKey key, unsigned source) {
    if (!valid(key)) return;
    latches->down[key] = static_cast<uint8_t>(latches->down[key] | (1u << source));
    latches->pressed[key] = 1;
}

void key_latches_release(KeyLatches* latches, PlatformKey key, unsigned source) {
    if (!valid(key)) return;
    latches->down[key] = static_cast<uint8_t>(latches->down[key] & ~(1u << source));
}

int key_latches_query(KeyLatches* latches, PlatformKey key) {
    if (!valid(key)) return 0;
    int state = (latches->down[key] != 0 || latches->pressed[key] != 0) ? 1 : 0;
    // The press latch clears on every query, so a quick tap reads down exactly once.
    latches->pressed[key] = 0;
    return state;
}
