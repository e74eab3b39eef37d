// Song player: scheduling of events, seeking, rendering, fade and the
// hand-over of the phrase table.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound/song_image.h"
#include "sound/song_player.h"
#include "speech/speech.h"
#include "synth/synth.h"
#include "tests/sound/song_test_util.h"

namespace {

using songtest::Recorder;
using Bytes = std::vector<uint8_t>;

// The player reads the image in place: callers keep it alive.
std::unique_ptr<SongPlayer> open_player(const std::vector<uint8_t>& image, uint32_t rate = 44100) {
    auto p = songtest::make_player();
    EXPECT_TRUE(p->open(image.data(), image.size(), rate)) << p->error();
    return p;
}
// Deleting the rvalue overload stops a temporary vector from being passed in, which would be
// destroyed while the player still reads the image in place.
std::unique_ptr<SongPlayer> open_player(std::vector<uint8_t>&&, uint32_t = 44100) = delete;

// Renders frames in calls of `chunk` frames.
void render_frames(SongPlayer& p, uint64_t frames, uint32_t chunk) {
    // Two floats per frame, one per stereo channel, so `chunk` frames need 2 x chunk floats.
    std::vector<float> buf(2 * chunk);
    // Renders whole chunks only, so when `frames` is not a multiple of `chunk` up to chunk - 1
    // extra frames are rendered; each call overwrites the buffer.
    for (uint64_t done = 0; done < frames; done += chunk) p.render(buf.data(), chunk, false);
}

TEST(SongPlayer, FirstRenderProcessesTheEarliestEventsBeforeItsFirstFrame) {
    std::vector<uint8_t> game(song_image, song_image + song_image_size);
    auto p = open_player(game);
    Recorder r;
    r.attach(*p);
    p->play(0);
    EXPECT_TRUE(r.log.empty()); // play from 0 processes nothing itself
    std::vector<float> out(16);
    // The first render handles the events of the earliest tick before it writes frame 0, and the
    // recorder logs them as one processing.
    p->render(out.data(), 8, false);
    ASSERT_GE(r.log.size(), 1u);
    // Every processing's bytes end with 0xFD; here each status byte is followed by its one data
    // byte.
    EXPECT_EQ(r.log[0].bytes, (Bytes{0xC0, 0, 0xC1, 1, 0xC2, 2, 0xC3, 3, 0xC5, 5, 0xC6, 6, 0xC8, 8,
                                     0xC9, 9, 0xFD}));
    EXPECT_EQ(p->current_tick(), 0u);
    EXPECT_EQ(p->next_tick(), 1u);

    // A song whose earliest event lies at tick 500 starts there.
    songc::Song late = songtest::base_song();
    songtest::note(late, 4, 500, 60, 90);
    const auto image_q = songtest::encode(late);
    auto q = open_player(image_q);
    Recorder rq;
    rq.attach(*q);
    q->play(0);
    q->render(out.data(), 8, false);
    ASSERT_EQ(rq.log.size(), 1u);
    // 0x94 is a note-on on channel 4, since standard MIDI puts the channel in the low four bits of
    // the status byte.
    EXPECT_EQ(rq.log[0].bytes, (Bytes{0x94, 60, 90, 0xFD}));
    EXPECT_EQ(q->current_tick(), 500u);
}

TEST(SongPlayer, OrderAndRunningStatusWithinOneProcessing) {
    songc::Song s = songtest::base_song();
    // Channel 2 at tick 3: a note and a program change; channel 0 at tick 3:
    // two notes under one status byte, then controllers and pitch bend.
    songtest::note(s, 2, 3, 60, 100);
    s.streams[2][songc::kStreamProgram].push_back({3, 0, 0});
    songtest::note(s, 0, 3, 60, 100);
    songtest::note(s, 0, 3, 64, 80);
    s.streams[0][songc::kStreamController1 + 6].push_back({3, 90, 0});
    s.streams[0][songc::kStreamController1 + 0].push_back({3, 7, 0});
    s.streams[0][songc::kStreamBend].push_back({3, 0, 64});
    const auto image_p = songtest::encode(s);
    auto p = open_player(image_p);
    Recorder r;
    r.attach(*p);
    p->play(0);
    std::vector<float> out(16);
    p->render(out.data(), 8, false);
    // All events of tick 3 on both channels arrive in a single processing.
    ASSERT_EQ(r.log.size(), 1u);
    // Channel 0 comes before channel 2. Within a channel the order is controllers, pitch bend,
    // notes, with program changes ahead of notes. Controllers go by number, not by insertion
    // order: stream offset 0 becomes controller 1 and offset 6 becomes controller 7. One status
    // byte covers both notes through running status.
    EXPECT_EQ(r.log[0].bytes, (Bytes{0xB0, 1, 7, 7, 90, 0xE0, 0, 64, 0x90, 60, 100, 64, 80,  //
                                     0xC2, 0, 0x92, 60, 100, 0xFD}));
    // The song ends in the same render that processed its last events.
    EXPECT_EQ(p->state(), SONG_ENDED);
}

TEST(SongPlayer, RepeatedStreamEntriesAtOneTickFollowZeroSamplesApart) {
    songc::Song s = songtest::base_song();
    songtest::note(s, 0, 2, 60, 100);
    s.streams[0][songc::kStreamProgram].push_back({2, 0, 0});
    s.streams[0][songc::kStreamProgram].push_back({2, 0, 0}); // delta 0
    s.streams[0][songc::kStreamController1 + 3].push_back({2, 5, 0});
    s.streams[0][songc::kStreamController1 + 3].push_back({2, 6, 0});
    s.streams[0][songc::kStreamController1 + 3].push_back({2, 7, 0});
    songtest::note(s, 0, 10, 60, 0);
    const auto image_p = songtest::encode(s);
    auto p = open_player(image_p);
    Recorder r;
    r.attach(*p);
    p->play(0);
    // Rendering one frame per call lets each processing's frame be recorded exactly.
    render_frames(*p, 2000, 1);
    // Each processing takes at most one entry from each stream. The second program entry and the
    // second and third controller entries therefore follow in later processings, all at frame 0.
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[0].bytes, (Bytes{0xC0, 0, 0xB0, 4, 5, 0x90, 60, 100, 0xFD}));
    EXPECT_EQ(r.log[1].bytes, (Bytes{0xC0, 0, 0xB0, 4, 6, 0xFD}));
    EXPECT_EQ(r.log[2].bytes, (Bytes{0xB0, 4, 7, 0xFD}));
    // A note-on with velocity 0 ends the note.
    EXPECT_EQ(r.log[3].bytes, (Bytes{0x90, 60, 0, 0xFD}));
    // Frames count from the earliest event's tick, 2, so the note-off at tick 10 lies 8 ticks
    // later.
    EXPECT_EQ(r.log[0].frame, 0u);
    EXPECT_EQ(r.log[1].frame, 0u);
    EXPECT_EQ(r.log[2].frame, 0u);
    // 8 ticks at the default 500000 us per quarter: 8 x 44100 x 5000 / 1280000.
    EXPECT_EQ(r.log[3].frame, 1378u);
}

TEST(SongPlayer, TickLastsAboutOneHundredTwentyEightSamplesAtTheGamesTempo) {
    songc::Song s = songtest::base_song();
    s.tempo.push_back({0, 371519, 4, 4, 8});
    const uint32_t ticks = 1500;
    // Alternating note-on and note-off gives every tick an event, so every tick makes exactly one
    // processing.
    for (uint32_t t = 0; t < ticks; ++t) songtest::note(s, 0, t, 60, t % 2 ? 0 : 100);
    const auto image_p = songtest::encode(s);
    auto p = open_player(image_p);
    Recorder r;
    r.attach(*p);
    p->play(0);
    // The extra 128 frames make sure the last tick is reached, and 1000-frame chunks show that
    // frame stamps stay exact inside a chunk.
    render_frames(*p, uint64_t(ticks) * 128 + 128, 1000);
    ASSERT_EQ(r.log.size(), ticks);
    // 441 (44100 / 100) x 371519 = 163839879, giving 127.9999 frames per tick over the denominator
    // 1280000.
    EXPECT_EQ(p->tempo_numerator(), 163839879u);
    // With every remainder carried, tick k starts at floor(k x 163839879 / 1280000).
    for (uint32_t k = 0; k < ticks; ++k)
        ASSERT_EQ(r.log[k].frame, uint64_t(k) * 163839879u / 1280000u) << "tick " << k;
    EXPECT_EQ(r.log[ticks - 1].frame, 191871u); // 1499 ticks of 127.9999 samples
}

// Slow tempos at high rates: rate / 100 x microseconds per quarter passes
// 2^32, and every note must still fall where the tempo puts it.
TEST(SongPlayer, SlowTemposAreTimedRightAtEveryRate) {
    struct Case {
        uint32_t rate, tempo, division, ticks;
    };
    const Case cases[] = {
        {96000, 5000000, 1, 2},      // 12 BPM at 96 kHz
        {44100, 10000000, 1, 4},     // 10 s per quarter note
        {44100, 0xFFFFFF, 96, 384},  // the slowest tempo a MIDI file holds
        {96000, 0xFFFFFF, 1, 3},
        {44100, 371519, 128, 1000},  // the game's tempo, for contrast
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.tempo) + " us");
        songc::Song s = songtest::base_song();
        s.division = c.division;
        s.tempo.push_back({0, c.tempo, 4, 4, 8});
        songtest::note(s, 0, 0, 60, 100);
        songtest::note(s, 0, c.ticks, 60, 0);
        const auto image = songtest::encode(s);
        auto p = open_player(image, c.rate);
        Recorder r;
        r.attach(*p);
        // The seek logs each event with the frame it would have had if it had been played.
        p->play(INT32_MAX); // a seek through the whole song, nothing rendered
        ASSERT_EQ(r.log.size(), 2u);
        // 128-bit arithmetic keeps the reference product from overflowing. The first case gives 2
        // x 960 x 5000000 / 10000 = 960000 frames, which is 10 s at 96 kHz.
        const unsigned __int128 exact =
            (unsigned __int128)c.ticks * (c.rate / 100) * c.tempo / (uint64_t(c.division) * 10000);
        // log[1] is the note-off and log[0] sits at frame 0.
        EXPECT_EQ(r.log[1].frame, uint64_t(exact));
        EXPECT_EQ(p->tempo_numerator(), uint64_t(c.rate / 100) * c.tempo);
    }
}

TEST(SongPlayer, SeekSendsTheSameEventsAsPlayingThrough) {
    std::vector<uint8_t> game(song_image, song_image + song_image_size);
    const uint64_t start = 441000; // 10 s
    auto a = open_player(game);
    Recorder ra;
    ra.attach(*a);
    a->play(0);
    // 44104 frames past the start is a multiple of the 8-frame chunk.
    render_frames(*a, start + 44104, 8);

    auto b = open_player(game);
    Recorder rb;
    rb.attach(*b);
    // The argument is in milliseconds: 10000 lands on the same point as the 441000 frames above.
    b->play(10000);
    // Everything logged before any render was processed by the seek itself.
    const size_t seeked = rb.log.size();
    render_frames(*b, 44104, 8);
    size_t before = 0;
    while (before < ra.log.size() && ra.log[before].frame < start) ++before;
    ASSERT_GT(before, 20u);
    // The seek must process exactly those events, no more and no fewer.
    ASSERT_EQ(seeked, before);
    ASSERT_GT(ra.log.size(), before);
    // Same bytes at the same song frames, whether seeked over or played.
    EXPECT_EQ(ra.log, rb.log);
}

TEST(SongPlayer, EndedStateKeepsRenderingTheDecay) {
    songc::Song s = songtest::base_song();
    songtest::note(s, 0, 1, 69, 120); // never released
    const auto image_p = songtest::encode(s);
    auto p = open_player(image_p);
    p->play(0);
    std::vector<float> out(2 * 44100);
    // The note has no release, so it keeps sounding after the last event has been processed.
    p->render(out.data(), 44100, false);
    EXPECT_EQ(p->state(), SONG_ENDED);
    auto energy = [&](size_t from, size_t n) {
        double e = 0;
        // Sums squares over both channels of frames [from, from + n).
        for (size_t i = 2 * from; i < 2 * (from + n); ++i) e += double(out[i]) * out[i];
        return e;
    };
    const double early = energy(2000, 4000), late = energy(30000, 4000);
    EXPECT_GT(early, 1.0);
    EXPECT_GT(late, 0.0);
    EXPECT_LT(late, early);
    // Ended: further renders go on without events.
    p->render(out.data(), 1000, false);
    EXPECT_EQ(p->state(), SONG_ENDED);
    bool sound = false;
    for (size_t i = 0; i < 2000; ++i) sound = sound || out[i] != 0.0f;
    EXPECT_TRUE(sound);
}

TEST(SongPlayer, SongWithoutEventsEndsAtOnceInSilence) {
    const auto image = songtest::encode(songtest::base_song());
    auto p = open_player(image);
    Recorder r;
    r.attach(*p);
    p->play(0);
    // Filling the buffer with 1.0 shows that the silent render overwrites it.
    std::vector<float> out(2 * 1000, 1.0f);
    p->render(out.data(), 1000, false);
    EXPECT_EQ(p->state(), SONG_ENDED);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].bytes, (Bytes{0xFD}));
    for (float v : out) ASSERT_LT(std::fabs(v), 1e-6f);
}

TEST(SongPlayer, FadeOfHalfASecondEndsInSilenceAndStops) {
    std::vector<uint8_t> game(song_image, song_image + song_image_size);
    auto faded = open_player(game), plain = open_player(game);
    faded->play(20000);
    plain->play(20000);
    std::vector<float> a(2 * 30000), b(2 * 30000);
    faded->render(a.data(), 1000, false);
    plain->render(b.data(), 1000, false);
    // The fade lasts 500 ms, which is 22050 frames at 44100 Hz; the player keeps playing until the
    // fade is over.
    faded->stop(500);
    EXPECT_EQ(faded->state(), SONG_PLAYING);
    faded->render(a.data(), 30000, false);
    plain->render(b.data(), 30000, false);
    EXPECT_EQ(a[0], b[0]); // gain 1.0 on the first frame after the call
    EXPECT_EQ(a[1], b[1]);
    for (size_t f : {5000u, 11025u, 16000u}) {
        // The gain falls linearly over 22050 frames, for example to 0.5 at frame 11025.
        float gain = 1.0f - float(f) / 22050.0f;
        EXPECT_NEAR(a[2 * f], b[2 * f] * gain, 1e-4f * (1 + std::fabs(b[2 * f]))) << f;
    }
    // Allows two frames of slack past 22050, after which every frame is exactly zero.
    for (size_t f = 22052; f < 30000; ++f) ASSERT_EQ(a[2 * f], 0.0f) << f;
    bool audible = false;
    // Sound must last until close to the end, so the fade is not cut short.
    for (size_t f = 21000; f < 22040; ++f) audible = audible || a[2 * f] != 0.0f;
    EXPECT_TRUE(audible);
    EXPECT_EQ(faded->state(), SONG_STOPPED);
    EXPECT_EQ(faded->gain(), 0.0f);
    // Play resets the fade.
    faded->play(0);
    EXPECT_EQ(faded->gain(), 1.0f);
}

TEST(SongPlayer, StoppedOrClosedRendersSilenceAndAddLeavesTheBuffer) {
    std::vector<uint8_t> game(song_image, song_image + song_image_size);
    auto closed = songtest::make_player();
    auto stopped = open_player(game);
    for (SongPlayer* p : {closed.get(), stopped.get()}) {
        p->play(0);
        // Only the opened player is stopped; the never-opened one gets only play(0).
        if (p == stopped.get()) p->stop(0);
        std::vector<float> buf(64, 0.5f);
        // With add set to true, a silent player leaves the buffer untouched; with add set to
        // false, it zeroes it.
        p->render(buf.data(), 32, true);
        for (float v : buf) ASSERT_EQ(v, 0.5f);
        p->render(buf.data(), 32, false);
        for (float v : buf) ASSERT_EQ(v, 0.0f);
        p->render(nullptr, 32, false); // returns at once
    }
    EXPECT_EQ(closed->state(), SONG_STOPPED);
}

TEST(SongPlayer, PlayAtSampleRateZeroDoesNothing) {
    std::vector<uint8_t> game(song_image, song_image + song_image_size);
    // Opening at rate 0 is expected to succeed; the failure shows up only when play is called.
    auto p = open_player(game, 0);
    Recorder r;
    r.attach(*p);
    p->play(0);
    EXPECT_EQ(p->state(), SONG_STOPPED);
    std::vector<float> buf(16, 1.0f);
    p->render(buf.data(), 8, false);
    EXPECT_TRUE(r.log.empty());
    for (float v : buf) EXPECT_EQ(v, 0.0f);
}

TEST(SongPlayer, HandsThePhraseTableToTheSpeechVoiceAfterEveryInit) {
    std::vector<uint8_t> game(song_image, song_image + song_image_size);
    auto p = open_player(game);
    for (int round = 0; round < 2; ++round) {
        const SpeechState* sp = synth_speech_state(p->synth());
        // The phrase points into the image's text layout, so the table refers to the image rather
        // than holding a copy.
        EXPECT_EQ(sp->phrases[0], p->layout().texts[0]);
        EXPECT_EQ(std::string(sp->phrases[0]).substr(0, 7), "!DHAX_ ");
        // Only the first phrase slot is filled; the other 63 are null.
        for (int i = 1; i < 64; ++i) EXPECT_EQ(sp->phrases[i], nullptr);
        EXPECT_EQ(sp->phrase_start, sp->phrases[0]);
        EXPECT_EQ(sp->read_position, sp->phrases[0]);
        // Each play re-initialises the synthesizer, and the second pass checks that the table is
        // handed over again.
        p->play(5000); // rewinds and re-initialises the synthesizer
    }
    // Without a string table every phrase is a single space.
    const auto image_q = songtest::encode(songtest::base_song());
    auto q = open_player(image_q);
    const SpeechState* sq = synth_speech_state(q->synth());
    for (int i = 0; i < 64; ++i) ASSERT_STREQ(sq->phrases[i], " ");
}

TEST(SongPlayer, MessagesBeyondTheEventBufferAreSpreadOverProcessings) {
    songc::Song s = songtest::base_song();
    const int notes = 2500; // 5000 data bytes at one tick
    // Velocities run from 1 to 126, so none is 0 and no note is read as a note-off.
    for (int i = 0; i < notes; ++i) songtest::note(s, 0, 1, uint8_t(i % 128), uint8_t(1 + i % 126));
    s.streams[0][songc::kStreamController1 + 6].push_back({1, 99, 0});
    const auto image_p = songtest::encode(s);
    auto p = open_player(image_p);
    Recorder r;
    r.attach(*p);
    p->play(0);
    // Every spill-over processing still happens at frame 0, inside the first chunk.
    render_frames(*p, 64, 8);
    ASSERT_GE(r.log.size(), 2u);
    Bytes data;
    for (const auto& proc : r.log) {
        // No processing may go beyond SONG_EVENT_BUFFER bytes, its 0xFD included.
        ASSERT_LE(proc.bytes.size(), SONG_EVENT_BUFFER);
        EXPECT_EQ(proc.frame, 0u);
        EXPECT_EQ(proc.bytes.back(), 0xFD);
        // Only data bytes are kept, because status bytes may be repeated at the start of each
        // processing.
        for (size_t i = 0; i + 1 < proc.bytes.size(); ++i)
            if (proc.bytes[i] < 0x80) data.push_back(proc.bytes[i]);
    }
    ASSERT_EQ(data.size(), 2u + 2u * notes); // the controller, then every note
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[1], 99);
    for (int i = 0; i < notes; ++i) {
        ASSERT_EQ(data[2 + 2 * i], i % 128) << i;
        ASSERT_EQ(data[3 + 2 * i], 1 + i % 126) << i;
    }
    EXPECT_EQ(p->state(), SONG_ENDED);
}

TEST(SongPlayer, RendersAreIdenticalAcrossInstancesAndCallSizes) {
    std::vector<uint8_t> game(song_image, song_image + song_image_size);
    auto a = open_player(game), b = open_player(game);
    a->play(30000);
    b->play(30000);
    const uint32_t frames = 3 * 44100;
    std::vector<float> x(2 * frames), y(2 * frames);
    a->render(x.data(), frames, false);
    for (uint32_t done = 0; done < frames;) {
        // Chunk sizes vary between calls: 100, 200, 400, 800, then 823 (100 + 1500 % 777), and so
        // on.
        uint32_t n = std::min<uint32_t>(100 + done % 777, frames - done);
        b->render(y.data() + 2 * done, n, false);
        done += n;
    }
    double energy = 0;
    for (float v : x) energy += double(v) * v;
    // Makes sure the comparison is not between two silent buffers.
    EXPECT_GT(energy, 100.0);
    // Compares raw bytes, so even tiny float differences fail.
    EXPECT_EQ(0, memcmp(x.data(), y.data(), x.size() * sizeof(float)));
}

} // namespace
