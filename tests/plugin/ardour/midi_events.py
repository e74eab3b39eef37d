#!/usr/bin/env python3
"""Turn the first seconds of a General MIDI file into the events the Ardour
session places, and write the same events as a MIDI file for the reference.

Reads a type 0 or 1 Standard MIDI File with the standard library, follows its
tempo map to get every event's time in seconds, keeps the first SECONDS of it
and puts every kept event on a grid of 1/3840 s: 1920 ticks per quarter note
at 120 beats per minute, which is the resolution of Ardour's beat time
(Temporal::ticks_per_beat) on a new session's tempo.  Both outputs use that
grid, so Ardour and the reference get the same events at the same times:

  --lua FILE   a Lua table (notes; controllers, programs and pitch bend)
  --mid FILE   a type 1 MIDI file, division 1920, tempo 120 bpm

Notes are paired on-with-off per channel and key.  A note struck again while
it still sounds ends the earlier one there, notes cut by the end are ended at
the end, and a note has at least one tick, so the sequence is the same
whichever order a player sends simultaneous events in.  Controllers,
programs and pitch bend keep their values; aftertouch and system exclusive
are dropped (the song importer drops them as well).

Ardour plays a region's notes and its controller lists in an order of its
own when they fall on one tick, and the order matters (a program change must
come before the note it sets the sound of); and when controller lists of
several channels have points on one tick, Ardour 7.3 loses points that
follow shortly after on those lists.  So no controller, program or bend
shares a tick with another one (on any channel) or with a note event on its
channel: the first events come after a lead-in of LEAD_TICKS, and controls on
a busy tick move to the nearest free ticks before it, each channel's in the
file's order (a registered-parameter select stays before its data entry).
At one tick, controls come before notes.  The summary reports how many moved
and how far.
"""

import argparse
import json
import struct
import sys

TICKS_PER_SECOND = 3840          # 1920 ticks per beat at 120 beats per minute
DIVISION = 1920
TEMPO_USEC = 500000
LEAD_TICKS = 960                 # default lead-in: 250 ms before the file's first event


class MidiError(Exception):
    pass


def read_varlen(data, pos):
    value = 0
    for _ in range(4):
        if pos >= len(data):
            raise MidiError("variable-length number runs past the track")
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, pos
    raise MidiError("variable-length number longer than 4 bytes")


def read_smf(path):
    """Return (division, tracks); each track a list of (tick, kind, payload):
    ('chan', bytes) for channel messages, ('tempo', usec) for tempo changes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"MThd":
        raise MidiError("not a Standard MIDI File")
    hlen = struct.unpack(">I", data[4:8])[0]
    fmt, ntracks, division = struct.unpack(">HHH", data[8:14])
    if fmt not in (0, 1):
        raise MidiError("MIDI file type %d (only 0 and 1)" % fmt)
    if division & 0x8000:
        raise MidiError("SMPTE time division is not handled")
    pos = 8 + hlen
    tracks = []
    while pos + 8 <= len(data) and len(tracks) < ntracks:
        cid, clen = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + clen]
        pos += 8 + clen
        if cid != b"MTrk":
            continue
        tracks.append(parse_track(body))
    return division, tracks


def parse_track(body):
    events = []
    pos, tick, status = 0, 0, 0
    while pos < len(body):
        delta, pos = read_varlen(body, pos)
        tick += delta
        b = body[pos]
        if b & 0x80:
            pos += 1
            if b < 0xF0:
                status = b
        elif status == 0:
            raise MidiError("data byte without a running status")
        else:
            b = status
        if b == 0xFF:
            mtype = body[pos]
            mlen, pos = read_varlen(body, pos + 1)
            payload = body[pos:pos + mlen]
            pos += mlen
            if mtype == 0x51 and mlen == 3:
                events.append((tick, "tempo", int.from_bytes(payload, "big")))
            elif mtype == 0x2F:
                break
        elif b in (0xF0, 0xF7):
            slen, pos = read_varlen(body, pos)
            pos += slen
        else:
            hi = b & 0xF0
            n = 1 if hi in (0xC0, 0xD0) else 2
            events.append((tick, "chan", bytes([b]) + body[pos:pos + n]))
            pos += n
    return events


def to_seconds(division, tracks):
    """Merge the tracks; return [(seconds, order, message bytes)] in time order."""
    tempos = sorted((t, v) for tr in tracks for (t, k, v) in tr if k == "tempo")
    # tempo segments: (start tick, start seconds, usec per quarter)
    segs = [(0, 0.0, TEMPO_USEC)]
    for t, usec in tempos:
        t0, s0, u0 = segs[-1]
        s = s0 + (t - t0) * u0 / 1e6 / division
        if t == t0:
            segs[-1] = (t0, s0, usec)
        else:
            segs.append((t, s, usec))

    def sec(tick):
        lo = 0
        for i, seg in enumerate(segs):
            if seg[0] <= tick:
                lo = i
            else:
                break
        t0, s0, u0 = segs[lo]
        return s0 + (tick - t0) * u0 / 1e6 / division

    out = []
    order = 0
    for tr in tracks:
        for tick, kind, payload in tr:
            if kind == "chan":
                out.append((sec(tick), order, payload))
                order += 1
    out.sort(key=lambda e: (e[0], e[1]))
    return out


def build_events(messages, seconds, lead):
    """Grid the messages; return (notes, controls, report counts).
    notes: [ch, start, length, key, velocity] in ticks of the grid;
    controls: [ch, kind, number, tick, value] with kind cc / program / bend."""
    end = int(round(seconds * TICKS_PER_SECOND))
    active = {}            # (ch, key) -> (start tick, velocity)
    notes, controls = [], []
    counts = {"cut_by_restrike": 0, "cut_by_end": 0, "dropped": 0,
              "widened_to_one_tick": 0, "unmatched_off": 0}

    def close(ch, key, tick):
        start, vel = active.pop((ch, key))
        length = tick - start
        if length < 1:
            length = 1
            counts["widened_to_one_tick"] += 1
        notes.append([ch, start, length, key, vel])

    for s, _, msg in messages:
        tick = int(round(s * TICKS_PER_SECOND))
        if tick >= end:
            break
        tick += lead
        st = msg[0] & 0xF0
        ch = msg[0] & 0x0F
        if st == 0x90 and msg[2] > 0:
            if (ch, msg[1]) in active:
                counts["cut_by_restrike"] += 1
                close(ch, msg[1], tick)
            active[(ch, msg[1])] = (tick, msg[2])
        elif st == 0x80 or st == 0x90:
            if (ch, msg[1]) in active:
                close(ch, msg[1], tick)
            else:
                counts["unmatched_off"] += 1
        elif st == 0xB0:
            controls.append([ch, "cc", msg[1], tick, msg[2]])
        elif st == 0xC0:
            controls.append([ch, "program", 0, tick, msg[1]])
        elif st == 0xE0:
            controls.append([ch, "bend", 0, tick, msg[1] | (msg[2] << 7)])
        else:
            counts["dropped"] += 1
    end += lead
    for ch, key in sorted(active):
        counts["cut_by_end"] += 1
        close(ch, key, end)
    # a note widened to one tick must still end before the same key strikes again
    notes.sort(key=lambda n: (n[1], n[0], n[3]))
    return notes, controls, counts, end


def separate_controls(notes, controls, counts):
    """Give every control a tick of its own (no other control on any
    channel, no note event on its channel), keeping each channel's controls
    in order (see the module's description).  Returns the new list."""
    busy = {}
    for ch, start, length, _, _ in notes:
        busy.setdefault(ch, set()).update((start, start + length))
    groups = {}
    for c in controls:
        groups.setdefault(c[3], {}).setdefault(c[0], []).append(c)
    taken = set()                      # ticks given to a control, any channel
    last = {}                          # last tick given on each channel
    out = []
    moved, worst, passed = 0, 0, 0
    for tick in sorted(groups):
        for ch in sorted(groups[tick]):
            group = groups[tick][ch]
            b = busy.get(ch, set())
            prev = last.get(ch, -1)
            free, p = [], tick
            while len(free) < len(group) and p > prev:
                if p not in b and p not in taken:
                    free.append(p)
                p -= 1
            if len(free) < len(group):
                raise MidiError("channel %d: no room for %d controls before tick %d"
                                % (ch + 1, len(group), tick))
            free.reverse()
            passed += sum(1 for q in range(free[0], tick) if q in b)
            for c, q in zip(group, free):
                if q != tick:
                    moved += 1
                    worst = max(worst, tick - q)
                taken.add(q)
                out.append([c[0], c[1], c[2], q, c[4]])
            last[ch] = free[-1]
    out.sort(key=lambda c: (c[3], c[0]))
    counts["controls_moved"] = moved
    counts["controls_moved_max_ticks"] = worst
    counts["controls_moved_past_a_note_event"] = passed
    return out


def varlen(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def track_chunk(events):
    """events: [(tick, sort key, bytes)]; meta events already encoded."""
    body = bytearray()
    last = 0
    for tick, _, data in sorted(events, key=lambda e: (e[0], e[1])):
        body += varlen(tick - last) + data
        last = tick
    body += varlen(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def write_mid(path, notes, controls, end):
    """One track per channel used, plus a tempo track.  At one tick the order
    is: controllers and programs, note-offs, note-ons.  The file holds what
    Ardour sends from the region: note-offs with velocity 64, and a bank
    select (controllers 0 and 32, value 0) just before every program change."""
    tempo = [(0, 0, b"\xff\x51\x03" + TEMPO_USEC.to_bytes(3, "big")),
             (0, 1, b"\xff\x58\x04\x04\x02\x18\x08"),
             (end, 2, b"\xff\x01\x03end")]   # marks the length
    per_ch = {}
    for ch, kind, num, tick, value in controls:
        if kind == "cc":
            msgs = [bytes([0xB0 | ch, num, value])]
        elif kind == "program":
            msgs = [bytes([0xB0 | ch, 0, 0]), bytes([0xB0 | ch, 32, 0]), bytes([0xC0 | ch, value])]
        else:
            msgs = [bytes([0xE0 | ch, value & 0x7F, value >> 7])]
        for m in msgs:       # a stable sort keeps these in order
            per_ch.setdefault(ch, []).append((tick, 0, m))
    for ch, start, length, key, vel in notes:
        per_ch.setdefault(ch, []).append((start, 2, bytes([0x90 | ch, key, vel])))
        per_ch.setdefault(ch, []).append((start + length, 1, bytes([0x80 | ch, key, 64])))
    chunks = [track_chunk(tempo)] + [track_chunk(per_ch[c]) for c in sorted(per_ch)]
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), DIVISION))
        for c in chunks:
            f.write(c)


def lua_quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_lua(path, notes, controls, end):
    with open(path, "w") as f:
        f.write("-- generated by midi_events.py: ticks of 1/%d s, 1920 per beat\n"
                % TICKS_PER_SECOND)
        f.write("return {\n  ticks_per_second = %d,\n  length = %d,\n  notes = {\n"
                % (TICKS_PER_SECOND, end))
        for n in notes:
            f.write("    {%d,%d,%d,%d,%d},\n" % tuple(n))
        f.write("  },\n  controls = {\n")
        for ch, kind, num, tick, value in controls:
            f.write("    {%d,%s,%d,%d,%d},\n" % (ch, lua_quote(kind), num, tick, value))
        f.write("  },\n}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("midi")
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--lua", required=True)
    ap.add_argument("--mid", required=True)
    ap.add_argument("--lead-ms", type=float, default=LEAD_TICKS * 1000.0 / TICKS_PER_SECOND,
                    help="silence before the file's first event (default 250 ms)")
    ap.add_argument("--notes-only", action="store_true",
                    help="place notes only, in both outputs")
    ap.add_argument("--no-programs", action="store_true",
                    help="leave out program changes, in both outputs (a VST3 instrument gets none: "
                         "Ardour turns them into a change of the plugin's preset)")
    ap.add_argument("--skip-channel", type=int, action="append", default=[], metavar="N",
                    help="leave out MIDI channel N (1-16), in both outputs")
    ap.add_argument("--json", help="also write what was kept: counts and the event lists")
    a = ap.parse_args()
    try:
        division, tracks = read_smf(a.midi)
    except (MidiError, OSError, struct.error, IndexError) as e:
        sys.exit("midi_events: %s: %s" % (a.midi, e))
    lead = int(round(a.lead_ms * TICKS_PER_SECOND / 1000.0))
    notes, controls, counts, end = build_events(to_seconds(division, tracks), a.seconds, lead)
    if a.notes_only:
        controls = []
    if a.no_programs:
        controls = [c for c in controls if c[1] != "program"]
    skip = {n - 1 for n in a.skip_channel}
    notes = [n for n in notes if n[0] not in skip]
    controls = [c for c in controls if c[0] not in skip]
    try:
        controls = separate_controls(notes, controls, counts)
    except MidiError as e:
        sys.exit("midi_events: %s" % e)
    if not notes:
        sys.exit("midi_events: no notes in the first %g s of %s" % (a.seconds, a.midi))
    write_lua(a.lua, notes, controls, end)
    write_mid(a.mid, notes, controls, end)
    summary = {
        "notes": len(notes),
        "controls": len(controls),
        "programs": sum(1 for c in controls if c[1] == "program"),
        "bends": sum(1 for c in controls if c[1] == "bend"),
        "channels": sorted({n[0] + 1 for n in notes}),
        "length_s": end / TICKS_PER_SECOND,
        "lead_in_s": lead / TICKS_PER_SECOND,
    }
    summary.update(counts)
    summary["note_list"] = notes
    summary["control_list"] = controls
    print("midi_events: %d notes on MIDI channels %s, %d controllers/programs/bends "
          "(%d moved off busy ticks, at most %.2f ms), %.2f s with a %.0f ms lead-in"
          % (summary["notes"], summary["channels"], summary["controls"],
             counts["controls_moved"], counts["controls_moved_max_ticks"] * 1000.0 / TICKS_PER_SECOND,
             summary["length_s"], summary["lead_in_s"] * 1000))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(summary, f)


if __name__ == "__main__":
    main()
