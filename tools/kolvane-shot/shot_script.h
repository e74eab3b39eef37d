// Input scripts of kolvane-shot: what the player does, and when.
//
// One action per line, fields separated by blanks; '#' starts a comment,
// blank lines are skipped:
//   T press KEY      KEY goes down (and stays down until released)
//   T release KEY    KEY goes up
//   T tap KEY        KEY goes down and up again before the frame: seen once
//   T move DX DY     the cursor moves by DX, DY pixels (integers)
//   T focus on|off   the game window gains or loses the focus
// T is a whole number of milliseconds of loop time; an action applies
// before the first frame whose time is at least T, actions of one time in
// file order. KEY is one of w a s d space ctrl shift left right up down c
// 1 2 f7 mouse (the left mouse button).
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

enum ShotActionType { SHOT_PRESS, SHOT_RELEASE, SHOT_TAP, SHOT_MOVE, SHOT_FOCUS };

struct ShotAction {
    int64_t time_ms = 0;
    ShotActionType type = SHOT_PRESS;
    PlatformKey key = KEY_W;
    int dx = 0;
    int dy = 0;
    bool focus = true;
};

// Parses a whole script; the actions come back ordered by time (stable, so
// one time keeps file order). On a bad line returns false with
// "NAME:LINE: what was expected" in error.
bool parse_shot_script(const std::string& text, const std::string& name, std::vector<ShotAction>* actions,
                       std::string* error);

// The script key name of a key ("w", "mouse", ...).
const char* shot_key_name(PlatformKey key);
