// Asynchronous key state kept from key events: a key reads down while it is
// held, and once more if it was pressed and released since its last query.
#pragma once

#include "platform.h"

#include <cstdint>

struct KeyLatches {
    // Bit per physical source of the key (left and right Ctrl, for example);
    // the key is down while any bit is set.
    uint8_t down[KEY_COUNT];
    // Set by a press, cleared by a query.
    uint8_t pressed[KEY_COUNT];
};

void key_latches_clear(KeyLatches* latches);
void key_latches_press(KeyLatches* latches, PlatformKey key, unsigned source);
void key_latches_release(KeyLatches* latches, PlatformKey key, unsigned source);
// Nonzero when down or pressed since the previous query; clears the press.
int key_latches_query(KeyLatches* latches, PlatformKey key);
