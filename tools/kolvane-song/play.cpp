// kolvane-song play: the song player on the game's output stream.
#include "tools/kolvane-song/play.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "sound/song_player.h"
#include "sound/stream.h"

namespace songtool {

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) { g_interrupted = true; }

// What the fill thread works on; every field is read and written under the
// output lock.
struct Playback {
    SongPlayer player{1000};
    std::vector<uint8_t> image;
    PlayOptions options;
    uint64_t frames = 0;       // frames delivered since the start
    uint64_t limit = 0;        // frames to deliver; 0: no limit
    uint64_t quiet = 0;        // consecutive frames below the 16-bit floor after the song's end
    uint64_t tail = 0;         // frames rendered after the song's end
    bool done = false;
    uint64_t after_done = 0;   // silent frames delivered since done
    float scale = 0;
};

void fill(void* context, float* samples, uint32_t frames) {
    Playback& p = *static_cast<Playback*>(context);
    if (p.done) {
        std::fill(samples, samples + 2 * size_t(frames), 0.0f);
        p.after_done += frames;
        return;
    }
    p.player.render(samples, frames, false);
    if (p.player.state() != SONG_PLAYING) {
        if (p.options.loop) {
            p.player.play(int32_t(std::llround(p.options.from * 1000)));
        } else {
            bool audible = false;
            for (uint32_t i = 0; i < 2 * frames && !audible; ++i) audible = sound_convert(samples[i], p.scale) != 0;
            p.quiet = audible ? 0 : p.quiet + frames;
            p.tail += frames;
            if (p.quiet >= uint64_t(kTailQuietSeconds * SOUND_RATE) ||
                p.tail >= uint64_t(kTailMaxSeconds * SOUND_RATE))
                p.done = true;
        }
    }
    p.frames += frames;
    if (p.limit && p.frames >= p.limit) {
        // Exactly limit frames of sound: the rest of this pass is silence.
        const uint64_t over = p.frames - p.limit;
        std::fill(samples + 2 * (frames - over), samples + 2 * size_t(frames), 0.0f);
        p.done = true;
    }
}

std::filesystem::file_time_type stamp(const std::vector<std::string>& files) {
    auto newest = std::filesystem::file_time_type::min();
    for (const auto& f : files) {
        std::error_code ec;
        auto t = std::filesystem::last_write_time(f, ec);
        if (!ec && t > newest) newest = t;
    }
    return newest;
}

} // namespace

bool play_song(std::vector<uint8_t> image, const PlayOptions& options, std::string* error) {
    static Playback p; // the player's synthesizer state is large: not on the stack
    p.image = std::move(image);
    p.options = options;
    p.scale = options.volume * 32768.0f;
    p.limit = options.seconds > 0 ? uint64_t(std::llround(options.seconds * SOUND_RATE)) : 0;
    if (!p.player.open(p.image.data(), p.image.size(), SOUND_RATE)) {
        *error = std::string("cannot open song: ") + p.player.error();
        return false;
    }
    p.player.play(int32_t(std::llround(options.from * 1000)));
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    if (!sound_init(fill, &p, nullptr)) {
        *error = "no sound output could be opened (SDL_AUDIODRIVER chooses the driver)";
        return false;
    }
    sound_set_volume(options.volume);

    const bool tty = isatty(1);
    auto last_stamp = stamp(options.watch);
    auto last_check = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sound_lock();
        const bool done = p.done;
        const uint32_t tick = p.player.current_tick();
        const double at = double(p.player.position()) / SOUND_RATE;
        const SongLayout& s = p.player.layout();
        const uint32_t bar_ticks = s.tempo_count ? s.division * 4 * song_signature(s, 0, 0) /
                                                       std::max<uint32_t>(1, song_signature(s, 0, 1))
                                                 : s.division * 4;
        const bool ended = p.player.state() != SONG_PLAYING;
        sound_unlock();
        if (tty) {
            printf("\r%s %6.2f s  bar %4u  tick %8u   ", ended ? "tail" : "play", at,
                   bar_ticks ? tick / bar_ticks : 0, tick);
            fflush(stdout);
        }
        if (done || g_interrupted) break;
        if (!options.watch.empty() &&
            std::chrono::steady_clock::now() - last_check > std::chrono::milliseconds(250)) {
            last_check = std::chrono::steady_clock::now();
            auto now = stamp(options.watch);
            if (now != last_stamp) {
                last_stamp = now;
                std::vector<uint8_t> fresh;
                std::string why;
                if (!options.reload(&fresh, &why)) {
                    fprintf(stderr, "%skolvane-song: %s (playing the last good version)\n", tty ? "\n" : "",
                            why.c_str());
                } else {
                    // Same place in the new version: restart it at the time reached.
                    sound_lock();
                    const double position = double(p.player.position()) / SOUND_RATE;
                    p.image.swap(fresh);
                    if (p.player.open(p.image.data(), p.image.size(), SOUND_RATE)) {
                        p.player.play(int32_t(std::llround(position * 1000)));
                        p.quiet = p.tail = 0;
                    } else { // cannot happen for an image reload() checked; keep the old one
                        p.image.swap(fresh);
                        p.player.open(p.image.data(), p.image.size(), SOUND_RATE);
                        p.player.play(int32_t(std::llround(position * 1000)));
                    }
                    sound_unlock();
                    fprintf(stderr, "%skolvane-song: reloaded at %.2f s\n", tty ? "\n" : "", position);
                }
            }
        }
    }
    if (tty) printf("\n");
    // Let the last samples pass through the ring (a ring of silence after
    // them) before the stream ends; at most 3 s on a stalled device.
    for (int i = 0; i < 300 && !g_interrupted; ++i) {
        sound_lock();
        const bool drained = p.after_done >= SOUND_RING_BYTES / 4;
        sound_unlock();
        if (drained) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sound_end();
    p.player.close();
    return true;
}

} // namespace songtool
