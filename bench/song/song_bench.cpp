// Song player speed: one second of the game's song in the fill thread's
// granularity, and the seek of play over half a minute of events.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sound/song_image.h"
#include "sound/song_player.h"

static void BM_SongRenderOneSecond(benchmark::State& state) {
    auto player = std::make_unique<SongPlayer>(1000);
    player->open(song_image, song_image_size, 44100);
    std::vector<float> buf(2 * 1024);
    int32_t start = 24000; // main section: every part playing
    for (auto _ : state) {
        state.PauseTiming();
        player->play(start);
        state.ResumeTiming();
        for (int done = 0; done < 44100; done += 1024) player->render(buf.data(), 1024, false);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_SongRenderOneSecond)->Unit(benchmark::kMillisecond);

static void BM_SongSeek(benchmark::State& state) {
    auto player = std::make_unique<SongPlayer>(1000);
    player->open(song_image, song_image_size, 44100);
    for (auto _ : state) player->play(30000);
}
BENCHMARK(BM_SongSeek)->Unit(benchmark::kMicrosecond);
