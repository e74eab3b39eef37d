// General MIDI import: maps a MIDI file's channels, programs, drums and
// controllers onto the song format with the built-in instrument set.
#include "tools/midi/general_midi.h"

#include <memory>

#include "tools/midi/midi.h"
#include "tools/songc/song_source.h"

namespace songtool {

using namespace songc;

// Sorts the embedded sources by name: "gm/drums.kvs" goes to the kit list and every other source
// to the melodic list, and each list is parsed into its own song. The checks then require exactly
// 128 melodic programs and one kit program per drum piece.
bool general_midi_set(Song* melodic, Song* kit, std::string* error) {
    std::vector<SourceText> tones, drums;
    for (int i = 0; i < kGeneralMidiSources_count; ++i) {
        const std::string name = kGeneralMidiSources[i].name;
        (name == "gm/drums.kvs" ? drums : tones).push_back({name, kGeneralMidiSources[i].text});
    }
    // The || stops at the first failure, so the kit is not parsed when the melodic set fails.
    // Either parser's message gets the same prefix.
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

// Works in two passes over the merged events. The first finds the channels, programs and kit
// pieces that sound. The map is planned from those sets, and its slots become the song's programs.
// The second pass feeds every message through the map, and the map writes the song's streams.
bool general_midi_import(const std::vector<uint8_t>& file, Song* song,
                         std::vector<std::string>* dropped, std::string* error) {
    MidiFile midi;
    if (!midi_read(file, &midi, error)) return false;
    Song melodic, kit;
    if (!general_midi_set(&melodic, &kit, error)) return false;

    // Which channels play, which programs and kit pieces they use.
    bool has_notes[kChannels] = {};
    bool program_used[128] = {};
    bool piece_used[kDrumPieces] = {};
    {
        // Each channel starts on program 0, so notes before any program change count as program 0.
        // Because the scan follows program changes in merged order, each note-on is charged to the
        // program in force at its tick.
        int program[kChannels] = {};
        for (const MidiEvent& e : midi.events) {
            const int ch = e.status & 15, kind = e.status >> 4;
            if (kind == 0xC) program[ch] = e.d1;
            // Only note-ons with a nonzero velocity count, so a channel that only sends velocity-0
            // note-ons is not marked as playing.
            if (kind != 0x9 || e.d2 == 0) continue;
            has_notes[ch] = true;
            MidiDrumSound d;
            // Notes on the drum channel mark a kit piece instead of a program, and only when
            // midi_drum_sound knows the key. Unknown keys mark nothing.
            if (ch != kMidiMapDrumChannel)
                program_used[program[ch]] = true;
            else if (midi_drum_sound(e.d1, &d))
                piece_used[d.piece] = true;
        }
    }

    const auto map = std::make_unique<MidiMap>();
    midi_map_init(map.get(), kMidiMapGeneralMidi, false);
    const int slots = midi_map_plan(map.get(), has_notes, piece_used, program_used);
    if (slots > kMidiMapSlots) {
        *error = "uses " + std::to_string(slots) + " instruments of the set; a song selects at most 128";
        return false;
    }
    // The image's programs: one per slot, the melodic programs used, then
    // the kit pieces.
    song->programs.clear();
    for (int s = 0; s < slots; ++s) {
        const int sound = map->slot_sound[s];
        // Slot sounds below kMidiSoundPiece index the melodic programs; the rest index kit pieces
        // counted from kMidiSoundPiece. For example, kMidiSoundPiece + 2 picks kit.programs[2].
        song->programs.push_back(sound < kMidiSoundPiece ? melodic.programs[sound]
                                                         : kit.programs[sound - kMidiSoundPiece]);
    }
    // A file with no sounding notes plans no slots, and this keeps the program list from ending up
    // empty.
    if (song->programs.empty()) song->programs.push_back(melodic.programs[0]);
    song->division = midi.division;
    song->tempo = midi.tempo;
    song->globals = melodic.globals;

    // The map's messages go straight into the song's streams at their tick.
    struct Sink {
        Song* song;
        uint32_t tick;
    } sink{song, 0};
    map->sink = [](void* context, const MidiMapEntry* e) {
        auto* k = static_cast<Sink*>(context);
        k->song->streams[e->channel][e->kind].push_back({k->tick, e->a, e->b});
    };
    map->sink_context = &sink;
    // Groups the events by tick. All messages at one tick are fed first, and then
    // midi_map_end_tick is called once for that tick.
    for (size_t i = 0; i < midi.events.size();) {
        sink.tick = midi.events[i].tick;
        for (; i < midi.events.size() && midi.events[i].tick == sink.tick; ++i)
            midi_map_message(map.get(), midi.events[i].status, midi.events[i].d1, midi.events[i].d2);
        midi_map_end_tick(map.get());
    }
    // Set before releasing held notes, so their note-offs land on the file's last tick, whether
    // that comes from a channel event or a meta event.
    sink.tick = midi.end_tick;
    midi_map_release_held(map.get());
    midi_map_count_drops(map->drops, &midi.drops);
    // A stable sort, so entries that share a tick keep the order the map emitted them in.
    song_sort(song);
    midi_report(midi.drops, dropped);
    return true;
}

// Kinds with a zero count add no key. Controller keys use the same text as midi_read's drop keys,
// so counts from both merge into one report line.
void midi_map_count_drops(const MidiMapDrops& counts, std::map<std::string, uint32_t>* drops) {
    for (int k = 0; k < kMidiMapDropKinds; ++k)
        if (counts.kind[k]) (*drops)[midi_map_drop_text(k)] += counts.kind[k];
    for (int c = 0; c < 128; ++c)
        if (counts.controller[c]) (*drops)["controller " + std::to_string(c) + " messages"] += counts.controller[c];
}

} // namespace songtool
