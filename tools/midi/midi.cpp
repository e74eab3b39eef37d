// Standard MIDI File reader and writer.
#include "tools/midi/midi.h"

#include <algorithm>
#include <map>

namespace songtool {

namespace {

// Bounded reader over data[pos, end). A read past end returns 0 and clears ok, so a caller can
// read several fields and check ok once. It holds a reference, so it must not outlive the vector.
struct Cursor {
    const std::vector<uint8_t>& data;
    size_t pos;
    size_t end;
    bool ok = true;
    bool too_long = false; // a variable-length number of more than four bytes

    uint8_t byte() {
        if (pos >= end) {
            ok = false;
            return 0;
        }
        return data[pos++];
    }
    // Big-endian read of n bytes. For example, bytes 00 00 01 E0 give 480.
    uint32_t be(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | byte();
        return v;
    }
    // Reads seven bits per byte, where a set high bit means another byte follows. For example, 81
    // 00 gives 128. A fifth byte is never read: four bytes that all carry the continuation bit
    // mark the number as too long.
    uint32_t varlen() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        ok = false; // more than four bytes
        too_long = true;
        return 0;
    }
};

// For kind 1, den already holds the plain note value (8 for eighths) or 0 when the exponent was
// unusable.
struct MetaEvent {
    uint32_t tick;
    int kind; // 0 tempo, 1 time signature
    uint32_t tempo;
    uint8_t num, den, third;
};

// Fills buf with the low seven-bit groups first, then writes them in reverse, with the
// continuation bit on every byte but the last. For example, 128 gives buf {00, 81} and is written
// as 81 00. Five bytes cover any 32-bit value.
void put_varlen(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

// Writes the low n bytes of v, most significant first.
void put_be(std::vector<uint8_t>& out, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Checks the header, then walks each MTrk chunk with its own bounded cursor. It collects channel
// messages and tempo and signature metas, then merges the tracks and folds the metas into the
// tempo map. Drop counts go straight into out->drops.
bool midi_read(const std::vector<uint8_t>& file, MidiFile* out, std::string* error) {
    using namespace songc;
    std::map<std::string, uint32_t>& drops = out->drops;
    Cursor c{file, 0, file.size()};
    // 14 bytes is the 8-byte chunk header plus the 6 header fields read below.
    if (file.size() < 14 || c.be(4) != 0x4D546864) {
        *error = "not a Standard MIDI File (no MThd header)";
        return false;
    }
    uint32_t header_len = c.be(4);
    // The sum is taken in 64 bits, so a header length near 2^32 cannot wrap past the size check.
    if (header_len < 6 || 8 + uint64_t(header_len) > file.size()) {
        *error = "MThd header length is invalid";
        return false;
    }
    uint32_t format = c.be(2), tracks = c.be(2), division = c.be(2);
    // Jumps over any header bytes beyond the six fields read.
    c.pos = 8 + header_len;
    if (format > 1) {
        *error = "MIDI file type " + std::to_string(format) + " is not supported (only 0 and 1)";
        return false;
    }
    // A set top bit of the division selects SMPTE timing.
    if (division & 0x8000) {
        *error = "SMPTE time division is not supported (only ticks per quarter note)";
        return false;
    }
    if (division == 0) {
        *error = "division is 0";
        return false;
    }
    if (tracks == 0) {
        *error = "the header counts 0 tracks";
        return false;
    }
    out->division = division;
    std::vector<MetaEvent> metas;
    auto where = [](uint32_t t, size_t at) {
        return "track " + std::to_string(t) + ", byte " + std::to_string(at) + ": ";
    };
    for (uint32_t t = 0; t < tracks; ++t) {
        // The cursor never passes end here, because every skip was checked against the remaining
        // length, so this unsigned subtraction cannot wrap.
        if (c.end - c.pos < 8) {
            *error = "file ends before track " + std::to_string(t);
            return false;
        }
        uint32_t id = c.be(4), len = c.be(4);
        if (len > c.end - c.pos) {
            *error = "track " + std::to_string(t) + " runs past the end of the file";
            return false;
        }
        if (id != 0x4D54726B) { // unknown chunk: skip it
            c.pos += len;
            // Unknown chunks must not count as tracks. When t is 0 the decrement wraps, and the
            // loop's ++t brings it back to 0.
            --t;
            continue;
        }
        Cursor tr{file, c.pos, c.pos + len};
        c.pos += len;
        // The tick is kept in 64 bits so that summed deltas can be checked against the 32-bit
        // range. Running status starts anew in each track.
        uint64_t tick = 0;
        uint8_t status = 0;
        while (tr.pos < tr.end) {
            const size_t event_at = tr.pos;
            tick += tr.varlen();
            if (tr.too_long) {
                *error = where(t, event_at) + "a delta time longer than 4 bytes";
                return false;
            }
            if (tick > 0xFFFFFFFFull) {
                *error = "track " + std::to_string(t) + " goes beyond tick 4294967295";
                return false;
            }
            // The end tick takes every event into account, meta and system-exclusive ones
            // included, and it is the maximum over all tracks.
            out->end_tick = std::max(out->end_tick, uint32_t(tick));
            uint8_t b = tr.byte();
            if (b == 0xFF) {
                // Meta and system-exclusive events leave the running status as it was.
                const size_t meta_at = tr.pos - 1;
                uint8_t type = tr.byte();
                uint32_t mlen = tr.varlen();
                if (!tr.ok || mlen > tr.end - tr.pos) {
                    *error = where(t, meta_at) + "a meta event whose length runs past the end of its track";
                    return false;
                }
                size_t p = tr.pos;
                tr.pos += mlen;
                // Three big-endian bytes give microseconds per quarter note. For example, 07 A1 20
                // is 500000.
                if (type == 0x51 && mlen == 3) {
                    const uint32_t tempo =
                        uint32_t(file[p]) << 16 | uint32_t(file[p + 1]) << 8 | file[p + 2];
                    if (tempo == 0) {
                        *error = where(t, meta_at) + "tempo 0 (a quarter note must last some time)";
                        return false;
                    }
                    metas.push_back({uint32_t(tick), 0, tempo, 0, 0, 0});
                } else if (type == 0x58 && mlen == 4) {
                    // The second data byte is a power-of-two exponent. For example, 3 gives 8, and
                    // 8 or more gives 0, which is counted and replaced later. The byte at p + 2 is
                    // not kept.
                    uint8_t dd = file[p + 1];
                    metas.push_back({uint32_t(tick), 1, 0, file[p],
                                     uint8_t(dd < 8 ? 1u << dd : 0), file[p + 3]});
                } else if (type == 0x2F || (type >= 0x01 && type <= 0x07) || type == 0x20 ||
                           type == 0x21) {
                    // end of track, texts, names, channel and port prefixes
                } else {
                    drops["meta events of type " + std::to_string(type)]++;
                }
                continue;
            }
            if (b == 0xF0 || b == 0xF7) {
                const size_t sysex_at = tr.pos - 1;
                uint32_t slen = tr.varlen();
                if (!tr.ok || slen > tr.end - tr.pos) {
                    *error = where(t, sysex_at) +
                             "a system-exclusive message whose length runs past the end of its track";
                    return false;
                }
                tr.pos += slen;
                drops["system exclusive messages"]++;
                continue;
            }
            uint8_t d1;
            // A status byte starts a new running status. A data byte reuses the last status and
            // serves as the first data byte.
            if (b & 0x80) {
                status = b;
                d1 = tr.byte();
            } else {
                if (!status) {
                    *error = where(t, tr.pos - 1) + "a data byte without a status (no running status yet)";
                    return false;
                }
                d1 = b;
            }
            int kind = status >> 4;
            // Program change (0xC) and channel pressure (0xD) carry one data byte, so d2 stays 0
            // for them.
            uint8_t d2 = (kind == 0xC || kind == 0xD) ? 0 : tr.byte();
            // A message cut off by the end of its chunk ends the track's loop, and the truncation
            // is reported below.
            if (!tr.ok) break;
            if ((d1 | d2) & 0x80) {
                *error = where(t, event_at) + "a data byte above 127";
                return false;
            }
            out->events.push_back({uint32_t(tick), status, d1, d2});
        }
        if (!tr.ok) {
            *error = "track " + std::to_string(t) + " is truncated";
            return false;
        }
    }
    // A header that counts fewer tracks than the file holds would lose the
    // rest without a word.
    while (c.end - c.pos >= 8) {
        const size_t at = c.pos;
        uint32_t id = c.be(4), len = c.be(4);
        if (id == 0x4D54726B) {
            *error = "the header counts " + std::to_string(tracks) + " track" +
                     (tracks == 1 ? "" : "s") + ", but track " + std::to_string(tracks) +
                     " follows at byte " + std::to_string(at);
            return false;
        }
        if (len > c.end - c.pos) break;
        c.pos += len;
    }
    // Merging tracks: stable by tick, file order within a tick.
    std::stable_sort(out->events.begin(), out->events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    // Tempo map: one entry per tick at which the tempo or the signature changes.
    std::stable_sort(metas.begin(), metas.end(),
                     [](const MetaEvent& a, const MetaEvent& b) { return a.tick < b.tick; });
    // Carries values forward, so each entry keeps the fields no meta changed at its tick. It
    // starts from TempoEntry's defaults (500000, 4/4). For example, a tempo at 0 and a 3/4
    // signature at 480 give {0, tempo, 4/4} and {480, same tempo, 3/4}.
    TempoEntry current;
    for (size_t i = 0; i < metas.size();) {
        uint32_t at = metas[i].tick;
        // Several metas at one tick fold into one entry, and the last one in file order wins for
        // each field.
        for (; i < metas.size() && metas[i].tick == at; ++i) {
            if (metas[i].kind == 0) {
                current.usec_per_quarter = metas[i].tempo;
            } else {
                if (metas[i].den == 0) drops["time signatures with an unusable denominator (4 used)"]++;
                current.numerator = metas[i].num;
                current.denominator = metas[i].den ? metas[i].den : 4;
                current.third = metas[i].third;
            }
        }
        current.tick = at;
        out->tempo.push_back(current);
    }
    return true;
}

// The map is ordered, so the lines come out sorted by their text.
void midi_report(const std::map<std::string, uint32_t>& drops, std::vector<std::string>* dropped) {
    for (const auto& [what, count] : drops)
        dropped->push_back(what + ": " + std::to_string(count) + " dropped");
}

bool midi_import(const std::vector<uint8_t>& file, songc::Song* song,
                 std::vector<std::string>* dropped, std::string* error) {
    using namespace songc;
    MidiFile midi;
    if (!midi_read(file, &midi, error)) return false;
    std::map<std::string, uint32_t>& drops = midi.drops;
    song->division = midi.division;
    song->tempo = midi.tempo;
    for (const MidiEvent& e : midi.events) {
        const int ch = e.status & 15;
        const uint8_t d1 = e.d1, d2 = e.d2;
        const uint32_t at = e.tick;
        switch (e.status >> 4) {
        // A note-off becomes a velocity-0 note-on in the note stream, so its release velocity is
        // lost.
        case 0x8: song->streams[ch][kStreamNote].push_back({at, d1, 0}); break;
        case 0x9: song->streams[ch][kStreamNote].push_back({at, d1, d2}); break;
        case 0xA: drops["polyphonic aftertouch messages"]++; break;
        case 0xB:
            // Controllers 1..7 go to streams 3..9. For example, controller 7 goes to
            // kStreamController1 + 6 = 9.
            if (d1 >= 1 && d1 <= 7)
                song->streams[ch][kStreamController1 + d1 - 1].push_back({at, d2, 0});
            else
                drops["controller " + std::to_string(d1) + " messages"]++;
            break;
        case 0xC: song->streams[ch][kStreamProgram].push_back({at, d1, 0}); break;
        case 0xD: drops["channel aftertouch messages"]++; break;
        case 0xE: song->streams[ch][kStreamBend].push_back({at, d1, d2}); break;
        }
    }
    // Channels without notes are emptied, since the encoder stores nothing for them. All their
    // events count as one drop line that names both channel numbers.
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!song->streams[ch][kStreamNote].empty()) continue;
        size_t lost = 0;
        for (int k = 0; k < kStreams; ++k) {
            lost += song->streams[ch][k].size();
            song->streams[ch][k].clear();
        }
        if (lost)
            drops["events on channel " + std::to_string(ch) + " (MIDI channel " + std::to_string(ch + 1) +
                  "), which has no notes"] += uint32_t(lost);
    }
    midi_report(drops, dropped);
    return true;
}

std::vector<uint8_t> midi_export(const songc::Song& song, std::vector<std::string>* lost) {
    using namespace songc;
    std::vector<std::vector<uint8_t>> tracks;
    {
        std::vector<uint8_t> t;
        // Deltas are measured from the previous tempo entry. Each entry becomes a tempo meta at
        // that delta and a signature meta at delta 0.
        uint32_t last = 0;
        for (const TempoEntry& e : song.tempo) {
            put_varlen(t, e.tick - last);
            last = e.tick;
            t.insert(t.end(), {0xFF, 0x51, 0x03});
            if (e.usec_per_quarter > 0xFFFFFF)
                lost->push_back("tempo " + std::to_string(e.usec_per_quarter) + " at tick " +
                                std::to_string(e.tick) + " written as 16777215");
            put_be(t, std::min<uint32_t>(e.usec_per_quarter, 0xFFFFFF), 3);
            // Finds the smallest exponent whose power reaches the denominator, capped at 7. For
            // example, 6 gives 3 and is written as 8, and the change is listed. 200 becomes 128.
            uint8_t dd = 0;
            while (dd < 7 && (1u << dd) < e.denominator) ++dd;
            if ((1u << dd) != e.denominator)
                lost->push_back("time signature denominator " + std::to_string(e.denominator) +
                                " at tick " + std::to_string(e.tick) + " written as " +
                                std::to_string(1u << dd));
            // The fixed 24 is the clocks-per-click byte. The third field fills the last byte.
            t.insert(t.end(), {0x00, 0xFF, 0x58, 0x04, e.numerator, dd, 24, e.third});
        }
        t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
        tracks.push_back(t);
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        if (song.streams[ch][kStreamNote].empty()) continue;
        // Merge the streams tick by tick in the player's order.
        size_t index[kStreams] = {};
        std::vector<uint8_t> t;
        uint32_t last = 0;
        // Program first, then controllers 1..7 (streams 3..9), then bend, with notes last. So at
        // any tick, program and controller changes precede the notes.
        const int order[kStreams] = {kStreamProgram, 3, 4, 5, 6, 7, 8, 9, kStreamBend, kStreamNote};
        while (true) {
            // now is the earliest pending tick over all streams. Each stream, in order, then
            // writes all its entries at that tick, and every event after the first of a tick gets
            // delta 0.
            uint32_t now = 0xFFFFFFFF;
            bool any = false;
            for (int k = 0; k < kStreams; ++k)
                if (index[k] < song.streams[ch][k].size()) {
                    now = std::min(now, song.streams[ch][k][index[k]].tick);
                    any = true;
                }
            if (!any) break;
            for (int k : order) {
                const auto& s = song.streams[ch][k];
                while (index[k] < s.size() && s[index[k]].tick == now) {
                    const StreamEvent& e = s[index[k]++];
                    put_varlen(t, now - last);
                    last = now;
                    // Every note is written with a 0x90 status, so a velocity-0 entry serves as
                    // the note-off.
                    if (k == kStreamNote)
                        t.insert(t.end(), {uint8_t(0x90 | ch), e.a, e.b});
                    else if (k == kStreamProgram)
                        t.insert(t.end(), {uint8_t(0xC0 | ch), e.a});
                    else if (k == kStreamBend)
                        t.insert(t.end(), {uint8_t(0xE0 | ch), e.a, e.b});
                    else
                        t.insert(t.end(), {uint8_t(0xB0 | ch), uint8_t(k - kStreamController1 + 1), e.a});
                }
            }
        }
        t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
        tracks.push_back(t);
    }
    // A division above 0x7FFF would set the top bit, which readers take as SMPTE timing.
    if (song.division > 0x7FFF)
        lost->push_back("division " + std::to_string(song.division) + " written as 32767");
    // A 6-byte header for format 1. No running status is used, so every event carries its own
    // status byte.
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    put_be(out, uint32_t(tracks.size()), 2);
    put_be(out, std::min<uint32_t>(song.division, 0x7FFF), 2);
    for (const auto& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, uint32_t(t.size()), 4);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

} // namespace songtool
