// What DPF builds: the instrument with one MIDI input and a stereo output,
// programs (the shipped banks), a state (the session) and the host's
// transport; no UI. DPF reads this header by this name.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Kolvane"
#define DISTRHO_PLUGIN_NAME "Kolvane"
// The LV2's URI: DPF wants one, and the plugin is that instrument.
#define DISTRHO_PLUGIN_URI "urn:kolvane:synth"

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_TIMEPOS 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
// Values the plugin changes itself (a program change gives a part another
// instrument, a bank or a state loads) go back to the host.
#define DISTRHO_PLUGIN_WANT_PARAMETER_VALUE_CHANGE_REQUEST 1
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth"
