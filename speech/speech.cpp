// Placeholder bodies; replaced by the speech voice.
#include "speech/speech.h"

void speech_set_rate(SpeechState*, uint32_t) {}
void speech_init(SpeechState*) {}
void speech_reset(SpeechState*) {}
void speech_note_on(SpeechState* s) { s->waiting_note_on = 0; }
void speech_note_off(SpeechState* s) { s->waiting_note_off = 0; }
void speech_controller(SpeechState*, int32_t, int32_t) {}
void speech_advance(SpeechState*) {}
void speech_process(SpeechState*, float*, uint32_t) {}
void speech_set_phrases(SpeechState* s, const char* const* texts, int count) {
    for (int i = 0; i < kSpeechPhraseCount; ++i) s->phrases[i] = i < count ? texts[i] : nullptr;
    s->phrase_start = s->read_position = s->phrases[0];
}
