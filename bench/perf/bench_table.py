#!/usr/bin/env python3
"""Runs Kolvane's benchmarks from an optimised build and prints one table.

    bench_table.py BUILD_DIR [--skip-render] [--skip-peer] [--goals-only]

Figures are CPU time of one thread unless a row says otherwise; the renderer
rows are wall-clock time per frame with glFinish (the GPU is the CPU here).
"""
import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# A real multi-track General MIDI file that Debian ships (package
# openttd-openmsx; scripts/bench installs it): 12 tracks, 10 channels, 195 s.
REAL_MIDI = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid"


def run_bench(binary, bench_filter=None, extra=()):
    """Runs one Google Benchmark binary; returns {name: record}."""
    if not os.path.exists(binary):
        raise SystemExit(f"bench: {binary} was not built")
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    cmd = [binary, f"--benchmark_out={path}", "--benchmark_out_format=json"]
    if bench_filter:
        cmd.append(f"--benchmark_filter={bench_filter}")
    cmd.extend(extra)
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", KOLVANE_NO_DIALOGS="1")
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        data = {"benchmarks": []}
    finally:
        if os.path.exists(path):
            os.remove(path)
    if result.returncode != 0 and not data["benchmarks"]:
        sys.stderr.write(f"bench: {os.path.basename(binary)} failed: {result.stderr.strip()}\n")
        return {}
    return {b["name"]: b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"}


def ns(record):
    """CPU time of one iteration in nanoseconds."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[record.get("time_unit", "ns")]
    return record["cpu_time"] * scale


def real_ms(record):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[record.get("time_unit", "ns")]
    return record["real_time"] * scale


def best_cpu_seconds(cmds, runs=2):
    """Least CPU time of `runs` runs of the command sequence (whole processes)."""
    best = None
    for _ in range(runs):
        total = 0.0
        for cmd in cmds:
            sec, rc = cpu_seconds(cmd)
            if rc != 0:
                return None
            total += sec
        best = total if best is None else min(best, total)
    return best


def wav_seconds(path):
    import wave
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def cpu_seconds(cmd):
    """Runs cmd; returns (user + system CPU seconds of it and its children, return code)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace") if proc.stderr else ""
    if proc.returncode != 0:
        sys.stderr.write(f"bench: {' '.join(cmd)} failed: {err.strip()}\n")
    return usage.ru_utime + usage.ru_stime, proc.returncode


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, goal=""):
        self.rows.append((figure, value, goal))

    def section(self, title):
        self.rows.append((f"**{title}**", "", ""))

    def print(self):
        head = ("Figure", "Value", "Goal")
        widths = [max(len(r[i]) for r in self.rows + [head]) for i in range(3)]
        line = lambda r: "| " + " | ".join(r[i].ljust(widths[i]) for i in range(3)) + " |"
        print(line(head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def per_sample(record, samples):
    return f"{ns(record) / samples:.1f} ns/sample"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--skip-render", action="store_true", help="leave out the OpenGL rows")
    ap.add_argument("--skip-peer", action="store_true", help="leave out fluidsynth")
    ap.add_argument("--goals-only", action="store_true", help="only the song render goals")
    args = ap.parse_args()
    b = os.path.abspath(args.build)
    t = Table()

    # 0. The goals of the song render, measured side by side in this run.
    song_tool = f"{b}/kolvane-song"
    fluid = shutil.which("fluidsynth")
    t.section("Song render goals (whole process, user + system CPU, best of 2 runs)")
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "song.wav")
        cpu = best_cpu_seconds([[song_tool, "render", "-o", wav]])
        if cpu:
            length = wav_seconds(wav)
            t.add(f"The game's song ({length:.2f} s): kolvane-song render -o song.wav",
                  f"{length / cpu:.0f}x real time ({cpu:.2f} s)", ">= 200x")
        if os.path.exists(REAL_MIDI) and not args.skip_peer:
            image = os.path.join(tmp, "real.kvi")
            ours = best_cpu_seconds([[song_tool, "import-midi", REAL_MIDI, "-o", image], [song_tool, "render", image, "-o", wav]])
            name = f"{os.path.basename(REAL_MIDI)} (openttd-openmsx, {wav_seconds(wav):.0f} s)" if ours else ""
            if ours:
                t.add(f"{name}: kolvane-song import-midi + render", f"{ours:.2f} s")
            theirs = None
            if fluid and os.path.exists(SOUNDFONT):
                theirs = best_cpu_seconds([[fluid, "-ni", "-q", "-F", os.path.join(tmp, "fluid.wav"),
                                            "-r", "44100", SOUNDFONT, REAL_MIDI]])
                if theirs:
                    t.add(f"{os.path.basename(REAL_MIDI)}: fluidsynth -ni -F, fluid-soundfont-gm", f"{theirs:.2f} s")
            if ours and theirs:
                t.add("Ratio fluidsynth / kolvane-song on the real file", f"{theirs / ours:.2f}x", ">= 4x")
        elif not args.skip_peer:
            t.add("Real General MIDI file", "not measured (openttd-openmsx not installed)")

    if args.goals_only:
        print_table(t, b)
        return

    # 1. Song render and units.
    t.section("Song render (44100 Hz, one thread)")
    song = run_bench(f"{b}/bench/perf/perf_song_bench")
    if "BM_SongRender" in song:
        r = song["BM_SongRender"]
        t.add(f"Whole song ({r['song_s']:.1f} s) through SongPlayer::render",
              f"{r['audio_x']:.0f}x real time", ">= 200x")
    if "BM_SongSeek" in song:
        t.add("Seek of play to 30 s into the song (events only, no audio)", f"{ns(song['BM_SongSeek']) / 1e3:.0f} us")
    synth = run_bench(f"{b}/bench/synth/synth_bench", "BM_OneVoicePerMode|BM_OscillatorBlock")
    mode_names = ["off", "saw/triangle", "pulse", "sine", "noise", "phase modulation", "aux A", "aux B"]
    by_mode = lambda kind: sorted(((int(n.split(":")[-1]), r) for n, r in synth.items() if n.startswith(kind)),
                                  key=lambda mr: mr[0])
    for mode, r in by_mode("BM_OscillatorBlock"):
        t.add(f"Oscillator alone, {mode_names[mode]} (mode {mode})", per_sample(r, 128))
    for mode, r in by_mode("BM_OneVoicePerMode"):
        t.add(f"Engine with one voice, oscillator 1 {mode_names[mode]} (whole chain and master)",
              per_sample(r, 1024))
    units = run_bench(f"{b}/bench/synth_units/synth_units_bench", "BM_FilterMode|BM_DistortionMode")
    filter_names = {1: "low-pass", 2: "band-pass", 3: "high-pass", 4: "notch", 5: "peak",
                    6: "ladder low-pass", 7: "ladder high-pass"}
    dist_names = {1: "overdrive", 2: "clip", 3: "bit crusher", 4: "decimator"}
    for name, r in sorted(units.items(), key=lambda kv: (kv[0].split("/")[0], int(kv[0].split(":")[-1]))):
        mode = int(name.split(":")[-1])
        if name.startswith("BM_FilterMode"):
            t.add(f"Filter, {filter_names[mode]} (mode {mode})", per_sample(r, 128))
        else:
            label = dist_names.get(mode, f"through filter mode {mode - 4}")
            t.add(f"Distortion, {label} (mode {mode})", per_sample(r, 128))
    fx = run_bench(f"{b}/bench/synth_units/synth_units_bench",
                   "BM_ModDelay|BM_Compressor/2/0|BM_Compressor/1/0|BM_Reverb|BM_Echo|BM_BassBoost")
    fx_names = {"BM_ModDelay": "Channel modulated delay (stereo)",
                "BM_Compressor/1/0": "Channel compressor, peak, look-ahead 20 ms (stereo)",
                "BM_Compressor/2/0": "Channel compressor, RMS, look-ahead 20 ms (stereo)",
                "BM_BassBoost": "Channel bass boost (stereo)",
                "BM_Reverb": "Master reverb (mono send, stereo out)",
                "BM_Echo": "Master echo (mono send, stereo out)"}
    for key, label in fx_names.items():
        if key in fx:
            t.add(label, f"{ns(fx[key]) / 128:.1f} ns/frame")
    if os.path.exists(REAL_MIDI):
        plugin = run_bench(f"{b}/bench/plugin/plugin_bench")
        for key, label in (("BM_PluginOnRealFile/iterations:3",
                            "Instrument plugin: keep_on_rolling.mid, first minute, 512-frame blocks"),
                           ("BM_PluginOnRealFileCutoffsAutomated/iterations:3",
                            "Same, every part's cutoff set every block"),
                           ("BM_PluginLv2OnRealFile/iterations:3", "Same minute through kolvane.lv2 (lilv)"),
                           ("BM_PluginClapOnRealFile/iterations:3", "Same minute through kolvane.clap"),
                           ("BM_PluginClapOnRealFileCutoffsAutomated/iterations:3",
                            "kolvane.clap, every part's cutoff automated every block"),
                           ("BM_PluginVst3OnRealFile/iterations:3",
                            "Same minute through kolvane.vst3 (no program changes: VST3 carries none)"),
                           ("BM_PluginVst3OnRealFileCutoffsAutomated/iterations:3",
                            "kolvane.vst3, every part's cutoff automated every block"),
                           ("BM_SongPlayerOnRealFile/iterations:3",
                            "Same minute: kolvane-song import-midi + song player")):
            if key in plugin and "cpu_ms_per_audio_s" in plugin[key]:
                t.add(label, f"{plugin[key]['cpu_ms_per_audio_s'] * 1e3:.1f} ms CPU per s of audio")
    speech = run_bench(f"{b}/bench/speech/speech_bench")
    if "BM_SpeechProcessBlock" in speech:
        t.add("Speech filter bank (channel 15)", f"{ns(speech['BM_SpeechProcessBlock']) / 128:.1f} ns/frame")
    if "BM_SpeechAdvanceAndProcessBlock" in speech:
        t.add("Speech filter bank with a sequencer step per block",
              f"{ns(speech['BM_SpeechAdvanceAndProcessBlock']) / 128:.1f} ns/frame")

    # 2. Game CPU frame.
    t.section("Game CPU frame")
    frame = run_bench(f"{b}/bench/perf/perf_frame_bench")
    for name, r in frame.items():
        t.add(f"intro_frame without GL, median ({int(r['frames'])} frames of scripted play)",
              f"{r['median_us']:.1f} us", "<= 20 us")
        t.add("intro_frame without GL, worst frame", f"{r['worst_us']:.1f} us")
    game = run_bench(f"{b}/bench/game/game_bench", "BM_UpdateBallsWorstCase")
    for name, r in game.items():
        t.add("update_balls worst case (16 balls x 16 sub-steps of long sweeps)", f"{ns(r) / 1e3:.0f} us")

    # 3. Renderer.
    if not args.skip_render:
        t.section("Renderer, 1080 x 720 (wall clock per frame, glFinish)")
        render = run_bench(f"{b}/bench/perf/perf_render_bench")
        labels = {"BM_ScenePass_Start": "Scene pass, starting view",
                  "BM_ScenePass_HallLaser": "Scene pass, hall with enemies and laser",
                  "BM_PostPass_Start": "Post pass, starting view",
                  "BM_PostPass_HallLaser": "Post pass, hall with enemies and laser"}
        for key, label in labels.items():
            match = [r for n, r in render.items() if n.startswith(key + "/")]
            if match:
                t.add(label, f"{real_ms(match[0]):.0f} ms")
        for scale in (100, 50, 25):
            match = [r for n, r in render.items() if n.startswith(f"BM_ScenePassScaled_HallLaser/{scale}/")]
            if match:
                t.add(f"Scene pass, hall, render scale {scale / 100:g} (--scale)", f"{real_ms(match[0]):.0f} ms")
        if not render:
            t.add("Renderer", "not measured (no OpenGL 4.4 context)")

    # 4. The peer.
    if not args.skip_peer:
        t.section("Peer: the same song, whole file rendered to WAV (CPU s)")
        with tempfile.TemporaryDirectory() as tmp:
            midi = os.path.join(tmp, "song.mid")
            subprocess.run([song_tool, "export-midi", "-o", midi], check=True)
            ours, rc1 = cpu_seconds([song_tool, "render", "-o", os.path.join(tmp, "ours.wav")])
            t.add("kolvane-song render", f"{ours:.2f} s")
            if fluid and os.path.exists(SOUNDFONT):
                theirs, rc2 = cpu_seconds([fluid, "-ni", "-q", "-F", os.path.join(tmp, "fluid.wav"),
                                           "-r", "44100", SOUNDFONT, midi])
                t.add("fluidsynth -F with fluid-soundfont-gm (loads a 140 MB font)", f"{theirs:.2f} s")
                if rc1 == 0 and rc2 == 0 and ours > 0:
                    t.add("Ratio fluidsynth / kolvane-song", f"{theirs / ours:.2f}")
            else:
                t.add("fluidsynth", "not installed")

    print_table(t, b)


def print_table(t, b):
    print(f"Machine: {cpu_model()}, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} "
          f"when the table was printed; Release build in {b}")
    t.print()


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


if __name__ == "__main__":
    main()
