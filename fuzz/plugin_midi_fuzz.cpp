// The instrument's MIDI input on arbitrary bytes: the byte stream parser,
// the General MIDI map planned live (or the direct map of a song's own
// instruments) and the engine behind them. The input is a run of events,
// each a byte of frames to render first (x 16), a length byte and that
// many MIDI bytes; the first byte chooses the sound. Every sample must be
// finite and no event may upset the map's plan.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "plugin/instrument.h"
#include "plugin/instrument_sound.h"

namespace {

const char kOwnInstruments[] =
    "instrument 0\n osc1_mode saw\n osc1_volume 100\n env1_attack 10\n env1_sustain 100\n"
    " env1_amplify 127\n volume 100\n filter1_mode ladder_lowpass\n filter1_cutoff 60\n"
    " route cc7 +63 volume\n polyphony 4\nend\n"
    "instrument 1 like 0\n osc1_mode noise\n reverb_send 100\nend\n"
    "globals\n reverb_time 60\n reverb_high_cut 100\n reverb_volume 64\n echo_amount 64\n"
    " echo_feedback 64\n high_cut 127\nend\nphrase \"!hEH_lOW\"\n";

struct Setup {
  std::unique_ptr<InstrumentSound> general_midi = std::make_unique<InstrumentSound>();
  std::unique_ptr<InstrumentSound> own = std::make_unique<InstrumentSound>();
  std::unique_ptr<Instrument> instrument = std::make_unique<Instrument>();
  Setup() {
    std::string error;
    if (!instrument_sound_general_midi(general_midi.get(), &error)) abort();
    if (!instrument_sound_from_source(own.get(), "fuzz.kvs", kOwnInstruments, &error)) abort();
    if (!instrument_init(instrument.get(), 44100, general_midi.get())) abort();
  }
};

Setup setup;
float left[16 * 255], right[16 * 255];

void check(int frames) {
  for (int i = 0; i < frames; ++i)
    if (!std::isfinite(left[i]) || !std::isfinite(right[i])) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Instrument* in = setup.instrument.get();
  instrument_set_sound(in, data[0] & 1 ? setup.own.get() : setup.general_midi.get());
  size_t at = 1;
  int events = 0;
  while (at + 2 <= size && events++ < 512) {
    const int frames = 16 * data[at];
    const size_t length = data[at + 1];
    at += 2;
    instrument_render(in, left, right, frames);
    check(frames);
    const size_t n = length < size - at ? length : size - at;
    instrument_midi(in, data + at, int(n));
    at += n;
  }
  instrument_render(in, left, right, 256);
  check(256);
  // The plan stays consistent: a piece's channel is never a melodic one.
  for (int p = 0; p < kDrumPieces; ++p) {
    const int ch = in->map.piece_channel[p];
    if (ch >= 0 && in->map.melodic[ch]) abort();
  }
  return 0;
}
