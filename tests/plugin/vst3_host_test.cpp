// The tests' VST3 host on kolvane.vst3: it finds the audio module in the
// bundle, takes the component's own edit controller, reads parameters and
// the MIDI mapping through it, hears the controller's restart requests, and
// carries the component's state through a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "vst3_host.h"

namespace {

using vst3test::Instance;
using vst3test::Module;

TEST(Vst3Host, LoadsTheBundleAndReadsParametersAndTheMidiMapping) {
  Module module(KOLVANE_VST3_PATH);
  ASSERT_TRUE(module.ok()) << (module.log.empty() ? "" : module.log.back());
  v3_tuid id;
  std::string name;
  ASSERT_TRUE(module.audio_module(id, &name));
  EXPECT_EQ(name, "Kolvane");

  Instance plugin(&module, 48000, 512);
  ASSERT_TRUE(plugin.ok()) << (module.log.empty() ? "" : module.log.back());
  EXPECT_TRUE(plugin.single_component());
  const auto volume = plugin.param_by_title("Volume");
  ASSERT_TRUE(volume);
  EXPECT_FLOAT_EQ(float(plugin.to_plain(*volume, plugin.normalized(*volume))), 0.2f);
  EXPECT_EQ(plugin.text(*volume, plugin.to_normalized(*volume, 0.5)).substr(0, 3), "0.5");
  EXPECT_FALSE(plugin.param_by_title("No such parameter"));

  // Controllers, pressure and bend of each channel: parameters of their own.
  const auto cc7 = plugin.midi_controller(0, 7), cc7_ch2 = plugin.midi_controller(1, 7);
  const auto bend = plugin.midi_controller(0, 129);
  ASSERT_TRUE(cc7 && cc7_ch2 && bend);
  EXPECT_NE(*cc7, *cc7_ch2);
  EXPECT_NE(*cc7, *bend);
  EXPECT_NE(*cc7, *volume);

  // A program chosen through the controller (a bank: every part's sound)
  // asks nothing of the host there (a host may hold a lock that its restart
  // takes too): the next block sends the bank's values as output changes.
  const auto program = plugin.param_by_title("Current Program");
  const auto osc1_mode = plugin.param_by_title("Part 1 \xC2\xB7 osc1_mode");
  ASSERT_TRUE(program && osc1_mode);
  EXPECT_TRUE(plugin.set_normalized(*program, plugin.to_normalized(*program, 1)));
  EXPECT_TRUE(plugin.restarts.empty());
  plugin.play({}, 512, {512});
  const auto sent = std::find_if(plugin.params_out.begin(), plugin.params_out.end(),
                                 [&](const vst3test::ParamOut& o) { return o.id == *osc1_mode; });
  ASSERT_NE(sent, plugin.params_out.end()) << "the bank's first instrument, a sine kick, was not sent";
  EXPECT_EQ(plugin.to_plain(*osc1_mode, sent->value), 3.0) << "sine";
  EXPECT_GT(plugin.params_out.size(), 100u);
  plugin.params_out.clear();

  // A note and a release play; a program change has no VST3 event.
  const std::vector<vst3test::Event> events =
      plugin.midi_events({{0, {0x90, 60, 100}}, {100, {0xC0, 5}}, {4800, {0x80, 60, 0}}});
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(plugin.unplayable, 1);
  plugin.play(events, 9600, {512});
  float peak = 0;
  for (float v : plugin.left) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
  EXPECT_EQ(plugin.process_errors, 0);
}

TEST(Vst3Host, CarriesTheStateThroughAStream) {
  Module module(KOLVANE_VST3_PATH);
  ASSERT_TRUE(module.ok());
  Instance a(&module, 48000, 512);
  ASSERT_TRUE(a.ok());
  const v3_param_id volume = *a.param_by_title("Volume");
  a.play({vst3test::param_change(0, volume, a.to_normalized(volume, 0.75))}, 512, {512});
  const std::string state = a.save_state();
  ASSERT_GT(state.size(), 100u);

  Instance b(&module, 48000, 512);
  ASSERT_TRUE(b.ok());
  EXPECT_FLOAT_EQ(float(b.to_plain(volume, b.normalized(volume))), 0.2f);
  ASSERT_TRUE(b.load_state(state));
  EXPECT_FLOAT_EQ(float(b.to_plain(volume, b.normalized(volume))), 0.75f);
  // After a block (where the plugin takes what it loaded) it saves the
  // same state again.
  b.play({}, 512, {512});
  EXPECT_TRUE(b.save_state() == state);  // (too long to print)

  // A host that hands the state over in small pieces gives the same.
  for (size_t piece : {7u, 100u}) {
    Instance c(&module, 48000, 512);
    ASSERT_TRUE(c.load_state(state, piece)) << piece;
    c.play({}, 512, {512});
    EXPECT_TRUE(c.save_state() == state) << "read in pieces of " << piece;
  }
}

} // namespace
