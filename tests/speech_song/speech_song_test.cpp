// The speech voice inside real songs, through the real song player: the
// game's song leaves it waiting and silent, and the speech demo
// (sound/songs/speech_demo.kvs) speaks the game's phrase on its notes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sound/song_format.h"
#include "sound/song_image.h"
#include "sound/song_player.h"
#include "speech/speech.h"
#include "synth/synth.h"
#include "tools/songc/song_model.h"
#include "tools/songc/song_source.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 128;
constexpr uint32_t kMs20 = kRate / 50;

SongLayout game_layout() {
    SongLayout layout{};
    char reason[160] = "";
    EXPECT_TRUE(song_parse(song_image, song_image_size, &layout, reason, sizeof reason)) << reason;
    return layout;
}

// ---------------------------------------------------------------- game song

TEST(GameSong, SpeechWaitsAtTheFirstBangAndChannel15StaysSilent) {
    const SongLayout layout = game_layout();
    ASSERT_GE(layout.string_count, 1u);
    const std::string phrase = layout.texts[0];
    ASSERT_EQ(phrase.substr(0, 5), "!DHAX");
    EXPECT_FALSE(layout.channel_used[kSynthSpeechChannel]);

    auto player = std::make_unique<SongPlayer>(1000);
    ASSERT_TRUE(player->open(song_image, song_image_size, kRate)) << player->error();
    player->play(0);
    std::vector<float> buf(2 * 4096);
    uint64_t frames = 0;
    int most_voices = 0;
    while (player->state() == SONG_PLAYING) {
        player->render(buf.data(), 4096, false);
        frames += 4096;
        const SynthState* s = player->synth();
        const SpeechState* sp = &s->speech;
        ASSERT_STREQ(sp->phrase_start, phrase.c_str());
        ASSERT_EQ(sp->read_position, sp->phrase_start + 1) << "frame " << frames;
        ASSERT_EQ(sp->waiting_note_on, 1) << "frame " << frames;
        ASSERT_EQ(sp->current_row, kSpeechBlankRow);
        int voices = 0;
        for (int v = 0; v < kSynthVoices; ++v) {
            ASSERT_NE(s->voice_channel[v], kSynthSpeechChannel) << "frame " << frames;
            voices += s->voice_channel[v] >= 0;
        }
        most_voices = std::max(most_voices, voices);
    }
    EXPECT_GT(frames, uint64_t(55) * kRate);  // the whole song was played
    EXPECT_GT(most_voices, 4);                 // and the other channels did sound
}

// The game's output is the same with the speech voice stopped at its wait
// and with it speaking all the time: channel 15 adds exactly nothing.
TEST(GameSong, OutputDoesNotDependOnTheSpeechVoice) {
    auto waiting = std::make_unique<SongPlayer>(1000);
    auto speaking = std::make_unique<SongPlayer>(1000);
    ASSERT_TRUE(waiting->open(song_image, song_image_size, kRate));
    ASSERT_TRUE(speaking->open(song_image, song_image_size, kRate));
    waiting->play(0);
    speaking->play(0);
    static const char* const kEndless[] = {"12AA"};  // no marker: speaks at once, for ever
    speech_set_phrases(synth_speech_state(speaking->synth()), kEndless, 1);

    const int aa_row = speech_phoneme(16)->targets[0];
    const SpeechState* sp = synth_speech_state(speaking->synth());
    std::vector<float> a(2 * 4096), b(2 * 4096);
    uint64_t frames = 0;
    double energy = 0;
    int spoken = 0;  // stretches in which the forced voice sat on "aa"
    while (waiting->state() == SONG_PLAYING) {
        waiting->render(a.data(), 4096, false);
        speaking->render(b.data(), 4096, false);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "frame " << frames;
        for (float x : a) energy += double(x) * x;
        spoken += sp->current_row == aa_row;
        frames += 4096;
    }
    EXPECT_EQ(speaking->state(), waiting->state());
    EXPECT_GT(energy, 0.0);
    EXPECT_GT(spoken, 100);
}

// ---------------------------------------------------------------- the demo

// A note message on channel 15 with the sequencer's waits just before it.
struct NoteMessage {
    uint64_t frame;
    uint8_t note;
    bool on;
    int waiting_note_on;
    int waiting_note_off;
};

struct DemoRun {
    songc::Song song;
    std::vector<uint8_t> image;
    std::vector<float> left;          // the player's output (left side)
    std::vector<int> rows;            // target row approached in each block
    std::vector<NoteMessage> notes;
    const char* end_phrase_start = nullptr;
    const char* end_read_position = nullptr;
    int end_waiting_note_on = 0;
    std::vector<int16_t> wav;         // kolvane-song render, interleaved
    SF_INFO wav_info{};
    std::string error;
};

struct Observer {
    SongPlayer* player;
    DemoRun* run;
    static void observe(void* context, const uint8_t* e, uint32_t) {
        auto* o = static_cast<Observer*>(context);
        const SpeechState* sp = synth_speech_state(o->player->synth());
        uint8_t status = 0;
        for (uint32_t i = 0; e[i] != kSynthEventEnd;) {
            if (e[i] & 0x80) status = e[i++];
            const int kind = status >> 4, size = (kind == 0xC || kind == 0xD) ? 1 : 2;
            if (kind == 0x9 && (status & 15) == kSynthSpeechChannel)
                o->run->notes.push_back({o->player->position(), e[i], e[i + 1] != 0,
                                         sp->waiting_note_on, sp->waiting_note_off});
            i += size;
        }
    }
};

const DemoRun& demo() {
    static DemoRun run = [] {
        DemoRun r;
        if (!songc::song_load_sources({KOLVANE_SPEECH_DEMO}, &r.song, &r.error) ||
            !songc::song_encode(r.song, &r.image, &r.error))
            return r;

        auto player = std::make_unique<SongPlayer>(1000);
        if (!player->open(r.image.data(), r.image.size(), kRate)) {
            r.error = player->error();
            return r;
        }
        Observer observer{player.get(), &r};
        player->set_event_observer(&Observer::observe, &observer);
        player->play(0);
        float buf[2 * kBlock];
        while (player->state() == SONG_PLAYING) {
            player->render(buf, kBlock, false);
            for (uint32_t i = 0; i < kBlock; ++i) r.left.push_back(buf[2 * i]);
            r.rows.push_back(synth_speech_state(player->synth())->current_row);
        }
        const SpeechState* sp = synth_speech_state(player->synth());
        r.end_phrase_start = sp->phrase_start;
        r.end_read_position = sp->read_position;
        r.end_waiting_note_on = sp->waiting_note_on;
        player->set_event_observer(nullptr, nullptr);

        // The documented command line.
        const std::string wav = (std::filesystem::temp_directory_path() /
                                 ("speech-demo-" + std::to_string(::getpid()) + ".wav")).string();
        const std::string cmd = std::string(KOLVANE_SONG_TOOL) + " render " + KOLVANE_SPEECH_DEMO + " -o " + wav;
        const int status = std::system(cmd.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            r.error = "kolvane-song render failed: " + cmd;
            return r;
        }
        SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &r.wav_info);
        if (!f) {
            r.error = "cannot read " + wav;
            return r;
        }
        r.wav.resize(size_t(r.wav_info.frames) * size_t(r.wav_info.channels));
        sf_readf_short(f, r.wav.data(), r.wav_info.frames);
        sf_close(f);
        std::filesystem::remove(wav);
        return r;
    }();
    return run;
}

// The k-th note-on of channel 15 and the note-off that ends it.
struct Note {
    uint64_t on, off;
    uint8_t note;
    const NoteMessage* on_message;
    const NoteMessage* off_message;
};

std::vector<Note> demo_notes() {
    std::vector<Note> notes;
    const auto& m = demo().notes;
    for (size_t i = 0; i < m.size(); ++i) {
        if (!m[i].on) continue;
        for (size_t j = i + 1; j < m.size(); ++j)
            if (!m[j].on && m[j].note == m[i].note) {
                notes.push_back({m[i].frame, m[j].frame, m[i].note, &m[i], &m[j]});
                break;
            }
    }
    return notes;
}

// What follows the k-th "!" of the phrase: the marker that ends its note
// ("_": a word's last note, "!": the note goes on into the next note) and
// whether a blank comes before it (a new word starts in silence).
struct Word {
    char end_marker;
    bool starts_word;
};

std::vector<Word> phrase_notes(const std::string& phrase) {
    std::vector<Word> words;
    for (size_t i = 0; i < phrase.size(); ++i) {
        if (phrase[i] != '!') continue;
        const size_t next = phrase.find_first_of("!_", i + 1);
        words.push_back({next == std::string::npos ? '\0' : phrase[next], i == 0 || phrase[i - 1] == ' '});
    }
    return words;
}

double rms_dbfs(const std::vector<int16_t>& wav, uint64_t from, uint64_t to) {
    double sum = 0;
    for (uint64_t i = from; i < to; ++i) sum += double(wav[2 * i]) * wav[2 * i];
    return 10.0 * std::log10(sum / double(to - from) / (32768.0 * 32768.0) + 1e-30);
}

// Energy (dB) in frequency bands of a Hann-windowed stretch of n samples.
std::vector<double> band_levels(const std::vector<float>& x, uint64_t from, uint32_t n,
                                const std::vector<double>& edges) {
    std::vector<double> w(n);
    for (uint32_t i = 0; i < n; ++i) w[i] = x[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    std::vector<double> bands(edges.size() - 1, 1e-30);
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        const uint32_t k0 = uint32_t(std::ceil(edges[b] * n / kRate));
        const uint32_t k1 = uint32_t(std::ceil(edges[b + 1] * n / kRate));
        for (uint32_t k = k0; k < k1; ++k) {
            double re = 0, im = 0;
            const double step = 2 * M_PI * k / n;
            for (uint32_t i = 0; i < n; ++i) {
                re += w[i] * std::cos(step * i);
                im -= w[i] * std::sin(step * i);
            }
            bands[b] += re * re + im * im;
        }
    }
    for (double& v : bands) v = 10.0 * std::log10(v);
    return bands;
}

// Level (dB) of the energy of bands [first, last).
double level_sum(const std::vector<double>& bands, int first, int last) {
    double sum = 0;
    for (int b = first; b < last; ++b) sum += std::pow(10.0, bands[b] / 10.0);
    return 10.0 * std::log10(sum);
}

TEST(SpeechDemo, SpeaksTheGamesPhraseOnChannel15) {
    const DemoRun& r = demo();
    ASSERT_EQ(r.error, "");
    const SongLayout game = game_layout();
    ASSERT_EQ(r.song.phrases.size(), 1u);
    EXPECT_EQ(r.song.phrases[0], std::string(game.texts[0]));
    for (int c = 0; c < songc::kChannels; ++c)
        if (c != kSynthSpeechChannel) {
            EXPECT_TRUE(r.song.streams[c][songc::kStreamNote].empty()) << c;
        }
    // One note per "!" of the phrase.
    EXPECT_EQ(demo_notes().size(), phrase_notes(r.song.phrases[0]).size());
    EXPECT_EQ(phrase_notes(r.song.phrases[0]).size(), 11u);
}

// No note is lost: every note-on finds the sequencer waiting for it, every
// note-off finds the note's phonemes spoken; at the end the phrase is
// through and waits at its start again.
TEST(SpeechDemo, EveryNoteFindsTheSequencerWaitingForIt) {
    const DemoRun& r = demo();
    ASSERT_EQ(r.error, "");
    const auto notes = demo_notes();
    const auto words = phrase_notes(r.song.phrases[0]);
    ASSERT_EQ(notes.size(), words.size());
    for (size_t k = 0; k < notes.size(); ++k) {
        SCOPED_TRACE("note " + std::to_string(k));
        EXPECT_EQ(notes[k].on_message->waiting_note_on, 1);
        EXPECT_EQ(notes[k].on_message->waiting_note_off, 0);
        if (words[k].end_marker == '_') {
            EXPECT_EQ(notes[k].off_message->waiting_note_off, 1);
        } else {
            EXPECT_EQ(notes[k].off_message->waiting_note_on, 1);
        }
    }
    EXPECT_EQ(r.end_read_position, r.end_phrase_start + 1);
    EXPECT_EQ(r.end_waiting_note_on, 1);
}

// kolvane-song's WAV: sound while each note plays, silence before each word.
TEST(SpeechDemo, RenderIsNonSilentDuringItsNotesAndSilentBetweenWords) {
    const DemoRun& r = demo();
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.wav_info.samplerate, int(kRate));
    ASSERT_EQ(r.wav_info.channels, 2);
    // Both run until the song's last event: the tool in steps of 8 frames,
    // the analysis run in blocks of 128.
    ASSERT_LT(std::llabs(r.wav_info.frames - int64_t(r.left.size())), int64_t(kBlock));
    ASSERT_GT(uint64_t(r.wav_info.frames), demo_notes().back().off);
    const auto notes = demo_notes();
    const auto words = phrase_notes(r.song.phrases[0]);
    ASSERT_EQ(notes.size(), words.size());
    for (size_t k = 0; k < notes.size(); ++k) {
        SCOPED_TRACE("note " + std::to_string(k));
        const Note& n = notes[k];
        EXPECT_GT(rms_dbfs(r.wav, n.on, n.off), -40.0);
        // Every 20 ms of the note's second half (its vowel) sounds.
        for (uint64_t t = (n.on + n.off) / 2; t + kMs20 <= n.off; t += kMs20)
            EXPECT_GT(rms_dbfs(r.wav, t, t + kMs20), -50.0) << "at frame " << t;
        if (words[k].starts_word) {
            EXPECT_LT(rms_dbfs(r.wav, n.on - kMs20, n.on), -80.0);
        }
    }
    // The voice is mono.
    for (size_t i = 0; i < r.wav.size(); i += 2) ASSERT_EQ(r.wav[i], r.wav[i + 1]) << "frame " << i / 2;
}

// The formants follow the phonemes: vowels held on one pitch differ from each
// other, "iy" is bright and "aa" dark, and the fricatives' energy lies high.
TEST(SpeechDemo, SpectrumChangesBetweenPhonemes) {
    const DemoRun& r = demo();
    ASSERT_EQ(r.error, "");
    // About a third of an octave each (from 550 Hz up), so that at these
    // pitches most bands hold one or two harmonics.
    const std::vector<double> edges = {100, 250, 400, 550, 700, 850, 1000, 1250, 1600,
                                       2000, 2500, 3150, 4000, 5000, 11000};
    constexpr uint32_t kWindow = 2048;
    const auto notes = demo_notes();
    const auto words = phrase_notes(r.song.phrases[0]);
    ASSERT_EQ(notes.size(), words.size());

    // The vowel held until the note-off, by the row it rests on.
    struct Held {
        size_t note;
        int row;
        std::vector<double> bands;
    };
    std::vector<Held> held;
    for (size_t k = 0; k < notes.size(); ++k) {
        if (words[k].end_marker != '_') continue;
        const uint64_t from = notes[k].off - kWindow;
        held.push_back({k, r.rows[from / kBlock], band_levels(r.left, from, kWindow, edges)});
    }
    ASSERT_EQ(held.size(), 9u);
    int compared = 0;
    for (size_t i = 0; i < held.size(); ++i)
        for (size_t j = i + 1; j < held.size(); ++j) {
            if (notes[held[i].note].note != notes[held[j].note].note || held[i].row == held[j].row) continue;
            double most = 0;
            for (size_t b = 0; b < edges.size() - 1; ++b)
                most = std::max(most, std::fabs(held[i].bands[b] - held[j].bands[b]));
            EXPECT_GT(most, 6.0) << "rows " << held[i].row << " and " << held[j].row;
            ++compared;
        }
    EXPECT_GE(compared, 6);

    auto find_row = [&](int row) -> const Held* {
        for (const Held& h : held)
            if (h.row == row) return &h;
        return nullptr;
    };
    const int iy = speech_phoneme(14)->targets[0], aa = speech_phoneme(16)->targets[0];
    const Held* h_iy = find_row(iy);
    const Held* h_aa = find_row(aa);
    ASSERT_TRUE(h_iy && h_aa);
    // 2000-3150 Hz (second formant of "iy") against 700-1000 Hz (both
    // formants of "aa").
    auto ratio = [&](const std::vector<double>& b, int hi0, int hi1, int lo0, int lo1) {
        return level_sum(b, hi0, hi1) - level_sum(b, lo0, lo1);
    };
    const double bright_iy = ratio(h_iy->bands, 9, 11, 4, 6);
    const double bright_aa = ratio(h_aa->bands, 9, 11, 4, 6);
    EXPECT_GT(bright_iy - bright_aa, 20.0);

    // Fricatives "f" and "s": the second half of their first stretch.
    for (int phoneme : {41, 42}) {
        const int row = speech_phoneme(phoneme)->targets[0];
        auto first = std::find(r.rows.begin(), r.rows.end(), row);
        ASSERT_NE(first, r.rows.end()) << "row " << row;
        const auto last = std::find_if(first, r.rows.end(), [&](int x) { return x != row; });
        const uint64_t begin = uint64_t(first - r.rows.begin()) * kBlock;
        const uint64_t end = uint64_t(last - r.rows.begin()) * kBlock;
        ASSERT_GE(end - begin, uint64_t(kWindow));
        const auto f = band_levels(r.left, end - kWindow, kWindow, edges);
        // 3150-11000 Hz against 100-1000 Hz.
        const double high_f = ratio(f, 11, 14, 0, 6), high_aa = ratio(h_aa->bands, 11, 14, 0, 6);
        EXPECT_GT(high_f - high_aa, 20.0) << "row " << row;
    }
}

} // namespace
