// Formant speech voice of synthesizer channel 15.
//
// A phoneme sequencer walks through a phrase of phoneme text and sets the
// targets of a parallel bank of seven resonators; whatever channel 15's voices
// play is the voiced excitation, a noise generator adds aspiration and
// frication. The synthesizer core owns one SpeechState inside its own state
// and calls the operations below at fixed points:
//   speech_set_rate    in synth_init, right after the engine's rate constants
//   speech_init        at the end of synth_init (state cleared to zero before)
//   speech_note_on     note-on with nonzero velocity on channel 15
//   speech_note_off    note-off on channel 15 (velocity-0 note-on included),
//                      and controllers 123..127 on channel 15
//   speech_controller  controllers 1..7 on channel 15, after storing the value
//   speech_advance     once per synthesis block, before the block is rendered
//   speech_process     on channel 15's buffer, after its voices were mixed and
//                      before its effects, only while a voice is assigned
//
// Phrase table handover: after every synth_init the song player hands over the
// first 64 texts of the song's string table with speech_set_phrases (or writes
// `phrases[]`, `phrase_start` and `read_position` itself, the same way).
#pragma once

#include <cstdint>

constexpr int kSpeechPhraseCount = 64;     // phrases selectable by controller 4
constexpr int kSpeechResonatorCount = 7;   // R0..R6
constexpr int kSpeechTargetRows = 69;      // rows of the target table
constexpr int kSpeechTargetFields = 19;    // values per row
constexpr int kSpeechPhonemeCount = 52;    // entries of the phoneme table
constexpr int kSpeechBlankPhoneme = 51;    // stands for unrecognised characters
constexpr int kSpeechBlankRow = 18;        // the blank's (silent) target row

// y = a x + b y1 + c y2
struct ResonatorCoefs {
    float a;
    float b;
    float c;
};

struct Resonator {
    const ResonatorCoefs* coefs;
    float y1;
    float y2;
};

// 25 floats, interpolated as one vector.
struct SpeechFrame {
    ResonatorCoefs res[kSpeechResonatorCount];  // R0..R6
    float voicing_gain;
    float aspiration_gain;
    float frication_gain;
    float bypass_gain;
};
constexpr int kSpeechFrameFloats = 25;
static_assert(sizeof(SpeechFrame) == kSpeechFrameFloats * sizeof(float));

struct SpeechState {
    SpeechFrame current;                        // filter settings at this sample
    SpeechFrame target;                         // reached at the end of the block
    Resonator resonators[kSpeechResonatorCount];  // resonator i uses current.res[i]
    float previous_source;                      // voiced source of the previous sample
    const char* phrases[kSpeechPhraseCount];    // null stands for the empty text
    float formant_scale;                        // multiplies every resonator frequency
    int32_t speed;                              // synthesis blocks per duration unit
    uint32_t noise_seed;
    float noise_filter;
    int32_t tick;                               // blocks left in the current unit
    int32_t sequence_position;                  // 0..3 in the phoneme's targets, 4 = done
    int32_t units_left;                         // units left for the current target
    int32_t phoneme;                            // index into the phoneme table
    int32_t multiplier;                         // duration multiplier of the phoneme
    float step;                                 // 1 / (units * speed)
    const char* phrase_start;
    const char* read_position;                  // null: no text, the sequencer idles
    int32_t previous_row;                       // target row being left
    int32_t current_row;                        // target row being approached
    int32_t waiting_note_on;                    // set by "!", cleared by a note-on
    int32_t waiting_note_off;                   // set by "_", cleared by a note-off
    float dc_filter;
    float lowpass_filter;
    Resonator output_resonator;                 // uses output_coefs
    // Rate constants and output coefficients are kept per state, so that
    // synthesizers running at different rates do not disturb each other.
    float k1;                                   // -pi / rate
    float k2;                                   // 2 pi / rate
    ResonatorCoefs output_coefs;                // 12000 Hz, bandwidth 4000 Hz, gain 2
    // The target frame's row + 1 and formant scale while it lies on one row
    // (then it is the same at every finite position); 0: not on one row.
    int32_t target_one_row;
    float target_one_row_scale;
};

// One entry of the phoneme table: a name of up to 4 characters (zero padded)
// and up to 4 target rows, 255 ending a shorter list.
struct SpeechPhoneme {
    char name[4];
    uint8_t targets[4];
};

void speech_set_rate(SpeechState* s, uint32_t rate);
void speech_init(SpeechState* s);
void speech_reset(SpeechState* s);
void speech_note_on(SpeechState* s);
void speech_note_off(SpeechState* s);
void speech_controller(SpeechState* s, int32_t number, int32_t value);
void speech_advance(SpeechState* s);
// buffer: `count` interleaved stereo frames; the left sample of each frame is
// the input, both samples are overwritten with the (mono) output.
void speech_process(SpeechState* s, float* buffer, uint32_t count);

// Copies texts[0..count-1] (at most 64; the rest become null) into the phrase
// table and sets phrase start and read position to texts[0] (null if count is
// 0: the sequencer then has no text).
void speech_set_phrases(SpeechState* s, const char* const* texts, int count);

// Tables (the target table is decoded from its compact form on first use).
const float* speech_target_row(int row);           // kSpeechTargetFields floats
const SpeechPhoneme* speech_phoneme(int index);    // 0..kSpeechPhonemeCount-1

// Helpers exposed for tests and tools.
void speech_resonator_coefs(const SpeechState* s, ResonatorCoefs* out, float frequency,
                            float bandwidth, float gain);
float speech_noise(SpeechState* s);
// Index of the first phoneme (entries 0..50, table order) whose name is a
// case-insensitive prefix of `text`, with the name's length in *length; the
// blank (51) with length 1 when none matches.
int speech_match_phoneme(const char* text, int* length);
