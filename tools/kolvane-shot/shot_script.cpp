/*
 * Turns a script's text into a time-ordered list of ShotAction records. Each line is stripped of
 * its comment, split into words and checked word by word. The first bad line stops parsing with
 * NAME:LINE in the message and leaves *actions as it was. KEY_NAMES serves both find_key, from
 * word to key, and shot_key_name, from key back to word.
 */
#include "tools/kolvane-shot/shot_script.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace {

struct KeyName {
    const char* name;
    PlatformKey key;
};

constexpr KeyName KEY_NAMES[] = {
    {"w", KEY_W},         {"a", KEY_A},       {"s", KEY_S},      {"d", KEY_D},         {"space", KEY_SPACE},
    {"ctrl", KEY_CTRL},   {"shift", KEY_SHIFT}, {"left", KEY_LEFT}, {"right", KEY_RIGHT}, {"up", KEY_UP},
    {"down", KEY_DOWN},   {"c", KEY_C},       {"1", KEY_1},      {"2", KEY_2},         {"f7", KEY_F7},
    {"mouse", KEY_MOUSE_LEFT}, {"f3", KEY_F3}, {"f11", KEY_F11}, {"m", KEY_M},
};

// Written out apart from KEY_NAMES, so a key added to the table shows in error messages only once
// it is added here too.
constexpr const char* KEY_LIST =
    "w, a, s, d, space, ctrl, shift, left, right, up, down, c, 1, 2, f7, mouse, f3, f11 or m";

// from_chars takes a minus sign but not a plus, so a leading '+' is skipped by hand. The whole
// word must be used, so "12x" and a lone "+" fail, as do values beyond int64_t.
bool parse_int(const std::string& word, int64_t* value)
{
    const char* first = word.data();
    const char* last = first + word.size();
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, *value);
    return ec == std::errc() && end == last && first != last;
}

bool find_key(const std::string& word, PlatformKey* key)
{
    for (const KeyName& k : KEY_NAMES) {
        // Matching is exact and case-sensitive, so "W" is an unknown key.
        if (word == k.name) {
            *key = k.key;
            return true;
        }
    }
    return false;
}

}  // namespace

const char* shot_key_name(PlatformKey key)
{
    for (const KeyName& k : KEY_NAMES)
        if (k.key == key) return k.name;
    return "?";
}

bool parse_shot_script(const std::string& text, const std::string& name, std::vector<ShotAction>* actions,
                       std::string* error)
{
    std::vector<ShotAction> parsed;
    // An editor's UTF-8 byte-order mark is not part of the first line.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream in(bom ? text.substr(3) : text);
    std::string line;
    // Blank and comment lines are counted too, so the number matches the line in the file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto fail = [&](const std::string& what) {
            *error = name + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        // A '#' anywhere cuts off the rest of the line: "100 tap w # jump" leaves "100 tap w".
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;

        ShotAction action;
        if (!parse_int(w[0], &action.time_ms) || action.time_ms < 0)
            return fail("expected a time in milliseconds (a whole number >= 0) at the start of the line, got \"" +
                        w[0] + "\"");
        if (w.size() < 2) return fail("expected an action after the time: press, release, tap, move or focus");
        const std::string& verb = w[1];
        if (verb == "press" || verb == "release" || verb == "tap") {
            action.type = verb == "press" ? SHOT_PRESS : verb == "release" ? SHOT_RELEASE : SHOT_TAP;
            if (w.size() != 3) return fail("expected \"" + verb + " KEY\" with one key: " + KEY_LIST);
            if (!find_key(w[2], &action.key))
                return fail("unknown key \"" + w[2] + "\", expected " + KEY_LIST);
        } else if (verb == "move") {
            int64_t dx = 0, dy = 0;
            // The bound of plus or minus 100000 keeps each offset well inside int for the casts
            // below.
            if (w.size() != 4 || !parse_int(w[2], &dx) || !parse_int(w[3], &dy) || dx < -100000 || dx > 100000 ||
                dy < -100000 || dy > 100000)
                return fail("expected \"move DX DY\" with two whole numbers of pixels (at most 100000 each way)");
            action.type = SHOT_MOVE;
            action.dx = static_cast<int>(dx);
            action.dy = static_cast<int>(dy);
        } else if (verb == "focus") {
            if (w.size() != 3 || (w[2] != "on" && w[2] != "off"))
                return fail("expected \"focus on\" or \"focus off\"");
            action.type = SHOT_FOCUS;
            action.focus = w[2] == "on";
        } else {
            return fail("unknown action \"" + verb + "\", expected press, release, tap, move or focus");
        }
        parsed.push_back(action);
    }
    // Only times are compared, so "50 press w", "10 tap c", "50 release w" come back as tap c,
    // press w, release w.
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const ShotAction& a, const ShotAction& b) { return a.time_ms < b.time_ms; });
    *actions = std::move(parsed);
    return true;
}
