// A General MIDI file's channel messages at the frames where import-midi and
// the song player take them: the file is imported, played, and each tick's
// events are placed at the frame the player processed that tick (a tick
// without output of its own goes with the next one that has). Feeding an
// instrument these events reproduces the player's timing exactly. For the
// plugin's tests and benchmarks. With a song source of instruments the file
// is imported as `import-midi --instruments` does (channels play their
// programs of the source directly), else with the General MIDI set.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sound/song_player.h"
#include "tools/midi/general_midi.h"
#include "tools/midi/midi.h"
#include "tools/songc/song_model.h"
#include "tools/songc/song_source.h"

namespace midiframes {

struct MidiAt {
  uint64_t frame;
  std::vector<uint8_t> bytes;
};

// The player's output (interleaved stereo floats, `frames` frames) and the
// file's events at the player's frames. Empty on a file import refuses
// (with the reason in *error).
struct Played {
  std::vector<float> samples;
  std::vector<MidiAt> events;
};

inline bool import_and_play(const std::vector<uint8_t>& file, int rate, uint64_t frames, Played* out,
                            std::string* error, const std::string& instruments = std::string()) {
  songc::Song song;
  std::vector<std::string> dropped;
  songtool::MidiFile midi;
  std::vector<uint8_t> image;
  const bool imported = instruments.empty()
                            ? songtool::general_midi_import(file, &song, &dropped, error)
                            : songc::song_parse_sources({{"instruments.kvs", instruments}}, &song, error) &&
                                  songtool::midi_import(file, &song, &dropped, error);
  if (!imported || !songc::song_encode(song, &image, error) || !songtool::midi_read(file, &midi, error))
    return false;
  auto player = std::make_unique<SongPlayer>(1000);
  if (!player->open(image.data(), image.size(), uint32_t(rate))) {
    *error = player->error();
    return false;
  }
  struct Observer {
    SongPlayer* player;
    std::vector<std::pair<uint32_t, uint64_t>> tick_frames;
  } observer{player.get(), {}};
  player->set_event_observer(
      [](void* context, const uint8_t*, uint32_t) {
        auto* o = static_cast<Observer*>(context);
        o->tick_frames.push_back({o->player->current_tick(), o->player->position()});
      },
      &observer);
  player->play(0);
  out->samples.assign(2 * frames, 0.0f);
  player->render(out->samples.data(), uint32_t(frames), false);
  out->events.clear();
  for (const songtool::MidiEvent& e : midi.events) {
    auto it = std::find_if(observer.tick_frames.begin(), observer.tick_frames.end(),
                           [&](const auto& tf) { return tf.first >= e.tick; });
    if (it == observer.tick_frames.end() || it->second >= frames) continue;
    const int kind = e.status >> 4;
    std::vector<uint8_t> b = {e.status, e.d1};
    if (kind != 0xC && kind != 0xD) b.push_back(e.d2);
    out->events.push_back({it->second, b});
  }
  return true;
}

} // namespace midiframes
