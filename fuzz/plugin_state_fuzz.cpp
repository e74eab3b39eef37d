// What a host hands the instrument besides MIDI: a saved state's text and
// parameter values. The first byte chooses. A state text is loaded (most
// are refused, with the General MIDI set playing); one that loads must save
// as a text that loads again to the same text. Parameter values (an index
// and a double each, NaN and infinities included) never make an invalid
// patch byte, and every sample stays finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plugin/instrument_session.h"

namespace {

struct Setup {
  std::unique_ptr<InstrumentSession> session = std::make_unique<InstrumentSession>();
  Setup() {
    std::string error;
    if (!session_init(session.get(), 44100, &error)) abort();
  }
};

Setup setup;
float left[1024], right[1024];

void render(Instrument* in) {
  instrument_render(in, left, right, 1024);
  for (int i = 0; i < 1024; ++i)
    if (!std::isfinite(left[i]) || !std::isfinite(right[i])) abort();
}

void take(InstrumentSession* s) {
  session_begin_block(s);
  session_collect(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  InstrumentSession* s = setup.session.get();
  session_load_bank(s, data[0] % kBankCount);
  take(s);
  Instrument* in = s->instrument.get();
  const uint8_t notes[] = {0x90, 60, 100, 0x91, 48, 90, 0x99, 38, 100};
  instrument_midi(in, notes, sizeof notes);
  if (data[0] & 0x80) {
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    if (session_load_state(s, text, &error)) {
      take(s);
      const std::string saved = session_save_state(s);
      if (!session_load_state(s, saved, &error)) abort();
      take(s);
      if (session_save_state(s) != saved) abort();
    } else {
      take(s);
      if (s->playing != s->banks[kBankGeneralMidi].get()) abort();
    }
    render(in);
    return 0;
  }
  for (size_t at = 1; at + 10 <= size; at += 10) {
    const int index = (data[at] | data[at + 1] << 8) % (kParamCount + 8) - 4;  // a few outside the table
    double value;
    std::memcpy(&value, data + at + 2, sizeof value);
    if (index >= 0 && index < kParamCount) instrument_set_param(in, index, value);
    if ((at / 10) % 16 == 0) render(in);
  }
  render(in);
  for (int i = 0; i < kParamCount; ++i) {
    const float v = instrument_param(in, i);
    if (!(v >= 0.0f && v <= (i == kParamVolumeIndex ? 1.0f : float(kMidiSounds)))) abort();
  }
  for (int p = 0; p < kParts; ++p) {
    const uint8_t* r = reinterpret_cast<const uint8_t*>(instrument_part_patch(in, p));
    for (int b = 0; b < kPartPatchValues; ++b)
      if (r[b] > 127) abort();
  }
  return 0;
}
