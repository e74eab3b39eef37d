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

float route_source(const SynthState* s, int source, int v, int ch) {
  const Voice& voice = s->voices[v];
  if (source == 0) return voice.velocity;
  if (source <= 7) return static_cast<float>(s->channel_bytes[ch][source]);
  switch (source) {
    case 8: return voice.env[0].output;
    case 9: return voice.env[1].output;
    case 10: return voice.lfo[0].output;
    case 11: return voice.lfo[1].output;
    default: return static_cast<float>((voice.note - 48) * 2);  // keyboard
  }
}

}  // namespace

void apply_routes(const SynthState* s, const Patch* patch, int v, int ch, float* params,
                  int first, int count) {
  const ModRoute* routes = patch_routes(patch);
  for (int r = 0; r < patch->route_count; ++r) {
    const ModRoute& route = routes[r];
    const int dest = route.destination - first;
    if (dest < 0 || dest >= count) continue;
    const float amount = static_cast<float>(route.amount - 64) / 64.0f;
    float value = params[dest] + route_source(s, route.source, v, ch) * amount;
    if (value < 0.0f) value = 0.0f;
    if (value > 128.0f) value = 128.0f;
    params[dest] = value;
  }
}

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

void voice_build(SynthState* s, int v, const Patch* patch) {
  float* p = s->voice_params[v];
  for (int i = 0; i < kVoiceParams; ++i) p[i] = static_cast<float>(patch->voice[i]);
  apply_routes(s, patch, v, s->voice_channel[v], p, 0, kVoiceParams);

  Voice& voice = s->voices[v];
  const float ratio = s->rates.rate_ratio;
  voice.pan_left = std::sqrt(1.0f - p[0] / 128.0f);
  voice.pan_right = std::sqrt(p[0] / 128.0f);
  voice.transpose = p[1] - 64.0f;
  const float note = static_cast<float>(voice.note) + voice.transpose;
  for (int k = 0; k < 3; ++k) osc_setup(&voice.osc[k], p + 2 + 6 * k, note, &s->rates);
  filter_setup(&voice.filter[0], p + 20, ratio);
  filter_setup(&voice.filter[1], p + 23, ratio);
  voice.routing = synth_round(p[26]);
  const float b = (p[27] - 64.0f) / 64.0f;
  if (synth_round(p[27] - 64.0f) >= 0) {
    voice.filter1_gain = 1.0f - b;
    voice.filter2_gain = 1.0f;
  } else {
    voice.filter1_gain = 1.0f;
    voice.filter2_gain = 1.0f + b;
  }
  distortion_setup(&voice.dist, p + 28, ratio);
  env_setup(&voice.env[0], p + 32);
  env_setup(&voice.env[1], p + 38);
  lfo_setup(&voice.lfo[0], p + 44);
  lfo_setup(&voice.lfo[1], p + 51);
  voice.key_sync = synth_round(p[58]);
}

void voice_start(SynthState* s, int v, int note, int velocity) {
  Voice& voice = s->voices[v];
  voice.note = note;
  for (int k = 0; k < 3; ++k) voice.osc[k].note = static_cast<float>(note) + voice.transpose;
  voice.velocity = static_cast<float>(velocity);
  voice.gate = 1;
  env_note_on(&voice.env[0]);
  env_note_on(&voice.env[1]);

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
  voice.amp_step = (voice.env[0].output / 128.0f - voice.amplitude) * s->rates.block_recip;
}

void voice_render_chain(SynthState* s, int v, float* buf) {
  Voice& voice = s->voices[v];
  const int n = s->rates.block_len;
  float* buf2 = s->voice_buf[1];
  std::memset(buf, 0, sizeof(float) * n);

  for (int k = 0; k < 3; ++k) osc_render(&voice.osc[k], buf, n, s->aux_a, s->aux_b);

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
  voice.amplitude = a0 + static_cast<float>(n) * step;
}

void voice_render(SynthState* s, int v) {
  voice_render_chain(s, v, s->voice_buf[0]);
  voice_mix(s, v, s->voice_buf[0]);
}

void channel_build(SynthState* s, int ch, const Patch* patch) {
  float fresh[kChannelParams];
  for (int i = 0; i < kChannelParams; ++i) fresh[i] = static_cast<float>(patch->channel[i]);
  apply_routes(s, patch, s->channel_last_voice[ch], ch, fresh, kRouteDestChannelBase,
               kChannelParams);
  // The set-up below writes every field it sets from the parameters alone
  // (the compressor's reset only fires on a change of mode), so running it
  // again on bit-identical parameters would change nothing: skip it.
  float* p = s->channel_params[ch];
  if (s->channel_set_up[ch] && std::memcmp(fresh, p, sizeof fresh) == 0) return;
  std::memcpy(p, fresh, sizeof fresh);
  s->channel_set_up[ch] = 1;

  Channel& c = s->channels[ch];
  const float ratio = s->rates.rate_ratio;
  c.volume = p[0] / 128.0f * 0.6f;
  c.aux_a_receive = p[1] / 128.0f;
  c.aux_b_receive = p[2] / 128.0f;
  c.aux_a_send = p[3] / 128.0f * 0.6f;
  c.aux_b_send = p[4] / 128.0f * 0.6f;
  c.reverb_send = p[5] / 128.0f * 0.6f * c.volume;
  c.echo_send = p[6] / 128.0f * 0.6f * c.volume;
  c.effect_order = synth_round(p[7]);
  bass_boost_setup(&c.bass, p[8], s->rates.shelf_sin, s->rates.shelf_cos);
  distortion_setup(&c.dist, p + 9, ratio);
  mod_delay_setup(&c.delay, p + 13, ratio);
  compressor_setup(&c.comp, p + 20);
}

void channel_effects(SynthState* s, int ch) {
  Channel& c = s->channels[ch];
  const int n = s->rates.block_len;
  float* buf = s->channel_buf;
  if (c.aux_a_receive != 0.0f) {
    for (int i = 0; i < 2 * n; ++i) buf[i] += s->aux_a[i] * c.aux_a_receive;
  }
  if (c.aux_b_receive != 0.0f) {
    for (int i = 0; i < 2 * n; ++i) buf[i] += s->aux_b[i] * c.aux_b_receive;
  }
  dc_blocker_render_stereo(&c.dc_in, buf, n, s->rates.dc_coef);
  compressor_render(&c.comp, buf, s->voice_buf[0], n);
  bass_boost_render(&c.bass, buf, n);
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

bool voice_reads_aux(const SynthState* s, int v) {
  for (const Oscillator& o : s->voices[v].osc) {
    if (o.mode == kOscAuxA || o.mode == kOscAuxB) return true;
  }
  return false;
}
