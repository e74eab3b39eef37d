// Resonator coefficients and the target frame between two table rows.
#include <cmath>

#include "speech/tables.h"
#include "libm/kv_libm.h"

// With k1 = -pi/rate and k2 = 2 pi/rate from speech_set_rate, e is the pole radius exp(-pi
// bandwidth/rate) and the pole angle is 2 pi frequency/rate. That gives c = -e squared and b = 2 e
// cos of that angle. A wider bandwidth gives a smaller e and a lower, broader peak.
void speech_resonator_coefs(const SpeechState* s, ResonatorCoefs* out, float frequency,
                            float bandwidth, float gain) {
    const float e = kvm::expf(s->k1 * bandwidth);
    out->c = -(e * e);
    out->b = 2.0f * e * kvm::cosf(s->k2 * frequency);
    // A constant input x settles at y = a x / (1 - b - c), which is why a carries the factor 1 - b
    // - c.
    out->a = gain * (1.0f - out->b - out->c);  // unity at 0 Hz times gain
}

namespace {

// Level 70 is a gain of 1; every 6 levels double it.
float level_gain(float level) { return kvm::powf(2.0f, (level - 70.0f) / 6.0f); }

}  // namespace

// Each field is a + (b - a) t, so t = 0 gives row_a and t = 1 gives row_b. R0 has a fixed 100 Hz
// bandwidth, and R4 to R6 have fixed frequencies that only formant_scale moves.
void speech_target_frame(const SpeechState* s, SpeechFrame* out, int row_a, int row_b, float t) {
    const float* a = speech_target_row(row_a);
    const float* b = speech_target_row(row_b);
    auto v = [&](int f) { return a[f] + (b[f] - a[f]) * t; };
    const float scale = s->formant_scale;
    // R5 and R6 share this one level field, so its gain is worked out once.
    const float r56 = level_gain(v(kFieldR56Level));
    speech_resonator_coefs(s, &out->res[0], v(kFieldR0Freq) * scale, 100.0f,
                           level_gain(v(kFieldR0Level)));
    speech_resonator_coefs(s, &out->res[1], v(kFieldR1Freq) * scale, v(kFieldR1Bw),
                           level_gain(v(kFieldR1Level)));
    speech_resonator_coefs(s, &out->res[2], v(kFieldR2Freq) * scale, v(kFieldR2Bw),
                           level_gain(v(kFieldR2Level)));
    speech_resonator_coefs(s, &out->res[3], v(kFieldR3Freq) * scale, v(kFieldR3Bw),
                           level_gain(v(kFieldR3Level)));
    speech_resonator_coefs(s, &out->res[4], 3200.0f * scale, 200.0f,
                           level_gain(v(kFieldR4Level)));
    speech_resonator_coefs(s, &out->res[5], 4000.0f * scale, 500.0f, r56);
    speech_resonator_coefs(s, &out->res[6], 6000.0f * scale, 800.0f, r56);
    out->voicing_gain = level_gain(v(kFieldVoicing));
    out->aspiration_gain = level_gain(v(kFieldAspiration));
    out->frication_gain = level_gain(v(kFieldFrication));
    out->bypass_gain = level_gain(v(kFieldBypass));
}
