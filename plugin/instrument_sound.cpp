// Building what the instrument plays from the General MIDI set or a source.
#include "plugin/instrument_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/common/tool_files.h"
#include "tools/midi/general_midi.h"
#include "tools/songc/song_source.h"

namespace {

// Far more than any set of instruments needs.
constexpr uint64_t kSourceLimit = uint64_t(4) << 20;

// Zero-fills the globals block, then copies at most its size from the song, so shorter globals are
// padded and longer ones cut. Phrases 0..63 are packed back to back with their zeros. For example,
// "ab" and "c" start at 0 and 3, using 5 bytes. Slots the song has no phrase for stay -1, and
// phrases past the 64th are not read.
bool set_globals_and_phrases(InstrumentSound* s, const songc::Song& song, std::string* error) {
  std::memset(s->globals, 0, sizeof s->globals);
  std::memcpy(s->globals, song.globals.data(), std::min(song.globals.size(), sizeof s->globals));
  size_t used = 0;
  for (int i = 0; i < 64; ++i) {
    s->phrase_start[i] = -1;
    if (i >= int(song.phrases.size())) continue;
    const std::string& p = song.phrases[i];
    // The +1 counts the phrase's terminating zero, and the check runs before anything of that
    // phrase is copied.
    if (used + p.size() + 1 > sizeof s->phrase_text) {
      *error = "the phrases are longer than " + std::to_string(sizeof s->phrase_text) + " bytes in all";
      return false;
    }
    std::memcpy(s->phrase_text + used, p.c_str(), p.size() + 1);
    s->phrase_start[i] = int(used);
    used += p.size() + 1;
  }
  return true;
}

// The names of `instrument PROGRAM NAME` lines of a source text, at
// names[first + PROGRAM].
void read_names(InstrumentSound* s, const char* text, int first, int count) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string head, program, name;
    // Lines with fewer than three words, a head other than "instrument", the name "like" or a name
    // starting with '#' give no name.
    if (!(words >> head >> program >> name) || head != "instrument" || name == "like" || name[0] == '#') continue;
    char* end = nullptr;
    const long k = std::strtol(program.c_str(), &end, 10);
    // The program must be a whole decimal number with nothing after it, from 0 to count-1. With
    // count 128, "7x" or 128 is passed over.
    if (*end != '\0' || k < 0 || k >= count) continue;
    // Names are cut to 31 bytes plus the zero, and a later line for the same program replaces an
    // earlier one.
    std::snprintf(s->names[first + k], sizeof s->names[0], "%s", name.c_str());
  }
}

} // namespace

bool instrument_sound_general_midi(InstrumentSound* s, std::string* error) {
  songc::Song melodic, kit;
  if (!songtool::general_midi_set(&melodic, &kit, error)) return false;
  s->mode = kMidiMapGeneralMidi;
  for (int k = 0; k < kMidiSounds; ++k) {
    // Sound indices below kMidiSoundPiece take the melodic programs. The rest take the kit's
    // programs from 0.
    const std::vector<uint8_t>& r =
        k < kMidiSoundPiece ? melodic.programs[k] : kit.programs[k - kMidiSoundPiece];
    // A record larger than its slot fails the whole set.
    if (r.size() > sizeof s->records[k]) {
      *error = "a record of the General MIDI set is too long";
      return false;
    }
    std::memcpy(s->records[k], r.data(), r.size());
    s->record_size[k] = uint16_t(r.size());
  }
  std::memset(s->names, 0, sizeof s->names);
  for (int i = 0; i < songtool::kGeneralMidiSources_count; ++i) {
    // Only the drums source fills the kit names, from kMidiSoundPiece over kDrumPieces programs.
    // Every other source writes names at 0..127.
    const bool kit = std::strcmp(songtool::kGeneralMidiSources[i].name, "gm/drums.kvs") == 0;
    read_names(s, songtool::kGeneralMidiSources[i].text, kit ? kMidiSoundPiece : 0, kit ? kDrumPieces : 128);
  }
  s->bank_size = 0;
  s->programs = 128;
  s->path.clear();
  s->source.clear();
  // Globals and phrases come from the melodic set alone.
  return set_globals_and_phrases(s, melodic, error);
}

bool instrument_sound_from_source(InstrumentSound* s, const std::string& path, const std::string& text,
                                  std::string* error) {
  songc::Song song;
  if (!songc::song_parse_sources({{path, text}}, &song, error)) return false;
  if (song.programs.empty()) {
    *error = path + ": no instrument is defined";
    return false;
  }
  // More than 128 programs is refused before any bank is built.
  if (song.programs.size() > 128) {
    *error = path + ": defines " + std::to_string(song.programs.size()) + " instruments; a bank holds 128";
    return false;
  }
  const std::vector<uint8_t> bank = songc::song_patch_bank(song);
  if (bank.size() > sizeof s->bank) {
    *error = path + ": the instruments take " + std::to_string(bank.size()) + " bytes; the bank holds " +
             std::to_string(sizeof s->bank);
    return false;
  }
  s->mode = kMidiMapDirect;
  std::memcpy(s->bank, bank.data(), bank.size());
  s->bank_size = uint32_t(bank.size());
  s->programs = int(song.programs.size());
  if (!set_globals_and_phrases(s, song, error)) {
    *error = path + ": " + *error;
    return false;
  }
  std::memset(s->names, 0, sizeof s->names);
  // Names are read from the same text, only for programs 0 to programs-1.
  read_names(s, text.c_str(), 0, s->programs);
  s->path = path;
  s->source = text;
  return true;
}

bool instrument_sound_from_file(InstrumentSound* s, const std::string& path, std::string* error) {
  std::string text;
  if (!toolfiles::read_input(path, &text, error, kSourceLimit)) return false;
  // The file may hold at most kSourceLimit bytes, and an empty one is refused before parsing.
  if (text.empty()) {
    *error = path + ": is empty";
    return false;
  }
  return instrument_sound_from_source(s, path, text, error);
}
