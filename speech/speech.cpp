// Speech voice: set-up, controllers, noise and the per-sample filter bank.
#include "speech/speech.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "speech/tables.h"
#include "libm/kv_libm.h"

// speech_process walks a SpeechFrame as kSpeechFrameFloats consecutive floats; this check backs
// that view.
static_assert(std::is_standard_layout_v<SpeechFrame>);

namespace {

constexpr float kPi = 3.14159265358979323846f;
const char kEmptyText[] = "";

// A null phrase becomes an empty text, so the read position is never null after this, and the
// sequencer meets the terminator at once and plays a blank.
const char* phrase_or_empty(const SpeechState* s, int index) {
    return s->phrases[index] != nullptr ? s->phrases[index] : kEmptyText;
}

inline float resonate(Resonator* r, float x) {
    const ResonatorCoefs* c = r->coefs;
    const float y = c->a * x + c->b * r->y1 + c->c * r->y2;
    r->y2 = r->y1;
    r->y1 = y;
    return y;
}

}  // namespace

// At 44100 Hz, k2 is about 0.000142 and k1 is minus half of that. Clearing target_one_row makes
// the next transition step rebuild the target frame with the new constants.
void speech_set_rate(SpeechState* s, uint32_t rate) {
    s->k2 = 2.0f * kPi / static_cast<float>(rate);
    s->k1 = -0.5f * s->k2;
    s->target_one_row = 0;
}

void speech_init(SpeechState* s) {
    speech_target_row(0);  // decodes the target table on first use
    speech_reset(s);
    s->formant_scale = 1.0f;
    s->speed = 3;
    s->phrase_start = s->read_position = phrase_or_empty(s, 0);
    s->previous_source = 0.0f;
    speech_resonator_coefs(s, &s->output_coefs, 12000.0f, 4000.0f, 2.0f);
}

// Both frames start on the blank row, so the next speech_process has nothing to interpolate.
// Sequence position 4 lies past every phoneme target, so the next target is read from the text.
void speech_reset(SpeechState* s) {
    for (int i = 0; i < kSpeechResonatorCount; ++i) s->resonators[i].coefs = &s->current.res[i];
    speech_target_frame(s, &s->current, kSpeechBlankRow, kSpeechBlankRow, 0.0f);
    speech_target_frame(s, &s->target, kSpeechBlankRow, kSpeechBlankRow, 0.0f);
    s->target_one_row = 0;
    s->output_resonator.coefs = &s->output_coefs;
    s->previous_row = s->current_row = kSpeechBlankRow;
    s->sequence_position = 4;
}

void speech_note_on(SpeechState* s) { s->waiting_note_on = 0; }

void speech_note_off(SpeechState* s) { s->waiting_note_off = 0; }

// For controller 4, values 0 to 62 pick a phrase, and higher values set the speed to value - 63,
// capped at 64; 66 gives 3, and 63 gives 0, which pauses the sequencer. For controller 5, value 64
// gives a formant scale of 1 and 192 gives 2.
void speech_controller(SpeechState* s, int32_t number, int32_t value) {
    if (number == 4) {
        if (value < 0) return;  // not a controller value
        if (value < 63) {
            // The target in progress runs out before the new phrase is read.
            speech_reset(s);
            s->phrase_start = s->read_position = phrase_or_empty(s, value);
        } else {
            s->speed = (value > 127 ? 127 : value) - 63;
        }
    } else if (number == 5) {
        s->formant_scale = kvm::powf(2.0f, static_cast<float>(value - 64) / 128.0f);
    }
}

void speech_set_phrases(SpeechState* s, const char* const* texts, int count) {
    for (int i = 0; i < kSpeechPhraseCount; ++i)
        s->phrases[i] = i < count ? texts[i] : nullptr;
    s->phrase_start = s->read_position = s->phrases[0];
}

float speech_noise(SpeechState* s) {
    // This is a linear congruential step mod 2^32. Its upper 23 bits fill the mantissa under the
    // exponent of 2, so f - 3 lies in [-1, 1) before the 0.75 feedback smooths it.
    s->noise_seed = s->noise_seed * 196314165u + 907633515u;
    const uint32_t bits = (s->noise_seed >> 9) | 0x40000000u;  // a float in [2, 4)
    float f;
    std::memcpy(&f, &bits, sizeof f);
    s->noise_filter = (f - 3.0f) + 0.75f * s->noise_filter;
    return 0.25f * s->noise_filter;
}

void speech_process(SpeechState* s, float* buffer, uint32_t count) {
    if (count == 0) return;
    // The resonators point into this state; pointing them again costs nothing
    // and keeps a copied or moved state from reading another state's frame.
    for (int i = 0; i < kSpeechResonatorCount; ++i) s->resonators[i].coefs = &s->current.res[i];
    s->output_resonator.coefs = &s->output_coefs;
    float* cur = reinterpret_cast<float*>(&s->current);
    const float* tgt = reinterpret_cast<const float*>(&s->target);
    float inc[kSpeechFrameFloats];
    const float n = static_cast<float>(count);
    // Each value moves by (target - current)/count per sample, so current reaches target at the
    // last sample, up to rounding; with count 64, a value going from 0 to 1 steps by 1/64.
    for (int i = 0; i < kSpeechFrameFloats; ++i) inc[i] = (tgt[i] - cur[i]) / n;

    Resonator* r = s->resonators;
    for (uint32_t i = 0; i < count; ++i) {
        for (int k = 0; k < kSpeechFrameFloats; ++k) cur[k] += inc[k];
        const float x = buffer[2 * i];
        const float src = s->current.voicing_gain * x + s->current.aspiration_gain * speech_noise(s);
        // R0 and R1 take the source. R2 to R6 take fric, and each one subtracts the running sum,
        // so their outputs enter with alternating signs.
        float sum = resonate(&r[0], src) + resonate(&r[1], src);
        const float fric = s->current.frication_gain * speech_noise(s) + src - s->previous_source;
        s->previous_source = src;
        for (int k = 2; k < kSpeechResonatorCount; ++k) sum = resonate(&r[k], fric) - sum;
        // dc_filter and lowpass_filter each follow their input with a 0.012 step and are
        // subtracted, which removes slow offsets before the output resonator.
        const float y = s->current.bypass_gain * fric - sum - s->dc_filter;
        s->dc_filter += 0.012f * y;
        const float h = y - s->lowpass_filter;
        s->lowpass_filter += 0.012f * h;
        const float out = resonate(&s->output_resonator, h) - h;
        buffer[2 * i] = out;
        buffer[2 * i + 1] = out;
    }
}
