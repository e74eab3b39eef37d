// Noise source, resonator coefficients, formant scale and the filter bank.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "speech_test_util.h"

namespace {

// Used to turn a frequency in Hz into radians per sample in response, resonance and band.
constexpr double kPi = 3.14159265358979323846;

// The first three values and the seed after the first call are fixed; then 200000 values must all
// lie in [-1, 1] with a mean below 0.01 in magnitude.
TEST(SpeechNoise, KnownSequenceAndRange) {
    SpeechState s{};
    EXPECT_FLOAT_EQ(speech_noise(&s), -0.144337595f);
    EXPECT_EQ(s.noise_seed, 907633515u);
    EXPECT_FLOAT_EQ(speech_noise(&s), -0.0507646352f);
    EXPECT_FLOAT_EQ(speech_noise(&s), 0.190543115f);
    double sum = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const float v = speech_noise(&s);
        ASSERT_LE(std::fabs(v), 1.0f);
        sum += v;
    }
    EXPECT_LT(std::fabs(sum / n), 0.01);
}

// Magnitude of y = a x + b y1 + c y2 at frequency f (Hz).
double response(const ResonatorCoefs& c, double f, double rate) {
    // z1 is z^-1 on the unit circle, so the transfer is a / (1 - b z^-1 - c z^-2); at f = 0, z1 =
    // 1 and the result is |a / (1 - b - c)|.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    const double a = c.a, b = c.b, cc = c.c;
    return std::abs(a / (1.0 - b * z1 - cc * z1 * z1));
}

// DC gain must be g within 1e-4 of g, and the peak of a 1 Hz scan from 10 to 19999 Hz must lie
// within 5% of the width of f, e.g. within 3 Hz of 790 for width 60.
TEST(SpeechResonator, GainAtZeroAndPeakAtFrequency) {
    auto s = make_speech({""});
    struct Case {
        float f, w, g;
    } cases[] = {{790, 60, 1.0f}, {2500, 150, 0.25f}, {270, 100, 2.0f}, {6000, 800, 0.5f}};
    for (const Case& c : cases) {
        ResonatorCoefs k;
        speech_resonator_coefs(s.get(), &k, c.f, c.w, c.g);
        EXPECT_NEAR(response(k, 0.0, 44100.0), c.g, 1e-4 * c.g) << c.f;
        double best_f = 0.0, best = 0.0;
        for (double f = 10.0; f < 20000.0; f += 1.0) {
            const double m = response(k, f, 44100.0);
            if (m > best) best = m, best_f = f;
        }
        EXPECT_NEAR(best_f, c.f, 0.05 * c.w) << c.f;
    }
}

// Resonance frequency of a coefficient set: b = 2 e cos(k2 F), c = -e^2.
double resonance(const ResonatorCoefs& k, double rate) {
    // With c = -e², e is sqrt(-c); acos(b / 2e) is the angle per sample, and rate / 2π turns it
    // into Hz.
    const double e = std::sqrt(-static_cast<double>(k.c));
    return std::acos(k.b / (2.0 * e)) * rate / (2.0 * kPi);
}

TEST(SpeechFormantScale, ControllerFiveScalesEveryFrequency) {
    struct Case {
        int value;
        double scale;
    } cases[] = {{0, std::pow(2.0, -0.5)}, {64, 1.0}, {127, std::pow(2.0, 63.0 / 128.0)}};
    const double base[7] = {270, 790, 880, 2500, 3200, 4000, 6000};  // "aa", row 4
    for (const Case& c : cases) {
        auto s = make_speech({""});
        speech_controller(s.get(), 5, c.value);
        SpeechFrame f;
        speech_target_frame(s.get(), &f, 4, 4, 0.0f);
        for (int r = 0; r < 7; ++r)
            EXPECT_NEAR(resonance(f.res[r], 44100.0), base[r] * c.scale, 0.5)
                << "value " << c.value << " resonator " << r;
    }
    EXPECT_NEAR(std::pow(2.0, -0.5), 0.707, 1e-3);
}

// A level L becomes the gain 2^((L - 70) / 6): voicing 62 gives 2^(-8/6), bypass -19 gives
// 2^(-89/6), frication 60 gives 2^(-10/6).
TEST(SpeechFrameLevels, LevelSeventyIsUnityAndSixDoubles) {
    auto s = make_speech({""});
    SpeechFrame f;
    speech_target_frame(s.get(), &f, 4, 4, 0.0f);  // voicing 62, bypass -19
    EXPECT_FLOAT_EQ(f.voicing_gain, std::pow(2.0f, -8.0f / 6.0f));
    EXPECT_FLOAT_EQ(f.bypass_gain, std::pow(2.0f, -89.0f / 6.0f));
    speech_target_frame(s.get(), &f, 12, 12, 0.0f);  // frication 60
    EXPECT_FLOAT_EQ(f.frication_gain, std::pow(2.0f, -10.0f / 6.0f));
}

// Runs the voice on a phrase, feeding `left`/`right` as channel input, and
// returns the output of blocks `from` to `to`.
std::vector<float> speak(const char* phrase, int from, int to, float right_input) {
    auto s = make_speech({phrase});
    std::vector<float> out;
    std::vector<float> buffer(256);
    int n = 0;
    // Each block advances the sequencer once, then processes 128 stereo frames (256 floats) in
    // place.
    for (int b = 0; b < to; ++b) {
        speech_advance(s.get());
        for (int i = 0; i < 128; ++i, ++n) {
            // The left input is a 110 Hz saw from -0.25 to 0.25; the right is a repeating pattern
            // of -6..6 times right_input, so it is all zero when right_input is 0.
            buffer[2 * i] = std::fmod(n * 110.0f / 44100.0f, 1.0f) * 0.5f - 0.25f;  // saw
            buffer[2 * i + 1] = right_input * ((n * 7919) % 13 - 6);
        }
        speech_process(s.get(), buffer.data(), 128);
        if (b >= from) out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
}

// Noise on the right input must not change the output, left and right must match in each frame,
// and the mean energy per frame must exceed 1e-4.
TEST(SpeechProcess, MonoOutputIgnoresRightInput) {
    const std::vector<float> a = speak("aaiy", 0, 120, 0.0f);
    const std::vector<float> b = speak("aaiy", 0, 120, 1.0f);
    ASSERT_EQ(a, b);
    double energy = 0.0;
    for (size_t i = 0; i < a.size(); i += 2) {
        ASSERT_EQ(a[i], a[i + 1]);
        energy += a[i] * a[i];
    }
    EXPECT_GT(energy / (a.size() / 2), 1e-4);
}

// Energy of a signal (left samples) around frequency f, Goertzel style.
double band(const std::vector<float>& x, double f) {
    // A single DFT bin at f over the left samples; i / 2 is the frame index, and the squared
    // magnitude is returned.
    std::complex<double> acc = 0.0;
    for (size_t i = 0; i < x.size(); i += 2)
        acc += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * kPi * f * (i / 2) / 44100.0);
    return std::norm(acc);
}

TEST(SpeechProcess, VowelsShapeTheSpectrum) {
    // "aa" (F1 790, F2 880) against "iy" (F1 250, F2 2320), sampled in the
    // held part of each vowel: harmonics of 110 Hz next to those formants.
    const std::vector<float> aa = speak("12aa", 60, 120, 0.0f);
    const std::vector<float> iy = speak("12iy", 60, 120, 0.0f);
    // 770 and 2310 Hz are the 7th and 21st harmonics of 110 Hz; "iy"'s high-to-low ratio must be
    // more than ten times "aa"'s.
    const double aa_ratio = band(aa, 2310.0) / band(aa, 770.0);
    const double iy_ratio = band(iy, 2310.0) / band(iy, 770.0);
    EXPECT_GT(iy_ratio, 10.0 * aa_ratio);
}

// Three advances set a target; a zero count must leave the state and buffer bytes unchanged, while
// one 128-frame block must bring current within 1e-3 of target.
TEST(SpeechProcess, InterpolatesToTargetAndZeroCountDoesNothing) {
    auto s = make_speech({"aa"});
    for (int b = 0; b < 3; ++b) speech_advance(s.get());
    std::vector<float> buffer(256, 0.1f);
    const SpeechState before = *s;
    const std::vector<float> kept = buffer;
    speech_process(s.get(), buffer.data(), 0);
    EXPECT_EQ(std::memcmp(&before, s.get(), sizeof before), 0);
    EXPECT_EQ(buffer, kept);
    ASSERT_GT(frame_difference(s->current, s->target), 1e-2f);
    speech_process(s.get(), buffer.data(), 128);
    EXPECT_LT(frame_difference(s->current, s->target), 1e-3f);
}

// The resonators must point into the current frame, and the output resonator's coefficients must
// equal those of a 12000 Hz, 4000 Hz wide resonator with gain 2.
TEST(SpeechInit, StartsFromBlankWithDefaults) {
    auto s = make_speech({"aa"});
    EXPECT_EQ(s->speed, 3);
    EXPECT_EQ(s->formant_scale, 1.0f);
    EXPECT_EQ(s->sequence_position, 4);
    EXPECT_EQ(s->current_row, 18);
    EXPECT_EQ(s->previous_row, 18);
    for (int i = 0; i < kSpeechResonatorCount; ++i)
        EXPECT_EQ(s->resonators[i].coefs, &s->current.res[i]);
    EXPECT_EQ(s->output_resonator.coefs, &s->output_coefs);
    ResonatorCoefs out;
    speech_resonator_coefs(s.get(), &out, 12000.0f, 4000.0f, 2.0f);
    EXPECT_EQ(std::memcmp(&out, &s->output_coefs, sizeof out), 0);
    EXPECT_STREQ(s->read_position, "aa");
}

}  // namespace
