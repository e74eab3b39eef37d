// General MIDI import: maps a MIDI file's channels, programs, drums and
// controllers onto the song format with the built-in instrument set.
#include "tools/kolvane-song/general_midi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "tools/kolvane-song/midi.h"
#include "tools/songc/song_source.h"

namespace songtool {

namespace {

using namespace songc;

constexpr int kDrumChannel = 9;

// Song controllers the set's patches read (see sound/songs/gm/00_piano.kvs).
constexpr int kCcModulation = 1;
constexpr int kCcBend = 4;
constexpr int kCcPan = 5;
constexpr int kCcReverb = 6;
constexpr int kCcVolume = 7;
constexpr int kMappedControllers[] = {kCcModulation, kCcBend, kCcPan, kCcReverb, kCcVolume};

// Kit pieces in the order they keep a channel of their own when the file
// leaves too few free, and the piece each one joins when it cannot.
constexpr DrumPiece kPiecePriority[kDrumPieces] = {kKick, kSnare, kHiHat, kTom, kCymbal,
                                                   kNoisePercussion, kTonePercussion};
constexpr DrumPiece kPieceFallback[kDrumPieces] = {
    kKick /*kick*/,  kKick /*snare*/, kSnare /*hi-hat*/,         kHiHat /*cymbal*/,
    kSnare /*tom*/,  kTom /*tone*/,   kHiHat /*noise percussion*/};

// State of one MIDI channel as the file has set it.
struct ChannelState {
    int program = 0;
    int volume = 100, expression = 127, pan = 64, reverb = 40, modulation = 0;
    int bend = 8192;
    int bend_range = 2; // semitones, set through registered parameter 0
    int rpn_msb = 127, rpn_lsb = 127;
    bool sustain = false;
    std::array<int, 128> held{}; // note-offs deferred by the sustain pedal
};

// What has been sent on one song channel.
struct OutputState {
    int program = -1;
    std::array<int, 8> cc{-1, -1, -1, -1, -1, -1, -1, -1};
};

int clamp127(double v) { return int(std::clamp(std::lround(v), 0L, 127L)); }

// The song controller values for a channel's state.
std::array<int, 8> mapped_controllers(const ChannelState& s) {
    std::array<int, 8> cc{};
    cc[kCcModulation] = s.modulation;
    // Volume and expression multiply; 40 log10 of each (the usual General
    // MIDI curve) is a square law on the channel's linear volume.
    const double v = double(s.volume) / 127.0 * double(s.expression) / 127.0;
    cc[kCcVolume] = clamp127(127.0 * v * v);
    cc[kCcPan] = s.pan;
    cc[kCcReverb] = s.reverb;
    // The patches bend by +-2 semitones over 0..127 (64 = centre).
    const double semitones = double(s.bend - 8192) / 8192.0 * s.bend_range;
    cc[kCcBend] = clamp127(64.0 + semitones * 32.0);
    return cc;
}

} // namespace

bool drum_sound(int key, DrumSound* sound) {
    // key, piece, note; the notes are those drums.kvs is voiced for.
    static const struct {
        uint8_t key;
        DrumPiece piece;
        uint8_t note;
    } table[] = {
        {27, kTonePercussion, 76},  // high Q
        {28, kTonePercussion, 66},  // slap
        {29, kNoisePercussion, 44}, // scratch push
        {30, kNoisePercussion, 46}, // scratch pull
        {31, kTonePercussion, 70},  // sticks
        {32, kTonePercussion, 78},  // square click
        {33, kTonePercussion, 82},  // metronome click
        {34, kTonePercussion, 90},  // metronome bell
        {35, kKick, 33},            // acoustic bass drum
        {36, kKick, 36},            // bass drum 1
        {37, kTonePercussion, 58},  // side stick
        {38, kSnare, 50},           // acoustic snare
        {39, kNoisePercussion, 50}, // hand clap
        {40, kSnare, 62},           // electric snare
        {41, kTom, 41},             // low floor tom
        {42, kHiHat, 36},           // closed hi-hat
        {43, kTom, 44},             // high floor tom
        {44, kHiHat, 44},           // pedal hi-hat
        {45, kTom, 47},             // low tom
        {46, kHiHat, 72},           // open hi-hat
        {47, kTom, 50},             // low-mid tom
        {48, kTom, 53},             // hi-mid tom
        {49, kCymbal, 64},          // crash cymbal 1
        {50, kTom, 56},             // high tom
        {51, kCymbal, 40},          // ride cymbal 1
        {52, kCymbal, 60},          // chinese cymbal
        {53, kCymbal, 46},          // ride bell
        {54, kNoisePercussion, 78}, // tambourine
        {55, kCymbal, 52},          // splash cymbal
        {56, kTonePercussion, 60},  // cowbell
        {57, kCymbal, 66},          // crash cymbal 2
        {58, kNoisePercussion, 56}, // vibraslap
        {59, kCymbal, 42},          // ride cymbal 2
        {60, kTom, 68},             // high bongo
        {61, kTom, 63},             // low bongo
        {62, kTom, 60},             // mute high conga
        {63, kTom, 61},             // open high conga
        {64, kTom, 57},             // low conga
        {65, kTom, 66},             // high timbale
        {66, kTom, 62},             // low timbale
        {67, kTonePercussion, 70},  // high agogo
        {68, kTonePercussion, 66},  // low agogo
        {69, kNoisePercussion, 74}, // cabasa
        {70, kNoisePercussion, 80}, // maracas
        {71, kTonePercussion, 80},  // short whistle
        {72, kTonePercussion, 81},  // long whistle
        {73, kNoisePercussion, 60}, // short guiro
        {74, kNoisePercussion, 62}, // long guiro
        {75, kTonePercussion, 74},  // claves
        {76, kTonePercussion, 68},  // high wood block
        {77, kTonePercussion, 64},  // low wood block
        {78, kTonePercussion, 62},  // mute cuica
        {79, kTonePercussion, 57},  // open cuica
        {80, kTonePercussion, 84},  // mute triangle
        {81, kTonePercussion, 88},  // open triangle
        {82, kNoisePercussion, 76}, // shaker
        {83, kNoisePercussion, 82}, // jingle bell
        {84, kTonePercussion, 88},  // bell tree
        {85, kTonePercussion, 72},  // castanets
        {86, kTom, 34},             // mute surdo
        {87, kTom, 32},             // open surdo
    };
    for (const auto& e : table)
        if (e.key == key) {
            *sound = {e.piece, e.note};
            return true;
        }
    return false;
}

bool general_midi_set(Song* melodic, Song* kit, std::string* error) {
    std::vector<SourceText> tones, drums;
    for (int i = 0; i < kGeneralMidiSources_count; ++i) {
        const std::string name = kGeneralMidiSources[i].name;
        (name == "gm/drums.kvs" ? drums : tones).push_back({name, kGeneralMidiSources[i].text});
    }
    if (!song_parse_sources(tones, melodic, error) || !song_parse_sources(drums, kit, error)) {
        *error = "the built-in General MIDI set: " + *error;
        return false;
    }
    if (melodic->programs.size() != 128 || kit->programs.size() != size_t(kDrumPieces)) {
        *error = "the built-in General MIDI set is incomplete";
        return false;
    }
    return true;
}

bool general_midi_import(const std::vector<uint8_t>& file, Song* song,
                         std::vector<std::string>* dropped, std::string* error) {
    MidiFile midi;
    if (!midi_read(file, &midi, error)) return false;
    Song melodic, kit;
    if (!general_midi_set(&melodic, &kit, error)) return false;
    std::map<std::string, uint32_t>& drops = midi.drops;

    // Which channels play, which programs and kit pieces they use.
    bool has_notes[kChannels] = {};
    bool program_used[128] = {};
    bool piece_used[kDrumPieces] = {};
    {
        int program[kChannels] = {};
        for (const MidiEvent& e : midi.events) {
            const int ch = e.status & 15, kind = e.status >> 4;
            if (kind == 0xC) program[ch] = e.d1;
            if (kind != 0x9 || e.d2 == 0) continue;
            has_notes[ch] = true;
            DrumSound d;
            if (ch != kDrumChannel)
                program_used[program[ch]] = true;
            else if (drum_sound(e.d1, &d))
                piece_used[d.piece] = true;
        }
    }

    // Kit pieces onto channel 10 and the channels the file leaves free;
    // with too few, the least needed pieces join others.
    std::vector<int> free_channels = {kDrumChannel};
    for (int c = 0; c < kChannels; ++c)
        if (c != kDrumChannel && !has_notes[c]) free_channels.push_back(c);
    DrumPiece target[kDrumPieces];
    for (int p = 0; p < kDrumPieces; ++p) target[p] = DrumPiece(p);
    auto distinct_targets = [&] {
        std::vector<DrumPiece> out;
        for (DrumPiece p : kPiecePriority)
            if (piece_used[p] && std::find(out.begin(), out.end(), target[p]) == out.end())
                out.push_back(target[p]);
        std::sort(out.begin(), out.end(), [](DrumPiece a, DrumPiece b) {
            return std::find(kPiecePriority, kPiecePriority + kDrumPieces, a) <
                   std::find(kPiecePriority, kPiecePriority + kDrumPieces, b);
        });
        return out;
    };
    for (std::vector<DrumPiece> t = distinct_targets(); t.size() > free_channels.size();
         t = distinct_targets()) {
        const DrumPiece last = t.back();
        for (int p = 0; p < kDrumPieces; ++p)
            if (target[p] == last) target[p] = kPieceFallback[last];
        drops["kit pieces without a channel of their own (they share another piece's sound)"]++;
    }
    int piece_channel[kDrumPieces];
    {
        const std::vector<DrumPiece> t = distinct_targets();
        for (int p = 0; p < kDrumPieces; ++p) {
            piece_channel[p] = -1;
            for (size_t i = 0; i < t.size(); ++i)
                if (target[p] == t[i]) piece_channel[p] = free_channels[i];
        }
    }

    // The image's programs: the melodic programs used, then the kit pieces.
    int image_program[128];
    int piece_program[kDrumPieces];
    std::fill(image_program, image_program + 128, -1); // programs no note plays
    song->programs.clear();
    for (int p = 0; p < 128; ++p)
        if (program_used[p]) {
            image_program[p] = int(song->programs.size());
            song->programs.push_back(melodic.programs[p]);
        }
    for (int p = 0; p < kDrumPieces; ++p)
        if (piece_channel[p] >= 0 && target[p] == p) {
            piece_program[p] = int(song->programs.size());
            song->programs.push_back(kit.programs[p]);
        }
    for (int p = 0; p < kDrumPieces; ++p)
        if (piece_channel[p] >= 0) piece_program[p] = piece_program[target[p]];
    if (song->programs.empty()) song->programs.push_back(melodic.programs[0]);
    if (song->programs.size() > 128) {
        *error = "uses " + std::to_string(song->programs.size()) +
                 " instruments of the set; a song selects at most 128";
        return false;
    }
    song->division = midi.division;
    song->tempo = midi.tempo;
    song->globals = melodic.globals;

    // The events, tick by tick.
    ChannelState in[kChannels];
    OutputState out[kChannels];
    bool plays[kChannels] = {};
    for (int c = 0; c < kChannels; ++c) plays[c] = c != kDrumChannel && has_notes[c];
    for (int p = 0; p < kDrumPieces; ++p)
        if (piece_channel[p] >= 0) plays[piece_channel[p]] = true;
    uint32_t bend_clamped = 0;

    auto note = [&](int ch, uint32_t tick, int key, int velocity) {
        song->streams[ch][kStreamNote].push_back({tick, uint8_t(key), uint8_t(velocity)});
    };
    auto release_held = [&](int ch, uint32_t tick) {
        for (int k = 0; k < 128; ++k)
            for (; in[ch].held[k] > 0; --in[ch].held[k]) note(ch, tick, k, 0);
    };
    auto send = [&](int ch, uint32_t tick, int program, const std::array<int, 8>& cc) {
        OutputState& o = out[ch];
        if (program < 0) program = o.program; // a program no note plays: keep the last
        const bool changed = program != o.program;
        if (changed) {
            song->streams[ch][kStreamProgram].push_back({tick, uint8_t(program), 0});
            o.program = program;
        }
        // A program change sets the synthesizer's controllers 1..6 to 0.
        for (int k : kMappedControllers)
            if (cc[k] != o.cc[k] || (changed && k != kCcVolume)) {
                song->streams[ch][kStreamController1 + k - 1].push_back({tick, uint8_t(cc[k]), 0});
                o.cc[k] = cc[k];
            }
    };
    auto flush = [&](uint32_t tick) {
        for (int c = 0; c < kChannels; ++c)
            if (c != kDrumChannel && has_notes[c]) send(c, tick, image_program[in[c].program], mapped_controllers(in[c]));
        const std::array<int, 8> drum_cc = mapped_controllers(in[kDrumChannel]);
        for (int p = 0; p < kDrumPieces; ++p)
            if (piece_channel[p] >= 0 && target[p] == p) send(piece_channel[p], tick, piece_program[p], drum_cc);
    };

    for (size_t i = 0; i < midi.events.size();) {
        const uint32_t tick = midi.events[i].tick;
        for (; i < midi.events.size() && midi.events[i].tick == tick; ++i) {
            const MidiEvent& e = midi.events[i];
            const int ch = e.status & 15;
            ChannelState& s = in[ch];
            switch (e.status >> 4) {
            case 0x8:
            case 0x9: {
                const bool on = (e.status >> 4) == 0x9 && e.d2 > 0;
                if (ch == kDrumChannel) {
                    DrumSound d;
                    if (!drum_sound(e.d1, &d)) {
                        if (on) drops["notes on drum keys outside the kit (27..87)"]++;
                        break;
                    }
                    if (piece_channel[d.piece] >= 0) note(piece_channel[d.piece], tick, d.note, on ? e.d2 : 0);
                } else if (!plays[ch]) {
                    break; // note-offs of a channel that never starts a note
                } else if (on) {
                    if (s.held[e.d1] > 0) { // struck again while the pedal holds it
                        --s.held[e.d1];
                        note(ch, tick, e.d1, 0);
                    }
                    note(ch, tick, e.d1, e.d2);
                } else if (s.sustain) {
                    ++s.held[e.d1];
                } else {
                    note(ch, tick, e.d1, 0);
                }
                break;
            }
            case 0xA: drops["polyphonic aftertouch messages"]++; break;
            case 0xB:
                switch (e.d1) {
                case 1: s.modulation = e.d2; break;
                case 7: s.volume = e.d2; break;
                case 10: s.pan = e.d2; break;
                case 11: s.expression = e.d2; break;
                case 91: s.reverb = e.d2; break;
                case 64: {
                    const bool down = e.d2 >= 64;
                    if (ch == kDrumChannel) break;
                    if (s.sustain && !down) release_held(ch, tick);
                    s.sustain = down;
                    break;
                }
                case 101: s.rpn_msb = e.d2; break;
                case 100: s.rpn_lsb = e.d2; break;
                case 6:
                    if (s.rpn_msb == 0 && s.rpn_lsb == 0)
                        s.bend_range = e.d2;
                    else
                        drops["data entries for parameters other than the pitch bend range"]++;
                    break;
                case 38: break; // fine part of the bend range: cents, below the bend's resolution
                case 121: // reset all controllers
                    s.modulation = 0;
                    s.expression = 127;
                    s.bend = 8192;
                    if (s.sustain) release_held(ch, tick);
                    s.sustain = false;
                    break;
                default: drops["controller " + std::to_string(e.d1) + " messages"]++; break;
                }
                break;
            case 0xC:
                if (ch == kDrumChannel)
                    drops["program changes on the drum channel (one kit)"]++;
                else
                    s.program = e.d1;
                break;
            case 0xD: drops["channel aftertouch messages"]++; break;
            case 0xE:
                s.bend = e.d1 | e.d2 << 7;
                if (std::abs(s.bend - 8192) * s.bend_range > 2 * 8192) ++bend_clamped;
                break;
            }
        }
        flush(tick);
    }
    for (int c = 0; c < kChannels; ++c)
        if (c != kDrumChannel) release_held(c, midi.end_tick);
    if (bend_clamped) drops["pitch bends beyond 2 semitones (held at 2)"] += bend_clamped;
    song_sort(song);
    midi_report(drops, dropped);
    return true;
}

} // namespace songtool
