// Song image reader with bounds checks on every count, size and offset.
#include "sound/song_format.h"

#include <cstdarg>
#include <cstdio>

namespace {

// A forward-only cursor over the image. pos only moves past bytes already checked, so pos <= size
// always holds. A null image gets size 0, so every read fails with a truncation reason.
struct Reader {
    const uint8_t* image;
    uint64_t size;
    uint64_t pos;
    char* reason;
    size_t reason_size;

    // Formats the reason into the caller's buffer, cut to reason_size by vsnprintf. It always
    // returns false, so each check can end with return r.fail(...).
    bool fail(const char* format, ...) {
        if (reason && reason_size > 0) {
            va_list args;
            va_start(args, format);
            vsnprintf(reason, reason_size, format, args);
            va_end(args);
        }
        return false;
    }

    // Reads a word named what; false when it runs past the end.
    bool word(uint32_t* out, const char* what) {
        // Tested as size - pos rather than pos + 4 > size: since pos <= size the subtraction
        // cannot wrap.
        if (size - pos < 4)
            return fail("truncated: %s at byte %llu needs 4 bytes, %llu left", what,
                        (unsigned long long)pos, (unsigned long long)(size - pos));
        *out = song_word(image + pos);
        pos += 4;
        return true;
    }

    // Skips count entries of entry_size bytes named what.
    bool bytes(uint64_t count, uint64_t entry_size, const uint8_t** start, const char* what) {
        // The product fits 64 bits easily. For example, 1000 note entries of 5 bytes need 5000
        // bytes.
        uint64_t need = count * entry_size; // count < 2^32, entry_size <= 10
        if (size - pos < need)
            return fail("truncated: %s at byte %llu needs %llu bytes, %llu left", what,
                        (unsigned long long)pos, (unsigned long long)need,
                        (unsigned long long)(size - pos));
        *start = image + pos;
        // pos advances only after the whole span has been checked.
        pos += need;
        return true;
    }
};

// Indexed by stream number; used only to name a stream in reasons.
const char* const stream_names[SONG_STREAMS] = {
    "note",         "program-change", "pitch-bend",   "controller 1", "controller 2",
    "controller 3", "controller 4",   "controller 5", "controller 6", "controller 7"};

// Checks the bank's offset table and records; returns the program count.
bool check_patches(Reader& r, const uint8_t* bank, uint32_t size, uint32_t* programs) {
    *programs = 0;
    if (size == 0) return true; // an empty bank is accepted only if no program is used
    if (size < 4) return r.fail("patch bank of %u bytes has no room for its offset table", size);
    uint32_t first = song_word(bank);
    // With an empty bank the count stays 0, and song_parse then rejects the image because program
    // 0 is missing.
    if (first < 4 || first % 4 != 0 || first > size)
        return r.fail("patch bank: first offset %u is not a table length inside the bank", first);
    uint32_t count = first / 4;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t offset = song_word(bank + 4 * k);
        // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap past the check.
        if (offset < first || uint64_t(offset) + SONG_PATCH_HEADER > size)
            return r.fail("patch bank: program %u record at %u lies outside the bank of %u bytes",
                          k, offset, size);
        // The header's last byte is the route count, and each route takes 3 bytes. For example,
        // offset 12 with 2 routes needs 12 + 90 + 6 = 108 bytes.
        uint32_t routes = bank[offset + SONG_PATCH_HEADER - 1];
        if (uint64_t(offset) + SONG_PATCH_HEADER + 3 * routes > size)
            return r.fail("patch bank: program %u has %u routes running past the bank's end", k,
                          routes);
        // Parameter bytes are 0..127: the synthesizer's conversions hold
        // only there, and larger values drive units to NaN or infinity.
        for (uint32_t i = 0; i < SONG_PATCH_PARAMS; ++i)
            if (bank[offset + i] > 127)
                return r.fail("patch bank: program %u parameter byte %u is %u, above 127", k, i,
                              bank[offset + i]);
    }
    *programs = count;
    return true;
}

// Every decoded value of every stream is a MIDI data byte (0..127): a larger
// one would reach the synthesizer as a status byte and swallow what follows.
// Also finds the tick of the song's last entry (tempo map included), which
// must fit the player's 32-bit ticks and equal the header's song length.
bool check_streams(Reader& r, const SongLayout& s) {
    // Deltas are relative to the previous entry, so their running sum is the absolute tick. The
    // sum is kept in 64 bits because up to 2^32 entries of deltas up to 2^24 - 1 can pass 2^32;
    // that limit is checked at the end.
    uint64_t last = 0, tick = 0;
    for (uint32_t i = 0; i < s.tempo_count; ++i) tick += song_delta(s.tempo_map, s.tempo_count, i);
    last = tick;
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        // The loop condition skips an unused channel entirely.
        for (int k = 0; k < SONG_STREAMS && s.channel_used[c]; ++k) {
            const SongStreamRef& ref = s.streams[c][k];
            // Entry size minus the 3 delta bytes: 2 values for notes and pitch bend, 1 for the
            // others.
            const uint32_t values = SONG_ENTRY_SIZE[k] - 3;
            uint8_t value[2] = {0, 0};
            tick = 0;
            for (uint32_t i = 0; i < ref.count; ++i) {
                tick += song_delta(ref.start, ref.count, i);
                for (uint32_t j = 0; j < values; ++j) {
                    // Values are also deltas from the previous one, wrapping modulo 256, and start
                    // from 0 in each stream. For example, 120 followed by a stored 250 decodes to
                    // 370 mod 256 = 114, which is accepted.
                    value[j] = uint8_t(value[j] + song_value(ref.start, ref.count, i, j));
                    if (value[j] > 127)
                        return r.fail("channel %d %s stream entry %u: value %u is above 127 "
                                      "(byte %llu)",
                                      c, stream_names[k], i, value[j],
                                      (unsigned long long)(ref.start - r.image +
                                                           (3 + j) * uint64_t(ref.count) + i));
                }
            }
            // The latest final tick over all streams, with the tempo map's as the starting value.
            if (tick > last) last = tick;
        }
    }
    if (last > 0xFFFFFFFFu)
        return r.fail("events run beyond tick 4294967295 (to tick %llu)", (unsigned long long)last);
    if (last != s.length)
        return r.fail("song length %u ticks disagrees with the last event at tick %llu", s.length,
                      (unsigned long long)last);
    return true;
}

} // namespace

bool song_parse(const uint8_t* image, size_t size, SongLayout* s, char* reason,
                size_t reason_size) {
    // A null image gets size 0, so every read fails.
    Reader r{image, image ? uint64_t(size) : 0, 0, reason, reason_size};
    // Emptied first, so a successful parse leaves an empty reason.
    if (reason && reason_size) reason[0] = 0;
    *s = SongLayout{};
    if (!image) return r.fail("no image");

    uint32_t tempo_count = 0;
    if (!r.word(&s->division, "division") || !r.word(&s->length, "song length") ||
        !r.word(&tempo_count, "tempo entry count"))
        return false;
    if (s->division == 0) return r.fail("division is 0");
    // The player uses division x 10000 as its tick divisor, which must fit 32 bits; the largest
    // accepted division is therefore 429496.
    if (s->division > 0xFFFFFFFFu / 10000)
        return r.fail("division %u is too large for the tick divisor", s->division);
    s->tempo_count = tempo_count;
    // Each tempo entry is 10 bytes across planes: 3 delta bytes, a 4-byte tempo and 3 signature
    // bytes.
    if (!r.bytes(tempo_count, SONG_TEMPO_ENTRY_SIZE, &s->tempo_map, "tempo map")) return false;

    for (int c = 0; c < SONG_CHANNELS; ++c) {
        for (int k = 0; k < SONG_STREAMS; ++k) {
            char what[64];
            snprintf(what, sizeof what, "channel %d %s count", c, stream_names[k]);
            uint32_t count = 0;
            if (!r.word(&count, what)) return false;
            // A note count of 0 is the whole block. No further count words are read, and the
            // channel stays unused with zeroed streams.
            if (k == STREAM_NOTE && count == 0) break; // empty channel block
            snprintf(what, sizeof what, "channel %d %s stream", c, stream_names[k]);
            SongStreamRef& ref = s->streams[c][k];
            ref.count = count;
            if (!r.bytes(count, SONG_ENTRY_SIZE[k], &ref.start, what)) return false;
            // Only a channel with a nonzero note count is marked used.
            s->channel_used[c] = true;
        }
    }
    if (!check_streams(r, *s)) return false;

    uint32_t globals_size = 0;
    if (!r.word(&globals_size, "global parameter block size")) return false;
    if (int32_t(globals_size) < 0 || globals_size > SONG_GLOBALS_MAX)
        return r.fail("global parameter block size %d is outside 0..16384", int32_t(globals_size));
    if (!r.bytes(globals_size, 1, &s->globals, "global parameter block")) return false;
    s->globals_size = globals_size;
    // The bytes the synthesizer reads are 0..127, like patch parameters: a
    // larger high cut, say, makes the master filter unstable.
    for (uint32_t i = 0; i < globals_size && i < SONG_GLOBALS_READ; ++i)
        if (s->globals[i] > 127)
            return r.fail("global parameter byte %u is %u, above 127", i, s->globals[i]);

    uint32_t patches_size = 0;
    if (!r.word(&patches_size, "patch bank size")) return false;
    if (int32_t(patches_size) < 0 || patches_size > SONG_PATCHES_MAX)
        return r.fail("patch bank size %d is outside 0..1048576", int32_t(patches_size));
    if (!r.bytes(patches_size, 1, &s->patches, "patch bank")) return false;
    s->patches_size = patches_size;
    if (!check_patches(r, s->patches, patches_size, &s->program_count)) return false;

    // The synthesizer looks up program 0 for every channel from the start,
    // and each program the song selects (taken modulo 128).
    if (s->program_count == 0) return r.fail("patch bank has no program 0");
    // Program values are decoded the same running way as in check_streams, as a wrapping sum of
    // deltas from 0. For example, with 4 programs a running value of 130 selects program 2 and is
    // accepted.
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        const SongStreamRef& p = s->streams[c][STREAM_PROGRAM];
        uint8_t program = 0;
        for (uint32_t i = 0; i < p.count; ++i) {
            program = uint8_t(program + song_value(p.start, p.count, i, 0));
            if (program % 128u >= s->program_count)
                return r.fail("channel %d selects program %u; the patch bank holds %u", c,
                              program % 128u, s->program_count);
        }
    }

    uint32_t strings_size = 0;
    if (!r.word(&strings_size, "string block size")) return false;
    s->strings_size = strings_size;
    // A size of 0, or 0x2000 and above, consumes no block bytes. strings stays null and every text
    // is " ".
    if (strings_size == 0 || strings_size >= SONG_STRINGS_ABSENT) {
        for (const char*& t : s->texts) t = " ";
    } else {
        const uint8_t* block = nullptr;
        if (!r.bytes(strings_size, 1, &block, "string block")) return false;
        // This check runs only after the block's bytes have been consumed.
        if (strings_size < 4) return r.fail("string block of %u bytes has no count", strings_size);
        uint32_t n = song_word(block);
        if (n > SONG_MAX_STRINGS) return r.fail("string count %u is above 256", n);
        // Checked in 64 bits. For example, n = 2 needs at least 12 bytes for the count word and
        // two offsets.
        if (4 + 4 * uint64_t(n) > strings_size)
            return r.fail("string block of %u bytes cannot hold %u offsets", strings_size, n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t offset = song_word(block + 4 + 4 * i);
            // A string must start after the offset table. With n = 2 that means byte 12 or later.
            if (offset < 4 + 4 * n || offset >= strings_size)
                return r.fail("string %u offset %u lies outside the strings of the block", i,
                              offset);
            uint32_t end = offset;
            while (end < strings_size && block[end] != 0) ++end;
            if (end == strings_size)
                return r.fail("string %u at offset %u has no terminating zero inside the block",
                              i, offset);
            // Entries from n onward keep the null pointers set by the reset at the top.
            s->texts[i] = reinterpret_cast<const char*>(block + offset);
        }
        s->strings = block;
        s->string_count = n;
    }
    // Every byte must belong to a part; a surplus fails the parse.
    if (r.pos != r.size)
        return r.fail("%llu unexpected bytes after the string block",
                      (unsigned long long)(r.size - r.pos));
    s->image_size = uint32_t(r.pos);
    return true;
}
