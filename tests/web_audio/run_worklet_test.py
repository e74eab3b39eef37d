#!/usr/bin/env python3
"""Runs worklet_test.html in headless Chromium through chromedriver.

usage: run_worklet_test.py SITE_DIR NATIVE_WAV:RATE...

SITE_DIR holds kolvane-audio-worklet.js and kolvane-audio.js. First
api_test.html checks window.KolvaneAudio on a live AudioContext; then
each NATIVE_WAV, a float WAV
written by kolvane-song render --float --block 128 --rate RATE; its samples
become native-RATE.f32 beside a copy of the worklet and the test page in a
temporary folder, served on 127.0.0.1 only. Prints each page's verdict;
exit status 0 when every rate passes, 1 otherwise.
"""
import contextlib
import functools
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wav_floats(path):
    """The data chunk of a 32-bit float stereo WAV, as raw bytes."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    at, fmt = 12, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            if not fmt or fmt[0] not in (3, 0xFFFE) or fmt[1] != 2 or fmt[5] != 32:
                raise SystemExit(f"{path}: not 32-bit float stereo")
            return body
        at += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no data chunk")


def webdriver(port, method, path, body=None):
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}{path}", method=method,
        data=None if body is None else json.dumps(body).encode(),
        headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=120) as response:
        return json.loads(response.read() or b"{}").get("value")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    site, natives = argv[1], argv[2:]
    chromium = os.environ.get("CHROMIUM", shutil.which("chromium") or "/usr/bin/chromium")
    driver = os.environ.get("CHROMEDRIVER", shutil.which("chromedriver") or "/usr/bin/chromedriver")
    with tempfile.TemporaryDirectory(prefix="kolvane-web-audio-") as tmp:
        for name in ("kolvane-audio-worklet.js", "kolvane-audio.js"):
            shutil.copy(os.path.join(site, name), tmp)
        for name in ("worklet_test.html", "api_test.html"):
            shutil.copy(os.path.join(HERE, name), tmp)
        runs = []
        for item in natives:
            wav, rate = item.rsplit(":", 1)
            raw = wav_floats(wav)
            open(os.path.join(tmp, f"native-{rate}.f32"), "wb").write(raw)
            runs.append((int(rate), len(raw) // 8))

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=tmp))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        site_port = server.server_address[1]

        driver_port = free_port()
        proc = subprocess.Popen([driver, f"--port={driver_port}"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        failed = False
        try:
            for _ in range(100):
                with contextlib.suppress(OSError):
                    if webdriver(driver_port, "GET", "/status").get("ready"):
                        break
                time.sleep(0.1)
            caps = {"capabilities": {"alwaysMatch": {
                "browserName": "chrome",
                "goog:chromeOptions": {"binary": chromium, "args": [
                    "--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                    "--autoplay-policy=no-user-gesture-required"]}}}}
            session = webdriver(driver_port, "POST", "/session", caps)["sessionId"]
            try:
                pages = [("api_test.html", "API")] + [
                    (f"worklet_test.html?rate={rate}&frames={frames}", f"{rate} Hz") for rate, frames in runs]
                for page, name in pages:
                    url = f"http://127.0.0.1:{site_port}/{page}"
                    webdriver(driver_port, "POST", f"/session/{session}/url", {"url": url})
                    result = "running"
                    deadline = time.time() + 180
                    while result.startswith("running") and time.time() < deadline:
                        time.sleep(0.25)
                        result = webdriver(driver_port, "POST", f"/session/{session}/execute/sync", {
                            "script": "return document.getElementById('result').textContent", "args": []})
                    print(result if not result.startswith("running") else f"FAIL {name}: no verdict in 180 s")
                    failed = failed or not result.startswith("PASS")
            finally:
                webdriver(driver_port, "DELETE", f"/session/{session}")
        finally:
            proc.terminate()
            proc.wait()
            server.shutdown()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
