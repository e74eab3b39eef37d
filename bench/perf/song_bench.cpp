// The game's whole song through SongPlayer::render at 44100 Hz on one thread,
// in passes of 1024 frames (about what one wake-up of the fill thread asks
// for). The counter audio_x is the real-time factor: seconds of audio per
// CPU second. Also the seek of play over half a minute of events.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sound/song_image.h"
#include "sound/song_player.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kPass = 1024;

// Renders from play(0) until the last event has been processed; returns the
// frames rendered.
uint64_t render_song(SongPlayer& player, float* out)
{
    player.play(0);
    uint64_t frames = 0;
    while (player.state() == SONG_PLAYING) {
        player.render(out, kPass, false);
        frames += kPass;
    }
    return frames;
}

void BM_SongRender(benchmark::State& state)
{
    auto player = std::make_unique<SongPlayer>(1000);
    if (!player->open(song_image, song_image_size, kRate)) {
        state.SkipWithError(player->error());
        return;
    }
    std::vector<float> out(2 * kPass);
    uint64_t frames = 0;
    for (auto _ : state) {
        frames += render_song(*player, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["audio_x"] = benchmark::Counter(static_cast<double>(frames) / kRate,
                                                   benchmark::Counter::kIsRate);
    state.counters["song_s"] = static_cast<double>(frames) / kRate / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SongRender)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SongSeek(benchmark::State& state)
{
    auto player = std::make_unique<SongPlayer>(1000);
    if (!player->open(song_image, song_image_size, kRate)) {
        state.SkipWithError(player->error());
        return;
    }
    for (auto _ : state) player->play(30000);
}
BENCHMARK(BM_SongSeek)->Unit(benchmark::kMicrosecond);

}  // namespace
