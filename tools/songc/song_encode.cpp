// Song image writer: planar, delta-coded streams.
#include "tools/songc/song_model.h"

#include <algorithm>

namespace songc {

namespace {

// Bytes per entry for each stream: 3 delta bytes plus the value count. Notes and bend carry two
// values (5 bytes); program and controllers carry one (4 bytes).
const uint32_t kEntrySize[kStreams] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};

// Little-endian 32-bit word.
void put_word(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::string stream_name(int c, int k) {
    static const char* names[kStreams] = {"note",  "program", "pitch bend", "controller 1",
                                          "controller 2", "controller 3", "controller 4",
                                          "controller 5", "controller 6", "controller 7"};
    return "channel " + std::to_string(c) + " " + names[k];
}

} // namespace

// Takes each stream's last entry as its latest, so the streams must be in time order.
uint32_t song_length(const Song& song) {
    uint32_t last = 0;
    for (const TempoEntry& t : song.tempo) last = std::max(last, t.tick);
    for (const auto& channel : song.streams)
        for (const auto& stream : channel)
            if (!stream.empty()) last = std::max(last, stream.back().tick);
    return last;
}

void song_sort(Song* song) {
    for (auto& channel : song->streams)
        for (auto& stream : channel)
            std::stable_sort(stream.begin(), stream.end(),
                             [](const StreamEvent& x, const StreamEvent& y) { return x.tick < y.tick; });
    std::stable_sort(song->tempo.begin(), song->tempo.end(),
                     [](const TempoEntry& x, const TempoEntry& y) { return x.tick < y.tick; });
}

// A table of 32-bit offsets from the bank start, one per program, followed by the records back to
// back. For example, records of 10 and 20 bytes give offsets 8 and 18 and a 38-byte bank.
std::vector<uint8_t> song_patch_bank(const Song& song) {
    std::vector<uint8_t> bank;
    uint32_t offset = uint32_t(4 * song.programs.size());
    for (const auto& record : song.programs) {
        put_word(bank, offset);
        offset += uint32_t(record.size());
    }
    for (const auto& record : song.programs) bank.insert(bank.end(), record.begin(), record.end());
    return bank;
}

// Writes, in order: division, length, the tempo map, 16 channel sections, globals, the patch bank
// and the phrase block. Any failure clears the partial image.
bool song_encode(const Song& song, std::vector<uint8_t>* image, std::string* error) {
    std::vector<uint8_t>& out = *image;
    out.clear();
    auto fail = [&](const std::string& why) {
        *error = why;
        out.clear();
        return false;
    };
    // 429496 is the largest division whose product with 10000 still fits in 32 bits.
    if (song.division == 0 || song.division > 0xFFFFFFFFu / 10000)
        return fail("division " + std::to_string(song.division) + " is outside 1..429496");
    put_word(out, song.division);
    put_word(out, song_length(song));

    // The tempo map is planar: all low delta bytes, then the middle and high bytes, then tempos,
    // numerators, denominators and thirds. Each delta is measured from the previous entry, and the
    // first from tick 0.
    const uint32_t T = uint32_t(song.tempo.size());
    put_word(out, T);
    std::vector<uint32_t> deltas(T);
    for (uint32_t i = 0; i < T; ++i) {
        uint32_t prev = i ? song.tempo[i - 1].tick : 0;
        if (song.tempo[i].tick < prev) return fail("tempo map is not in time order");
        deltas[i] = song.tempo[i].tick - prev;
        if (deltas[i] > 0xFFFFFF)
            return fail("tempo entry at tick " + std::to_string(song.tempo[i].tick) +
                        " is more than 16777215 ticks after the previous one");
    }
    // For example, deltas 0x000100 and 0x000020 give planes 00 20, then 01 00, then 00 00.
    for (int b = 0; b < 3; ++b)
        for (uint32_t i = 0; i < T; ++i) out.push_back(uint8_t(deltas[i] >> (8 * b)));
    for (uint32_t i = 0; i < T; ++i) put_word(out, song.tempo[i].usec_per_quarter);
    for (uint32_t i = 0; i < T; ++i) out.push_back(song.tempo[i].numerator);
    for (uint32_t i = 0; i < T; ++i) out.push_back(song.tempo[i].denominator);
    for (uint32_t i = 0; i < T; ++i) out.push_back(song.tempo[i].third);

    // A channel with notes writes all ten streams, each as a count word followed by its planes.
    for (int c = 0; c < kChannels; ++c) {
        if (song.streams[c][kStreamNote].empty()) {
            put_word(out, 0); // a channel without notes is not stored at all
            continue;
        }
        for (int k = 0; k < kStreams; ++k) {
            const auto& s = song.streams[c][k];
            const uint32_t E = uint32_t(s.size());
            const uint32_t values = kEntrySize[k] - 3;
            put_word(out, E);
            std::vector<uint8_t> planes(size_t(E) * kEntrySize[k]);
            uint32_t prev_tick = 0;
            // Values are stored as the byte difference from the previous entry's value, starting
            // from 0. For example, notes 60, 64, 60 become 60, 4, 0xFC. The reader adds them back
            // modulo 256.
            uint8_t last[2] = {0, 0};
            for (uint32_t i = 0; i < E; ++i) {
                const StreamEvent& e = s[i];
                if (e.tick < prev_tick) return fail(stream_name(c, k) + " stream is not in time order");
                uint32_t delta = e.tick - prev_tick;
                if (delta > 0xFFFFFF)
                    return fail(stream_name(c, k) + " entry at tick " + std::to_string(e.tick) +
                                " is more than 16777215 ticks after the previous one");
                prev_tick = e.tick;
                const uint8_t v[2] = {e.a, e.b};
                // Only the values a stream stores are checked, so the b of program and controller
                // entries is ignored.
                for (uint32_t j = 0; j < values; ++j)
                    if (v[j] > 127)
                        return fail(stream_name(c, k) + " value " + std::to_string(v[j]) +
                                    " at tick " + std::to_string(e.tick) + " is above 127");
                // Plane b of the entries starts at offset b * E. Value planes follow from offset 3
                // * E.
                for (int b = 0; b < 3; ++b) planes[size_t(b) * E + i] = uint8_t(delta >> (8 * b));
                for (uint32_t j = 0; j < values; ++j) {
                    planes[size_t(3 + j) * E + i] = uint8_t(v[j] - last[j]);
                    last[j] = v[j];
                }
            }
            out.insert(out.end(), planes.begin(), planes.end());
        }
    }

    if (song.globals.size() > 0x4000) return fail("global parameter block is larger than 16384 bytes");
    put_word(out, uint32_t(song.globals.size()));
    out.insert(out.end(), song.globals.begin(), song.globals.end());

    std::vector<uint8_t> bank = song_patch_bank(song);
    if (bank.size() > 0x100000) return fail("patch bank is larger than 1048576 bytes");
    put_word(out, uint32_t(bank.size()));
    out.insert(out.end(), bank.begin(), bank.end());

    // The block holds a count, an offset table measured from the block start, and zero-terminated
    // strings. For example, "ab" and "c" give offsets 12 and 15 and a 17-byte block.
    if (song.phrases.empty()) {
        put_word(out, 0);
    } else {
        if (song.phrases.size() > 256) return fail("more than 256 phrases");
        std::vector<uint8_t> block;
        const uint32_t n = uint32_t(song.phrases.size());
        put_word(block, n);
        uint32_t offset = 4 + 4 * n;
        for (const std::string& p : song.phrases) {
            put_word(block, offset);
            offset += uint32_t(p.size()) + 1;
        }
        for (const std::string& p : song.phrases) {
            if (p.find('\0') != std::string::npos) return fail("a phrase contains a zero byte");
            block.insert(block.end(), p.begin(), p.end());
            block.push_back(0);
        }
        // Checked after building, so the count, the offset table and the terminators count toward
        // the limit.
        if (block.size() >= 0x2000) return fail("string block reaches 8192 bytes");
        put_word(out, uint32_t(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    return true;
}

} // namespace songc
