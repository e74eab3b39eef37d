// Renders the game's song once through SongPlayer::render and prints a
// 64-bit FNV-1a hash of the output bytes: a fixed workload for profilers
// (callgrind counts instructions of exactly this run) and a quick check that
// an optimisation left every sample identical.
//   perf_song_once [SECONDS [IMAGE]]   (default: the whole game song)
// With IMAGE (a song image file, as kolvane-song build writes it), builds
// with different song sources can be compared on the same song.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "sound/song_image.h"
#include "sound/song_player.h"

int main(int argc, char** argv)
{
    constexpr uint32_t kRate = 44100;
    constexpr uint32_t kPass = 1024;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.0;
    const uint64_t limit = seconds > 0 ? static_cast<uint64_t>(seconds * kRate) : UINT64_MAX;

    std::vector<unsigned char> file;
    if (argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "perf_song_once: %s cannot be read\n", argv[2]);
            return 1;
        }
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const unsigned char* image = file.empty() ? song_image : file.data();
    const size_t size = file.empty() ? song_image_size : file.size();
    auto player = std::make_unique<SongPlayer>(1000);
    if (!player->open(image, size, kRate)) {
        std::fprintf(stderr, "perf_song_once: %s\n", player->error());
        return 1;
    }
    player->play(0);
    std::vector<float> out(2 * kPass);
    uint64_t hash = 0xcbf29ce484222325ull;
    uint64_t frames = 0;
    while (player->state() == SONG_PLAYING && frames < limit) {
        player->render(out.data(), kPass, false);
        frames += kPass;
        const auto* bytes = reinterpret_cast<const unsigned char*>(out.data());
        for (size_t i = 0; i < out.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    std::printf("frames %llu hash %016llx\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(hash));
    return 0;
}
