// What every plugin format wraps: the instrument on the host's audio
// thread, and on its main thread the sounds it can play (the General MIDI
// set, the shipped banks, a song source file), the saved state and the
// export of the instruments as a song source.
//
// Threads. The main-thread calls (loading, state, export) never touch the
// audio thread's instrument directly: a new sound and the values that go
// with it are made on the main thread and handed over through one atomic
// pointer; the audio thread takes them at the start of its next block
// (session_begin_block), and the main thread frees what it gave back.
// Nothing on the audio thread allocates, locks or reads a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/instrument.h"
#include "plugin/instrument_sound.h"

// The banks shipped with the plugin, as host presets (programs).
enum InstrumentBank : int {
  kBankGeneralMidi,  // the built-in General MIDI set
  kBankGame,         // the game's song instruments
  kBankStarter,      // the starter song's instruments
  kBankSpeechDemo,   // the speech demo's instruments (speech on channel 16)
  kBankCount
};
// The banks' names as hosts show them (a constant table, so that build
// tools such as the LV2 description's generator need not link the session).
inline constexpr const char* kInstrumentBankNames[kBankCount] = {"General MIDI", "Kolvane song", "Starter song",
                                                                 "Speech demo"};
// kInstrumentBankNames[bank], or "?" for no bank.
const char* instrument_bank_name(int bank);

// Everything a host saves, as plain values: the sound (a bank, or a source
// text with the path it came from) and every parameter.
struct InstrumentStateValues {
  int bank = kBankGeneralMidi;  // -1: the source below
  std::string path, source;
  bool has_values = false;      // false: the sound's own values
  int part_sound[kParts] = {};   // what each part plays (set sound or program)
  bool part_programmed[kParts] = {};
  float values[kParamCount] = {};
};

// A sound with the values to play it with, made on the main thread.
struct InstrumentPending {
  std::unique_ptr<InstrumentSound> sound;  // null: keep the sound playing
  bool bank_sound = false;                 // sound is one of the session's banks (not owned)
  const InstrumentSound* shared = nullptr;
  bool restore_values = false;             // apply state.values and the parts' sounds
  InstrumentStateValues state;
};

using InstrumentLog = void (*)(void* context, int level, const char* text);
constexpr int kLogInfo = 0, kLogWarning = 1, kLogError = 2;

struct InstrumentSession {
  std::unique_ptr<Instrument> instrument;
  std::unique_ptr<InstrumentSound> banks[kBankCount];
  int sample_rate = 0;

  // Audio thread's side.
  const InstrumentSound* playing = nullptr;
  std::unique_ptr<InstrumentPending> active;  // what `playing` came from

  // Handed between the threads.
  std::atomic<InstrumentPending*> pending{nullptr};
  // Given back by the audio thread, freed by the main thread. Every handover
  // frees them first, so at most two are ever waiting.
  static constexpr int kRetiredSlots = 4;
  std::atomic<InstrumentPending*> retired[kRetiredSlots] = {};

  // Main thread's record of what plays (for saving and messages): the sound
  // last handed over lives until the main thread frees it, so its names
  // can be read here.
  const InstrumentSound* shown = nullptr;
  int bank = kBankGeneralMidi;
  std::string path, source;
  // A state this version cannot play (newer or damaged): saved back as it
  // came, so that saving the session loses nothing.
  std::string kept_state;

  InstrumentLog log = nullptr;
  void* log_context = nullptr;

  InstrumentSession() = default;
  InstrumentSession(const InstrumentSession&) = delete;
  InstrumentSession& operator=(const InstrumentSession&) = delete;
  // Frees what is still handed over (the audio thread has stopped).
  ~InstrumentSession() {
    delete pending.exchange(nullptr);
    for (auto& slot : retired) delete slot.exchange(nullptr);
  }
};

// The state format this build writes and reads (older ones are read too).
constexpr int kInstrumentStateVersion = 2;

// Sets up a session at a rate; false (with a reason) when the rate is
// refused or the built-in banks do not parse. Main thread.
bool session_init(InstrumentSession* s, int sample_rate, std::string* error);

// Changes the rate (a host's activation); the sound and the values stay.
// Only while the audio thread is not running. False for a refused rate.
bool session_set_rate(InstrumentSession* s, int sample_rate);

// Main thread: play a bank, or the instruments of a song source file. A
// file that cannot be read or parsed is reported (false, *error) and the
// playing sound stays.
void session_load_bank(InstrumentSession* s, int bank);
bool session_load_file(InstrumentSession* s, const std::string& path, std::string* error);
// Main thread: play the instruments of a source text that came from `path`
// (a host's copy of the file, kept where the file may be gone; path may be
// empty). A text that does not parse is not logged (false, *error: the
// caller says what happens instead) and the playing sound stays.
bool session_load_source(InstrumentSession* s, const std::string& path, const std::string& text,
                         std::string* error);

// Main thread: the state as text, and back. A state from a newer version
// or one that does not parse is refused with a log line; the General MIDI
// set plays and the text is kept to be saved back unchanged.
std::string session_save_state(InstrumentSession* s);
// The same in two steps, for a format that holds values of its own not yet
// given to the instrument: the values a save would write (false for a kept
// state, which is saved as it came), and their text.
bool session_state_values(InstrumentSession* s, InstrumentStateValues* v);
std::string session_state_text(const InstrumentStateValues& v);
bool session_load_state(InstrumentSession* s, const std::string& text, std::string* error);

// Main thread: the playing instruments, with every edited value, and the
// global block as a song source that kolvane-song reads. *notes gets a
// line for each thing a source cannot say as played (parts that play one
// program with different values).
std::string session_export_source(InstrumentSession* s, std::vector<std::string>* notes);

// Main thread: a value as the user reads it, a part's instrument by the
// name the playing (or just handed over) sound gives it.
int session_value_text(const InstrumentSession* s, int index, float value, char* text, int size);

// Audio thread, first in every block: takes a sound the main thread
// handed over. True when it did (every part's values may have changed).
bool session_begin_block(InstrumentSession* s);

// Main thread: frees what the audio thread gave back.
void session_collect(InstrumentSession* s);

void session_destroy(InstrumentSession* s);
