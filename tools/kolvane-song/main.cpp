// kolvane-song: renders, builds, inspects and converts song images.
//   render [SONG...] -o OUT.wav|.flac|.ogg [--seconds S] [--no-tail] [--volume V] [--rate R] [--float]
//          [--block N]
//   play [SONG...] [--from S] [--seconds S] [--loop] [--watch] [--volume V]
//   new NAME
//   build [SOURCES...] -o IMAGE
//   info [SONG...]
//   import-midi FILE.mid [--instruments FILE] -o IMAGE
//   export-midi [SONG...] -o FILE.mid
// SONG is an image file or song sources (*.kvs); without it, the game's song.
// Errors go to stderr as "kolvane-song: FILE: reason" with exit status 1, a
// bad command line with exit status 2; output files are written under a
// temporary name and renamed when complete, and an output that is one of the
// inputs is refused before anything is written.
#include <CLI/CLI.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sound/song_format.h"
#include "sound/song_image.h"
#include "sound/song_player.h"
#include "tools/midi/general_midi.h"
#include "tools/kolvane-song/play.h"
#include "sound/stream.h"
#include "tools/common/tool_files.h"
#include "tools/midi/midi.h"
#include "tools/kolvane-song/song_decode.h"
#include "tools/kolvane-song/wav_output.h"
#include "tools/songc/song_model.h"
#include "tools/songc/song_source.h"
#include "version/version.h"

namespace {

// The temporary output of a render in progress, removed if the render is
// interrupted (Ctrl+C, kill), so no partial file is left behind.
char g_partial[4096];

extern "C" void remove_partial_and_exit(int sig) {
    if (g_partial[0]) unlink(g_partial);
    _exit(128 + sig);
}

struct Failure {
    std::string message;
    int status = 1;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }
// A bad command line: exit status 2.
[[noreturn]] void usage_fail(const std::string& message) { throw Failure{message, 2}; }

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::string data, error;
    if (!toolfiles::read_input(path, &data, &error)) fail(error);
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Writes under a temporary name beside the target and renames on success.
void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) fail(path + ": cannot be written");
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            fail(path + ": cannot be written");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        fail(path + ": cannot be written");
    }
}

std::string describe(const std::vector<std::string>& paths) {
    std::string s;
    for (const auto& p : paths) s += (s.empty() ? "" : " ") + p;
    return s;
}

// The image of SONG arguments: the game's song, one image file, or sources.
std::vector<uint8_t> load_image(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::vector<uint8_t>(song_image, song_image + song_image_size);
    bool sources = true;
    for (const auto& p : paths) sources = sources && ends_with(p, ".kvs");
    std::vector<uint8_t> image;
    if (sources) {
        songc::Song song;
        std::string error;
        if (!songc::song_load_sources(paths, &song, &error)) fail(error);
        if (!songc::song_encode(song, &image, &error)) fail(describe(paths) + ": " + error);
    } else {
        if (paths.size() != 1) fail("give one image file or song sources (*.kvs)");
        image = read_file(paths[0]);
        if (image.empty()) fail(paths[0] + ": is empty, not a song image");
    }
    SongLayout layout;
    char reason[160];
    if (!song_parse(image.data(), image.size(), &layout, reason, sizeof reason))
        fail(describe(paths) + ": not a valid song image: " + reason);
    return image;
}

double song_seconds(const SongLayout& s) {
    double seconds = 0;
    uint32_t tick = 0, tempo_tick = 0, tempo = SONG_DEFAULT_TEMPO;
    for (uint32_t i = 0; i < s.tempo_count; ++i) {
        uint32_t at = tempo_tick + song_delta(s.tempo_map, s.tempo_count, i);
        if (at > s.length) break;
        seconds += double(at - tick) * tempo / 1e6 / s.division;
        tick = tempo_tick = at;
        tempo = song_tempo(s, i);
    }
    return seconds + double(s.length - tick) * tempo / 1e6 / s.division;
}

void print_info(const std::vector<uint8_t>& image) {
    SongLayout s;
    char reason[160];
    if (!song_parse(image.data(), image.size(), &s, reason, sizeof reason)) fail(reason);
    printf("image: %u bytes\n", s.image_size);
    printf("division: %u ticks per quarter note\n", s.division);
    printf("song length: %u ticks (%.2f s)\n", s.length, song_seconds(s));
    printf("tempo map: %u entr%s\n", s.tempo_count, s.tempo_count == 1 ? "y" : "ies");
    uint32_t tick = 0;
    for (uint32_t i = 0; i < s.tempo_count; ++i) {
        tick += song_delta(s.tempo_map, s.tempo_count, i);
        uint32_t t = song_tempo(s, i);
        printf("  tick %u: %u us per quarter note (%.2f BPM), time signature %u/%u, third byte %u\n",
               tick, t, t ? 60e6 / t : 0.0, song_signature(s, i, 0), song_signature(s, i, 1),
               song_signature(s, i, 2));
    }
    printf("channels (notes, programs, pitch bend, controllers 1-7):\n");
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        if (!s.channel_used[c]) continue;
        printf("  channel %2d: %5u %3u %3u  ", c, s.streams[c][STREAM_NOTE].count,
               s.streams[c][STREAM_PROGRAM].count, s.streams[c][STREAM_PITCH_BEND].count);
        for (int k = 0; k < 7; ++k) printf(" %u", s.streams[c][STREAM_CONTROLLER_1 + k].count);
        printf("\n");
    }
    printf("global parameter block: %u bytes\n", s.globals_size);
    uint32_t routes = 0;
    for (uint32_t p = 0; p < s.program_count; ++p)
        routes += s.patches[song_word(s.patches + 4 * p) + SONG_PATCH_HEADER - 1];
    printf("patch bank: %u bytes, %u programs, %u routes\n", s.patches_size, s.program_count, routes);
    if (!s.strings) {
        printf("string block: none (size word %u)\n", s.strings_size);
    } else {
        printf("string block: %u bytes, %u string%s\n", s.strings_size, s.string_count,
               s.string_count == 1 ? "" : "s");
        for (uint32_t i = 0; i < s.string_count; ++i) printf("  %u: \"%s\"\n", i, s.texts[i]);
    }
}

// The longest render: a day of sound (16.6 GB of float samples at 96 kHz).
constexpr double kMaxSeconds = 86400;

struct RenderOptions {
    double seconds = 0; // 0: until the song's last events
    float volume = 0.2f;
    int rate = 44100;
    bool as_float = false;
    bool tail = true;      // without seconds: go on until the output has decayed
    std::vector<int> solo; // channels to keep; empty: all
    uint32_t block = 0;    // every render call this many frames (0: the tool's own pieces)
};

// The largest --block: a render call of a second at 64 kHz.
constexpr uint32_t kMaxBlock = 65536;

// The player's output as the render loop asks for it. With a block size
// the player is only ever asked for whole blocks of that many frames, one
// after the other (as a Web Audio worklet asks for 128 frames per call),
// and the requests are served from them: the samples depend on the
// sequence of render calls, so this reproduces another output's schedule.
// Without one, every request is one call of the player.
class ScheduledOutput {
public:
    ScheduledOutput(SongPlayer& player, uint32_t block) : player_(player), block_(block), buf_(2 * size_t(block)) {}

    // Writes frames stereo frames; returns how many of them were rendered
    // while the song was playing (SongPlayer::render's count).
    uint32_t render(float* out, uint32_t frames) {
        if (!block_) return player_.render(out, frames, false);
        uint32_t playing = 0;
        bool ended = false;
        for (uint32_t done = 0; done < frames;) {
            if (at_ == block_) {
                playing_ = player_.render(buf_.data(), block_, false);
                at_ = 0;
            }
            const uint32_t m = std::min(frames - done, block_ - at_);
            std::copy(buf_.begin() + 2 * at_, buf_.begin() + 2 * (at_ + m), out + 2 * size_t(done));
            if (!ended) {
                const uint32_t p = playing_ > at_ ? std::min(m, playing_ - at_) : 0;
                playing += p;
                ended = p < m;
            }
            at_ += m;
            done += m;
        }
        return playing;
    }
    // The song has ended within the frames handed out so far.
    bool ended() const {
        if (!block_) return player_.state() != SONG_PLAYING;
        return player_.state() != SONG_PLAYING && at_ >= playing_;
    }

private:
    SongPlayer& player_;
    uint32_t block_;
    std::vector<float> buf_;
    uint32_t at_ = block_;  // frames of buf_ handed out
    uint32_t playing_ = 0;  // frames of buf_ rendered while playing
};


// The image with the notes of every channel outside solo removed.
std::vector<uint8_t> solo_image(const std::vector<uint8_t>& image, const std::vector<int>& solo) {
    songc::Song song;
    SongLayout layout;
    std::string error;
    if (!songtool::song_decode(image, &song, &layout, &error)) fail(error);
    for (int c = 0; c < songc::kChannels; ++c)
        if (std::find(solo.begin(), solo.end(), c) == solo.end())
            for (auto& stream : song.streams[c]) stream.clear();
    std::vector<uint8_t> out;
    if (!songc::song_encode(song, &out, &error)) fail(error);
    return out;
}

// The file format by the output's extension: WAV, FLAC or Ogg Vorbis.
int output_format(const std::string& path, bool as_float) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == ".flac" || ext == ".ogg" || ext == ".oga") {
        if (as_float) fail(path + ": --float needs a WAV output (.wav)");
        return ext == ".flac" ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return SF_FORMAT_WAV | (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
}

void render(const std::vector<uint8_t>& song, const std::string& out_path, const RenderOptions& o) {
    const std::vector<uint8_t> image = o.solo.empty() ? song : solo_image(song, o.solo);
    static SongPlayer player(1000);
    if (!player.open(image.data(), image.size(), uint32_t(o.rate))) fail(std::string("cannot open song: ") + player.error());
    player.play(0);
    ScheduledOutput source(player, o.block);
    const bool progress = isatty(2);
    const uint64_t total = o.seconds > 0 ? uint64_t(std::llround(o.seconds * o.rate)) : 0;
    uint64_t solo_end = 0; // a solo keeps the whole song's length
    if (!total && !o.solo.empty()) {
        SongLayout full;
        char reason[160];
        if (song_parse(song.data(), song.size(), &full, reason, sizeof reason))
            solo_end = uint64_t(std::llround(song_seconds(full) * o.rate));
    }
    const double expected = total      ? double(total)
                            : solo_end ? double(solo_end)
                                       : song_seconds(player.layout()) * o.rate;

    std::string tmp = out_path + ".part";
    if (tmp.size() < sizeof g_partial) memcpy(g_partial, tmp.c_str(), tmp.size() + 1);
    signal(SIGINT, remove_partial_and_exit);
    signal(SIGTERM, remove_partial_and_exit);
    signal(SIGHUP, remove_partial_and_exit);
    // Until the song ends the length is the song's, plus a second for the
    // remainders of its tick arithmetic, plus the longest tail.
    const uint64_t most = total ? total
                                : uint64_t(expected) + uint64_t(o.rate) +
                                      (o.tail ? uint64_t(songtool::kTailMaxSeconds * o.rate) : 0);
    const int format = output_format(out_path, o.as_float);
    SNDFILE* file = nullptr;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        file = songtool::open_wav_output(tmp, o.rate, o.as_float, most);
    } else {
        SF_INFO info{};
        info.samplerate = o.rate;
        info.channels = 2;
        info.format = format;
        file = sf_open(tmp.c_str(), SFM_WRITE, &info);
    }
    if (!file) fail(out_path + ": cannot be written: " + sf_strerror(nullptr));

    // Large pieces, one write each. Without --seconds the render ends with
    // the 8-frame piece of the output stream in which the song's last events
    // are processed (at least one piece), as the game's fill thread would
    // hand it out.
    constexpr uint32_t piece = 16384;
    constexpr uint32_t granule = 8;
    std::vector<float> buf(2 * piece);
    std::vector<short> pcm(2 * piece);
    const float scale = o.volume * 32768.0f;
    uint64_t done = 0;
    int shown = -1;
    bool ok = true;
    // Frames of the last piece rendered after the song's end: without
    // --seconds the tail starts with them.
    uint32_t left_from = 0;
    uint32_t left_count = 0;
    auto emit = [&](float* frames, uint32_t n) {
        sf_count_t written;
        if (o.as_float) {
            for (uint32_t i = 0; i < 2 * n; ++i) frames[i] *= o.volume;
            written = sf_writef_float(file, frames, n);
        } else {
            if (pcm.size() < 2 * size_t(n)) pcm.resize(2 * size_t(n));
            sound_convert_block(frames, pcm.data(), 2 * n, scale);
            written = sf_writef_short(file, pcm.data(), n);
        }
        ok = ok && written == sf_count_t(n);
        return ok;
    };
    const uint64_t stop = total ? total : solo_end;  // 0: where the song ends
    bool more = true;
    while (more) {
        uint32_t n = stop ? uint32_t(std::min<uint64_t>(piece, stop - done)) : piece;
        const uint32_t playing = source.render(buf.data(), n);
        if (stop) {
            more = done + n < stop;
        } else if (playing < n || source.ended()) {
            const uint32_t granules = std::max<uint32_t>(1, (playing + granule - 1) / granule);
            const uint32_t end = std::min(n, granules * granule);
            left_from = end;
            left_count = n - end;
            n = end;
            more = false;
        }
        if (!emit(buf.data(), n)) break;
        done += n;
        if (progress && expected > 0) {
            int pct = int(std::min(100.0, 100.0 * done / expected));
            if (pct != shown) {
                shown = pct;
                fprintf(stderr, "\rrendering [%-40s] %3d%%", std::string(pct * 40 / 100, '#').c_str(), pct);
            }
        }
    }
    // The tail: on until the output stays below the 16-bit floor for a
    // quarter of a second (the quiet frames after the last audible one are
    // not written) or for songtool::kTailMaxSeconds at most.
    if (ok && !total && o.tail) {
        std::vector<float> quiet;
        std::vector<float> block(2 * 1024);
        const uint64_t limit = uint64_t(songtool::kTailMaxSeconds * o.rate);
        const size_t quiet_end = size_t(songtool::kTailQuietSeconds * o.rate);
        for (uint64_t t = 0; ok && t < limit && quiet.size() / 2 < quiet_end; t += 1024) {
            // The frames left over from the song's last piece first, then new ones.
            const uint32_t have = std::min<uint32_t>(left_count, 1024);
            std::copy(buf.begin() + 2 * left_from, buf.begin() + 2 * (left_from + have), block.begin());
            left_from += have;
            left_count -= have;
            if (have < 1024) source.render(block.data() + 2 * have, 1024 - have);
            bool audible = false;
            for (uint32_t i = 0; i < 2 * 1024 && !audible; ++i) audible = sound_convert(block[i], scale) != 0;
            if (!audible) {
                quiet.insert(quiet.end(), block.begin(), block.end());
                continue;
            }
            if (!quiet.empty() && !emit(quiet.data(), uint32_t(quiet.size() / 2))) break;
            quiet.clear();
            emit(block.data(), 1024);
        }
    }
    if (progress) fprintf(stderr, "\n");
    std::string err = ok ? "" : sf_strerror(file);
    if (sf_close(file) != 0 && ok) {
        ok = false;
        err = "close failed";
    }
    if (!ok) {
        std::remove(tmp.c_str());
        g_partial[0] = 0;
        fail(out_path + ": cannot be written: " + err);
    }
    const bool renamed = std::rename(tmp.c_str(), out_path.c_str()) == 0;
    if (!renamed) std::remove(tmp.c_str());
    g_partial[0] = 0;
    if (!renamed) fail(out_path + ": cannot be written");
    player.close();
}

// Writes NAME.kvs from the starter song; an existing file is kept.
void write_starter(std::string name) {
    if (ends_with(name, ".kvs")) name.resize(name.size() - 4);
    const std::string path = name + ".kvs";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) fail(path + ": exists already; choose another name");
    const std::string title = std::filesystem::path(name).filename().string();
    std::string text = songtool::kStarterSource[0].text;
    for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at + title.size()))
        text.replace(at, 4, title);
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    printf("wrote %s: play it with  kolvane-song play %s --watch\n", path.c_str(), path.c_str());
}

const char* const kSubcommands[] = {"render", "play", "new", "build", "info", "import-midi", "export-midi"};

// Parses the command line; a bad one becomes a usage failure in the tool's
// own words. Help is printed and ends the run through CLI::Success.
void parse_command_line(CLI::App& app, int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '-') {
        const std::string word = argv[1];
        if (word == "help") {
            app.name("kolvane-song");
            std::cout << app.help();
            throw CLI::CallForHelp();
        }
        if (std::find(std::begin(kSubcommands), std::end(kSubcommands), word) == std::end(kSubcommands))
            usage_fail("unknown subcommand '" + word +
                       "': give one of render, play, new, build, info, import-midi, export-midi");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        app.exit(e);
        throw;
    } catch (const CLI::ParseError& e) {
        if (dynamic_cast<const CLI::RequiredError*>(&e) && argc < 2)
            usage_fail("a subcommand is required: render, play, new, build, info, import-midi or export-midi");
        usage_fail(e.what());
    }
}

// Values the options' types accept but a render cannot use.
void check_render_options(const RenderOptions& o, bool seconds_given) {
    if (o.block > kMaxBlock)
        usage_fail("--block: " + std::to_string(o.block) + " frames is outside 1 to " + std::to_string(kMaxBlock));
    if (o.rate < 8000 || o.rate > 96000)
        usage_fail("--rate: " + std::to_string(o.rate) + " Hz is outside 8000 to 96000");
    if (seconds_given) {
        std::ostringstream text;
        text << "--seconds: " << o.seconds;
        if (!std::isfinite(o.seconds)) usage_fail(text.str() + " is not a number of seconds");
        if (o.seconds <= 0) usage_fail(text.str() + " is not a length above 0");
        if (o.seconds > kMaxSeconds) usage_fail(text.str() + " is more than 86400 (a day)");
        if (std::llround(o.seconds * o.rate) < 1)
            usage_fail(text.str() + " is less than one frame at " + std::to_string(o.rate) + " Hz");
    }
    if (!std::isfinite(o.volume) || o.volume < 0) {
        std::ostringstream text;
        text << "--volume: " << o.volume << " is not a finite volume of 0 or more";
        usage_fail(text.str());
    }
    for (int c : o.solo)
        if (c < 0 || c > 15)
            usage_fail("--solo: channel " + std::to_string(c) +
                       " is outside 0 to 15 (channels count from 0: MIDI channel 1 is 0)");
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"kolvane-song: render, build, inspect and convert Kolvane song images"};
    app.require_subcommand(1);
    app.set_version_flag("--version", kv_version_line("kolvane-song"), "print the version and exit");
    app.set_help_all_flag("--help-all", "print the help of every subcommand and exit");

    std::vector<std::string> songs;
    std::string out;
    RenderOptions ro;
    auto* r = app.add_subcommand("render", "render a song to a WAV, FLAC or Ogg Vorbis file (default: the game's song)");
    r->add_option("SONG", songs, "song image or sources (*.kvs)");
    r->add_option("-o,--output", out, "output file: .wav, .flac or .ogg")->required();
    auto* seconds = r->add_option("--seconds", ro.seconds,
                                  "length in seconds, at most 86400 (default: the song and its decay, at most 30 s after the last event)");
    r->add_option("--volume", ro.volume, "output volume as in the game (default 0.2)");
    r->add_option("--rate", ro.rate, "sample rate, 8000 to 96000 (default 44100)");
    r->add_option("--solo", ro.solo,
                  "render only these channels, 0 to 15 (MIDI channel 1 is 0; the song keeps its length)");
    r->add_flag("--float", ro.as_float, "write 32-bit float samples (volume applied, not clamped)");
    auto* block = r->add_option("--block", ro.block,
                                "render in calls of exactly N frames, as an output that asks for fixed blocks "
                                "does (a Web Audio worklet: 128); the samples depend on this schedule "
                                "(default: the tool's own pieces)");
    bool no_tail = false;
    r->add_flag("--no-tail", no_tail, "stop at the song's last event instead of letting the sound decay");

    songtool::PlayOptions po;
    bool watch = false;
    auto* pl = app.add_subcommand("play", "play a song through the sound device (default: the game's song)");
    pl->add_option("SONG", songs, "song image or sources (*.kvs)");
    pl->add_option("--from", po.from, "start this many seconds into the song")->check(CLI::NonNegativeNumber);
    pl->add_option("--seconds", po.seconds, "play this long (default: the song and its decay)")
        ->check(CLI::PositiveNumber);
    pl->add_flag("--loop", po.loop, "start again at the end (at --from)");
    pl->add_flag("--watch", watch, "reload the sources whenever one is saved and go on from the same place");
    pl->add_option("--volume", po.volume, "output volume as in the game (default 0.2)")->check(CLI::NonNegativeNumber);

    std::string new_name;
    auto* nw = app.add_subcommand("new", "write a starter song, NAME.kvs, to begin a song from");
    nw->add_option("NAME", new_name, "the song's name (the file NAME.kvs is written)")->required();

    auto* b = app.add_subcommand("build", "compile song sources into an image (default: the game's image)");
    b->add_option("SOURCES", songs, "song sources (*.kvs)");
    b->add_option("-o,--output", out, "output image")->required();

    auto* i = app.add_subcommand("info", "print the makeup of a song image");
    i->add_option("SONG", songs, "song image or sources (*.kvs)");

    std::string midi_in, instruments;
    auto* im = app.add_subcommand("import-midi", "build an image from a Standard MIDI File");
    im->add_option("FILE", midi_in, "MIDI file (type 0 or 1)")->required();
    im->add_option("--instruments", instruments,
                   "song source with the instruments, globals and phrases (default: the built-in General MIDI set)");
    im->add_option("-o,--output", out, "output image")->required();

    auto* ex = app.add_subcommand("export-midi", "write a song's events as a Standard MIDI File");
    ex->add_option("SONG", songs, "song image or sources (*.kvs)");
    ex->add_option("-o,--output", out, "output MIDI file")->required();

    try {
        parse_command_line(app, argc, argv);
        if (r->parsed()) {
            if (block->count() > 0 && ro.block == 0) usage_fail("--block: 0 frames is outside 1 to " + std::to_string(kMaxBlock));
            check_render_options(ro, seconds->count() > 0);
        }
        // No output may overwrite an input, not even through a link.
        std::vector<std::string> inputs = songs;
        if (im->parsed()) inputs = {midi_in};
        if (im->parsed() && !instruments.empty()) inputs.push_back(instruments);
        std::string error;
        if (!out.empty() && !toolfiles::outputs_spare_inputs({out, out + ".part"}, inputs, &error))
            fail(error);

        if (r->parsed()) {
            ro.tail = !no_tail;
            render(load_image(songs), out, ro);
        } else if (pl->parsed()) {
            if (watch) {
                if (songs.empty()) fail("--watch needs song sources (*.kvs)");
                for (const auto& f : songs)
                    if (!ends_with(f, ".kvs")) fail(f + ": --watch needs song sources (*.kvs)");
                po.watch = songs;
                po.reload = [&songs](std::vector<uint8_t>* image, std::string* why) {
                    try {
                        *image = load_image(songs);
                        return true;
                    } catch (const Failure& f) {
                        *why = f.message;
                        return false;
                    }
                };
            }
            if (!songtool::play_song(load_image(songs), po, &error)) fail(error);
        } else if (nw->parsed()) {
            write_starter(new_name);
        } else if (b->parsed()) {
            for (const auto& s : songs)
                if (!ends_with(s, ".kvs")) fail(s + ": not a song source (*.kvs)");
            write_file(out, load_image(songs));
        } else if (i->parsed()) {
            print_info(load_image(songs));
        } else if (im->parsed()) {
            songc::Song song;
            std::string error;
            std::vector<std::string> dropped;
            bool imported;
            if (instruments.empty()) { // the built-in General MIDI set
                imported = songtool::general_midi_import(read_file(midi_in), &song, &dropped, &error);
            } else {
                if (!songc::song_load_sources({instruments}, &song, &error)) fail(error);
                for (const auto& channel : song.streams)
                    for (const auto& stream : channel)
                        if (!stream.empty()) fail(instruments + ": holds score events; give instruments only");
                if (!song.tempo.empty()) fail(instruments + ": holds a tempo map; give instruments only");
                imported = songtool::midi_import(read_file(midi_in), &song, &dropped, &error);
            }
            if (!imported) fail(midi_in + ": " + error);
            for (const auto& d : dropped) fprintf(stderr, "kolvane-song: %s: %s\n", midi_in.c_str(), d.c_str());
            std::vector<uint8_t> image;
            if (!songc::song_encode(song, &image, &error)) fail(midi_in + ": " + error);
            SongLayout layout;
            char reason[160];
            if (!song_parse(image.data(), image.size(), &layout, reason, sizeof reason))
                fail(midi_in + ": the result is not a valid song image: " + reason);
            write_file(out, image);
        } else if (ex->parsed()) {
            songc::Song song;
            SongLayout layout;
            std::string error;
            if (!songtool::song_decode(load_image(songs), &song, &layout, &error)) fail(error);
            std::vector<std::string> lost;
            std::vector<uint8_t> midi = songtool::midi_export(song, &lost);
            for (const auto& l : lost) fprintf(stderr, "kolvane-song: %s: %s\n", out.c_str(), l.c_str());
            write_file(out, midi);
        }
    } catch (const Failure& f) {
        fprintf(stderr, "kolvane-song: %s\n", f.message.c_str());
        if (f.status == 2) fprintf(stderr, "Run 'kolvane-song --help' for the usage.\n");
        return f.status;
    } catch (const CLI::Success&) { // --help
        return 0;
    }
    return 0;
}
