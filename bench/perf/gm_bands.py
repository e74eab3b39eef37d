#!/usr/bin/python3
"""Compares the tonal balance of the built-in General MIDI set with a peer.

    gm_bands.py [options] FILE.mid [FILE.mid ...]

Each MIDI file is rendered twice: by Kolvane (`kolvane-song import-midi`,
then `render`) and by fluidsynth with a sampled General MIDI font (the
peer; Debian's fluidsynth and fluid-soundfont-gm). For each render it prints
the share of the total energy (both channels) in five bands, in dB, and the
RMS level in dBFS, over the length both renders have (the song; the longer
tail of one render is left out). The last lines give a verdict per band:
how many files are within the tolerance of the peer and the worst
difference. With --png DIR it writes DIR/NAME.png per file: the two
spectrograms (mono mix) in one picture, Kolvane on top, the peer below,
on one time axis and one dB scale (sox's spectrogram effect).

With --probe, the files are written first: one per General MIDI program
(`--probe 0-7,40`: a C major scale over two octaves, then a held chord) or
per drum key (`--probe d35-d59`: the key struck eight times on channel 10),
so that one program can be set against the same program of the peer.

Needs /usr/bin/python3 with python3-numpy, sox and fluidsynth. The peer's
renders do not change between runs, so they are kept in --cache.
"""
import argparse
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
# Band edges in Hz; the bands are [edge_k, edge_k+1).
EDGES = [0, 250, 2000, 6000, 12000, RATE / 2 + 1]
BAND_NAMES = ["<250", "250-2k", "2k-6k", "6k-12k", ">12k"]
FFT = 16384  # Hann-windowed segments with half overlap


def read_wav(path, seconds=None):
    """Returns the samples of a sound file as float32 frames x channels."""
    cmd = ["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE), "-c", "2", "-"]
    if seconds:
        cmd += ["trim", "0", str(seconds)]
    raw = subprocess.run(cmd, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(-1, 2)


def band_energies(x):
    """Energy per band of both channels (Welch sum of Hann-windowed powers)."""
    window = np.hanning(FFT).astype(np.float32)
    freqs = np.fft.rfftfreq(FFT, 1.0 / RATE)
    index = np.searchsorted(EDGES, freqs, side="right") - 1
    power = np.zeros(len(freqs))
    hop = FFT // 2
    if len(x) < FFT:
        x = np.concatenate([x, np.zeros((FFT - len(x), 2), np.float32)])
    for start in range(0, len(x) - FFT + 1, hop * 32):
        # 32 segments at a time keep memory small on long files.
        stop = min(start + hop * 31 + FFT, len(x))
        block = x[start:stop]
        n = (len(block) - FFT) // hop + 1
        if n <= 0:
            continue
        for ch in range(2):
            frames = np.lib.stride_tricks.sliding_window_view(block[:, ch], FFT)[::hop][:n]
            spectrum = np.fft.rfft(frames * window, axis=1)
            power += (spectrum.real ** 2 + spectrum.imag ** 2).sum(axis=0)
    return np.bincount(index, weights=power, minlength=len(BAND_NAMES))[: len(BAND_NAMES)]


def analyse(x):
    """Band shares in dB and the RMS in dBFS of frames x 2."""
    e = band_energies(x)
    total = e.sum()
    shares = [10 * np.log10(max(v / total, 1e-20)) if total > 0 else -200.0 for v in e]
    rms = np.sqrt(np.mean(x.astype(np.float64) ** 2)) if len(x) else 0.0
    return shares, 20 * np.log10(max(rms, 1e-10))


def vlq(v):
    out = [v & 0x7F]
    while v > 0x7F:
        v >>= 7
        out.insert(0, 0x80 | (v & 0x7F))
    return bytes(out)


def probe_midi(item):
    """A one-track MIDI file at 120 bpm, 480 ticks a quarter: program P
    plays a scale and a chord; drum key dK is struck eight times."""
    events = []  # (tick, bytes)
    if item.startswith("d"):
        key = int(item[1:])
        for k in range(8):
            events += [(k * 480, bytes([0x99, key, 100])), (k * 480 + 240, bytes([0x89, key, 0]))]
        end = 8 * 480 + 1920
    else:
        program = int(item)
        events.append((0, bytes([0xC0, program])))
        scale = [48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72]
        for k, note in enumerate(scale):
            events += [(k * 480, bytes([0x90, note, 96])), (k * 480 + 440, bytes([0x80, note, 0]))]
        t = len(scale) * 480
        for note in (48, 60, 64, 67, 72):
            events += [(t, bytes([0x90, note, 96])), (t + 1920 * 2, bytes([0x80, note, 0]))]
        end = t + 1920 * 3
    events.sort(key=lambda e: (e[0], e[1][0] >> 4 != 8))
    track, last = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20"), 0
    for tick, data in events + [(end, b"\xff\x2f\x00")]:
        track += vlq(tick - last) + data
        last = tick
    return b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 1, 0xE0]) + b"MTrk" + \
        len(track).to_bytes(4, "big") + bytes(track)


def probe_items(text):
    """'0-7,40,d35-d38' -> ['0', ..., '7', '40', 'd35', ..., 'd38']."""
    items = []
    for part in text.split(","):
        drum = part.startswith("d")
        lo, _, hi = part.replace("d", "").partition("-")
        items += [("d" if drum else "") + str(k) for k in range(int(lo), int(hi or lo) + 1)]
    return items


def render_ours(midi, tool, out):
    image = out + ".kvi"
    r = subprocess.run([tool, "import-midi", midi, "-o", image], capture_output=True, text=True)
    if r.returncode:
        raise RuntimeError(f"{midi}: import-midi failed: {r.stderr.strip()}")
    r = subprocess.run([tool, "render", image, "-o", out], capture_output=True, text=True)
    os.unlink(image)
    if r.returncode:
        raise RuntimeError(f"{midi}: render failed: {r.stderr.strip()}")


def render_peer(midi, soundfont, cache):
    """Renders with fluidsynth once per MIDI file and font; returns the path."""
    with open(midi, "rb") as f:
        key = hashlib.sha256(f.read() + soundfont.encode()).hexdigest()[:16]
    path = os.path.join(cache, f"{os.path.splitext(os.path.basename(midi))[0]}-{key}.wav")
    if not os.path.exists(path):
        part = path + ".part.wav"
        subprocess.run(["fluidsynth", "-ni", "-q", "-F", part, "-r", str(RATE), soundfont, midi],
                       check=True, capture_output=True)
        os.replace(part, path)
    return path


def spectrograms(ours, peer, seconds, title, png):
    """One PNG: the mono mix of each render as a channel of one file, so sox
    draws Kolvane's spectrogram above the peer's on the same scale."""
    with tempfile.TemporaryDirectory() as tmp:
        mono = []
        for k, path in enumerate([ours, peer]):
            m = os.path.join(tmp, f"{k}.wav")
            subprocess.run(["sox", path, "-c", "1", "-r", str(RATE), m, "trim", "0", str(seconds)],
                           check=True, capture_output=True)
            mono.append(m)
        subprocess.run(["sox", "-M", mono[0], mono[1], "-n", "spectrogram", "-x", "1200", "-Y", "1000",
                        "-z", "100", "-t", title, "-c", "top: Kolvane, bottom: fluidsynth + FluidR3_GM",
                        "-o", png], check=True, capture_output=True)


def measure(midi, args, cache):
    name = os.path.splitext(os.path.basename(midi))[0]
    with tempfile.TemporaryDirectory() as tmp:
        ours = os.path.join(tmp, "ours.wav")
        render_ours(midi, args.tool, ours)
        peer = render_peer(midi, args.soundfont, cache)
        a = read_wav(ours)
        b = read_wav(peer)
        n = min(len(a), len(b))
        if args.seconds:
            n = min(n, int(args.seconds * RATE))
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            shutil.copy(ours, os.path.join(args.keep, name + ".wav"))
        if args.png:
            os.makedirs(args.png, exist_ok=True)
            spectrograms(ours, peer, n / RATE, name, os.path.join(args.png, name + ".png"))
        return name, analyse(a[:n]), analyse(b[:n]), n / RATE


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.environ.get("KOLVANE_BUILD_DIR", os.path.join(here, "..", "..", "build"))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("midi", nargs="*", help="General MIDI files")
    p.add_argument("--probe", metavar="LIST", help="measure generated files: programs (0-127) and drum keys (d27-d87)")
    p.add_argument("--tool", default=os.path.join(build, "kolvane-song"), help="kolvane-song to render with")
    p.add_argument("--soundfont", default=SOUNDFONT, help="the peer's General MIDI font")
    p.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "gm_bands_peer"),
                   help="folder for the peer's renders")
    p.add_argument("--seconds", type=float, help="measure only the first seconds (default: the whole file)")
    p.add_argument("--png", metavar="DIR", help="write DIR/NAME.png, the two spectrograms")
    p.add_argument("--keep", metavar="DIR", help="keep Kolvane's renders as DIR/NAME.wav")
    p.add_argument("--band-tolerance", type=float, default=6.0, help="dB (default 6)")
    p.add_argument("--rms-tolerance", type=float, default=3.0, help="dB (default 3)")
    p.add_argument("--jobs", type=int, default=2, help="files measured at once (default 2)")
    p.add_argument("--strict", action="store_true", help="exit 1 when any value is out of tolerance")
    args = p.parse_args()
    if not os.path.exists(args.tool):
        sys.exit(f"gm_bands: {args.tool} is missing: build first or give --tool")
    for prog in ("sox", "fluidsynth"):
        if not shutil.which(prog):
            sys.exit(f"gm_bands: {prog} is missing (apt-get install sox fluidsynth fluid-soundfont-gm)")
    os.makedirs(args.cache, exist_ok=True)
    if args.probe:
        folder = os.path.join(args.cache, "probe")
        os.makedirs(folder, exist_ok=True)
        for item in probe_items(args.probe):
            path = os.path.join(folder, f"{'drum_' + item[1:] if item[0] == 'd' else 'program_' + item}.mid")
            with open(path, "wb") as f:
                f.write(probe_midi(item))
            args.midi.append(path)
    if not args.midi:
        sys.exit("gm_bands: give MIDI files or --probe")

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        rows = list(pool.map(lambda m: measure(m, args, args.cache), args.midi))

    cols = BAND_NAMES + ["RMS dBFS"]
    width = max(len(r[0]) for r in rows + [("file",)])
    print(f"{'file':<{width}}  " + "  ".join(f"{c:>19}" for c in cols))
    print(f"{'':<{width}}  " + "  ".join(f"{'ours/  peer   diff':>19}" for _ in cols))
    diffs = []
    for name, (sa, ra), (sb, rb), seconds in rows:
        cells = [f"{x:6.1f}/{y:6.1f} {x - y:+5.1f}" for x, y in zip(sa + [ra], sb + [rb])]
        diffs.append([x - y for x, y in zip(sa + [ra], sb + [rb])])
        print(f"{name:<{width}}  " + "  ".join(f"{c:>19}" for c in cells))
    diffs = np.array(diffs)
    print()
    out = 0
    for k, col in enumerate(cols):
        tol = args.rms_tolerance if k == len(cols) - 1 else args.band_tolerance
        d = diffs[:, k]
        bad = [rows[i][0] for i in range(len(rows)) if abs(d[i]) > tol]
        worst = int(np.argmax(np.abs(d)))
        verdict = "PASS" if not bad else "FAIL"
        out |= bool(bad)
        print(f"{col:>9}: {verdict}  {len(rows) - len(bad)}/{len(rows)} within +-{tol:g} dB, "
              f"mean {d.mean():+.1f}, worst {d[worst]:+.1f} ({rows[worst][0]})"
              + (f"; out: {', '.join(bad)}" if bad else ""))
    return 1 if (out and args.strict) else 0


if __name__ == "__main__":
    sys.exit(main())
