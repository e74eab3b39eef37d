#!/usr/bin/env python3
"""Writes gm_instruments.kvs: a plain 128-program General MIDI instrument set
for importing real MIDI files in the benchmarks (sixteen families of eight)."""
fam = [
 ("piano", dict(osc1_mode="pulse", osc1_color=52, osc1_volume=90, osc2_mode="saw", osc2_detune=67, osc2_volume=50,
   filter1_mode="lowpass", filter1_cutoff=88, filter1_resonance=10, env1_attack=0, env1_decay=70, env1_sustain=30,
   env1_sustain_time=64, env1_release=46, env2_attack=0, env2_decay=50, env2_sustain=0, env2_amplify=127),
   ["route env2 +20 filter1_cutoff", "route velocity +10 filter1_cutoff"]),
 ("chromatic", dict(osc1_mode="sine", osc1_volume=100, osc2_mode="pm", osc2_transpose=88, osc2_volume=60,
   filter1_mode="bypass", env1_attack=0, env1_decay=66, env1_sustain=0, env1_sustain_time=64, env1_release=60), []),
 ("organ", dict(osc1_mode="sine", osc1_volume=90, osc2_mode="sine", osc2_transpose=76, osc2_volume=60, osc3_mode="pulse",
   osc3_transpose=88, osc3_color=64, osc3_volume=24, filter1_mode="lowpass", filter1_cutoff=100,
   env1_attack=2, env1_decay=64, env1_sustain=120, env1_sustain_time=64, env1_release=20,
   lfo1_mode="sine", lfo1_rate=60, lfo1_polarity="bipolar", lfo1_amplify=127, delay_amount=80, delay_feedback=64,
   delay_left=2, delay_right=3, delay_mod_rate=40, delay_mod_depth=16, delay_mod_phase=96),
   ["route lfo1 +4 osc1_detune"]),
 ("guitar", dict(osc1_mode="saw", osc1_volume=90, osc2_mode="pulse", osc2_color=30, osc2_volume=50,
   filter1_mode="ladder_lowpass", filter1_cutoff=70, filter1_resonance=30, dist_mode="overdrive", dist_gain=40,
   dist_param1=100, dist_param2=64, env1_attack=0, env1_decay=62, env1_sustain=20, env1_sustain_time=64,
   env1_release=40, env2_attack=0, env2_decay=40, env2_sustain=0, env2_amplify=127, chan_dist_mode="clip",
   chan_dist_gain=36, chan_dist_param1=100, effect_order=1),
   ["route env2 +24 filter1_cutoff"]),
 ("bass", dict(osc1_mode="saw", osc1_volume=96, osc2_mode="pulse", osc2_color=64, osc2_transpose=52, osc2_volume=60,
   filter1_mode="ladder_lowpass", filter1_cutoff=56, filter1_resonance=40, env1_attack=0, env1_decay=60,
   env1_sustain=90, env1_sustain_time=64, env1_release=30, env2_attack=0, env2_decay=46, env2_sustain=0,
   env2_amplify=127, bass_boost=24, comp_mode=1, comp_threshold=100, comp_ratio=40, comp_release=10),
   ["route env2 +26 filter1_cutoff"]),
 ("strings", dict(osc1_mode="saw", osc1_detune=58, osc1_volume=64, osc2_mode="saw", osc2_detune=70, osc2_volume=64,
   filter1_mode="lowpass", filter1_cutoff=80, filter1_resonance=30, filter2_mode="peak", filter2_cutoff=90,
   filter2_resonance=40, filter_routing="serial", env1_attack=40, env1_decay=64, env1_sustain=110,
   env1_sustain_time=64, env1_release=56, lfo1_mode="triangle", lfo1_rate=50, lfo1_polarity="bipolar",
   lfo1_amplify=127), ["route lfo1 +3 osc1_detune", "route lfo1 +3 osc2_detune"]),
 ("ensemble", dict(osc1_mode="saw", osc1_detune=60, osc1_volume=60, osc2_mode="saw", osc2_detune=68, osc2_volume=60,
   osc3_mode="pulse", osc3_color=40, osc3_volume=40, filter1_mode="lowpass", filter1_cutoff=76, filter2_mode="bandpass",
   filter2_cutoff=80, filter2_resonance=20, filter_routing="parallel", filter_balance=80, env1_attack=30,
   env1_decay=64, env1_sustain=110, env1_sustain_time=64, env1_release=60, delay_amount=90, delay_feedback=60,
   delay_left=3, delay_right=5, delay_mod_rate=30, delay_mod_depth=12, delay_mod_phase=80), []),
 ("brass", dict(osc1_mode="saw", osc1_volume=90, osc2_mode="saw", osc2_detune=66, osc2_volume=60,
   filter1_mode="lowpass", filter1_cutoff=60, filter1_resonance=20, env1_attack=10, env1_decay=60, env1_sustain=100,
   env1_sustain_time=64, env1_release=30, env2_attack=12, env2_decay=50, env2_sustain=40, env2_amplify=127),
   ["route env2 +30 filter1_cutoff"]),
 ("reed", dict(osc1_mode="pulse", osc1_color=40, osc1_volume=90, filter1_mode="bandpass", filter1_cutoff=84,
   filter1_resonance=30, filter2_mode="lowpass", filter2_cutoff=96, filter_routing="serial",
   env1_attack=8, env1_decay=64, env1_sustain=110, env1_sustain_time=64, env1_release=24,
   lfo1_mode="sine", lfo1_rate=64, lfo1_polarity="bipolar", lfo1_amplify=127), ["route lfo1 +2 osc1_detune"]),
 ("pipe", dict(osc1_mode="sine", osc1_volume=100, osc2_mode="noise", osc2_transpose=100, osc2_color=40, osc2_volume=16,
   filter1_mode="lowpass", filter1_cutoff=100, env1_attack=14, env1_decay=64, env1_sustain=110,
   env1_sustain_time=64, env1_release=30, lfo1_mode="sine", lfo1_rate=66, lfo1_polarity="bipolar",
   lfo1_amplify=127), ["route lfo1 +2 osc1_detune"]),
 ("lead", dict(osc1_mode="saw", osc1_volume=90, osc2_mode="pulse", osc2_color=50, osc2_detune=70, osc2_volume=70,
   filter1_mode="ladder_lowpass", filter1_cutoff=80, filter1_resonance=60, dist_mode="crush", dist_gain=40,
   dist_param1=90, dist_param2=64, env1_attack=0, env1_decay=64, env1_sustain=100, env1_sustain_time=64,
   env1_release=30, lfo1_mode="square", lfo1_rate=40, lfo1_polarity="positive", lfo1_amplify=127),
   ["route lfo1 +6 osc2_color"]),
 ("pad", dict(osc1_mode="saw", osc1_detune=58, osc1_volume=60, osc2_mode="saw", osc2_detune=70, osc2_volume=60,
   osc3_mode="sine", osc3_transpose=88, osc3_volume=40, filter1_mode="lowpass", filter1_cutoff=70,
   filter1_resonance=40, env1_attack=60, env1_decay=64, env1_sustain=110, env1_sustain_time=64, env1_release=70,
   lfo1_mode="triangle", lfo1_rate=16, lfo1_polarity="bipolar", lfo1_amplify=127, lfo2_mode="sample_hold",
   lfo2_rate=30, lfo2_polarity="bipolar", lfo2_amplify=127, delay_amount=88, delay_feedback=64, delay_left=2,
   delay_right=3, delay_mod_rate=34, delay_mod_depth=14, delay_mod_phase=96),
   ["route lfo1 +8 filter1_cutoff", "route lfo2 +6 pan"]),
 ("fx", dict(osc1_mode="pm", osc1_volume=90, osc2_mode="noise", osc2_transpose=90, osc2_color=60, osc2_volume=30,
   filter1_mode="notch", filter1_cutoff=70, filter1_resonance=50, filter2_mode="highpass", filter2_cutoff=40,
   filter_routing="serial", dist_mode="decimate", dist_gain=32, dist_param1=80, dist_param2=64,
   env1_attack=30, env1_decay=64, env1_sustain=100, env1_sustain_time=64, env1_release=60,
   lfo1_mode="saw", lfo1_rate=30, lfo1_polarity="bipolar", lfo1_amplify=127), ["route lfo1 +10 filter1_cutoff"]),
 ("ethnic", dict(osc1_mode="pulse", osc1_color=20, osc1_volume=90, osc2_mode="sine", osc2_transpose=88, osc2_volume=40,
   filter1_mode="ladder_highpass", filter1_cutoff=30, filter1_resonance=30, env1_attack=0, env1_decay=60,
   env1_sustain=10, env1_sustain_time=64, env1_release=40), []),
 ("percussive", dict(osc1_mode="sine", osc1_volume=110, osc2_mode="noise", osc2_transpose=100, osc2_color=30,
   osc2_volume=50, filter1_mode="highpass", filter1_cutoff=30, env1_attack=0, env1_decay=50, env1_sustain=0,
   env1_sustain_time=64, env1_release=40, env2_attack=0, env2_decay=30, env2_sustain=0, env2_amplify=127,
   key_sync="full"), ["route env2 +16 osc1_transpose"]),
 ("sound_fx", dict(osc1_mode="noise", osc1_transpose=90, osc1_color=40, osc1_volume=100, filter1_mode="bandpass",
   filter1_cutoff=70, filter1_resonance=60, env1_attack=20, env1_decay=64, env1_sustain=90, env1_sustain_time=64,
   env1_release=50, lfo1_mode="sine", lfo1_rate=20, lfo1_polarity="bipolar", lfo1_amplify=127),
   ["route lfo1 +20 filter1_cutoff"]),
]
out = []
out.append("""# General MIDI instruments for importing real MIDI files in the benchmarks:
# 128 programs in the sixteen families of eight, each family one sound
# whose brightness, envelope and effects vary a little from program to
# program. A plain set, not a faithful one: it is there so that imported
# files play on every program with a realistic mix of units (every
# oscillator, filter, distortion and LFO mode appears somewhere).
# Generated by bench/perf/data/gm_instruments.py; edit that and run it again.

globals
  reverb_time 50
  reverb_high_cut 110
  reverb_low_cut 30
  reverb_volume 60
  echo_amount 90
  echo_feedback 60
  echo_left 62
  echo_right 66
  echo_mod_rate 10
  echo_mod_depth 4
  echo_mod_phase 64
  low_cut 0
  high_cut 124
  comp_mode 1
  comp_threshold 110
  comp_ratio 30
  comp_release 20
end
""")
for p in range(128):
    name, params, routes = fam[p // 8]
    k = p % 8
    d = dict(params)
    d.setdefault("transpose", 76)
    if "filter1_cutoff" in d: d["filter1_cutoff"] = max(0, min(127, d["filter1_cutoff"] - 12 + 4 * k))
    if "env1_decay" in d: d["env1_decay"] = max(0, min(127, d["env1_decay"] - 6 + 2 * k))
    d["pan"] = 52 + 3 * k
    d["reverb_send"] = 40 + 5 * k
    d["echo_send"] = 10 + 6 * (k % 4)
    if k == 7 and "dist_mode" not in d:
        d.update(dist_mode="overdrive", dist_gain=36, dist_param1=96, dist_param2=64)
    if k == 5: d["key_sync"] = d.get("key_sync", "restart")
    out.append(f"instrument {p} {name}_{k}")
    for key, v in d.items(): out.append(f"  {key} {v}")
    out.append("  polyphony 8")
    out.append("  route velocity +63 env1_amplify")
    out.append("  route cc7 +63 volume")
    for r in routes: out.append("  " + r)
    out.append("end\n")
import os
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "gm_instruments.kvs"), "w").write("\n".join(out))
