#!/usr/bin/env python3
"""Check which MIDI events Ardour delivered, and when, from an export of the
session with the "Kolvane MIDI Probe" Lua processor in place of the plugin.

The probe adds, at each event's sample, (status + 1) / 256 to the left
channel and (data1 + 1) / 256 + (data2 + 1) / 65536 to the right one.  The
expected export follows from the placed events (EVENTS.json of
midi_events.py): tick t of the 1/3840 s grid is sample floor(t * 12.5) at
48 kHz, note-offs carry velocity 64, and each program change comes with a
bank select (controllers 0 and 32, value 0), as Ardour sends them.  Every
sample must hold exactly the expected sums, after one offset of the whole
delivery of at most 2 ms (the best fitting one, reported); the samples that
differ are listed.  Exit status 0 when all match, 1 otherwise.
"""

import argparse
import json
import sys
from collections import defaultdict

import numpy as np

from compare import read_wav

RATE = 48000
TICKS_PER_SECOND = 3840


def expected_events(ev):
    """[(sample, status, data1, data2 or None, name)]"""
    out = []

    def at(tick):
        return (tick * RATE) // TICKS_PER_SECOND

    for ch, start, length, key, vel in ev["note_list"]:
        out.append((at(start), 0x90 | ch, key, vel, "note-on"))
        out.append((at(start + length), 0x80 | ch, key, 64, "note-off"))
    for ch, kind, num, tick, value in ev["control_list"]:
        s = at(tick)
        if kind == "cc":
            out.append((s, 0xB0 | ch, num, value, "controller"))
        elif kind == "program":
            out.append((s, 0xB0 | ch, 0, 0, "bank select"))
            out.append((s, 0xB0 | ch, 32, 0, "bank select"))
            out.append((s, 0xC0 | ch, value, None, "program"))
        else:
            out.append((s, 0xE0 | ch, value & 0x7F, value >> 7, "pitch bend"))
    return out


def code(status, d1, d2):
    left = (status + 1) / 256.0
    right = (d1 + 1) / 256.0 + ((d2 if d2 is not None else 0) + 1) / 65536.0
    return left, right


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("events_json")
    ap.add_argument("probe_wav")
    a = ap.parse_args()
    with open(a.events_json) as f:
        ev = json.load(f)
    rate, x = read_wav(a.probe_wav)
    if rate != RATE:
        print("probe_check: FAIL: export rate %d, not %d" % (rate, RATE))
        return 1

    exp = expected_events(ev)
    want = defaultdict(lambda: [0.0, 0.0])
    names = defaultdict(list)
    kinds = defaultdict(int)
    for s, st, d1, d2, name in exp:
        l, r = code(st, d1, d2)
        want[s][0] += l
        want[s][1] += r
        names[s].append(name)
        kinds[name] += 1
    got = {int(i): (float(x[i, 0]), float(x[i, 1])) for i in np.nonzero(np.abs(x).max(axis=1) > 0)[0]}

    def differing(shift):
        bad, ok = [], 0
        for s in sorted(set(want) | set(t - shift for t in got)):
            w = want.get(s, (0.0, 0.0))
            g = got.get(s + shift, (0.0, 0.0))
            if abs(w[0] - g[0]) < 1e-6 and abs(w[1] - g[1]) < 1e-6:
                ok += len(names.get(s, []))
            else:
                bad.append((s, names.get(s, []), w, g))
        return bad, ok

    # the whole delivery may sit a few samples off (seen in some
    # ardour7-export runs): take the offset within 2 ms that fits best
    limit = RATE * 2 // 1000
    best = min(range(-limit, limit + 1), key=lambda sh: (len(differing(sh)[0]), abs(sh)))
    bad, ok_events = differing(best)

    print("MIDI delivered by Ardour (probe in place of the plugin)")
    print("  expected events  %d (%s)" % (len(exp), ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items()))))
    print("  offset of the delivery  %+d samples" % best)
    print("  at their sample after it  %d" % ok_events)
    print("  samples that differ  %d" % len(bad))
    for s, nm, w, g in bad[:8]:
        print("    sample %d (%.4f s): expected %s (sums %.5f, %.7f), export has sums %.5f, %.7f"
              % (s, s / RATE, "+".join(nm) or "nothing", w[0] * 256, w[1] * 256, g[0] * 256, g[1] * 256))
    if not got:
        print("probe_check: FAIL: the export is silent: Ardour delivered no MIDI at all")
        return 1
    if bad:
        print("probe_check: FAIL: Ardour did not deliver the placed events at their samples")
        return 1
    print("probe_check: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
