// Song player: event processing, seeking, rendering between events, fade.
#include "sound/song_player.h"

#include <cstring>

#include "speech/speech.h"
#include "synth/synth.h"

// The synthesizer's state lives in synth_storage_ through reinterpret_cast. These checks make a
// larger or more strictly aligned SynthState fail to compile.
static_assert(sizeof(SynthState) <= SONG_SYNTH_STORAGE, "SynthState exceeds the player's storage");
static_assert(alignof(SynthState) <= 64, "SynthState needs a stricter alignment");

SongPlayer::SongPlayer(int32_t time_divisor) : time_divisor_(time_divisor) {}

bool SongPlayer::open(const void* image, size_t size, uint32_t sample_rate) {
    if (open_) close();
    error_[0] = 0;
    // On failure open_ is still 0 from the close above, and error_ holds the reason.
    if (!song_parse(static_cast<const uint8_t*>(image), size, &song_, error_, sizeof error_))
        return false;
    patch_map_ = PatchMap{song_.patches, song_.patches_size};
    // A short global block is copied into a zero-padded buffer so the synthesizer can always read
    // 22 bytes.
    if (song_.globals_size >= SONG_GLOBALS_READ) {
        globals_ = song_.globals;
    } else {
        memset(globals_copy_, 0, sizeof globals_copy_);
        if (song_.globals_size) memcpy(globals_copy_, song_.globals, song_.globals_size);
        globals_ = globals_copy_;
    }
    division_ = song_.division;
    // Frames per tick are tempo_numerator_ / tick_divisor_. At 44100 Hz, 500000 µs per quarter and
    // division 480, that is 220500000 / 4800000 = 45.9375 frames.
    tick_divisor_ = division_ * 10000u;
    sample_rate_ = sample_rate;
    // sample_rate_ must already be set, since rewind initializes the synthesizer with it.
    rewind();
    open_ = 1;
    play_state_ = SONG_STOPPED;
    samples_to_next_ = SONG_NONE;
    gain_ = 1.0f;
    fade_step_ = 0.0f;
    return true;
}

void SongPlayer::close() {
    if (!open_) return;
    stop_now();
    open_ = 0;
}

void SongPlayer::stop_now() { play_state_ = SONG_STOPPED; }

// Resets every cursor to its first entry. It also sets next_tick_ to the earliest first delta over
// all streams and the tempo map.
void SongPlayer::rewind() {
    current_tick_ = 0;
    next_tick_ = SONG_NONE;
    tempo_index_ = 0;
    if (song_.tempo_count) {
        tempo_due_ = song_delta(song_.tempo_map, song_.tempo_count, 0);
        if (tempo_due_ < next_tick_) next_tick_ = tempo_due_;
    }
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        if (!song_.channel_used[c]) continue;
        for (int k = 0; k < SONG_STREAMS; ++k) {
            const SongStreamRef& ref = song_.streams[c][k];
            SongCursor& cur = cursors_[c][k];
            cur = SongCursor{ref.start, 0, 0, {0, 0}};
            if (ref.count) {
                cur.due = song_delta(ref.start, ref.count, 0);
                if (cur.due < next_tick_) next_tick_ = cur.due;
            }
        }
    }
    // The default tempo before any tempo entry: rate x 5000 = rate / 100 x 500000 µs per quarter.
    tempo_numerator_ = uint64_t(sample_rate_) * 5000u;
    remainder_ = 0;
    if (sample_rate_ != 0) {
        SynthState* s = synth();
        synth_init(s, &patch_map_, int(sample_rate_));
        synth_set_globals(s, globals_);
        speech_set_phrases(synth_speech_state(s), song_.texts, SONG_SPEECH_PHRASES);
    }
}

// Appends a message; the status byte only when it differs from the last
// one written in this processing. Keeps one byte for the terminator.
bool SongPlayer::put(uint8_t status, const uint8_t* data, uint32_t count) {
    // The extra 1 reserves room for the 0xFD terminator. Once the buffer is full, every later step
    // in this processing is refused.
    uint32_t need = count + (last_status_ != status ? 1u : 0u);
    if (events_size_ + need + 1 > SONG_EVENT_BUFFER) {
        buffer_full_ = true;
        return false;
    }
    if (last_status_ != status) {
        events_[events_size_++] = status;
        last_status_ = status;
    }
    for (uint32_t i = 0; i < count; ++i) events_[events_size_++] = data[i];
    return true;
}

// Uses the stream's entry if it is due now; false when none was used. An
// entry that does not fit the event buffer stays due for the next processing.
bool SongPlayer::stream_step(int channel, int stream, uint8_t status, uint8_t controller) {
    const SongStreamRef& ref = song_.streams[channel][stream];
    SongCursor& cur = cursors_[channel][stream];
    // Only an entry due exactly at the current tick is used.
    if (buffer_full_ || cur.index >= ref.count || cur.due != current_tick_) return false;
    uint32_t values = SONG_ENTRY_SIZE[stream] - 3;
    uint8_t next[2];
    for (uint32_t j = 0; j < values; ++j)
        next[j] = uint8_t(cur.last[j] + cur.position[(3 + j) * ref.count]);
    uint8_t data[3];
    uint32_t n = 0;
    if (controller) data[n++] = controller;
    for (uint32_t j = 0; j < values; ++j) data[n++] = next[j];
    // On failure the cursor stays put. next_tick_ then equals current_tick_, the next processing
    // comes after 0 frames, and it sends the entry then.
    if (!put(status, data, n)) return false;
    for (uint32_t j = 0; j < values; ++j) cur.last[j] = next[j];
    ++cur.index;
    ++cur.position;
    // Deltas become absolute ticks by adding them to the current tick.
    if (cur.index < ref.count) cur.due = current_tick_ + song_delta(ref.start, ref.count, cur.index);
    return true;
}

// Moves to the next due tick and sends everything due there, channel by channel. The order is
// program, controllers 1..7, pitch bend, then every note due. The other streams send one entry
// each; one of theirs left due at the same tick makes the next processing follow after 0 frames.
void SongPlayer::process_events() {
    current_tick_ = next_tick_;
    next_tick_ = SONG_NONE;
    events_size_ = 0;
    last_status_ = -1;
    buffer_full_ = false;

    if (tempo_index_ < song_.tempo_count && tempo_due_ == current_tick_) {
        // The tempo word is microseconds per quarter, scaled by the rate / 100 in integer
        // division.
        tempo_numerator_ = uint64_t(sample_rate_ / 100u) * song_tempo(song_, tempo_index_);
        ++tempo_index_;
        if (tempo_index_ < song_.tempo_count)
            tempo_due_ = current_tick_ + song_delta(song_.tempo_map, song_.tempo_count, tempo_index_);
    }
    if (tempo_index_ < song_.tempo_count && tempo_due_ < next_tick_) next_tick_ = tempo_due_;

    for (int c = 0; c < SONG_CHANNELS; ++c) {
        if (!song_.channel_used[c]) continue;
        stream_step(c, STREAM_PROGRAM, uint8_t(0xC0 + c), 0);
        for (int k = 0; k < 7; ++k)
            stream_step(c, STREAM_CONTROLLER_1 + k, uint8_t(0xB0 + c), uint8_t(k + 1));
        stream_step(c, STREAM_PITCH_BEND, uint8_t(0xE0 + c), 0);
        while (stream_step(c, STREAM_NOTE, uint8_t(0x90 + c), 0)) {
        }
        for (int k = 0; k < SONG_STREAMS; ++k) {
            const SongCursor& cur = cursors_[c][k];
            if (cur.index < song_.streams[c][k].count && cur.due < next_tick_) next_tick_ = cur.due;
        }
    }

    // The terminator always fits because put keeps one byte free.
    events_[events_size_++] = 0xFD;
    if (observer_) observer_(observer_context_, events_, events_size_);
    synth_process_events(synth(), events_);
    // With no stream or tempo entry left the song has ended. render still runs the synthesizer so
    // notes can die away.
    if (next_tick_ == SONG_NONE) play_state_ = SONG_ENDED;
}

// Frames until the next processing: ticks x numerator / tick divisor, with
// the division's remainders accumulated so that no fraction is lost. The
// numerator needs 64 bits (a slow tempo at a high rate passes 2^32), so the
// product is split: ticks x (q x divisor + r) = ticks x q x divisor + ticks x r,
// where ticks x r stays below 2^64.
void SongPlayer::compute_samples_to_next() {
    uint32_t ticks = next_tick_ - current_tick_;
    uint64_t q = tempo_numerator_ / tick_divisor_;
    uint64_t r = tempo_numerator_ % tick_divisor_;
    if (q != 0 && ticks > (SONG_NONE - 1) / q) { // beyond what a count can hold
        samples_to_next_ = SONG_NONE - 1;
        return;
    }
    uint64_t part = uint64_t(ticks) * r;
    // Example: 10 ticks, numerator 220500000 and divisor 4800000 give q = 45 and r = 4500000. That
    // makes 450 + 9 = 459 frames, with 1800000 carried into remainder_.
    uint64_t count = uint64_t(ticks) * q + part / tick_divisor_;
    uint64_t sum = uint64_t(remainder_) + part % tick_divisor_;
    // Carries a whole frame once the accumulated fractions reach one tick divisor.
    if (sum >= tick_divisor_) {
        sum -= tick_divisor_;
        ++count;
    }
    remainder_ = uint32_t(sum);
    samples_to_next_ = count > SONG_NONE - 1 ? SONG_NONE - 1 : uint32_t(count);
}

void SongPlayer::play(int32_t start_time) {
    if (!open_ || sample_rate_ == 0) return;
    stop_now();
    rewind();
    uint64_t target = 0;
    if (start_time > 0 && time_divisor_ > 0)
        target = uint64_t(int64_t(start_time) * int64_t(sample_rate_) / time_divisor_);
    play_state_ = SONG_PLAYING;
    // With 0 frames to go, a target of 0 skips the loop, and render processes the first events
    // immediately.
    samples_to_next_ = 0;
    remainder_ = 0;
    position_ = 0;
    uint64_t consumed = 0;
    // Events are processed, without rendering, while the next processing would still fall before
    // the target.
    while (play_state_ == SONG_PLAYING && consumed + samples_to_next_ < target) {
        consumed += samples_to_next_;
        position_ = consumed;
        process_events();
        if (play_state_ == SONG_PLAYING)
            compute_samples_to_next();
        else
            samples_to_next_ = SONG_NONE;
    }
    // Subtracts the part of the current stretch that lies before the target.
    if (samples_to_next_ != SONG_NONE) samples_to_next_ -= uint32_t(target - consumed);
    position_ = target;
    gain_ = 1.0f;
    fade_step_ = 0.0f;
}

void SongPlayer::stop(int32_t fade_time) {
    if (!open_) return;
    if (fade_time == 0 || time_divisor_ <= 0) {
        stop_now();
        return;
    }
    // A zero result, for example from a zero sample rate, stops at once.
    uint32_t frames = uint32_t(int64_t(fade_time) * int64_t(sample_rate_) / time_divisor_);
    if (frames == 0) {
        stop_now();
        return;
    }
    // The gain falls from its current value to 0 over frames frames. For example, 500 ms at 44100
    // Hz from gain 1 gives a step of 1/22050.
    fade_step_ = gain_ / float(frames);
}

void SongPlayer::render(float* samples, uint32_t frames, bool add) {
    if (!samples) return;
    if (open_ && play_state_ == SONG_PLAYING) {
        float* out = samples;
        uint32_t remaining = frames;
        while (remaining) {
            // Renders up to the next processing, then processes and recomputes. SONG_NONE is never
            // decremented, so an ended song renders straight through.
            uint32_t n = remaining < samples_to_next_ ? remaining : samples_to_next_;
            if (n) {
                synth_render(synth(), out, int(n), nullptr, add ? 1 : 0);
                // The output is interleaved stereo, so n frames take 2n floats.
                out += 2 * size_t(n);
                remaining -= n;
                position_ += n;
                if (samples_to_next_ != SONG_NONE) samples_to_next_ -= n;
            }
            if (samples_to_next_ == 0) {
                process_events();
                if (play_state_ == SONG_PLAYING)
                    compute_samples_to_next();
                else
                    samples_to_next_ = SONG_NONE;
            }
        }
    } else if (!open_ || play_state_ == SONG_STOPPED) {
        if (!add) memset(samples, 0, sizeof(float) * 2 * size_t(frames));
        return;
    } else if (frames) {
        synth_render(synth(), samples, int(frames), nullptr, add ? 1 : 0);
        position_ += frames;
    }

    // The fade is applied after rendering, frame by frame, with the gain clamped at 0.
    if (fade_step_ != 0.0f) {
        for (uint32_t i = 0; i < frames; ++i) {
            samples[2 * i] *= gain_;
            samples[2 * i + 1] *= gain_;
            gain_ -= fade_step_;
            if (gain_ < 0.0f) gain_ = 0.0f;
        }
        // Once silent the player stops. The next render then writes zeros and skips the fade.
        if (gain_ == 0.0f) stop_now();
    }
}
