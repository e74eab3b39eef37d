// Playing a kolvane-shot script on the platform double.
#pragma once

#include "tools/kolvane-shot/shot_script.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Applies to the platform double the actions from *next on whose time is at
// most t, and moves *next past them. A press or tap of a toggle key (F3,
// F11, M) also queues its key-down event, as the window procedure sees it.
void apply_shot_actions(const std::vector<ShotAction>& actions, size_t* next, int64_t t);
