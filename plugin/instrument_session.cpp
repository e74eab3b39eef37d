// The session: banks, loading, the handover to the audio thread, the saved
// state and the export as a song source.
#include "plugin/instrument_session.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "plugin/instrument_banks.h"
#include "tools/midi/general_midi.h"
#include "tools/songc/song_params.h"


namespace {

// The first word of every state text; read_state refuses any text whose first line starts with
// another word.
constexpr const char* kStateHead = "kolvane-instrument-state";
const auto& kBankNames = kInstrumentBankNames;
// Written after "bank" in a saved state and matched back by read_state, so a changed word makes
// older states fail with "unknown bank".
const char* const kBankWords[kBankCount] = {"general_midi", "game", "starter", "speech_demo"};
// session_init looks up a built-in source by these names only for the banks after General MIDI,
// which is built by instrument_sound_general_midi instead.
const char* const kBankFiles[kBankCount] = {"", "instruments.kvs", "starter.kvs", "speech_demo.kvs"};

// Every message gets the "kolvane: " prefix; with no log callback set, nothing is said.
void say(InstrumentSession* s, int level, const std::string& text) {
  if (s->log) s->log(s->log_context, level, ("kolvane: " + text).c_str());
}

// Searches the built-in sources by name; null when none matches, which session_init turns into
// "not built in".
const char* bank_text(int bank) {
  for (int i = 0; i < songtool::kPluginBankSources_count; ++i)
    if (std::strcmp(songtool::kPluginBankSources[i].name, kBankFiles[bank]) == 0) return songtool::kPluginBankSources[i].text;
  return nullptr;
}

// The values the instrument plays now, as a state holds them.
void read_values(const Instrument& in, InstrumentStateValues* v) {
  // Each value is read through instrument_param, so index i holds exactly what a host reads for
  // parameter i.
  v->has_values = true;
  for (int i = 0; i < kParamCount; ++i) v->values[i] = instrument_param(&in, i);
  // Each part's sound and programmed flag are kept too, so apply_values can put the part back on
  // its instrument before its values.
  for (int p = 0; p < kParts; ++p) {
    v->part_sound[p] = in.parts[p].sound;
    v->part_programmed[p] = in.parts[p].programmed;
  }
}

// Puts a state's values into the instrument, which plays their sound from
// the start. Controllers already at the value are not sent again.
void apply_values(Instrument* in, const InstrumentStateValues& v) {
  // The parts' sounds are set before any value, so the comparison below is made against the
  // instrument as those sounds left it.
  for (int p = 0; p < kParts; ++p) instrument_set_part_sound(in, p, v.part_sound[p], v.part_programmed[p]);
  for (int i = 0; i < kParamCount; ++i)
    if (instrument_param(in, i) != v.values[i]) instrument_set_param(in, i, v.values[i]);
  // Marks all 16 parts as changed: (1 << 16) - 1 sets bits 0..15.
  in->parts_changed = (1u << kParts) - 1;
}

// Hands a pending change to the audio thread; one it has not taken yet is
// replaced (and freed here, as the audio thread never saw it).
void hand_over(InstrumentSession* s, std::unique_ptr<InstrumentPending> next) {
  // Freeing what the audio thread gave back first keeps the retired slots from filling up between
  // handovers.
  session_collect(s);
  // shown follows the newest handover, owned or shared, so value texts name the sound about to
  // play before the audio thread has taken it; a pending with neither leaves shown as it was.
  if (const InstrumentSound* sound = next->sound ? next->sound.get() : next->shared) s->shown = sound;
  // If the audio thread already took the previous pending, exchange returns null and the delete
  // does nothing.
  delete s->pending.exchange(next.release(), std::memory_order_acq_rel);
}

// The bank's sound is shared, not owned, and restore_values stays false, so the audio thread sets
// the sound without applying any state values.
std::unique_ptr<InstrumentPending> pending_for_bank(InstrumentSession* s, int bank) {
  auto p = std::make_unique<InstrumentPending>();
  p->shared = s->banks[bank].get();
  p->state.bank = bank;
  return p;
}

// --- the state text ---------------------------------------------------

const std::map<std::string, int>& symbol_indices() {
  // Built once on first use (a function-local static, initialized once under C++ rules); if two
  // parameters had the same symbol, the later index would win.
  static const std::map<std::string, int> table = [] {
    std::map<std::string, int> t;
    ParamInfo info;
    for (int i = 0; i < kParamCount; ++i)
      if (param_info(i, &info)) t[info.symbol] = i;
    return t;
  }();
  return table;
}

// Line order: head, bank, optional path, the part and set lines only when has_values, and the
// source last, so read_state can take everything after its length line as the text.
std::string write_state(const InstrumentStateValues& v) {
  std::ostringstream o;
  o << kStateHead << ' ' << kInstrumentStateVersion << '\n';
  // Bank -1 is written as "source", the word read_state maps back to -1.
  o << "bank " << (v.bank >= 0 ? kBankWords[v.bank] : "source") << '\n';
  if (!v.path.empty()) o << "path " << v.path << '\n';
  for (int p = 0; p < kParts && v.has_values; ++p)
    o << "part " << p + 1 << ' ' << v.part_sound[p] << ' ' << (v.part_programmed[p] ? 1 : 0) << '\n';
  ParamInfo info;
  char number[32];
  for (int i = 0; i < kParamCount && v.has_values; ++i) {
    param_info(i, &info);
    // Whole numbers as such; the volume with every bit a float holds.
    if (info.integer)
      std::snprintf(number, sizeof number, "%d", int(v.values[i]));
    else
      std::snprintf(number, sizeof number, "%.9g", double(v.values[i]));
    o << "set " << info.symbol << ' ' << number << '\n';
  }
  // The byte count lets the reader check the source runs exactly to the end of the text: "source
  // 12" must be followed by exactly 12 bytes.
  if (v.bank < 0) o << "source " << v.source.size() << '\n' << v.source;
  return o.str();
}

// Stores the reason and returns false, so a caller can write return fail(...).
bool fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// Reads a state text. *newer is set for a state of a later format.
bool read_state(const std::string& text, InstrumentStateValues* v, bool* newer, std::string* error) {
  *newer = false;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return fail(error, "the state is empty");
  {
    std::istringstream head(line);
    std::string word;
    int version = 0;
    // The head must be the state word followed by a number, as in "kolvane-instrument-state 2".
    if (!(head >> word >> version) || word != kStateHead) return fail(error, "the state is not an instrument state");
    // *newer lets session_load_state say that the kept text belongs to a newer version.
    if (version > kInstrumentStateVersion) {
      *newer = true;
      return fail(error, "the state has format " + std::to_string(version) + ", which this version (format " +
                             std::to_string(kInstrumentStateVersion) + ") cannot read");
    }
    // Format numbers below 2 are refused as not an instrument state.
    if (version < 2) return fail(error, "the state has format " + std::to_string(version) + ", which is not an instrument state");
  }
  // Values a state does not name keep their defaults.
  ParamInfo info;
  for (int i = 0; i < kParamCount; ++i) {
    param_info(i, &info);
    v->values[i] = info.default_value;
  }
  // With no bank line, the state plays the General MIDI set.
  v->bank = kBankGeneralMidi;
  int lineno = 1;
  while (std::getline(in, line)) {
    ++lineno;
    const std::string where = "state line " + std::to_string(lineno) + ": ";
    std::istringstream words(line);
    std::string key;
    words >> key;
    // Blank lines are skipped.
    if (key.empty()) continue;
    if (key == "bank") {
      std::string word;
      words >> word;
      // -2 means no match, because -1 is taken by "source".
      int bank = -2;
      for (int b = 0; b < kBankCount; ++b)
        if (word == kBankWords[b]) bank = b;
      if (word == "source") bank = -1;
      if (bank == -2) return fail(error, where + "unknown bank '" + word + "'");
      v->bank = bank;
    } else if (key == "path") {
      // The path is everything after "path " (5 characters), so spaces inside it survive: "path
      // /my songs/a.kvs" gives "/my songs/a.kvs"; a bare "path" gives an empty path.
      v->path = line.size() > 5 ? line.substr(5) : std::string();
    } else if (key == "part") {
      int part = 0, sound = -1, programmed = -1;
      // One bad field fails the whole state: the part must be 1..16, the sound 0..kMidiSounds-1
      // and the flag exactly 0 or 1.
      if (!(words >> part >> sound >> programmed) || part < 1 || part > kParts || sound < 0 || sound >= kMidiSounds ||
          (programmed != 0 && programmed != 1))
        return fail(error, where + "expected: part 1..16 SOUND 0|1");
      v->part_sound[part - 1] = sound;
      // A single part line is enough for the state to carry its own values.
      v->has_values = true;
      v->part_programmed[part - 1] = programmed == 1;
    } else if (key == "set") {
      std::string symbol, number;
      words >> symbol >> number;
      const auto it = symbol_indices().find(symbol);
      if (it == symbol_indices().end()) return fail(error, where + "unknown parameter '" + symbol + "'");
      float value = 0.0f;
      // Parsed as a typed value, so a word the parameter knows is accepted as well as a number in
      // range.
      if (!param_text_value(it->second, number.c_str(), &value))
        return fail(error, where + "'" + number + "' is no value of " + symbol);
      v->values[it->second] = value;
      v->has_values = true;
    } else if (key == "source") {
      long long size = -1;
      words >> size;
      // tellg is the offset just past the "source N" line; for a 100-byte text with the line
      // ending at 88, N must be 12.
      const std::streamoff at = in.tellg();
      if (size < 0 || at < 0 || uint64_t(at) + uint64_t(size) != text.size())
        return fail(error, where + "the source's length does not match the state's");
      v->source = text.substr(size_t(at));
      // The rest of the text is the source itself, so it is not read as entries.
      break;
    } else {
      return fail(error, where + "unknown entry '" + key + "'");
    }
  }
  // A source state whose text is empty, such as "source 0", is refused.
  if (v->bank == -1 && v->source.empty()) return fail(error, "the state names a source but holds none");
  return true;
}

// --- the export -------------------------------------------------------------

bool same_values(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, kPartPatchValues) == 0; }

// Writes one instrument block: the 88 patch values by name, each as a word when one exists, then
// polyphony from byte 88, the routes and "end".
void write_record(std::ostringstream& o, const uint8_t* r, const char* name, int program) {
  o << "\ninstrument " << program;
  if (name && *name) o << ' ' << name;
  o << '\n';
  for (int i = 0; i < kPartPatchValues; ++i) {
    const char* word = songc::record_symbol_name(i, r[i]);
    o << "  " << songc::record_param_name(i) << ' ';
    if (word)
      o << word;
    else
      o << int(r[i]);
    o << '\n';
  }
  // Polyphony is clamped to 1..64: a stored 0 is written as 1, a stored 100 as 64.
  o << "  polyphony " << int(r[88] < 1 ? 1 : r[88] > 64 ? 64 : r[88]) << '\n';
  // The bytes are read as a Patch to reach its route count and route list.
  const Patch* patch = reinterpret_cast<const Patch*>(r);
  const ModRoute* routes = patch_routes(patch);
  for (int k = 0; k < patch->route_count; ++k) {
    const ModRoute& m = routes[k];
    if (m.destination >= kRouteDestEnd) continue;  // a source cannot name it, and it does nothing
    char amount[8];
    // Amounts are stored offset by 64 and written signed: 64 gives "+0", 40 gives "-24", 127 gives
    // "+63".
    std::snprintf(amount, sizeof amount, "%+d", int(m.amount) - 64);
    o << "  route " << songc::route_source_name(m.source) << ' ' << amount << ' '
      << songc::record_param_name(m.destination) << '\n';
  }
  o << "end\n";
}

} // namespace

// Any index outside 0..kBankCount-1, -1 included, gives "?".
const char* instrument_bank_name(int bank) { return bank >= 0 && bank < kBankCount ? kBankNames[bank] : "?"; }

bool session_init(InstrumentSession* s, int sample_rate, std::string* error) {
  // The General MIDI bank is built in code; the banks after it are parsed from their built-in
  // source texts.
  s->banks[kBankGeneralMidi] = std::make_unique<InstrumentSound>();
  if (!instrument_sound_general_midi(s->banks[kBankGeneralMidi].get(), error)) return false;
  for (int b = kBankGeneralMidi + 1; b < kBankCount; ++b) {
    const char* text = bank_text(b);
    s->banks[b] = std::make_unique<InstrumentSound>();
    if (!text || !instrument_sound_from_source(s->banks[b].get(), kBankFiles[b], text, error)) {
      if (!text) *error = std::string("the bank ") + kBankFiles[b] + " is not built in";
      return false;
    }
    // A bank is no file of the user's: nothing to save or watch.
    s->banks[b]->path.clear();
  }
  s->instrument = std::make_unique<Instrument>();
  // The instrument starts on the General MIDI bank; a rate it refuses fails the whole init.
  if (!instrument_init(s->instrument.get(), sample_rate, s->banks[kBankGeneralMidi].get())) {
    *error = "cannot run at " + std::to_string(sample_rate) + " Hz (whole rates up to about 96 kHz)";
    return false;
  }
  // The session's fields are set only once every step has succeeded.
  s->sample_rate = sample_rate;
  s->playing = s->banks[kBankGeneralMidi].get();
  s->shown = s->playing;
  s->bank = kBankGeneralMidi;
  return true;
}

int session_value_text(const InstrumentSession* s, int index, float value, char* text, int size) {
  // A size of 0 or less writes nothing and returns 0.
  if (size <= 0) return 0;
  // Only a finite value of a part's instrument parameter is shown by name; other parameters, and
  // sounds without a name, fall through to the plain value text.
  if (param_address(index).kind == kParamInstrument && s->shown && std::isfinite(value)) {
    const int sound = int(std::lround(value));
    const char* name = sound >= 0 && sound < kMidiSounds ? s->shown->names[sound] : "";
    if (*name) {
      const int n = std::snprintf(text, size_t(size), "%s", name);
      // snprintf returns the full length, so a cut-off name reports size - 1: a 20-character name
      // into 8 bytes returns 7.
      return n < 0 ? 0 : n >= size ? size - 1 : n;
    }
  }
  return param_value_text(index, value, text, size);
}

bool session_set_rate(InstrumentSession* s, int sample_rate) {
  // An unchanged rate does nothing, so the running instrument is not re-initialized.
  if (sample_rate == s->sample_rate) return true;
  // The rate is checked before anything changes, so a refused rate leaves the instrument as it
  // was.
  if (!instrument_rate_ok(sample_rate)) return false;
  // These values hold 1559 floats (16 × 96 part values, 22 global bytes and the volume).
  auto values = std::make_unique<InstrumentStateValues>();
  read_values(*s->instrument, values.get());
  // Re-initializing at the new rate resets the instrument, so the values read just before are put
  // back after it.
  instrument_init(s->instrument.get(), sample_rate, s->playing);
  apply_values(s->instrument.get(), *values);
  s->sample_rate = sample_rate;
  return true;
}

void session_load_bank(InstrumentSession* s, int bank) {
  // A bank outside the table is ignored.
  if (bank < 0 || bank >= kBankCount) return;
  s->bank = bank;
  s->path.clear();
  s->source.clear();
  // Clearing the kept state means the next save writes what now plays rather than the text that
  // failed to load.
  s->kept_state.clear();
  // Until the audio thread takes this pending, session_state_values reports the bank's own
  // starting values.
  hand_over(s, pending_for_bank(s, bank));
  say(s, kLogInfo, std::string("playing the bank ") + kBankNames[bank]);
}

bool session_load_file(InstrumentSession* s, const std::string& path, std::string* error) {
  auto p = std::make_unique<InstrumentPending>();
  p->sound = std::make_unique<InstrumentSound>();
  // On failure nothing in the session changes; the half-built pending is freed by its unique_ptr.
  if (!instrument_sound_from_file(p->sound.get(), path, error)) {
    say(s, kLogError, *error + " (the last good instruments keep sounding)");
    return false;
  }
  s->bank = -1;
  s->path = path;
  // The file's text is kept so that a saved state can carry it as a source (bank -1).
  s->source = p->sound->source;
  s->kept_state.clear();
  hand_over(s, std::move(p));
  say(s, kLogInfo, "playing the instruments of " + path);
  return true;
}

bool session_load_source(InstrumentSession* s, const std::string& path, const std::string& text,
                         std::string* error) {
  auto p = std::make_unique<InstrumentPending>();
  p->sound = std::make_unique<InstrumentSound>();
  // The parser is given a name to report in its messages; an empty path is reported as "saved
  // instruments".
  if (!instrument_sound_from_source(p->sound.get(), path.empty() ? "saved instruments" : path, text, error))
    return false;
  p->sound->path = path;
  s->bank = -1;
  s->path = path;
  s->source = text;
  s->kept_state.clear();
  hand_over(s, std::move(p));
  return true;
}

// The values a sound plays with when it is set: every part on its first
// instrument with that instrument's values, the controllers at the
// engine's start, the sound's master section.
void sound_values(const InstrumentSound* sound, float volume, InstrumentStateValues* v) {
  uint32_t size = 0;
  const uint8_t* first = nullptr;
  // General MIDI takes program 0's record directly; other sounds look program 0 up, and a null
  // result gives every patch value 0.
  if (sound->mode == kMidiMapGeneralMidi) {
    first = sound->records[0];
  } else {
    const PatchMap bank{sound->bank, sound->bank_size};
    first = reinterpret_cast<const uint8_t*>(patch_find(&bank, 0));
  }
  (void)size;
  for (int p = 0; p < kParts; ++p) {
    v->part_sound[p] = 0;
    v->part_programmed[p] = false;
    for (int i = 0; i < kPartPatchValues; ++i) v->values[p * kPartParams + i] = first ? first[i] : 0.0f;
    // Controllers start at 0, except cc7, which starts at 127.
    for (int k = 1; k <= kPartControllers; ++k) v->values[p * kPartParams + kPartPatchValues + k - 1] = k == 7 ? 127.0f : 0.0f;
    v->values[p * kPartParams + kPartInstrument] = 0.0f;
  }
  for (int g = 0; g < kGlobalValues; ++g) v->values[kParts * kPartParams + g] = sound->globals[g];
  // The volume is passed in, since a sound does not carry one.
  v->values[kParamVolumeIndex] = volume;
  v->has_values = true;
}

bool session_state_values(InstrumentSession* s, InstrumentStateValues* v) {
  // False for a kept state, so the caller saves the kept text instead of these values.
  if (!s->kept_state.empty()) return false;
  // A change not yet taken by the audio thread is what plays next.
  InstrumentPending* next = s->pending.load(std::memory_order_acquire);
  // A pending restoring values gives its state, a pending without values gives its sound's
  // starting values, and with nothing pending the instrument's current values are read.
  if (next && next->restore_values)
    *v = next->state;
  else if (next)
    sound_values(next->sound ? next->sound.get() : next->shared, instrument_param(s->instrument.get(), kParamVolumeIndex), v);
  else
    read_values(*s->instrument, v);
  // Bank, path and source come from the main thread's record, which every load sets before handing
  // over.
  v->bank = s->bank;
  v->path = s->path;
  // The source text is carried only for bank -1; a bank state names its bank.
  v->source = s->bank < 0 ? s->source : std::string();
  return true;
}

std::string session_state_text(const InstrumentStateValues& v) { return write_state(v); }

std::string session_save_state(InstrumentSession* s) {
  // A kept state is saved back exactly as it came.
  if (!s->kept_state.empty()) return s->kept_state;
  auto v = std::make_unique<InstrumentStateValues>();
  session_state_values(s, v.get());
  return write_state(*v);
}

bool session_load_state(InstrumentSession* s, const std::string& text, std::string* error) {
  auto p = std::make_unique<InstrumentPending>();
  bool newer = false;
  bool ok = read_state(text, &p->state, &newer, error);
  if (ok && p->state.bank < 0) {
    p->sound = std::make_unique<InstrumentSound>();
    const std::string name = p->state.path.empty() ? "saved instruments" : p->state.path;
    if (!instrument_sound_from_source(p->sound.get(), name, p->state.source, error)) {
      *error = "the saved instruments do not load: " + *error;
      ok = false;
    }
  }
  // session_load_bank clears kept_state, so the failed text is stored only after that call.
  if (!ok) {
    say(s, kLogError, *error + "; it is kept unchanged" + (newer ? " for a newer version" : "") +
                          ", and the General MIDI set plays");
    session_load_bank(s, kBankGeneralMidi);
    s->kept_state = text;
    return false;
  }
  // A bank state shares the session's bank; a source state plays the sound parsed above.
  if (p->state.bank >= 0) p->shared = s->banks[p->state.bank].get();
  // A state with no part or set lines restores no values, leaving those the sound sets.
  p->restore_values = p->state.has_values;
  s->bank = p->state.bank;
  s->path = p->state.path;
  s->source = p->state.source;
  s->kept_state.clear();
  hand_over(s, std::move(p));
  return true;
}

std::string session_export_source(InstrumentSession* s, std::vector<std::string>* notes) {
  const Instrument& in = *s->instrument;
  const InstrumentSound* sound = s->playing;
  std::ostringstream o;
  o << "# Instruments exported from the Kolvane plugin ("
    << (s->bank >= 0 ? instrument_bank_name(s->bank) : s->path.empty() ? "saved instruments" : s->path.c_str())
    << "), every value written out.\n";
  o << "# Play a MIDI file with them: kolvane-song import-midi FILE.mid --instruments THIS.kvs -o song.kvi\n";
  o << "\nglobals\n";
  for (int g = 0; g < kGlobalValues; ++g) o << "  " << songc::global_param_name(g) << ' ' << int(in.globals[g]) << '\n';
  o << "end\n";

  const bool gm = sound->mode == kMidiMapGeneralMidi;
  // General MIDI always has 128 programs; any other sound has its own count.
  const int programs = gm ? 128 : sound->programs;
  for (int program = 0; program < programs; ++program) {
    uint32_t size = 0;
    const uint8_t* record = nullptr;
    if (gm) {
      record = sound->records[program];
    } else {
      const PatchMap bank{sound->bank, sound->bank_size};
      record = reinterpret_cast<const uint8_t*>(patch_find(&bank, program));
    }
    (void)size;
    // The parts that play this program: an edited one gives its values.
    const uint8_t* chosen = record;
    int chosen_part = -1;
    for (int p = 0; p < kParts; ++p) {
      if (in.parts[p].sound != program) continue;
      const uint8_t* r = reinterpret_cast<const uint8_t*>(instrument_part_patch(&in, p));
      // Parts still holding the program's own values are skipped; the first edited part wins, and
      // any later part with different values adds a note, e.g. parts 2 and 5 on program 3 write
      // part 2's values.
      if (same_values(r, record)) continue;
      if (chosen_part < 0) {
        chosen = r;
        chosen_part = p;
      } else if (!same_values(r, chosen)) {
        notes->push_back("parts " + std::to_string(chosen_part + 1) + " and " + std::to_string(p + 1) +
                         " play program " + std::to_string(program) + " with different values; part " +
                         std::to_string(chosen_part + 1) + "'s are written");
      }
    }
    // Head from the chosen values, routes and polyphony from the program.
    uint8_t out[kSoundRecordBytes];
    const Patch* head = reinterpret_cast<const Patch*>(record);
    // A record's length is its header plus 3 bytes per route: 4 routes give kPatchHeaderBytes +
    // 12.
    const size_t length = kPatchHeaderBytes + 3 * size_t(head->route_count);
    std::memcpy(out, record, length);
    // The first 88 bytes are overwritten by the chosen values, so polyphony and routes stay the
    // program's.
    std::memcpy(out, chosen, kPartPatchValues);
    write_record(o, out, sound->names[program], program);
  }
  if (gm) notes->push_back("the General MIDI kit's pieces are not written: a song source plays a channel's program");
  bool first = true;
  // At most 64 phrases; the first negative start ends the list.
  for (int i = 0; i < 64; ++i) {
    if (sound->phrase_start[i] < 0) break;
    const char* text = sound->phrase_text + sound->phrase_start[i];
    // A phrase holding a quote ends the phrase list, so the phrases after it are not written
    // either.
    if (std::strchr(text, '"')) {
      notes->push_back("phrase " + std::to_string(i) + " holds a quote and is not written");
      break;
    }
    // A blank line comes only before the first phrase written.
    if (first) o << '\n';
    first = false;
    o << "phrase \"" << text << "\"\n";
  }
  return o.str();
}

bool session_begin_block(InstrumentSession* s) {
  // Taking and clearing the pointer in one step means the main thread's next hand_over cannot
  // delete what this block took.
  InstrumentPending* next = s->pending.exchange(nullptr, std::memory_order_acq_rel);
  if (!next) return false;
  const InstrumentSound* sound = next->sound ? next->sound.get() : next->shared;
  // A pending without a sound keeps the sound that is playing.
  if (sound) {
    instrument_set_sound(s->instrument.get(), sound);
    s->playing = sound;
  }
  // Values are applied after the sound is set.
  if (next->restore_values) apply_values(s->instrument.get(), next->state);
  // The change that brought the sound now playing is given back; the
  // audio thread frees nothing.
  InstrumentPending* old = s->active.release();
  s->active.reset(next);
  for (auto& slot : s->retired) {
    InstrumentPending* empty = nullptr;
    // The previous pending goes into the first empty slot; when there was none (the first
    // handover), this returns at once.
    if (!old || slot.compare_exchange_strong(empty, old, std::memory_order_acq_rel)) return true;
  }
  return true;  // no free slot (it cannot happen): kept rather than freed here
}

void session_collect(InstrumentSession* s) {
  // Each slot is emptied and its pending deleted; an empty slot deletes null, which does nothing.
  for (auto& slot : s->retired) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

void session_destroy(InstrumentSession* s) {
  // Frees the untaken pending, the retired ones and the active one; the audio thread must no
  // longer be running.
  delete s->pending.exchange(nullptr);
  session_collect(s);
  s->active.reset();
}
