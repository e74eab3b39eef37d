// The LV2 ports, numbered alike by the plugin and by the generator of its
// description: 0 MIDI in, 1 and 2 the audio outputs, 3 the volume, 4
// notify, then from 5 the master section's values, the parts' values (in
// the table's order) and last the read-only ones (outputs). The master
// section comes first because hosts list controls in port order and some
// make only the first few hundred automatable (Ardour: 512). With the
// outputs last, a host or a script that numbers only the input controls
// and one that numbers every control agree on the inputs.
#pragma once

#include "plugin/instrument_params.h"

enum Lv2FixedPort : int { kLv2MidiIn, kLv2Left, kLv2Right, kLv2Volume, kLv2Notify, kLv2FirstParam };
constexpr int kLv2PortCount = kLv2FirstParam + kParamCount - 1;  // the volume has a fixed port

struct Lv2Ports {
  int port_of[kParamCount];      // each parameter's port
  int param_of[kLv2PortCount];   // each port's parameter (-1: MIDI, audio, notify)
};

inline void lv2_ports(Lv2Ports* out) {
  for (int& p : out->param_of) p = -1;
  ParamInfo info;
  int next = kLv2FirstParam;
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < kParamCount; ++i) {
      param_info(i, &info);
      const int in_pass = info.read_only ? 2 : info.address.kind == kParamGlobal ? 0 : 1;
      if (i != kParamVolumeIndex && in_pass == pass) out->port_of[i] = next++;
    }
  out->port_of[kParamVolumeIndex] = kLv2Volume;
  for (int i = 0; i < kParamCount; ++i) out->param_of[out->port_of[i]] = i;
}
