#include "app/auto_scale.h"

#include <cmath>

namespace {

// The scene pass may take this share of a frame; the rest is the post pass,
// the game's own work and the swap.
constexpr float BUDGET_SHARE = 0.85f;
// Times as fractions of the budget: a change aims at BAND_AIM, well below
// BAND_HIGH, where the scale goes down, so a noisy timer does not undo it.
constexpr float BAND_HIGH = 1.0f;
constexpr float BAND_AIM = 0.7f;
// Going down is decided on fewer measurements than going up, on the newest
// three alone when they are far over the budget (a sudden heavy view); going
// up is limited per change, so one light moment never overshoots.
constexpr int SAMPLES_TO_LOWER = 7;
constexpr int SAMPLES_FAR_OVER = 3;
constexpr float FAR_OVER = 1.5f;
constexpr float MAX_RAISE = 0.05f;

// The value a given share of the newest n measurements stays at or below
// (0.5: their median).
float quantile_newest(const AutoScale* a, int n, float share)
{
    float sorted[AUTO_SCALE_SAMPLES];
    for (int i = 0; i < n; ++i)
        sorted[i] = a->samples[(a->next - 1 - i + 2 * AUTO_SCALE_SAMPLES) % AUTO_SCALE_SAMPLES];
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) {
            const float t = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = t;
        }
    return sorted[static_cast<int>(share * static_cast<float>(n - 1) + 0.5f)];
}

// The largest whole step not above scale, within the limits.
float quantize_down(float scale)
{
    const float steps = std::floor(scale / AUTO_SCALE_STEP + 1e-4f);
    float q = steps * AUTO_SCALE_STEP;
    if (q < AUTO_SCALE_MIN) q = AUTO_SCALE_MIN;
    if (q > AUTO_SCALE_MAX) q = AUTO_SCALE_MAX;
    return q;
}

}  // namespace

void auto_scale_init(AutoScale* a, float target_fps)
{
    if (!(target_fps >= 1.0f)) target_fps = 1.0f;
    if (target_fps > 1000.0f) target_fps = 1000.0f;
    *a = AutoScale{};
    a->budget_ms = BUDGET_SHARE * 1000.0f / target_fps;
    a->scale = AUTO_SCALE_START;
}

bool auto_scale_update(AutoScale* a, float scene_ms)
{
    if (!std::isfinite(scene_ms) || scene_ms <= 0.0f) return false;
    if (a->settle > 0) {
        a->settle--;
        return false;
    }
    a->samples[a->next] = scene_ms;
    a->next = (a->next + 1) % AUTO_SCALE_SAMPLES;
    if (a->count < AUTO_SCALE_SAMPLES) a->count++;

    // The scale whose predicted time is BAND_AIM of the budget.
    const float budget = a->budget_ms;
    auto ideal = [a, budget](float ms) { return a->scale * std::sqrt(BAND_AIM * budget / ms); };
    float wanted = a->scale;
    if (a->count >= SAMPLES_FAR_OVER && quantile_newest(a, SAMPLES_FAR_OVER, 0.5f) > FAR_OVER * budget) {
        wanted = quantize_down(ideal(quantile_newest(a, SAMPLES_FAR_OVER, 0.5f)));
    } else if (a->count >= SAMPLES_TO_LOWER && quantile_newest(a, SAMPLES_TO_LOWER, 0.5f) > BAND_HIGH * budget) {
        wanted = quantize_down(ideal(quantile_newest(a, SAMPLES_TO_LOWER, 0.5f)));
    } else if (a->count == AUTO_SCALE_SAMPLES) {
        // Up only when a whole step more still keeps the aim, judged on the
        // upper quartile: a noisy timer makes it careful, not restless.
        const float up = ideal(quantile_newest(a, AUTO_SCALE_SAMPLES, 0.75f));
        if (up >= a->scale + AUTO_SCALE_STEP)
            wanted = quantize_down(up < a->scale + MAX_RAISE ? up : a->scale + MAX_RAISE);
    }
    if (wanted == a->scale) return false;
    a->scale = wanted;
    a->count = 0;
    a->next = 0;
    a->settle = AUTO_SCALE_SETTLE;
    return true;
}
