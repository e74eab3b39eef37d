#include "synth/synth.h"

#include <cmath>
#include <cstring>

#include "synth/channel_lanes.h"
#include "synth/echo.h"
#include "synth/fp_env.h"
#include "synth/voice.h"
#include "synth/voice_lanes.h"
#include "libm/kv_libm.h"

bool synth_rates(int sample_rate, SynthRates* out) {
  if (sample_rate <= 0) return false;
  const float sr = static_cast<float>(sample_rate);
  const int len = static_cast<int>(std::lrint(sr * 128.0f / 44100.0f + 0.5f));
  if (len < 1 || len > kSynthMaxBlock) return false;
  const float w = 6.28318548f * 150.0f / sr;
  out->base_increment = 261.62558f * 2147483648.0f / sr;
  out->rate_ratio = 44100.0f / sr;
  out->shelf_sin = kvm::sinf(w);
  out->shelf_cos = kvm::cosf(w);
  out->dc_coef = 1.0f - 126.0f / sr;
  out->block_len = len;
  out->block_recip = 1.0f / static_cast<float>(len);
  return true;
}

namespace {

void init_state(SynthState* s, const PatchMap* patches, int sample_rate) {
  const PatchMap map = patches ? *patches : PatchMap{nullptr, 0};
  std::memset(static_cast<void*>(s), 0, sizeof(SynthState));
  s->patches = map;
  s->sample_rate = sample_rate;
  for (int v = 0; v < kSynthVoices; ++v) s->voice_channel[v] = -1;
  if (!synth_rates(sample_rate, &s->rates)) return;  // refused: stays cleared and silent
  s->active = 1;
  speech_set_rate(&s->speech, static_cast<uint32_t>(sample_rate));

  for (int v = 0; v < kSynthVoices; ++v) voice_reset(s, v);
  for (int ch = 0; ch < kSynthChannels; ++ch) {
    Channel& c = s->channels[ch];
    s->channel_bytes[ch][7] = 127;
    mod_delay_attach(&c.delay, s->channel_delay_lines[ch][0], s->channel_delay_lines[ch][1],
                     kSynthChannelDelayLine);
    distortion_reset(&c.dist);
    mod_delay_reset(&c.delay);
    dc_blocker_clear_stereo(&c.dc_in);
    dc_blocker_clear_stereo(&c.dc_out);
    compressor_init(&c.comp);
  }
  reverb_clear(&s->reverb);
  echo_attach(&s->echo, s->echo_lines[0], s->echo_lines[1]);
  speech_init(&s->speech);
  compressor_init(&s->master_comp);
  dc_blocker_clear_stereo(&s->master_dc);
  master_cut_clear(&s->master_cut);
}

int voices_on_channel(const SynthState* s, int ch) {
  int k = 0;
  for (int v = 0; v < kSynthVoices; ++v) k += s->voice_channel[v] == ch;
  return k;
}

// Of the voices accepted by `in_set`, the released one with the oldest
// note-on, or else the oldest of all; -1 when the set is empty.
template <typename Pred>
int oldest_voice(const SynthState* s, Pred in_set) {
  int released = -1;
  int any = -1;
  for (int v = 0; v < kSynthVoices; ++v) {
    if (!in_set(v)) continue;
    if (any < 0 || s->voice_stamp[v] < s->voice_stamp[any]) any = v;
    if (!s->voices[v].gate && (released < 0 || s->voice_stamp[v] < s->voice_stamp[released]))
      released = v;
  }
  return released >= 0 ? released : any;
}

int choose_voice(const SynthState* s, int ch, int polyphony) {
  if (voices_on_channel(s, ch) < polyphony) {
    for (int v = 0; v < kSynthVoices; ++v) {
      if (s->voice_channel[v] < 0) return v;
    }
    return oldest_voice(s, [](int) { return true; });
  }
  return oldest_voice(s, [s, ch](int v) { return s->voice_channel[v] == ch; });
}

void note_off(SynthState* s, int ch, int note) {
  if (ch == kSynthSpeechChannel) speech_note_off(&s->speech);
  for (int v = 0; v < kSynthVoices; ++v) {
    Voice& voice = s->voices[v];
    if (s->voice_channel[v] == ch && voice.note == note && voice.gate) {
      voice.gate = 0;
      return;
    }
  }
}

void note_on(SynthState* s, int ch, int note, int velocity) {
  if (velocity == 0) {
    note_off(s, ch, note);
    return;
  }
  if (ch == kSynthSpeechChannel) speech_note_on(&s->speech);
  const Patch* patch = patch_find(&s->patches, s->channel_bytes[ch][0]);
  if (!patch) return;  // no such program in the bank: the note stays silent
  const int polyphony = patch->polyphony > 0 ? patch->polyphony : 1;
  const int v = choose_voice(s, ch, polyphony);
  s->voice_channel[v] = ch;
  s->channel_last_voice[ch] = v;
  s->voice_stamp[v] = s->note_counter++;
  voice_build(s, v, patch);
  voice_start(s, v, note, velocity);
}

void controller(SynthState* s, int ch, int number, int value) {
  if (number >= 1 && number <= 7) {
    s->channel_bytes[ch][number] = static_cast<uint8_t>(value);
    if (ch == kSynthSpeechChannel) speech_controller(&s->speech, number, value);
  } else if (number == 120) {
    for (int v = 0; v < kSynthVoices; ++v) {
      if (s->voice_channel[v] != ch) continue;
      voice_reset(s, v);
      s->voice_channel[v] = -1;
    }
  } else if (number >= 123 && number <= 127) {
    if (ch == kSynthSpeechChannel) speech_note_off(&s->speech);
    for (int v = 0; v < kSynthVoices; ++v) {
      if (s->voice_channel[v] == ch) s->voices[v].gate = 0;
    }
  }
}

void program_change(SynthState* s, int ch, int program) {
  program %= 128;
  if (program != s->channel_bytes[ch][0]) {
    s->channel_bytes[ch][0] = static_cast<uint8_t>(program);
    for (int v = 0; v < kSynthVoices; ++v) {
      if (s->voice_channel[v] == ch) s->voice_channel[v] = -1;
    }
  }
  for (int c = 1; c <= 6; ++c) s->channel_bytes[ch][c] = 0;
}

// Number of data bytes a status takes (0xF0..0xFF take none).
int data_bytes(int status) {
  switch (status >> 4) {
    case 0xC:
    case 0xD: return 1;
    case 0xF: return 0;
    default: return 2;
  }
}

void block_update(SynthState* s) {
  // The bank and the programs stay as they are during the update.
  const Patch* patches[kSynthChannels];
  for (int ch = 0; ch < kSynthChannels; ++ch)
    patches[ch] = patch_find(&s->patches, s->channel_bytes[ch][0]);
  for (int v = 0; v < kSynthVoices; ++v) {
    const int ch = s->voice_channel[v];
    if (ch < 0) continue;
    const Patch* patch = patches[ch];
    if (!patch) {
      s->voice_channel[v] = -1;
      continue;
    }
    voice_build(s, v, patch);
    voice_advance(s, v);
    if (s->voices[v].env[0].state == kEnvOff) s->voice_channel[v] = -1;
  }
  for (int ch = 0; ch < kSynthChannels; ++ch) {
    if (patches[ch]) channel_build(s, ch, patches[ch]);
  }
  speech_advance(&s->speech);
}

// Each channel's voices in index order, found in one pass over the voice
// table, and whether any of them reads an aux bus.
struct ChannelVoices {
  int count[kSynthChannels];
  bool reads_aux[kSynthChannels];
  uint8_t voice[kSynthChannels][kSynthVoices];
};

void find_channel_voices(const SynthState* s, ChannelVoices* cv) {
  for (int ch = 0; ch < kSynthChannels; ++ch) {
    cv->count[ch] = 0;
    cv->reads_aux[ch] = false;
  }
  for (int v = 0; v < kSynthVoices; ++v) {
    const int ch = s->voice_channel[v];
    if (ch < 0) continue;
    cv->voice[ch][cv->count[ch]++] = static_cast<uint8_t>(v);
    if (voice_reads_aux(s, v)) cv->reads_aux[ch] = true;
  }
}

// A channel whose chain and voices read no aux bus depends on nothing the
// other channels do in the block.
bool channel_reads_aux(const SynthState* s, const ChannelVoices& cv, int ch) {
  const Channel& c = s->channels[ch];
  return c.aux_a_receive != 0.0f || c.aux_b_receive != 0.0f || cv.reads_aux[ch];
}

// Mixes the channel's voices into the channel buffer and lets the speech
// generator reshape channel 15.
void channel_mix(SynthState* s, const ChannelVoices& cv, int ch) {
  const int n = s->rates.block_len;
  float* buf = s->channel_buf;
  std::memset(buf, 0, sizeof(float) * 2 * n);
  for (int k = 0; k < cv.count[ch]; ++k) {
    const int v = cv.voice[ch][k];
    if (voice_reads_aux(s, v)) voice_render_chain(s, v, s->voice_out[v]);
    voice_mix(s, v, s->voice_out[v]);
  }
  if (ch == kSynthSpeechChannel) speech_process(&s->speech, buf, static_cast<uint32_t>(n));
}

void block_render(SynthState* s) {
  const int n = s->rates.block_len;
  // Chains of voices that read no aux bus depend on nothing the channels
  // do: they run first, kLanes voices side by side.
  voice_render_independent_chains(s);
  std::memset(s->master_bus, 0, sizeof(float) * 2 * n);
  std::memset(s->reverb_bus, 0, sizeof(float) * n);
  std::memset(s->echo_bus, 0, sizeof(float) * n);
  std::memset(s->aux_a, 0, sizeof(float) * 2 * n);
  std::memset(s->aux_b, 0, sizeof(float) * 2 * n);

  ChannelVoices cv;
  find_channel_voices(s, &cv);
  // Chains that read no aux bus run first, side by side, each on its own
  // buffer; the others run in channel order below, after the sends of the
  // channels before them.
  bool ready[kSynthChannels] = {};
  if (synth_channel_lanes_on()) {
    int group[kSynthChannels];
    int count = 0;
    for (int ch = 0; ch < kSynthChannels; ++ch) {
      if (cv.count[ch] == 0 || channel_reads_aux(s, cv, ch)) continue;
      channel_mix(s, cv, ch);
      std::memcpy(s->chain_buf[ch], s->channel_buf, sizeof(float) * 2 * n);
      group[count++] = ch;
      ready[ch] = true;
    }
    channel_chains(s, group, count);
  }

  for (int ch = 0; ch < kSynthChannels; ++ch) {
    if (cv.count[ch] == 0) continue;  // effects neither run nor advance
    float* buf = s->channel_buf;
    if (ready[ch]) {
      buf = s->chain_buf[ch];
    } else {
      channel_mix(s, cv, ch);
      channel_effects(s, ch);
    }

    const Channel& c = s->channels[ch];
    if (c.reverb_send != 0.0f) {
      for (int i = 0; i < n; ++i) s->reverb_bus[i] += (buf[2 * i] + buf[2 * i + 1]) * c.reverb_send;
    }
    if (c.echo_send != 0.0f) {
      for (int i = 0; i < n; ++i) s->echo_bus[i] += (buf[2 * i] + buf[2 * i + 1]) * c.echo_send;
    }
    if (c.aux_a_send != 0.0f) {
      for (int i = 0; i < 2 * n; ++i) s->aux_a[i] += buf[i] * c.aux_a_send;
    }
    if (c.aux_b_send != 0.0f) {
      for (int i = 0; i < 2 * n; ++i) s->aux_b[i] += buf[i] * c.aux_b_send;
    }
    for (int i = 0; i < 2 * n; ++i) s->master_bus[i] += buf[i] * c.volume;
  }

  reverb_render(&s->reverb, s->reverb_bus, s->master_bus, n);
  // The master DC blocker and cut run in the loop of the echo or, with the
  // echo off, of the compressor: their recurrences overlap the other's work.
  if (s->echo.wet != 0.0f) {
    echo_render_cut(&s->echo, s->echo_bus, s->master_bus, n, &s->master_dc, s->rates.dc_coef,
                    &s->master_cut);
    compressor_render(&s->master_comp, s->master_bus, s->voice_buf[0], n);
  } else {
    compressor_render_cut(&s->master_comp, s->master_bus, n, &s->master_dc, s->rates.dc_coef,
                          &s->master_cut);
  }
}

}  // namespace

bool synth_init(SynthState* s, const PatchMap* patches, int sample_rate) {
  SynthFpScope fp;
  synth_fp_enter(&fp);
  init_state(s, patches, sample_rate);
  synth_fp_leave(&fp);
  return s->active != 0;
}

void synth_set_globals(SynthState* s, const uint8_t* globals) {
  if (!s->active || !globals) return;
  SynthFpScope fp;
  synth_fp_enter(&fp);
  for (int i = 0; i < kGlobalParams; ++i) s->globals[i] = static_cast<float>(globals[i]);
  const float ratio = s->rates.rate_ratio;
  reverb_setup(&s->reverb, s->globals + 0, ratio);
  echo_setup(&s->echo, s->globals + 4, ratio);
  master_cut_setup(&s->master_cut, s->globals + 11);
  compressor_setup(&s->master_comp, s->globals + 13);
  synth_fp_leave(&fp);
}

void synth_process_events(SynthState* s, const uint8_t* events) {
  if (!s->active || !events) return;
  SynthFpScope fp;
  synth_fp_enter(&fp);
  const uint8_t* p = events;
  for (;;) {
    if (*p & 0x80) {
      if (*p == kSynthEventEnd) break;
      s->running_status = *p++;
    }
    const int status = s->running_status;
    if (status == 0) break;  // a data byte with no status seen since initialisation
    const int ch = status & 15;
    if (status == kSynthEventReset) {
      const PatchMap map = s->patches;
      init_state(s, &map, s->sample_rate);
      continue;
    }
    if ((status >> 4) == 0xF) {
      // Other system bytes take no data: skip any data bytes that follow
      // instead of running the same status on them for ever.
      while (!(*p & 0x80)) ++p;
      continue;
    }
    // A status byte inside the message (the stream cut short) drops it.
    const int count = data_bytes(status);
    uint8_t d[2] = {0, 0};
    bool complete = true;
    for (int i = 0; i < count; ++i) {
      if (p[i] & 0x80) {
        complete = false;
        break;
      }
      d[i] = p[i];
    }
    if (!complete) {
      while (!(*p & 0x80)) ++p;
      continue;
    }
    p += count;
    switch (status >> 4) {
      case 0x8: note_off(s, ch, d[0]); break;
      case 0x9: note_on(s, ch, d[0], d[1]); break;
      case 0xB: controller(s, ch, d[0], d[1]); break;
      case 0xC: program_change(s, ch, d[0]); break;
      default: break;  // 0xA, 0xD, 0xE: ignored
    }
  }
  synth_fp_leave(&fp);
}

void synth_render(SynthState* s, float* out, int n, float* right, int add) {
  if (n <= 0) return;
  if (!s->active) {
    if (!add) {
      if (right) {
        std::memset(out, 0, sizeof(float) * n);
        std::memset(right, 0, sizeof(float) * n);
      } else {
        std::memset(out, 0, sizeof(float) * 2 * n);
      }
    }
    return;
  }
  SynthFpScope fp;
  synth_fp_enter(&fp);
  while (n > 0) {
    if (s->samples_left == 0) {
      block_update(s);
      s->samples_left = s->rates.block_len;
      block_render(s);
    }
    const int m = n < s->samples_left ? n : s->samples_left;
    const float* src = s->master_bus + 2 * (s->rates.block_len - s->samples_left);
    if (right) {
      if (add) {
        for (int i = 0; i < m; ++i) {
          out[i] += src[2 * i];
          right[i] += src[2 * i + 1];
        }
      } else {
        for (int i = 0; i < m; ++i) {
          out[i] = src[2 * i];
          right[i] = src[2 * i + 1];
        }
      }
      right += m;
      out += m;
    } else {
      if (add) {
        for (int i = 0; i < 2 * m; ++i) out[i] += src[i];
      } else {
        std::memcpy(out, src, sizeof(float) * 2 * m);
      }
      out += 2 * m;
    }
    n -= m;
    s->samples_left -= m;
  }
  synth_fp_leave(&fp);
}

SpeechState* synth_speech_state(SynthState* s) { return &s->speech; }
