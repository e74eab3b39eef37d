// kolvane.vst3: the synthesizer as a VST3 instrument, made with the DISTRHO
// Plugin Framework (Debian's dpf-source 1.6). One plugin class over the
// session every format wraps: MIDI in, stereo out, the instrument's
// parameters, the shipped banks as programs, and two states: the path of a
// song source to play ("instruments") and the whole session as text
// ("session", which carries every value and the source itself).
//
// How DPF 1.6 speaks VST3, and what this class does about it:
// - Parameter changes take effect at block starts only (a change inside a
//   block is applied after it); MIDI is sample accurate: the engine renders
//   up to each event's frame, then takes it.
// - DPF reports the value of the first parameter as 0 whatever it is, and
//   some hosts (Ardour) then set it to 0 on every block: the first
//   parameter is a spare that does nothing; the instrument's follow it.
// - MIDI controllers, channel pressure and pitch bend reach a VST3 plugin
//   as hidden parameters (one per controller and channel) that DPF turns
//   back into MIDI. Their values are not the plugin's to keep: DPF reports
//   them as 0, so a host that saves them sends them all back as 0 when it
//   reopens a session (volume 0, pitch bend fully down, every controller
//   reset). Such a sweep is recognised and ignored (see is_restore_sweep).
//   The build rounds their values instead of truncating them (see
//   CMakeLists.txt), so a host's controller value arrives unchanged.
// - VST3 has no MIDI program change: a host maps it to the plugin's
//   programs (Ardour always asks for program 0). Programs here are banks,
//   which swap every part's sound, so a program change that a host sends
//   on the audio thread is ignored. Load a bank from the host's preset list.
// - The build also fixes DPF's ordering of such controllers among the
//   block's notes (see CMakeLists.txt).
// - Values the plugin changes itself (a program change in a bank played as
//   written, a bank or a state loaded) go to the host as output parameter
//   changes at the block's last frame, through DPF's value change requests.
//
// The engine's modulators run freely, so what a note sounds like depends on
// when the engine started: when the host's transport starts rolling, or
// jumps while rolling, the engine starts afresh at the block's first frame
// (as the LV2 does), so every play and export from one position gives the
// same samples. A transport rolling in from before position 0 (a pre-roll)
// starts it where it passes 0.
//
// Threads: run() is the only caller of the instrument. Loading (programs,
// states) goes through the session's handover, taken at the start of the
// next block. Parameter values the host sets outside run() are passed
// through atomics and applied at the next block; the values the host reads
// come from atomics the audio thread keeps current. run() allocates
// nothing, takes no lock and reads no file.
#include "DistrhoPlugin.hpp"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "plugin/instrument_params.h"
#include "plugin/instrument_session.h"

#ifndef KV_VERSION_MAJOR
#error "the build defines KV_VERSION_MAJOR, KV_VERSION_MINOR and KV_VERSION_PATCH"
#endif

START_NAMESPACE_DISTRHO

namespace {

constexpr uint32_t kSpareParams = 1;  // the first parameter: see the head comment
constexpr uint32_t kPluginParams = kSpareParams + kParamCount;
constexpr uint32_t kStateInstruments = 0, kStateSession = 1, kStateCount = 2;
// Threads seen running run(): requests from these are the audio thread's.
constexpr int kAudioThreadSlots = 8;

void log_line(void*, int level, const char* text) {
  std::fprintf(stderr, "%s%s\n", level == kLogError ? "error: " : level == kLogWarning ? "warning: " : "", text);
}

} // namespace

class KolvanePlugin : public Plugin {
public:
  KolvanePlugin() : Plugin(kPluginParams, kBankCount, kStateCount) {
    for (auto& v : host_values_) v.store(0.0f, std::memory_order_relaxed);
    for (auto& f : host_set_) f.store(false, std::memory_order_relaxed);
    if (isDummyInstance()) return;  // DPF's instance for the plugin's description only
    session_ = std::make_unique<InstrumentSession>();
    session_->log = log_line;
    std::string error;
    const int rate = int(std::lround(getSampleRate()));
    // A rate the engine refuses now may be changed by the host before it
    // plays (sampleRateChanged); until then the plugin is silent.
    if (!session_init(session_.get(), instrument_rate_ok(rate) ? rate : 48000, &error)) {
      log_line(nullptr, kLogError, ("kolvane: " + error).c_str());
      session_.reset();
      return;
    }
    rate_ok_ = instrument_rate_ok(rate);
    if (!rate_ok_) log_line(nullptr, kLogError, "kolvane: cannot run at this sample rate (whole rates up to about 96 kHz)");
    show_all();
  }

  ~KolvanePlugin() override {
    if (session_) session_destroy(session_.get());
  }

protected:
  const char* getLabel() const override { return "kolvane"; }
  const char* getDescription() const override {
    return "The Kolvane game's synthesizer: General MIDI and the game's instruments";
  }
  const char* getMaker() const override { return "Kolvane"; }
  const char* getLicense() const override { return "See the Kolvane package's copyright file"; }
  uint32_t getVersion() const override { return d_version(KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_PATCH); }
  int64_t getUniqueId() const override { return d_cconst('K', 'v', 'l', 'n'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    port.groupId = kPortGroupStereo;
    Plugin::initAudioPort(input, index, port);
  }

  void initParameter(uint32_t index, Parameter& p) override {
    if (index < kSpareParams) {
      // Does nothing: a host may hold it at its minimum.
      p.hints = kParameterIsInteger;
      p.name = "Spare";
      p.symbol = "spare";
      p.ranges = ParameterRanges(0.0f, 0.0f, 1.0f);
      return;
    }
    const int i = int(index - kSpareParams);
    ParamInfo info;
    if (!param_info(i, &info)) return;
    // A part's instrument is read only: DPF sends its changes to the host.
    p.hints = (info.read_only ? kParameterIsOutput : kParameterIsAutomatable) | (info.integer ? kParameterIsInteger : 0u);
    p.name = info.name;
    p.symbol = info.symbol;
    p.ranges = ParameterRanges(info.default_value, info.minimum, info.maximum);
    if (info.has_words && info.integer) set_words(i, info, p);
  }

  void initProgramName(uint32_t index, String& name) override { name = instrument_bank_name(int(index)); }

  void initState(uint32_t index, State& state) override {
    if (index == kStateInstruments) {
      // A song source (.kvs) whose instruments play; empty: the bank.
      state.hints = kStateIsFilenamePath;
      state.key = "instruments";
      state.label = "Instruments (song source)";
    } else if (index == kStateSession) {
      state.hints = kStateIsOnlyForDSP;
      state.key = "session";
      state.label = "Session";
    }
  }

  float getParameterValue(uint32_t index) const override {
    if (index < kSpareParams || index >= kPluginParams) return 0.0f;
    return shown_[index - kSpareParams].load(std::memory_order_relaxed);
  }

  void setParameterValue(uint32_t index, float value) override {
    if (index < kSpareParams || index >= kPluginParams || !session_) return;
    const int i = int(index - kSpareParams);
    if (on_audio_thread()) {
      instrument_set_param(session_->instrument.get(), i, value);
      show(i);
      return;
    }
    // Outside run(), DPF's VST3 layer sets values only as it restores a
    // saved state, after the session text that already holds every value
    // (and that the audio thread has not taken yet): those are skipped.
    if (restoring_.load(std::memory_order_acquire)) return;
    const float v = param_sanitize(i, value);
    if (std::isnan(v)) return;
    host_values_[i].store(v, std::memory_order_relaxed);
    host_set_[i].store(true, std::memory_order_release);
    host_any_.store(true, std::memory_order_release);
    shown_[i].store(v, std::memory_order_relaxed);
  }

  void loadProgram(uint32_t index) override {
    // A host's MIDI program change arrives here on the audio thread (VST3
    // has no program change message): a bank is not loaded there.
    if (!session_ || on_audio_thread() || index >= uint32_t(kBankCount)) return;
    session_load_bank(session_.get(), int(index));
    // The bank replaces every value: the host's earlier ones are dropped.
    // The next block sends the host the bank's values.
    for (auto& f : host_set_) f.store(false, std::memory_order_relaxed);
  }

  String getState(const char* key) const override {
    if (!session_) return String();
    session_collect(session_.get());
    if (std::strcmp(key, "instruments") == 0) return String(session_->bank < 0 ? session_->path.c_str() : "");
    if (std::strcmp(key, "session") == 0) {
      // Values the host set that no block has taken yet are saved too.
      auto v = std::make_unique<InstrumentStateValues>();
      if (!session_state_values(session_.get(), v.get())) return String(session_save_state(session_.get()).c_str());
      for (int i = 0; i < kParamCount; ++i)
        if (host_set_[i].load(std::memory_order_acquire)) v->values[i] = host_values_[i].load(std::memory_order_relaxed);
      return String(session_state_text(*v).c_str());
    }
    return String();
  }

  void setState(const char* key, const char* value) override {
    if (!session_) return;
    std::string error;
    if (std::strcmp(key, "instruments") == 0) {
      // A restored state brings the path again: the same file is not read twice.
      if (*value && !(session_->bank < 0 && session_->path == value)) session_load_file(session_.get(), value, &error);
    } else if (std::strcmp(key, "session") == 0 && *value) {
      session_load_state(session_.get(), value, &error);
      restoring_.store(true, std::memory_order_release);
      for (auto& f : host_set_) f.store(false, std::memory_order_relaxed);
    }
  }

  void sampleRateChanged(double rate) override {
    if (!session_) return;
    const int r = int(std::lround(rate));
    rate_ok_ = double(r) == rate && session_set_rate(session_.get(), r);
    if (!rate_ok_) log_line(nullptr, kLogError, "kolvane: cannot run at this sample rate (whole rates up to about 96 kHz)");
  }

  void activate() override {
    rolling_ = false;
    next_frame_ = kNotRolling;
  }

  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* events, uint32_t count) override {
    float* left = outputs[0];
    float* right = outputs[1];
    if (!session_ || !rate_ok_) {
      std::memset(left, 0, sizeof(float) * frames);
      std::memset(right, 0, sizeof(float) * frames);
      return;
    }
    note_audio_thread();
    InstrumentSession* s = session_.get();
    Instrument* in = s->instrument.get();
    if (session_begin_block(s)) show_all();
    restoring_.store(false, std::memory_order_release);
    take_host_values(in);
    const int64_t restart = transport_restart(frames);
    if (restart == 0) instrument_restart(in);

    const bool sweep = is_restore_sweep(events, count);
    uint32_t done = 0;
    bool restarted = restart <= 0;
    for (uint32_t e = 0; e < count; ++e) {
      const MidiEvent& ev = events[e];
      uint32_t at = ev.frame < frames ? ev.frame : frames;
      if (at < done) at = done;
      if (!restarted && int64_t(at) >= restart) {
        render(in, left, right, &done, uint32_t(restart));
        instrument_restart(in);
        restarted = true;
      }
      render(in, left, right, &done, at);
      const uint8_t* data = ev.size > MidiEvent::kDataSize ? ev.dataExt : ev.data;
      const int status = data[0] & 0xF0;
      if (sweep && at == 0 && (status == 0xB0 || status == 0xD0 || status == 0xE0)) continue;
      instrument_midi(in, data, int(ev.size));
    }
    if (!restarted) {
      render(in, left, right, &done, uint32_t(restart));
      instrument_restart(in);
    }
    render(in, left, right, &done, frames);
    show_changed_parts(in);
  }

private:
  static constexpr int64_t kNotRolling = INT64_MIN;

  // Renders from *done up to frame `to`.
  static void render(Instrument* in, float* left, float* right, uint32_t* done, uint32_t to) {
    if (to <= *done) return;
    instrument_render(in, left + *done, right + *done, int(to - *done));
    *done = to;
  }

  // The words of a parameter's values as DPF's value list (hosts show them).
  static void set_words(int index, const ParamInfo& info, Parameter& p) {
    const ParamAddress a = param_address(index);
    if (a.kind != kParamPatch) return;
    int lo = int(info.minimum), hi = int(info.maximum), n = 0;
    for (int v = lo; v <= hi; ++v) n += patch_value_word(a.value, v) != nullptr;
    if (n == 0) return;
    auto* values = new ParameterEnumerationValue[n];
    int k = 0;
    for (int v = lo; v <= hi; ++v) {
      const char* word = patch_value_word(a.value, v);
      if (!word) continue;
      values[k].value = float(v);
      values[k].label = word;
      ++k;
    }
    p.enumValues.count = uint32_t(n);
    p.enumValues.restrictedMode = n == hi - lo + 1;
    p.enumValues.values = values;
  }

  bool on_audio_thread() const {
    const std::thread::id me = std::this_thread::get_id();
    for (const auto& t : audio_threads_)
      if (t.load(std::memory_order_relaxed) == me) return true;
    return false;
  }

  void note_audio_thread() {
    const std::thread::id me = std::this_thread::get_id();
    for (auto& t : audio_threads_) {
      std::thread::id seen = t.load(std::memory_order_relaxed);
      if (seen == me) return;
      if (seen == std::thread::id() && t.compare_exchange_strong(seen, me, std::memory_order_relaxed)) return;
      if (seen == me) return;
    }
  }

  void show(int i) { shown_[i].store(instrument_param(session_->instrument.get(), i), std::memory_order_relaxed); }

  // On the audio thread: a value the plugin changed itself is shown and
  // sent to the host (DPF adds it to the block's output parameter changes;
  // read-only ones it sends by itself).
  void tell(int i) {
    const float before = shown_[i].load(std::memory_order_relaxed);
    show(i);
    const float now = shown_[i].load(std::memory_order_relaxed);
    if (now != before && param_address(i).kind != kParamInstrument) requestParameterValueChange(kSpareParams + i, now);
  }

  void show_all() {
    for (int i = 0; i < kParamCount; ++i) tell(i);
    session_->instrument->parts_changed = 0;
  }

  void show_changed_parts(Instrument* in) {
    if (!in->parts_changed) return;
    for (int p = 0; p < kParts; ++p)
      if (in->parts_changed & (1u << p))
        for (int v = 0; v < kPartParams; ++v) tell(p * kPartParams + v);
    in->parts_changed = 0;
  }

  void take_host_values(Instrument* in) {
    if (!host_any_.exchange(false, std::memory_order_acq_rel)) return;
    for (int i = 0; i < kParamCount; ++i) {
      if (!host_set_[i].exchange(false, std::memory_order_acq_rel)) continue;
      instrument_set_param(in, i, host_values_[i].load(std::memory_order_relaxed));
      show(i);
    }
  }

  // Where in this block the engine starts afresh, or -1: where the
  // transport starts rolling or jumps while it rolls. A transport that
  // rolls in from before the session's start (Ardour's export rolls a few
  // hundred frames early) starts the engine where it passes position 0
  // instead, so that an export sounds the same whatever its pre-roll.
  int64_t transport_restart(uint32_t frames) {
    const TimePosition& t = getTimePosition();
    const int64_t frame = int64_t(t.frame);
    const bool jumped = rolling_ && t.playing && next_frame_ != kNotRolling && frame != next_frame_;
    const bool started = (t.playing && !rolling_) || jumped;
    rolling_ = t.playing;
    next_frame_ = t.playing ? frame + int64_t(frames) : kNotRolling;
    if (started) before_start_ = frame < 0;
    if (!t.playing) {
      before_start_ = false;
      return -1;
    }
    if (before_start_) {
      if (frame + int64_t(frames) <= 0) return -1;
      before_start_ = false;
      return frame < 0 ? -frame : 0;  // where it passes 0
    }
    return started ? 0 : -1;
  }

  // A host that saved DPF's controller parameters sends them back at the
  // first frame of one block when it restores them: every controller of a
  // channel, in order. Such a block's controller, pressure and bend
  // messages at frame 0 are ignored (DPF fills its event list with them, so
  // only the first channels come whole).
  static bool is_restore_sweep(const MidiEvent* events, uint32_t count) {
    if (count < 128) return false;
    uint8_t seen[kParts][16] = {};
    int distinct[kParts] = {};
    for (uint32_t e = 0; e < count; ++e) {
      const MidiEvent& ev = events[e];
      if (ev.frame != 0) break;
      if (ev.size != 3 || (ev.data[0] & 0xF0) != 0xB0) continue;
      const int ch = ev.data[0] & 0x0F, cc = ev.data[1] & 0x7F;
      if (seen[ch][cc >> 3] & (1u << (cc & 7))) continue;
      seen[ch][cc >> 3] |= uint8_t(1u << (cc & 7));
      if (++distinct[ch] == 128) return true;
    }
    return false;
  }

  std::unique_ptr<InstrumentSession> session_;
  bool rate_ok_ = false;
  bool rolling_ = false;
  bool before_start_ = false;  // rolling towards position 0 from before it
  int64_t next_frame_ = kNotRolling;
  std::atomic<bool> restoring_{false};
  std::atomic<bool> host_any_{false};
  std::atomic<bool> host_set_[kParamCount];
  std::atomic<float> host_values_[kParamCount];
  std::atomic<float> shown_[kParamCount] = {};
  std::atomic<std::thread::id> audio_threads_[kAudioThreadSlots] = {};

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KolvanePlugin)
};

Plugin* createPlugin() { return new KolvanePlugin(); }

END_NAMESPACE_DISTRHO
