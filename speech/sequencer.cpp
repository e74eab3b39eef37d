// Phoneme sequencer: reads the phrase text and sets one target frame per block.
#include <cmath>
#include <cstring>

#include "speech/tables.h"
#include "libm/kv_libm.h"

namespace {

// Upper bound of a duration multiplier, so that units x speed stays far
// inside 32 bits however long a digit string is.
constexpr int32_t kMaxMultiplier = 65535;

bool has_target(const SpeechState* s) {
    return s->sequence_position < 4 &&
           speech_phoneme(s->phoneme)->targets[s->sequence_position] != 255;
}

// Reads digits and a phoneme name at the read position.
void parse_item(SpeechState* s) {
    int32_t number = 0;
    while (*s->read_position >= '0' && *s->read_position <= '9') {
        number = number * 10 + (*s->read_position - '0');
        if (number > kMaxMultiplier) number = kMaxMultiplier;
        ++s->read_position;
    }
    s->multiplier = number == 0 ? 1 : number;
    s->sequence_position = 0;
    if (*s->read_position == 0) {
        // Digits at the very end: a blank of that length. The read position
        // stays on the terminator, so the phrase starts over after it.
        s->phoneme = kSpeechBlankPhoneme;
        return;
    }
    int length = 1;
    s->phoneme = speech_match_phoneme(s->read_position, &length);
    s->read_position += length;
}

// Moves to the next target; false when a marker was read (the sequencer waits).
bool next_target(SpeechState* s) {
    ++s->sequence_position;
    if (!has_target(s)) {
        const char c = *s->read_position;
        if (c == '!' || c == '_') {
            if (c == '!')
                s->waiting_note_on = 1;
            else
                s->waiting_note_off = 1;
            ++s->read_position;
            s->units_left = 0;
            s->tick = 0;
            return false;
        }
        if (c == 0) {  // end of the phrase: start over at once with a blank
            s->read_position = s->phrase_start;
            s->multiplier = 1;
            s->tick = 1;
            s->phoneme = kSpeechBlankPhoneme;
            s->sequence_position = 0;
        }
        const char d = *s->read_position;
        if (d != 0 && d != '!' && d != '_') parse_item(s);
    }
    s->previous_row = s->current_row;
    s->current_row = speech_phoneme(s->phoneme)->targets[s->sequence_position];
    const float duration = speech_target_row(s->current_row)[kFieldDuration];
    int32_t units = static_cast<int32_t>(
        std::nearbyint(static_cast<float>(s->multiplier) * duration));
    if (units < 1) units = 1;
    s->step = 1.0f / static_cast<float>(units * s->speed);
    s->units_left = units - 1;
    return true;
}

// One block of the transition from the previous row to the current row.
void transition_step(SpeechState* s) {
    --s->tick;
    const int32_t p = s->units_left * s->speed + s->tick;
    float t = static_cast<float>(p) * s->step;
    // A speed change in the middle of a target would otherwise push t out of
    // [0, 1] and extrapolate the rows (negative bandwidths, unstable filters).
    if (t > 1.0f) t = 1.0f;
    if (t < 0.0f) t = 0.0f;
    const float dom_prev = speech_target_row(s->previous_row)[kFieldDominance];
    const float dom_cur = speech_target_row(s->current_row)[kFieldDominance];
    if (std::fabs(dom_prev - dom_cur) > 8.0f) s->previous_row = s->current_row;  // a jump
    // On one row the frame a + (a - a) tp is the same for every finite tp
    // ((a - a) tp is +0, or NaN for a value that is not finite), and a
    // finite exponent of at least 0 keeps tp within [0, 1]: a frame already
    // set from this row at this scale stays as it is.
    const float exponent = dom_prev / dom_cur;
    const bool one_row = s->previous_row == s->current_row;
    const bool finite_tp = exponent >= 0.0f && std::isfinite(exponent);
    if (one_row && finite_tp && s->target_one_row == s->current_row + 1 &&
        std::memcmp(&s->target_one_row_scale, &s->formant_scale, sizeof(float)) == 0)
        return;
    const float tp = t > 0.0f ? kvm::powf(t, exponent) : 0.0f;
    speech_target_frame(s, &s->target, s->current_row, s->previous_row, tp);
    s->target_one_row = one_row && std::isfinite(tp) ? s->current_row + 1 : 0;
    s->target_one_row_scale = s->formant_scale;
}

}  // namespace

void speech_advance(SpeechState* s) {
    if (s->waiting_note_off || s->waiting_note_on || s->read_position == nullptr) return;
    // Speed 0 would make a duration unit endless: the sequencer holds the
    // target frame it has reached until a positive speed is set.
    if (s->speed <= 0) return;
    if (s->tick <= 0) {
        s->tick = s->speed;
        if (s->units_left > 0)
            --s->units_left;
        else if (!next_target(s))
            return;
    }
    transition_step(s);
}
