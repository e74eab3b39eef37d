#!/usr/bin/env python3
"""The web build's tests in headless Chromium, driven through chromedriver
(W3C WebDriver over HTTP on 127.0.0.1; this file is its client).

    web_test.py --site dist/web --shot build/kolvane-shot [--only NAME ...]

Tests (each prints "PASS name" or "FAIL name: why"; the exit status is 1
when one failed):
  frame0    ?test=frame0 draws the first frame from the start state; its
            pixels equal kolvane-shot --frames 1 within 1/255 everywhere
            (at full size, and at ?scale=0.5 against --scale 0.5).
  trace     a scripted 300-frame run through the page's test hook gives
            the same game trace, byte for byte, as kolvane-shot --no-render
            --trace with the same script (tests/web/trace_script.txt).
  page      the page loads and shows its title screen, with the window
            title as its title, no request beyond 127.0.0.1 and no console
            error.
  nowebgl   started with WebGL disabled, the page says "WebGL2 missing".
  badshader with a scene shader that does not compile, the page shows
            "Frag Error!" with the compiler's log (not a dialog) and goes on.
  play      a click on the title screen (with options in the URL) starts
            the game: the title goes, the loop runs and key 2 (pressed
            through the browser) selects the laser gun, with no message and
            no console error.

Chromium draws through Mesa's llvmpipe (--use-gl=angle --use-angle=gl-egl
--ignore-gpu-blocklist); a frame costs about 2 s there, so only single frames
are drawn. The site is served by Python's http.server on 127.0.0.1, and
every host name but 127.0.0.1 resolves to nothing, so a page that reached
out would fail loudly.
"""

import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW_TITLE = 'Kolvane - KJ07 - R. Ostrand - Music M. Quellin'
WIDTH, HEIGHT = 1080, 720

CHROMIUM_ARGS = [
    '--headless', '--no-sandbox', '--disable-dev-shm-usage', '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-extensions', '--mute-audio', '--window-size=1280,900',
    '--use-gl=angle', '--use-angle=gl-egl', '--ignore-gpu-blocklist',
    '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
]


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


# --- The site's server ---------------------------------------------------------

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(site):
    handler = functools.partial(QuietHandler, directory=site)
    server = socketserver.ThreadingTCPServer(('127.0.0.1', 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


# --- WebDriver client ----------------------------------------------------------

class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, extra_args=()):
        self.port = free_port()
        self.log = tempfile.NamedTemporaryFile(prefix='kv-chromedriver-', suffix='.log', delete=False)
        self.process = subprocess.Popen(['chromedriver', f'--port={self.port}', '--allowed-ips=127.0.0.1'],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f'http://127.0.0.1:{self.port}'
        deadline = time.time() + 30
        while True:
            try:
                if self.request('GET', '/status').get('ready'):
                    break
            except (OSError, WebDriverError):
                pass
            if time.time() > deadline:
                self.quit()
                raise WebDriverError('chromedriver did not start')
            time.sleep(0.2)
        options = {'args': CHROMIUM_ARGS + list(extra_args)}
        binary = shutil.which('chromium')
        if binary:
            options['binary'] = binary
        caps = {'capabilities': {'alwaysMatch': {
            'browserName': 'chrome',
            'goog:chromeOptions': options,
            'goog:loggingPrefs': {'browser': 'ALL', 'performance': 'ALL'},
            'timeouts': {'script': 300000, 'pageLoad': 300000},
        }}}
        try:
            self.session = self.request('POST', '/session', caps, timeout=120)['sessionId']
        except Exception:
            self.quit()
            raise

    def request(self, method, path, body=None, timeout=600):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                value = json.loads(response.read())['value']
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read())['value']
            except Exception:
                raise WebDriverError(f'{method} {path}: HTTP {e.code}') from None
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message', '')[:500]}") from None
        return value

    def go(self, url):
        self.request('POST', f'/session/{self.session}/url', {'url': url})

    def run(self, script, *args):
        return self.request('POST', f'/session/{self.session}/execute/sync', {'script': script, 'args': list(args)})

    def wait_for(self, script, timeout, what):
        deadline = time.time() + timeout
        while True:
            value = self.run(script)
            if value:
                return value
            if time.time() > deadline:
                raise WebDriverError(f'timed out after {timeout} s waiting for {what}')
            time.sleep(0.25)

    def logs(self, kind):
        return self.request('POST', f'/session/{self.session}/se/log', {'type': kind})

    def quit(self):
        try:
            if getattr(self, 'session', None):
                self.request('DELETE', f'/session/{self.session}', timeout=60)
        except Exception:
            pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


# --- PNG reading (kolvane-shot's frames: 8-bit RGB, not interlaced) --------

def read_png_rgb(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(f'{path}: not a PNG file')
    pos, idat, width, height = 8, [], 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or colour != 2 or interlace:
                raise ValueError(f'{path}: expected 8-bit RGB without interlacing')
        elif kind == b'IDAT':
            idat.append(body)
        elif kind == b'IEND':
            break
    raw = zlib.decompress(b''.join(idat))
    stride = width * 3
    out = bytearray(stride * height)
    prev = bytearray(stride)
    at = 0
    for y in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind == 1:
            for i in range(3, stride):
                line[i] = (line[i] + line[i - 3]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - 3] if i >= 3 else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - 3] if i >= 3 else 0
                b = prev[i]
                c = prev[i - 3] if i >= 3 else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        elif kind != 0:
            raise ValueError(f'{path}: unknown PNG filter {kind}')
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return width, height, bytes(out)


# --- Tests -----------------------------------------------------------------------

def console_errors(driver):
    entries = driver.logs('browser')
    return [e.get('message', '') for e in entries if e.get('level') == 'SEVERE']


def requested_urls(driver):
    urls = []
    for entry in driver.logs('performance'):
        try:
            message = json.loads(entry['message'])['message']
        except (KeyError, ValueError):
            continue
        if message.get('method') == 'Network.requestWillBeSent':
            urls.append(message['params']['request']['url'])
    return urls


# The frames compared: page URL parameters, kolvane-shot options. The page
# picks the automatic scale unless told a scale, so the full size is asked for.
FRAME0_CASES = [
    ('&scale=1', []),
    ('&scale=0.5', ['--scale', '0.5']),  # the scaled scene pass, letterboxed presentation
]


def test_frame0(args, site_url, work):
    for params, shot_options in FRAME0_CASES:
        problem = compare_frame0(args, site_url, work, params, shot_options)
        if problem:
            return f'?test=frame0{params}: {problem}'
    return None


def compare_frame0(args, site_url, work, params, shot_options):
    shot_dir = os.path.join(work, 'shot' + params.replace('&', '_').replace('=', '_'))
    env = dict(os.environ, SDL_VIDEODRIVER='offscreen', KOLVANE_NO_DIALOGS='1')
    result = subprocess.run([args.shot, '--frames', '1', '--png', shot_dir] + shot_options, env=env,
                            capture_output=True, text=True)
    if result.returncode != 0:
        return f'kolvane-shot failed: {result.stderr.strip()}'
    width, height, native = read_png_rgb(os.path.join(shot_dir, 'frame_000000.png'))
    if (width, height) != (WIDTH, HEIGHT):
        return f'kolvane-shot wrote {width} x {height}'

    driver = Driver()
    try:
        driver.go(site_url + '?test=frame0' + params)
        status = driver.wait_for(
            "const t = window.kolvaneTest; return t && t.status !== 'loading' ? t.status : null;",
            args.timeout, 'the first frame')
        if status != 'done':
            messages = driver.run('return window.kolvaneTest.messages;')
            return f'the page did not draw the frame: {messages}'
        info = driver.run('const t = window.kolvaneTest; return [t.width, t.height, t.hash];')
        pixels = base64.b64decode(driver.run('return window.kolvaneTest.pixels;'))
        errors = console_errors(driver)
    finally:
        driver.quit()
    if info[:2] != [WIDTH, HEIGHT] or len(pixels) != WIDTH * HEIGHT * 3:
        return f'the page published {info[0]} x {info[1]} ({len(pixels)} bytes)'
    if errors:
        return f'console errors: {errors}'
    worst, worst_at, off, equal = 0, 0, 0, 0
    for i, (a, b) in enumerate(zip(native, pixels)):
        d = a - b if a > b else b - a
        if d == 0:
            equal += 1
        elif d > 1:
            off += 1
        if d > worst:
            worst, worst_at = d, i
    note = (f'page hash {info[2]}; {equal * 100.0 / len(pixels):.2f} % of the channels equal, '
            f'largest difference {worst}/255')
    if worst > 1:
        pixel = worst_at // 3
        return (f'{off} channels differ by more than 1/255 (largest {worst}/255 at x {pixel % WIDTH}, '
                f'y {pixel // WIDTH} from the top); {note}')
    print(f'  frame0{params}: {note}')
    return None


def test_trace(args, site_url, work):
    script_path = os.path.join(HERE, 'trace_script.txt')
    trace_path = os.path.join(work, 'native-trace.jsonl')
    frames, step = 300, 16
    result = subprocess.run([args.shot, '--no-render', '--frames', str(frames), '--step', str(step),
                             '--script', script_path, '--trace', trace_path], capture_output=True, text=True)
    if result.returncode != 0:
        return f'kolvane-shot failed: {result.stderr.strip()}'
    with open(trace_path) as f:
        native = f.read()
    with open(script_path) as f:
        script = f.read()

    driver = Driver()
    try:
        driver.go(site_url + '?test=trace')
        driver.wait_for("const t = window.kolvaneTest; return t && t.status === 'ready';", args.timeout,
                        'the trace hook')
        started = time.time()
        web = driver.run('return window.kolvaneTest.trace(arguments[0], arguments[1], arguments[2]);',
                         script, frames, step)
        seconds = time.time() - started
        errors = console_errors(driver)
    finally:
        driver.quit()
    if web.startswith('error: '):
        return web
    if errors:
        return f'console errors: {errors}'
    if web != native:
        native_lines, web_lines = native.splitlines(), web.splitlines()
        for i, (a, b) in enumerate(zip(native_lines, web_lines)):
            if a != b:
                return f'the traces differ from frame {i} on:\n  native {a[:400]}\n  web    {b[:400]}'
        return f'the traces differ in length: native {len(native_lines)} lines, web {len(web_lines)}'
    print(f'  trace: {frames} frames, {len(web)} bytes, equal (the page ran them in {seconds:.2f} s)')
    return None


def test_page(args, site_url, work):
    driver = Driver()
    try:
        driver.go(site_url)
        driver.wait_for("const t = window.kolvaneTest; return t && t.status !== 'loading';", args.timeout,
                        'the page to start')
        status = driver.run('return window.kolvaneTest.status;')
        messages = driver.run('return window.kolvaneTest.messages;')
        title = driver.run('return document.title;')
        play = driver.run("return document.getElementById('play').textContent;")
        title_shown = driver.run("return !document.getElementById('title').hidden;")
        errors = console_errors(driver)
        urls = requested_urls(driver)
    finally:
        driver.quit()
    if status != 'ready' or messages:
        return f'the page did not get ready: status {status}, messages {messages}'
    if title != WINDOW_TITLE:
        return f'the page is titled "{title}"'
    if not title_shown or play != 'Click to play':
        return f'no title screen with "Click to play" (shown {title_shown}, "{play}")'
    if errors:
        return f'console errors: {errors}'
    outside = [u for u in urls if not u.startswith(site_url) and not u.startswith('data:')]
    if outside:
        return f'requests beyond the site: {outside}'
    if not any(u.endswith('kolvane.wasm') for u in urls):
        return f'the request log misses kolvane.wasm: {urls}'
    print(f'  page: {len(urls)} requests, all to {site_url}')
    return None


def test_nowebgl(args, site_url, work):
    driver = Driver(['--disable-webgl', '--disable-3d-apis'])
    try:
        driver.go(site_url)
        driver.wait_for("const t = window.kolvaneTest; return t && t.status !== 'loading';", args.timeout,
                        'the page to start')
        caption = driver.run("return document.getElementById('message-caption').textContent;")
        shown = driver.run("return !document.getElementById('message').hidden;")
        text = driver.run("return document.body.innerText;")
    finally:
        driver.quit()
    if not shown or caption != 'WebGL2 missing' or 'WebGL2 missing' not in text:
        return f'no "WebGL2 missing" message (shown {shown}, caption "{caption}")'
    return None


def test_badshader(args, site_url, work):
    driver = Driver()
    try:
        driver.go(site_url + '?test=badshader')
        status = driver.wait_for("const t = window.kolvaneTest; return t && t.status !== 'loading' ? t.status : null;",
                                 args.timeout, 'the start with a broken shader')
        messages = driver.run('return window.kolvaneTest.messages;')
        shown = driver.run("return !document.getElementById('message').hidden;")
        text = driver.run("return document.getElementById('message-text').textContent;")
    finally:
        driver.quit()
    if status != 'done':
        return f'the start did not go on: status {status}, messages {messages}'
    captions = [m['caption'] for m in messages]
    if captions != ['Frag Error!'] or not shown:
        return f'expected one "Frag Error!" message in the page, got {captions} (shown {shown})'
    if 'ERROR' not in text:
        return f'the message does not show the compiler\'s log: "{text[:300]}"'
    print(f'  badshader: "Frag Error!" with the log "{text.strip().splitlines()[0][:100]}"')
    return None


def test_play(args, site_url, work):
    driver = Driver(['--autoplay-policy=no-user-gesture-required'])
    try:
        driver.go(site_url + '?volume=0.3&sensitivity=2&show-fps')
        driver.wait_for("const t = window.kolvaneTest; return t && t.status !== 'loading';", args.timeout,
                        'the page to start')
        title = driver.request('POST', f'/session/{driver.session}/element',
                               {'using': 'css selector', 'value': '#title'})
        element = next(iter(title.values()))
        driver.request('POST', f'/session/{driver.session}/element/{element}/click', {})
        passes = driver.wait_for('const n = window.kolvaneTest.passes(); return n >= 2 ? n : 0;', args.timeout,
                                 'two passes of the game loop')
        before = driver.run('return window.kolvaneTest.state();')
        # Key 2 (the laser gun) through the browser's key events; the weapon
        # keys act with or without the focus.
        driver.request('POST', f'/session/{driver.session}/actions', {'actions': [{
            'type': 'key', 'id': 'keyboard',
            'actions': [{'type': 'keyDown', 'value': '2'}, {'type': 'keyUp', 'value': '2'}]}]})
        seen = driver.wait_for(f'const n = window.kolvaneTest.passes(); return n >= {passes + 2} ? n : 0;',
                               args.timeout, 'two more passes')
        after = driver.run('return window.kolvaneTest.state();')
        # The automatic scale by default, fed by the browser's GPU timer: the
        # frame-rate display names both.
        title = driver.wait_for("const t = document.title; "
                                "return t.includes('scene pass') && t.includes('(auto)') ? t : null;",
                                args.timeout, 'a title with the scene pass time and the automatic scale')
        hidden = driver.run("return document.getElementById('title').hidden;")
        messages = driver.run('return window.kolvaneTest.messages;')
        errors = console_errors(driver)
    finally:
        driver.quit()
    if not hidden:
        return 'the title screen stayed after the click'
    if messages:
        return f'messages: {messages}'
    if errors:
        return f'console errors: {errors}'
    if before['fpar'][12] != 1 or after['fpar'][12] != 0:
        return f"key 2 did not select the laser gun: weapon {before['fpar'][12]} before, {after['fpar'][12]} after"
    if not after['t'] > before['t'] > 0:
        return f"the loop time did not advance: {before['t']} ms, then {after['t']} ms"
    print(f"  play: {seen} passes; key 2 chose the laser gun; loop time {before['t']} -> {after['t']} ms; "
          f"title \"{title}\"")
    return None


TESTS = {'frame0': test_frame0, 'trace': test_trace, 'page': test_page, 'nowebgl': test_nowebgl,
         'badshader': test_badshader, 'play': test_play}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--site', required=True, help='the built site (dist/web)')
    parser.add_argument('--shot', required=True, help='the native kolvane-shot')
    parser.add_argument('--only', action='append', choices=sorted(TESTS), help='run only these tests')
    parser.add_argument('--timeout', type=float, default=240, help='seconds to wait for the page (default 240)')
    args = parser.parse_args()
    server, port = serve(os.path.abspath(args.site))
    site_url = f'http://127.0.0.1:{port}/'
    failed = 0
    with tempfile.TemporaryDirectory(prefix='kv-web-test-') as work:
        for name in args.only or list(TESTS):
            started = time.time()
            try:
                problem = TESTS[name](args, site_url, work)
            except (WebDriverError, OSError, ValueError) as e:
                problem = str(e)
            took = time.time() - started
            if problem:
                failed += 1
                print(f'FAIL {name} ({took:.1f} s): {problem}', flush=True)
            else:
                print(f'PASS {name} ({took:.1f} s)', flush=True)
    server.shutdown()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
