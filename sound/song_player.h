// Song player: a sequencer that keeps a cursor in every event stream of a
// song image, turns due entries into channel messages for the synthesizer
// and renders the stretches between them. It owns the synthesizer's whole
// state and allocates nothing.
//
// Threads: render runs on the output's fill thread; open, close, play and
// stop run on the main thread and must not overlap a render (the caller
// holds the output lock around play and stop while the output runs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound/song_format.h"
#include "synth/patch.h"

struct SynthState;

constexpr size_t SONG_SYNTH_STORAGE = 3u * 1024u * 1024u;
constexpr uint32_t SONG_EVENT_BUFFER = 4096;
constexpr uint32_t SONG_NONE = 0xFFFFFFFFu;

enum SongPlayState : int32_t { SONG_STOPPED = 0, SONG_ENDED = 1, SONG_PLAYING = 2 };

// Position in one event stream.
struct SongCursor {
    const uint8_t* position; // entry's byte in the first plane
    uint32_t index;
    uint32_t due;            // tick at which the entry falls due
    uint8_t last[2];         // last values sent on the stream
};

class SongPlayer {
public:
    explicit SongPlayer(int32_t time_divisor);

    // Parses and checks the image (size bytes); false leaves the player
    // closed with the reason in error(). On success the player is rewound,
    // open and stopped.
    bool open(const void* image, size_t size, uint32_t sample_rate);
    void close();
    // Restarts at start_time (1/time divisor seconds): the events before it
    // reach the synthesizer without sound being rendered.
    void play(int32_t start_time);
    // Stops at once (fade_time 0) or after a linear fade of fade_time.
    void stop(int32_t fade_time);
    // Writes frames interleaved stereo frames (added when add is true).
    void render(float* samples, uint32_t frames, bool add);

    const char* error() const { return error_; }
    bool is_open() const { return open_ != 0; }
    SongPlayState state() const { return SongPlayState(play_state_); }
    const SongLayout& layout() const { return song_; }
    SynthState* synth() { return reinterpret_cast<SynthState*>(synth_storage_); }

    // Observation points for tests and tools.
    uint32_t current_tick() const { return current_tick_; }
    uint32_t next_tick() const { return next_tick_; }
    uint32_t samples_to_next_event() const { return samples_to_next_; }
    uint64_t tempo_numerator() const { return tempo_numerator_; }
    float gain() const { return gain_; }
    // Song time in frames since the start of play: the seek's target plus
    // the frames rendered since; inside a processing, the frame before which
    // it takes effect.
    uint64_t position() const { return position_; }
    // Message bytes of the last processing of events, terminator included.
    const uint8_t* last_events() const { return events_; }
    uint32_t last_events_size() const { return events_size_; }
    // Called with the bytes of every processing (seek included); for tools
    // and tests. Runs on the rendering thread.
    void set_event_observer(void (*observer)(void* context, const uint8_t* events,
                                             uint32_t size),
                            void* context) {
        observer_ = observer;
        observer_context_ = context;
    }

private:
    void rewind();
    void process_events();
    void compute_samples_to_next();
    void stop_now();
    bool put(uint8_t status, const uint8_t* data, uint32_t count);
    bool stream_step(int channel, int stream, uint8_t status, uint8_t controller);

    alignas(64) unsigned char synth_storage_[SONG_SYNTH_STORAGE];
    int32_t time_divisor_;
    int32_t open_ = 0;
    PatchMap patch_map_{};
    const uint8_t* globals_ = nullptr;
    uint32_t division_ = 0;
    uint32_t tick_divisor_ = 0;
    SongLayout song_{};
    int32_t play_state_ = SONG_STOPPED;
    uint32_t current_tick_ = 0;
    uint32_t next_tick_ = SONG_NONE;
    uint32_t tempo_index_ = 0;
    uint32_t tempo_due_ = 0;
    uint64_t tempo_numerator_ = 0; // rate x microseconds per quarter / 100
    SongCursor cursors_[SONG_CHANNELS][SONG_STREAMS]{};
    uint32_t samples_to_next_ = SONG_NONE;
    uint32_t remainder_ = 0;
    uint64_t position_ = 0;
    uint32_t sample_rate_ = 0;
    uint8_t events_[SONG_EVENT_BUFFER]{};
    uint32_t events_size_ = 0;
    int32_t last_status_ = -1;
    bool buffer_full_ = false;
    float gain_ = 1.0f;
    float fade_step_ = 0.0f;
    // A global block shorter than the synthesizer reads is padded with zeros.
    uint8_t globals_copy_[SONG_GLOBALS_READ + 2]{};
    void (*observer_)(void*, const uint8_t*, uint32_t) = nullptr;
    void* observer_context_ = nullptr;
    char error_[160]{};
};
