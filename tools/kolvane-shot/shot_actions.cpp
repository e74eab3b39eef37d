#include "tools/kolvane-shot/shot_actions.h"

#include "platform/platform_double.h"

namespace {

// The toggle keys (F3, F11, M) act through the window procedure: their
// press also arrives as a key-down event, drained before the next frame.
void push_toggle_key(PlatformKey key)
{
    if (key == KEY_F3 || key == KEY_F11 || key == KEY_M) double_push_key_down(key);
}

}  // namespace

void apply_shot_actions(const std::vector<ShotAction>& actions, size_t* next, int64_t t)
{
    while (*next < actions.size() && actions[*next].time_ms <= t) {
        const ShotAction& a = actions[(*next)++];
        switch (a.type) {
        case SHOT_PRESS:
            double_key_down(a.key);
            push_toggle_key(a.key);
            break;
        case SHOT_RELEASE: double_key_up(a.key); break;
        case SHOT_TAP:
            double_key_down(a.key);
            double_key_up(a.key);
            push_toggle_key(a.key);
            break;
        case SHOT_MOVE: {
            const PlatformPoint at = platform_cursor_screen();
            double_set_cursor(PlatformPoint{at.x + a.dx, at.y + a.dy});
            break;
        }
        case SHOT_FOCUS: double_set_focus(a.focus); break;
        }
    }
}
