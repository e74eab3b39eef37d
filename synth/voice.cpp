/*
 * Turns a patch into settings for one voice and its channel, then renders them. During each block
 * update, voice_build applies the patch's modulation routes and re-sets up only the units whose
 * parameters changed bit for bit; voice_advance then steps the envelopes and LFOs and plans that
 * block's amplitude ramp. Rendering runs voice_render_chain (oscillators, filters, distortion, DC
 * blocker) into a mono buffer, and voice_mix pans it into the interleaved channel_buf.
 * channel_build and channel_effects do the same for the channel's stereo insert chain. The
 * voice_params and channel_params caches, with their set-up flags, carry the last parameters from
 * one update to the next.
 */
#include "synth/voice.h"

#include <cmath>
#include <cstring>

#include "synth/convert.h"
#include "synth/mix_kernel.h"

namespace {

constexpr float kBias = 1.0f / 262144.0f;  // 2^-18

// Seeds of the sample-and-hold generators, fixed per voice and LFO so that
// the same events always give the same samples.
uint32_t lfo_seed(int v, int k) { return 0x2545F491u * static_cast<uint32_t>(2 * v + k + 1); }

// Route sources by number: 0 velocity, 1..7 the channel's controllers,
// 8 and 9 the envelopes, 10 and 11 the LFOs, 12 and above the keyboard.
constexpr int kRouteSources = 13;

// The keyboard source is centred on note 48 at two units per semitone: note 60 gives 24 and note
// 36 gives -24.
void route_sources(const SynthState* s, int v, int ch, float* src) {
  const Voice& voice = s->voices[v];
  src[0] = voice.velocity;
  for (int i = 1; i <= 7; ++i) src[i] = static_cast<float>(s->channel_bytes[ch][i]);
  src[8] = voice.env[0].output;
  src[9] = voice.env[1].output;
  src[10] = voice.lfo[0].output;
  src[11] = voice.lfo[1].output;
  src[12] = static_cast<float>((voice.note - 48) * 2);
}

}  // namespace

// Applies the routes in patch order, so a later route to the same destination starts from the
// value an earlier one left. Sources are read once, before the loop, from the current envelope and
// LFO outputs.
void apply_routes(const SynthState* s, const Patch* patch, int v, int ch, float* params,
                  int first, int count) {
  float src[kRouteSources];
  route_sources(s, v, ch, src);
  const ModRoute* routes = patch_routes(patch);
  for (int r = 0; r < patch->route_count; ++r) {
    const ModRoute& route = routes[r];
    // Subtraction in unsigned arithmetic makes a destination below `first` wrap to a huge value,
    // so the single comparison below rejects destinations on both sides of the window.
    const unsigned dest = static_cast<unsigned>(route.destination - first);
    if (dest >= static_cast<unsigned>(count)) continue;
    // An amount of 64 adds nothing, 0 gives -1 and 127 gives 63/64 of the source.
    const float amount = static_cast<float>(route.amount - 64) / 64.0f;
    // Any source number past the table reads the keyboard source.
    const int source = route.source < kRouteSources ? route.source : kRouteSources - 1;
    float value = params[dest] + src[source] * amount;
    // Below 0 gives 0, above 128 gives 128; a NaN stays NaN.
    value = 0.0f > value ? 0.0f : value;
    value = value > 128.0f ? 128.0f : value;
    params[dest] = value;
  }
}

// Oscillators go back to their fixed seeds and each LFO to its per-voice seed, so a reset voice
// replays the same random sequence.
void voice_reset(SynthState* s, int v) {
  Voice& voice = s->voices[v];
  for (int k = 0; k < 3; ++k) osc_reset(&voice.osc[k], kOscSeeds[k]);
  for (int k = 0; k < 2; ++k) {
    env_reset(&voice.env[k]);
    filter_reset(&voice.filter[k]);
    lfo_reset(&voice.lfo[k], lfo_seed(v, k));
  }
  distortion_reset(&voice.dist);
  dc_blocker_clear(&voice.dc);
}

namespace {

// Bit i set when parameter i differs in its bits from the last set-up's
// (every bit before the first set-up).
uint64_t changed_params(const float* fresh, const float* last, int count, bool known) {
  if (!known) return ~uint64_t{0};
  uint64_t changed = 0;
  int i = 0;
#if KV_LANES_SSE2
  // Compares four floats as integers: movemask sets a bit for each equal lane, and xor with 15
  // turns that into changed lanes. If lanes 0 and 2 differ, same is 0b1010 and 5 is OR-ed in at
  // bit i.
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fresh + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + i));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)));
    changed |= static_cast<uint64_t>(same ^ 15) << i;
  }
#endif
  for (; i < count; ++i) {
    uint32_t a, b;
    std::memcpy(&a, fresh + i, sizeof a);
    std::memcpy(&b, last + i, sizeof b);
    // Comparing bits means -0 versus +0 counts as a change, while a NaN matches an identical NaN.
    changed |= static_cast<uint64_t>(a != b) << i;
  }
  return changed;
}

static_assert(kVoiceParams <= 64 && kChannelParams <= 64, "one bit per parameter");

// True when any of `count` parameters from `first` changed.
bool any_changed(uint64_t changed, int first, int count) {
  // Masks `count` bits starting at bit `first`. For example, first 20 and count 3 test bits
  // 20..22.
  return (changed >> first) & ((uint64_t{1} << count) - 1);
}

}  // namespace

void voice_build(SynthState* s, int v, const Patch* patch) {
  float fresh[kVoiceParams];
  for (int i = 0; i < kVoiceParams; ++i) fresh[i] = static_cast<float>(patch->voice[i]);
  apply_routes(s, patch, v, s->voice_channel[v], fresh, 0, kVoiceParams);

  // Each set-up writes its fields from its parameters alone, and nothing
  // else writes them (the oscillator's note and pitch are also written at
  // note start, from the same values), so a unit whose parameters are
  // bit-identical to its last set-up's keeps its fields: skip it.
  float* p = s->voice_params[v];
  const uint64_t changed = changed_params(fresh, p, kVoiceParams, s->voice_set_up[v] != 0);
  Voice& voice = s->voices[v];
  const float ratio = s->rates.rate_ratio;
  if (any_changed(changed, 0, 2)) {
    voice.pan_left = std::sqrt(1.0f - fresh[0] / 128.0f);
    voice.pan_right = std::sqrt(fresh[0] / 128.0f);
    voice.transpose = fresh[1] - 64.0f;
  }
  // The oscillators compare this against their stored note bits, so a transpose change re-sets
  // them up even when their own parameters are unchanged.
  const float note = static_cast<float>(voice.note) + voice.transpose;
  for (int k = 0; k < 3; ++k) {
    Oscillator& o = voice.osc[k];
    const int first = 2 + 6 * k;
    if (any_changed(changed, first, 6) || std::memcmp(&o.note, &note, sizeof note) != 0)
      osc_setup(&o, fresh + first, note, &s->rates);
  }
  if (any_changed(changed, 20, 3)) filter_setup(&voice.filter[0], fresh + 20, ratio);
  if (any_changed(changed, 23, 3)) filter_setup(&voice.filter[1], fresh + 23, ratio);
  if (any_changed(changed, 26, 2)) {
    voice.routing = synth_round(fresh[26]);
    const float b = (fresh[27] - 64.0f) / 64.0f;
    // Balance 64 leaves both gains at 1. At 96 (b = 0.5), filter 1 drops to 0.5; at 32 (b = -0.5),
    // filter 2 drops to 0.5.
    if (synth_round(fresh[27] - 64.0f) >= 0) {
      voice.filter1_gain = 1.0f - b;
      voice.filter2_gain = 1.0f;
    } else {
      voice.filter1_gain = 1.0f;
      voice.filter2_gain = 1.0f + b;
    }
  }
  if (any_changed(changed, 28, 4)) distortion_setup(&voice.dist, fresh + 28, ratio);
  if (any_changed(changed, 32, 6)) env_setup(&voice.env[0], fresh + 32);
  if (any_changed(changed, 38, 6)) env_setup(&voice.env[1], fresh + 38);
  if (any_changed(changed, 44, 7)) lfo_setup(&voice.lfo[0], fresh + 44);
  if (any_changed(changed, 51, 7)) lfo_setup(&voice.lfo[1], fresh + 51);
  // key_sync is not part of any unit and is rewritten on every build, so voice_start always sees
  // the current patch's value.
  voice.key_sync = synth_round(fresh[58]);
  // Saved after the set-ups; the next build's comparison runs against these values.
  std::memcpy(p, fresh, sizeof fresh);
  s->voice_set_up[v] = 1;
}

// note_on calls this after voice_build, so transpose and key_sync are already those of the new
// patch. Writing osc.note here keeps the next build from re-running osc_setup on a note it already
// holds.
void voice_start(SynthState* s, int v, int note, int velocity) {
  Voice& voice = s->voices[v];
  voice.note = note;
  for (int k = 0; k < 3; ++k) voice.osc[k].note = static_cast<float>(note) + voice.transpose;
  voice.velocity = static_cast<float>(velocity);
  voice.gate = 1;
  env_note_on(&voice.env[0]);
  env_note_on(&voice.env[1]);

  // Mode 1 restarts only the oscillator phases; mode 2 also clears the envelope levels, amplitude,
  // oscillator seeds, filters and distortion.
  if (voice.key_sync == 1 || voice.key_sync == 2) {
    for (int k = 0; k < 3; ++k) voice.osc[k].phase = 0;
  }
  if (voice.key_sync == 2) {
    voice.env[0].level = 0.0f;
    voice.env[1].level = 0.0f;
    voice.amplitude = 0.0f;
    for (int k = 0; k < 3; ++k) osc_reset(&voice.osc[k], kOscSeeds[k]);
    filter_reset(&voice.filter[0]);
    filter_reset(&voice.filter[1]);
    distortion_reset(&voice.dist);
  }
  for (int k = 0; k < 3; ++k) osc_pitch(&voice.osc[k], &s->rates);
  lfo_trigger(&voice.lfo[0]);
  lfo_trigger(&voice.lfo[1]);
  dc_blocker_clear(&voice.dc);
}

void voice_advance(SynthState* s, int v) {
  Voice& voice = s->voices[v];
  env_advance(&voice.env[0], voice.gate);
  env_advance(&voice.env[1], voice.gate);
  lfo_advance(&voice.lfo[0]);
  lfo_advance(&voice.lfo[1]);
  // Plans a linear ramp from the current amplitude to envelope 0's output over one block. From 0
  // towards output 64 with L = 128, the step is 0.5 / 128 and the voice reaches 0.5 at the block's
  // end.
  voice.amp_step = (voice.env[0].output / 128.0f - voice.amplitude) * s->rates.block_recip;
}

void voice_render_chain(SynthState* s, int v, float* buf) {
  Voice& voice = s->voices[v];
  const int n = s->rates.block_len;
  float* buf2 = s->voice_buf[1];
  std::memset(buf, 0, sizeof(float) * n);

  for (int k = 0; k < 3; ++k) osc_render(&voice.osc[k], buf, n, s->aux_a, s->aux_b);

  // In parallel routing, filter 1 must read the raw oscillator sum before filter 0 overwrites buf
  // in place.
  if (voice.routing == 2) filter_render(&voice.filter[1], buf, buf2, n);
  filter_render(&voice.filter[0], buf, buf, n);
  if (voice.routing == 2) {
    for (int i = 0; i < n; ++i) buf[i] = buf[i] * voice.filter1_gain + buf2[i] * voice.filter2_gain;
  } else if (voice.routing != 0) {
    filter_render(&voice.filter[1], buf, buf, n);
  }

  distortion_render_mono(&voice.dist, buf, n);
  dc_blocker_render(&voice.dc, buf, n, s->rates.dc_coef);
}

void voice_mix(SynthState* s, int v, const float* buf) {
  Voice& voice = s->voices[v];
  const int n = s->rates.block_len;
  const float a0 = voice.amplitude;
  const float step = voice.amp_step;
  const float pl = voice.pan_left;
  const float pr = voice.pan_right;
  mix_mono_block(s->channel_buf, buf, 1, n, a0, step, pl, pr, kBias);
  // Carries the ramp's end into the next block, so voice_advance's next step starts from where
  // this block stopped.
  voice.amplitude = a0 + static_cast<float>(n) * step;
}

void voice_render(SynthState* s, int v) {
  voice_render_chain(s, v, s->voice_buf[0]);
  voice_mix(s, v, s->voice_buf[0]);
}

void channel_build(SynthState* s, int ch, const Patch* patch) {
  float fresh[kChannelParams];
  for (int i = 0; i < kChannelParams; ++i) fresh[i] = static_cast<float>(patch->channel[i]);
  // Routes for the channel take their envelope, LFO, velocity and keyboard sources from the voice
  // that started most recently on the channel.
  apply_routes(s, patch, s->channel_last_voice[ch], ch, fresh, kRouteDestChannelBase,
               kChannelParams);
  // Each unit's set-up writes its fields from its parameters alone (the
  // compressor's reset only fires on a change of mode), so a unit whose
  // parameters are bit-identical to its last set-up's is skipped.
  float* p = s->channel_params[ch];
  const uint64_t changed = changed_params(fresh, p, kChannelParams, s->channel_set_up[ch] != 0);
  // With no parameter changed, neither the cache nor any unit is touched.
  if (!changed) return;
  std::memcpy(p, fresh, sizeof fresh);
  s->channel_set_up[ch] = 1;

  Channel& c = s->channels[ch];
  const float ratio = s->rates.rate_ratio;
  if (any_changed(changed, 0, 8)) {
    // The sends below use this freshly computed volume. Volume 128 gives 0.6, and a reverb
    // parameter of 64 then gives 0.5 × 0.6 × 0.6 = 0.18.
    c.volume = p[0] / 128.0f * 0.6f;
    c.aux_a_receive = p[1] / 128.0f;
    c.aux_b_receive = p[2] / 128.0f;
    c.aux_a_send = p[3] / 128.0f * 0.6f;
    c.aux_b_send = p[4] / 128.0f * 0.6f;
    c.reverb_send = p[5] / 128.0f * 0.6f * c.volume;
    c.echo_send = p[6] / 128.0f * 0.6f * c.volume;
    c.effect_order = synth_round(p[7]);
  }
  if (any_changed(changed, 8, 1))
    bass_boost_setup(&c.bass, p[8], s->rates.shelf_sin, s->rates.shelf_cos);
  if (any_changed(changed, 9, 4)) distortion_setup(&c.dist, p + 9, ratio);
  if (any_changed(changed, 13, 7)) mod_delay_setup(&c.delay, p + 13, ratio);
  if (any_changed(changed, 20, 9)) compressor_setup(&c.comp, p + 20);
}

void channel_effects(SynthState* s, int ch) {
  Channel& c = s->channels[ch];
  const int n = s->rates.block_len;
  float* buf = s->channel_buf;
  // Aux returns are added before the input DC blocker, so they pass through the whole insert
  // chain.
  if (c.aux_a_receive != 0.0f) {
    for (int i = 0; i < 2 * n; ++i) buf[i] += s->aux_a[i] * c.aux_a_receive;
  }
  if (c.aux_b_receive != 0.0f) {
    for (int i = 0; i < 2 * n; ++i) buf[i] += s->aux_b[i] * c.aux_b_receive;
  }
  dc_blocker_render_stereo(&c.dc_in, buf, n, s->rates.dc_coef);
  // voice_buf[0] serves as the compressor's detector buffer of 2 L floats, spanning both
  // back-to-back voice buffers.
  compressor_render(&c.comp, buf, s->voice_buf[0], n);
  bass_boost_render(&c.bass, buf, n);
  // Order 0 runs distortion and its DC blocker before the modulated delay; any other value runs
  // the delay first.
  if (c.effect_order == 0) {
    distortion_render_stereo(&c.dist, buf, n);
    dc_blocker_render_stereo(&c.dc_out, buf, n, s->rates.dc_coef);
    mod_delay_render_insert(&c.delay, buf, n);
  } else {
    mod_delay_render_insert(&c.delay, buf, n);
    distortion_render_stereo(&c.dist, buf, n);
    dc_blocker_render_stereo(&c.dc_out, buf, n, s->rates.dc_coef);
  }
}

