#!/usr/bin/env python3
"""Compare Ardour's export of the plugin with the song tool's render.

Both files are float (or 16/24/32-bit integer) stereo WAVs at one rate.  Three
measures, each printed, each with its limit:

  lag       the delay of the Ardour export against the reference, from the
            cross-correlation of the two signals' onset envelopes (the rise
            of a 1 ms energy envelope), searched over +-MAX_SEARCH ms;
            |lag| must be at most --max-lag-ms (2 ms)
  onsets    note onsets found in the reference by an energy-rise detector
            (0.5 ms steps); every one must have an onset in the export within
            --max-lag-ms of it
  loudness  RMS level of each channel in 100 ms windows (the export shifted by
            the measured lag); every window where either file is above
            --floor-db (-60 dBFS) must agree within --max-db (1.5 dB)

--exact instead asks for the same samples: the same length and a maximum
difference of 0 (what test-ardour asks of both formats, where the plugin is
bit for bit the song tool's player; the measures above are its --loose);
it prints the largest difference and the first sample that differs.

--differ asks the opposite of two renders (the song tool's with a parameter
edited and without): somewhere they must differ by at least -60 dBFS, so the
edit is audible and a comparison with it means something.

Exit status 0 when all three hold, 1 otherwise, 2 on unreadable input.
--self-test runs the same measures on the reference against altered copies
of itself (delayed 3 ms, 2 dB louder, one second silenced) and fails unless
each alteration is caught and the unaltered copy passes.
"""

import argparse
import os
import struct
import sys

import numpy as np

MAX_SEARCH_MS = 100.0
ENV_MS = 1.0          # energy envelope frame
HOP_MS = 0.5          # onset detector step
RISE_DB = 12.0        # an onset: energy rises this much within RISE_MS
RISE_MS = 4.0
REFRACTORY_MS = 40.0  # at most one onset in this span
WINDOW_S = 0.1
DECIMATE = 8      # lag search step before the sample-by-sample refinement


def read_wav(path):
    with open(path, "rb") as f:
        d = f.read()
    if d[:4] not in (b"RIFF", b"RF64") or d[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        cid = d[pos:pos + 4]
        n = struct.unpack("<I", d[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", d[pos + 8:pos + 24])
            if fmt[0] == 0xFFFE and n >= 40:   # WAVE_FORMAT_EXTENSIBLE
                sub = struct.unpack("<H", d[pos + 32:pos + 34])[0]
                fmt = (sub,) + fmt[1:]
        elif cid == b"data":
            data = d[pos + 8:pos + 8 + n]
        pos += 8 + n + (n & 1)
    if fmt is None or data is None:
        raise ValueError("no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        x = np.frombuffer(data, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 16:
        x = np.frombuffer(data, dtype="<i2") / 32768.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
    elif tag == 1 and bits == 32:
        x = np.frombuffer(data, dtype="<i4") / 2147483648.0
    else:
        raise ValueError("unsupported sample format %d/%d bits" % (tag, bits))
    x = x[:len(x) // channels * channels].reshape(-1, channels)
    if channels == 1:
        x = np.repeat(x, 2, axis=1)
    return rate, x[:, :2]


def energy_envelope(mono, rate):
    """Mean square over ENV_MS, one value per sample."""
    n = max(1, int(rate * ENV_MS / 1000))
    c = np.concatenate(([0.0], np.cumsum(mono * mono)))
    e = np.empty(len(mono))
    e[:len(mono) - n + 1] = (c[n:] - c[:-n]) / n
    e[len(mono) - n + 1:] = e[len(mono) - n] if len(mono) >= n else 0.0
    return e


def onset_envelope(mono, rate):
    """Half-wave rectified rise of the log energy over RISE_MS: large where a
    note starts, zero while sound holds or decays."""
    le = 10 * np.log10(energy_envelope(mono, rate) + 1e-10)
    d = int(rate * RISE_MS / 1000)
    rise = np.zeros_like(le)
    rise[d:] = le[d:] - le[:-d]
    return np.maximum(rise, 0.0), le


def measure_lag(ref, test, rate):
    """Lag of test against ref in samples (positive: test is late), and the
    normalized correlation there: an FFT cross-correlation of the onset
    envelopes taken every DECIMATE samples, refined sample by sample."""
    a, _ = onset_envelope(ref.mean(axis=1), rate)
    b, _ = onset_envelope(test.mean(axis=1), rate)
    n = min(len(a), len(b))
    a, b = a[:n] - a[:n].mean(), b[:n] - b[:n].mean()
    norm = np.sqrt(np.dot(a, a) * np.dot(b, b))
    if norm == 0:
        return 0, 0.0
    ad, bd = a[::DECIMATE], b[::DECIMATE]
    size = 1
    while size < 2 * len(ad):
        size *= 2
    xc = np.fft.irfft(np.conj(np.fft.rfft(ad, size)) * np.fft.rfft(bd, size), size)
    m = int(rate * MAX_SEARCH_MS / 1000) // DECIMATE
    lags = np.concatenate((np.arange(0, m + 1), np.arange(-m, 0)))
    vals = np.concatenate((xc[:m + 1], xc[size - m:]))
    coarse = int(lags[int(np.argmax(vals))]) * DECIMATE

    def corr_at(lag):
        if lag >= 0:
            return float(np.dot(a[:n - lag], b[lag:]))
        return float(np.dot(a[-lag:], b[:n + lag]))
    best = max(range(coarse - DECIMATE, coarse + DECIMATE + 1), key=corr_at)
    return best, corr_at(best) / norm


def detect_onsets(stereo, rate, floor_db, rise_db, refractory_ms):
    """Onset times in samples: steps of HOP_MS where the energy rose by at
    least rise_db within RISE_MS to above floor_db, at most one per
    refractory_ms (the strongest rise), placed where that rise first
    reaches half its peak."""
    rise, le = onset_envelope(stereo.mean(axis=1), rate)
    hop = max(1, int(rate * HOP_MS / 1000))
    idx = np.arange(0, len(rise), hop)
    r, lv = rise[idx], le[idx]
    cand = np.nonzero((r >= rise_db) & (lv >= floor_db))[0]
    out = []
    span = max(1, int(refractory_ms / HOP_MS))
    i = 0
    while i < len(cand):
        j = i
        while j + 1 < len(cand) and cand[j + 1] - cand[i] <= span:
            j += 1
        group = cand[i:j + 1]
        best = group[np.argmax(r[group])]
        k = best
        while k > 0 and r[k - 1] >= r[best] / 2:
            k -= 1
        out.append(int(idx[k]))
        i = j + 1
    return np.array(sorted(set(out)), dtype=np.int64)


def window_levels(x, rate):
    w = int(rate * WINDOW_S)
    n = len(x) // w
    seg = x[:n * w].reshape(n, w, 2)
    return 10 * np.log10((seg * seg).mean(axis=1) + 1e-20)   # (windows, channels)


def compare(ref, test, rate, a):
    """Returns (ok, lines of the table, list of failures)."""
    fails = []
    lines = []
    n = min(len(ref), len(test))
    if abs(len(ref) - len(test)) > rate // 100:
        fails.append("lengths differ: reference %.3f s, export %.3f s"
                     % (len(ref) / rate, len(test) / rate))
    ref, test = ref[:n], test[:n]

    lag, corr = measure_lag(ref, test, rate)
    lag_ms = 1000.0 * lag / rate
    lines.append(("lag (export vs reference)", "%+d samples = %+.3f ms (onset-envelope correlation %.2f)"
                  % (lag, lag_ms, corr)))
    if abs(lag_ms) > a.max_lag_ms:
        fails.append("lag %+.3f ms is beyond +-%.1f ms" % (lag_ms, a.max_lag_ms))
    if corr < 0.5:
        fails.append("the onset envelopes hardly correlate (%.2f): the export does not play "
                     "the same notes" % corr)

    # clear onsets in the reference; in the export anything that could be one
    # (half the rise, 10 dB lower, no merging), so that a miss is a real miss
    ro = detect_onsets(ref, rate, a.floor_db + 20, RISE_DB, REFRACTORY_MS)
    to = detect_onsets(test, rate, a.floor_db + 10, RISE_DB / 2, HOP_MS)
    tol = int(rate * a.max_lag_ms / 1000)
    matched, offsets, missed = 0, [], []
    for t in ro:
        if len(to) == 0:
            missed.append(t)
            continue
        k = int(np.argmin(np.abs(to - t)))
        off = int(to[k] - t)
        if abs(off) <= tol:
            matched += 1
            offsets.append(off)
        else:
            missed.append(t)
    lines.append(("onsets in the reference", "%d" % len(ro)))
    if offsets:
        offs = np.array(offsets) * 1000.0 / rate
        lines.append(("onsets matched within %.1f ms" % a.max_lag_ms,
                      "%d of %d (offset median %+.2f ms, worst %+.2f ms)"
                      % (matched, len(ro), float(np.median(offs)), float(offs[np.argmax(np.abs(offs))]))))
    else:
        lines.append(("onsets matched within %.1f ms" % a.max_lag_ms, "0 of %d" % len(ro)))
    if len(ro) == 0:
        fails.append("no onsets found in the reference")
    elif missed:
        fails.append("%d reference onsets have no export onset within %.1f ms (first at %s)"
                     % (len(missed), a.max_lag_ms,
                        ", ".join("%.3f s" % (m / rate) for m in missed[:5])))

    # loudness, the export moved back by the lag so that windows line up
    if lag >= 0:
        r2, t2 = ref[:n - lag], test[lag:]
    else:
        r2, t2 = ref[-lag:], test[:n + lag]
    lr, lt = window_levels(r2, rate), window_levels(t2, rate)
    loud = (lr > a.floor_db) | (lt > a.floor_db)
    diff = np.abs(lr - lt)
    compared = int(loud.any(axis=1).sum())
    lines.append(("100 ms windows compared", "%d of %d (above %.0f dBFS in either file)"
                  % (compared, len(lr), a.floor_db)))
    if compared == 0:
        fails.append("every window is below %.0f dBFS in both files: nothing to compare" % a.floor_db)
    else:
        d = np.where(loud, diff, 0.0)
        w, c = np.unravel_index(int(np.argmax(d)), d.shape)
        lines.append(("worst window difference", "%.2f dB at %.1f s, %s channel (reference %.1f dBFS, export %.1f dBFS)"
                      % (d[w, c], w * WINDOW_S, "left" if c == 0 else "right", lr[w, c], lt[w, c])))
        over = int((d > a.max_db).any(axis=1).sum())
        lines.append(("windows over %.1f dB" % a.max_db, "%d" % over))
        mean_r = 10 * np.log10((ref * ref).mean() + 1e-20)
        mean_t = 10 * np.log10((test * test).mean() + 1e-20)
        lines.append(("overall level", "reference %.2f dBFS, export %.2f dBFS" % (mean_r, mean_t)))
        if over:
            fails.append("%d windows differ by more than %.1f dB (worst %.2f dB at %.1f s)"
                         % (over, a.max_db, d[w, c], w * WINDOW_S))
    return not fails, lines, fails


def compare_exact(ref, test, rate):
    """Returns (ok, lines of the table, list of failures): every sample the same."""
    fails, lines = [], []
    if len(ref) != len(test):
        fails.append("lengths differ: reference %d frames, export %d" % (len(ref), len(test)))
    n = min(len(ref), len(test))
    d = np.abs(ref[:n] - test[:n]).max(axis=1) if n else np.zeros(0)
    worst = float(d.max()) if n else 0.0
    differing = int(np.count_nonzero(d))
    lines.append(("frames compared", "%d (%.3f s)" % (n, n / rate)))
    lines.append(("largest difference", "%.9g" % worst))
    lines.append(("frames that differ", "%d" % differing))
    if differing:
        first = int(np.argmax(d > 0))
        lines.append(("first that differs", "frame %d (%.4f s)" % (first, first / rate)))
        fails.append("%d frames differ from frame %d (%.4f s) on, by up to %.9g"
                     % (differing, first, first / rate, worst))
    if n == 0 or not np.abs(ref[:n]).max() > 0:
        fails.append("the reference is silent: nothing to compare")
    return not fails, lines, fails


AUDIBLE = 10 ** (-60 / 20)   # --differ: the least difference that counts


def compare_differ(a, b, rate):
    """Returns (ok, lines of the table, list of failures): a and b differ
    audibly somewhere."""
    n = min(len(a), len(b))
    d = np.abs(a[:n] - b[:n]).max(axis=1) if n else np.zeros(0)
    worst = float(d.max()) if n else 0.0
    lines = [("largest difference", "%.9g (%.1f dBFS)" % (worst, 20 * np.log10(worst + 1e-30))),
             ("frames that differ", "%d of %d" % (int(np.count_nonzero(d)), n))]
    if worst >= AUDIBLE:
        k = int(np.argmax(d >= AUDIBLE))
        lines.append(("first audible difference", "frame %d (%.4f s)" % (k, k / rate)))
        return True, lines, []
    return False, lines, ["the two differ by at most %.3g, below -60 dBFS: the edit is not heard" % worst]


def print_table(title, lines):
    print(title)
    width = max(len(k) for k, _ in lines)
    for k, v in lines:
        print("  %-*s  %s" % (width, k, v))


def self_test_exact(ref, rate):
    """--exact must pass the reference against itself and fail a copy with
    one sample moved by the smallest float step, and one a frame late."""
    nudged = ref.astype(np.float32).copy()
    k = int(np.argmax(np.abs(nudged[:, 0])))
    nudged[k, 0] = np.nextafter(nudged[k, 0], np.float32(np.inf))
    late = np.concatenate((np.zeros((1, 2)), ref[:-1]))
    cases = [("unaltered", ref, True), ("one sample one step off", nudged.astype(np.float64), False),
             ("one frame late", late, False)]
    bad = []
    for name, x, expect in cases:
        ok, _, fails = compare_exact(ref, x, rate)
        print("  self-test %-24s %s%s" % (name, "pass" if ok else "fail", "" if ok else " (" + fails[0] + ")"))
        if ok != expect:
            bad.append(name)
    return bad


def self_test(ref, rate, a):
    """The comparison must pass the reference against itself and fail each
    alteration."""
    shift = int(rate * 0.003)
    delayed = np.concatenate((np.zeros((shift, 2)), ref[:-shift]))
    louder = ref * 10 ** (2.0 / 20)
    gap = ref.copy()
    mid = len(ref) // 2
    gap[mid:mid + rate] = 0.0
    cases = [("unaltered", ref, True), ("delayed 3 ms", delayed, False),
             ("2 dB louder", louder, False), ("one second silenced", gap, False)]
    bad = []
    for name, x, expect in cases:
        ok, _, fails = compare(ref, x, rate, a)
        print("  self-test %-20s %s%s" % (name, "pass" if ok else "fail",
                                          "" if ok else " (" + fails[0] + ")"))
        if ok != expect:
            bad.append(name)
    return bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("reference")
    ap.add_argument("export", nargs="?")
    ap.add_argument("--max-lag-ms", type=float, default=2.0)
    ap.add_argument("--max-db", type=float, default=1.5)
    ap.add_argument("--floor-db", type=float, default=-60.0)
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("--exact", action="store_true", help="the same samples, sample for sample")
    ap.add_argument("--differ", action="store_true",
                    help="the opposite: the two must differ somewhere by at least -60 dBFS")
    a = ap.parse_args()
    try:
        rate, ref = read_wav(a.reference)
        if a.export:
            trate, test = read_wav(a.export)
    except (OSError, ValueError, struct.error) as e:
        print("compare: %s" % e)
        return 2
    if a.self_test:
        bad = self_test_exact(ref, rate) if a.exact else self_test(ref, rate, a)
        if bad:
            print("compare: FAIL: the comparison did not judge these as expected: " + ", ".join(bad))
            return 1
        if not a.export:
            return 0
    if not a.export:
        ap.error("the export file is missing")
    if trate != rate:
        print("compare: FAIL: sample rates differ (reference %d, export %d)" % (rate, trate))
        return 1
    if a.differ:
        ok, lines, fails = compare_differ(ref, test, rate)
        print_table("%s against %s" % (os.path.basename(a.reference), os.path.basename(a.export)), lines)
    else:
        ok, lines, fails = compare_exact(ref, test, rate) if a.exact else compare(ref, test, rate, a)
        print_table("Ardour export against the song tool (%d Hz, %.2f s)" % (rate, len(ref) / rate), lines)
    if ok:
        print("compare: PASS")
        return 0
    for f in fails:
        print("compare: FAIL: " + f)
    return 1


if __name__ == "__main__":
    sys.exit(main())
