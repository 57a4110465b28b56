#!/usr/bin/python3
"""The page in a real browser against the native build of the same tree.

Starts a local server for the web build and a headless Chromium driven over
its DevTools protocol, then checks:
  - the intro run unpaced and silent: its grabs equal the native recorder's
    stills and its audio hash the native audio.wav's;
  - a module dropped on the page plays to its end with the audio of the
    native player's render of it;
  - a paced run presents about 70 frames a second, with no sound underrun
    after its first half second and no exception.
Prints the figures (sizes, time to the first frame, speed against native) and
keeps a screenshot of the page.

usage: browser_check.py --web BUILD_WEB --native BUILD [--artifacts DIR]
"""
import argparse
import array
import base64
import ctypes
import gzip
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

import websocket

BROWSER = '/usr/lib/chromium/chromium-headless-shell'
GRAB_TIMES = ['5', '12', '30.5', '40', '60']


# ---------------------------------------------------------------- files

def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


HASH_LANES = 64


def sound_hash(data):
    """The page's hash of 16-bit stereo sound (host/web/sound_hash.h): FNV-1a
    steps over each frame as a 32-bit little-endian word in 64 interleaved
    lanes, then FNV-1a over the lanes' states as little-endian bytes."""
    frames = array.array('I')
    frames.frombytes(bytes(data[:len(data) // 4 * 4]))
    if sys.byteorder == 'big':
        frames.byteswap()
    lanes = []
    for lane in range(HASH_LANES):
        h = 2166136261
        for word in frames[lane::HASH_LANES]:
            h = ((h ^ word) * 16777619) & 0xFFFFFFFF
        lanes.append(h)
    return fnv1a(struct.pack('<%dI' % HASH_LANES, *lanes))


def wav_samples(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] not in (b'RIFF', b'RF64') or data[8:12] != b'WAVE':
        raise ValueError(path + ': not a WAV file')
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'data':
            if size == 0xFFFFFFFF:
                size = len(data) - pos - 8
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise ValueError(path + ': no data chunk')


def png_pixels(data):
    """Width, height and the RGB bytes of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        size = struct.unpack('>I', data[pos:pos + 4])[0]
        tag = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + size]
        if tag == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif tag == b'IDAT':
            idat += body
        pos += 12 + size
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError('unsupported PNG kind %r' % (header,))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        prev = line
        if bpp == 4:
            line = bytearray(line)
            del line[3::4]
        out += line
    return width, height, bytes(out)


def tiny_mod(channels, notes, speed):
    """A small MOD: one square-wave sample, one pattern with `notes` (row,
    channel, period) played at `speed`, ending at its last row."""
    sample = bytes([0x60] * 16 + [0xA0] * 16) * 8
    head = (b'page fixture %d' % channels).ljust(20, b'\0')
    instruments = b''
    for i in range(31):
        if i == 0:
            instruments += b'square'.ljust(22, b'\0') + struct.pack('>HBBHH', len(sample) // 2, 0, 64, 0, len(sample) // 2)
        else:
            instruments += b'\0' * 22 + struct.pack('>HBBHH', 0, 0, 0, 0, 1)
    order = bytes(128)
    signature = {4: b'M.K.', 8: b'8CHN'}[channels]
    cells = bytearray(64 * channels * 4)
    for row, ch, period in notes:
        at = (row * channels + ch) * 4
        cells[at:at + 4] = bytes([0x00 | (period >> 8), period & 0xFF, 0x10, 0])
    cells[2] = (cells[2] & 0xF0) | 0x0F  # speed on row 0, channel 0
    cells[3] = speed
    return head + instruments + bytes([1, 127]) + order + signature + bytes(cells) + sample


def two_subsong_mod():
    """A MOD of two subsongs: order 0 plays pattern 0, which jumps back to
    order 0 at its last row; order 1 (pattern 1), never reached from there,
    is a song of its own."""
    one = tiny_mod(4, [(r, 0, 428) for r in range(0, 64, 4)], 3)
    two = tiny_mod(4, [(r, 1, 214) for r in range(0, 64, 2)], 5)
    header = bytearray(one[:1084])
    header[950] = 2                    # two orders
    header[952:954] = bytes([0, 1])    # patterns 0 and 1
    first = bytearray(one[1084:1084 + 1024])
    first[63 * 16 + 4 * 3 + 2] = (first[63 * 16 + 4 * 3 + 2] & 0xF0) | 0x0B  # row 63, channel 4: B00
    first[63 * 16 + 4 * 3 + 3] = 0
    second = two[1084:1084 + 1024]
    return bytes(header) + bytes(first) + second + one[1084 + 1024:]


def wide_it(channels=40):
    """An IT song with every one of `channels` channels in use (volume-only
    cells on row 0) and one looped square note on the last of them."""
    square = bytes(([0x40] * 16 + [0xC0] * 16) * 64)
    orders = bytes([0, 255])
    header = bytearray(192)
    header[0:4] = b'IMPM'
    header[4:30] = b'wide'.ljust(26, b'\0')
    struct.pack_into('<HHHHHHHH', header, 32, len(orders), 0, 1, 1, 0x0214, 0x0214, 0x09, 0)
    header[48:54] = bytes([128, 48, 6, 125, 128, 0])
    header[64:128] = bytes([32] * 64)
    header[128:192] = bytes([64] * 64)
    packed = bytearray()
    for c in range(channels - 1):
        packed += bytes([(c + 1) | 0x80, 0x04, 10])
    packed += bytes([channels | 0x80, 0x0B, 60, 1, 40])
    packed += bytes([0]) + bytes([0] * 15)  # the end of row 0, then 15 empty rows
    sample_at = 192 + len(orders) + 8
    pattern_at = sample_at + 80
    data_at = pattern_at + 8 + len(packed)
    sample = bytearray(80)
    sample[0:4] = b'IMPS'
    sample[17:20] = bytes([64, 0x11, 64])       # global volume, looped 8-bit data, volume
    sample[46] = 0x01                           # signed
    struct.pack_into('<IIIIIII', sample, 48, len(square), 0, len(square), 8363, 0, 0, data_at)
    pattern = struct.pack('<HH4x', len(packed), 16) + bytes(packed)
    return (bytes(header) + orders + struct.pack('<II', sample_at, pattern_at) + bytes(sample) + pattern +
            square)


def playlist_fixtures(source):
    with open(os.path.join(source, 'assets', 'plim.s3m'), 'rb') as f:
        plim = f.read()
    a = tiny_mod(4, [(r, r % 4, [428, 381, 339, 320][(r // 2) % 4]) for r in range(0, 64, 2)], 3)
    b = tiny_mod(8, [(r, r % 8, [214, 254, 285, 320, 360, 404, 453, 508][(r // 3) % 8]) for r in range(0, 64, 3)], 4)
    return [('plim.s3m', plim), ('four.mod', a), ('eight.mod', b)]


def place_at(rows, seconds):
    """The (order, row) playing at `seconds` by the native row list, and the
    distance to the nearest row start."""
    place, near = None, 1e9
    for t, order, row in rows:
        near = min(near, abs(t - seconds))
        if t <= seconds:
            place = (order, row)
    return place, near


def drop_files(page, files):
    """Drops (name, bytes) files on the page at once."""
    parts = ','.join('new File([Uint8Array.from(atob("%s"), (c) => c.charCodeAt(0))], %s)' %
                     (base64.b64encode(data).decode(), json.dumps(name)) for name, data in files)
    page.eval('(() => { const dt = new DataTransfer(); for (const f of [%s]) dt.items.add(f); '
              'document.dispatchEvent(new DragEvent("drop", {dataTransfer: dt, bubbles: true, cancelable: true})); '
              'return true; })()' % parts)


def colours_in(png):
    width, height, rgb = png_pixels(png)
    return len({rgb[i:i + 3] for i in range(0, len(rgb), 3 * 7)})


class NativeLibrary:
    """The player library of the native build, for the sound, the rows and
    the seeks the page's module player must agree with."""

    ROW = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_double, ctypes.c_int, ctypes.c_int)

    class Position(ctypes.Structure):
        _fields_ = [('order', ctypes.c_int32), ('pattern', ctypes.c_int32), ('row', ctypes.c_int32),
                    ('speed', ctypes.c_int32), ('tempo', ctypes.c_int32), ('loops', ctypes.c_int32),
                    ('seconds', ctypes.c_double)]

    class Settings(ctypes.Structure):
        _fields_ = [('size', ctypes.c_uint32), ('arithmetic', ctypes.c_int32), ('amplification', ctypes.c_int32),
                    ('stereo_separation', ctypes.c_int32), ('low_pass', ctypes.c_int32), ('card', ctypes.c_int32),
                    ('loops', ctypes.c_int32), ('subsong', ctypes.c_int32), ('gain_db', ctypes.c_double)]

    def __init__(self, native):
        self.lib = ctypes.CDLL(os.path.join(native, 'libhalvex', 'libhalvex.so'))
        self.lib.halvex_settings_init.argtypes = [ctypes.c_void_p]
        self.lib.halvex_subsong_count.argtypes = [ctypes.c_void_p]
        self.lib.halvex_open_memory.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                                                ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]
        self.lib.halvex_read_s16.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                             ctypes.c_size_t]
        self.lib.halvex_read_s16.restype = ctypes.c_long
        self.lib.halvex_close.argtypes = [ctypes.c_void_p]
        self.lib.halvex_seek_seconds.argtypes = [ctypes.c_void_p, ctypes.c_double]
        self.lib.halvex_set_mute.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.lib.halvex_list_rows.argtypes = [ctypes.c_void_p, self.ROW, ctypes.c_void_p]
        self.lib.halvex_get_position.argtypes = [ctypes.c_void_p, ctypes.POINTER(self.Position)]

    def open(self, data, stereo=None, subsong=0):
        """The module opened at the library's defaults, or with a stereo
        width in percent and a subsong."""
        settings = self.Settings()
        self.lib.halvex_settings_init(ctypes.byref(settings))
        if stereo is not None:
            settings.stereo_separation = self.lib.halvex_separation_for_percent(stereo)
        settings.subsong = subsong
        module = ctypes.c_void_p()
        error = self.lib.halvex_open_memory(data, len(data), ctypes.byref(settings), ctypes.byref(module), None)
        if error:
            raise RuntimeError('the native library refuses the module (%d)' % error)
        return module

    def subsongs(self, data):
        module = self.open(data)
        try:
            return self.lib.halvex_subsong_count(module)
        finally:
            self.lib.halvex_close(module)

    def render(self, data, seek=None, muted=(), hashed=True, stereo=None, subsong=0):
        """(the page's hash of the sound, frames, the frame a seek lands on,
        the samples)."""
        module = self.open(data, stereo, subsong)
        try:
            for channel in muted:
                self.lib.halvex_set_mute(module, channel, 1)
            offset = 0
            if seek is not None:
                self.lib.halvex_seek_seconds(module, seek)
                place = self.Position()
                self.lib.halvex_get_position(module, ctypes.byref(place))
                offset = round(place.seconds * 44100)
            buffer = (ctypes.c_int16 * (2 * 16384))()
            sound = bytearray()
            while True:
                n = self.lib.halvex_read_s16(module, 44100, 2, buffer, 16384)
                if n <= 0:
                    break
                sound += bytes(buffer)[:4 * n]
            return sound_hash(sound) if hashed else None, len(sound) // 4, offset, bytes(sound)
        finally:
            self.lib.halvex_close(module)

    def rows(self, data):
        module = self.open(data)
        found = []
        callback = self.ROW(lambda user, seconds, order, row: found.append((seconds, order, row)))
        try:
            self.lib.halvex_list_rows(module, callback, None)
        finally:
            self.lib.halvex_close(module)
        return found


# ---------------------------------------------------------------- browser

class Page:
    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=120, suppress_origin=True)
        self.next_id = 0
        self.exceptions = []
        self.console = []
        self.call('Runtime.enable')
        self.call('Page.enable')

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({'id': ident, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get('method') == 'Runtime.exceptionThrown':
                details = message['params']['exceptionDetails']
                self.exceptions.append(details.get('exception', {}).get('description') or details.get('text'))
            if message.get('method') == 'Runtime.consoleAPICalled':
                self.console.append(' '.join(str(a.get('value', a.get('description', '')))
                                             for a in message['params']['args']))
            if message.get('id') == ident:
                if 'error' in message:
                    raise RuntimeError('%s: %s' % (method, message['error']))
                return message.get('result', {})

    def eval(self, expression):
        result = self.call('Runtime.evaluate', expression=expression, returnByValue=True, awaitPromise=True)
        if 'exceptionDetails' in result:
            raise RuntimeError('page: %s' % result['exceptionDetails'])
        return result['result'].get('value')

    def wait_for(self, expression, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.eval(expression)
            if value:
                return value
            time.sleep(0.05)
        state = self.eval('JSON.stringify(window.hx, (k, v) => k === "grabs" ? Object.keys(v) : v)')
        raise TimeoutError('waited %g s for %s; the page: %s; exceptions: %r; console: %r' %
                           (timeout, expression, state, self.exceptions, self.console[-20:]))

    def navigate(self, url):
        self.call('Page.navigate', url=url)


def renderer_memory(browser_pid):
    """Bytes of anonymous memory (the heaps, the wasm memory, the workers')
    that the browser's renderer processes hold, from /proc."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    total, todo = 0, [browser_pid]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                if b'--type=renderer' not in f.read():
                    continue
            with open('/proc/%d/status' % pid) as f:
                for line in f:
                    if line.startswith('RssAnon:'):
                        total += int(line.split()[1]) * 1024
        except OSError:
            continue
    return total


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def start_browser(profile):
    args = [BROWSER, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--autoplay-policy=no-user-gesture-required', '--user-data-dir=' + profile,
            '--remote-debugging-port=0', '--window-size=1000,900', '--remote-debugging-address=127.0.0.1', 'about:blank']
    if os.geteuid() == 0:
        args.insert(1, '--no-sandbox')
    log = open(os.path.join(profile, 'browser.log'), 'w+b')
    browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=log, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    port_file = os.path.join(profile, 'DevToolsActivePort')
    while time.monotonic() < deadline:
        if browser.poll() is not None:
            log.seek(0)
            raise RuntimeError('the browser ended at start:\n' + log.read().decode(errors='replace')[-2000:])
        if os.path.exists(port_file):
            with open(port_file) as f:
                lines = f.read().split('\n')
            if lines and lines[0].strip().isdigit():
                return browser, int(lines[0])
        time.sleep(0.05)
    raise TimeoutError('the browser did not open its DevTools port')


def page_socket(port):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with urllib.request.urlopen('http://127.0.0.1:%d/json/list' % port) as r:
            for target in json.load(r):
                if target.get('type') == 'page':
                    return target['webSocketDebuggerUrl']
        time.sleep(0.1)
    raise RuntimeError('no page in the browser')


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# ---------------------------------------------------------------- checks

failures = []


def check(ok, text):
    print(('ok    ' if ok else 'FAIL  ') + text, flush=True)
    if not ok:
        failures.append(text)


def compressed(path):
    with open(path, 'rb') as f:
        return len(gzip.compress(f.read(), 9))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--native', required=True)
    parser.add_argument('--artifacts')
    parser.add_argument('--module', help='the module to drop (default: the intro song)')
    parser.add_argument('--speed-module', help='a large module whose unpaced play is timed against native')
    parser.add_argument('--screens', help='a folder for screenshots at 1280x800 and 390x844 with a module playing')
    parser.add_argument('--leak', type=int, default=50, help='modules played in a row for the memory check')
    args = parser.parse_args()
    web = os.path.abspath(args.web)
    native = os.path.abspath(args.native)
    artifacts = os.path.abspath(args.artifacts or os.path.join(web, 'artifacts'))
    source = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    module = os.path.abspath(args.module or os.path.join(source, 'assets', 'plim.s3m'))
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix='hx-browser-')
    server = browser = None
    try:
        # The native references.
        # Timed as the page runs it: the sound made (a headless run without
        # --record mixes none) and the stills taken.
        native_seconds = None
        for _ in range(2):
            t0 = time.monotonic()
            subprocess.run([os.path.join(native, 'host', 'halvex'), '--record', 'ref', '--stills',
                            ','.join(GRAB_TIMES)], check=True, stdout=subprocess.DEVNULL, cwd=work)
            took = time.monotonic() - t0
            native_seconds = took if native_seconds is None else min(native_seconds, took)
        intro_hash = sound_hash(wav_samples(os.path.join(work, 'ref', 'audio.wav')))
        # The intro with a plim.s3m of its own in the DOS folder (one it cannot play).
        os.makedirs(os.path.join(work, 'own'))
        with open(os.path.join(work, 'own', 'plim.s3m'), 'wb') as f:
            f.write(bytes([1]) * 5000)
        subprocess.run([os.path.join(native, 'host', 'halvex'), '--record', 'ownref', '--dir', 'own'], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
        own_hash = sound_hash(wav_samples(os.path.join(work, 'ownref', 'audio.wav')))
        with open(module, 'rb') as f:
            module_hash = NativeLibrary(native).render(f.read())[0]

        library = NativeLibrary(native)
        fixtures = playlist_fixtures(source)
        references = []
        for name, data in fixtures:
            hashed, frames, _, sound = library.render(data)
            references.append({'name': name, 'data': data, 'hash': hashed, 'frames': frames, 'sound': sound,
                               'rows': library.rows(data)})
        seek_to = 40.0
        seek_ref = library.render(fixtures[0][1], seek=seek_to)
        muted_ref = library.render(fixtures[0][1], muted=[0])

        sizes = {name: compressed(os.path.join(web, name)) for name in
                 ('halvex.wasm', 'halvex.js', 'halvex-player.wasm', 'halvex-player.js', 'page.js', 'index.html', 'worker.js', 'worklet.js', 'player_core.js',
                  'player_view.js')}
        print('sizes compressed (gzip -9): ' + ', '.join('%s %d' % kv for kv in sizes.items()) +
              '; total %d bytes' % sum(sizes.values()))

        port = free_port()
        server = subprocess.Popen(['/usr/bin/python3', '-m', 'http.server', str(port), '--bind', '127.0.0.1',
                                   '--directory', web], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = 'http://127.0.0.1:%d/index.html' % port
        deadline = time.monotonic() + 10
        while True:
            try:
                urllib.request.urlopen(base).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

        profile = os.path.join(work, 'profile')
        os.makedirs(profile)
        browser, devtools = start_browser(profile)
        page = Page(page_socket(devtools))

        # The intro, unpaced and silent.
        page.navigate(base + '?autostart&fast&mute&grab=' + ','.join(GRAB_TIMES))
        ended = page.wait_for('window.hx && window.hx.ended', 60)
        grabs = page.eval('window.hx.grabs')
        check(ended['exitCode'] == 0, 'the intro ends with code 0 (%r)' % ended['exitCode'])
        check(ended['audioHash'] == intro_hash,
              'intro audio hash %08x equals the native audio.wav\'s %08x' % (ended['audioHash'], intro_hash))
        for t in GRAB_TIMES:
            with open(os.path.join(work, 'ref', 'still-%s.png' % t), 'rb') as f:
                want = png_pixels(f.read())
            url = grabs.get(t, '')
            if not url.startswith('data:image/png;base64,'):
                check(False, 'grab at %s s is a PNG data URL' % t)
                continue
            got = png_pixels(base64.b64decode(url.split(',', 1)[1]))
            check(got == want, 'grab at %s s (%dx%d) equals the native still (%dx%d)' %
                  (t, got[0], got[1], want[0], want[1]))
        print('unpaced intro: %.2f s in the page, %.2f s native recording its sound and stills (%.1fx)' %
              (ended['wallMs'] / 1000, native_seconds, ended['wallMs'] / 1000 / native_seconds))

        # A module dropped on the page.
        page.navigate(base + '?fast&mute')
        page.wait_for('window.hx && window.hx.ready', 30)
        with open(module, 'rb') as f:
            encoded = base64.b64encode(f.read()).decode()
        page.eval('''(() => {
            const bytes = Uint8Array.from(atob("%s"), (c) => c.charCodeAt(0));
            const dt = new DataTransfer();
            dt.items.add(new File([bytes], "../up/dropped song.s3m"));  // a name that is no DOS name
            document.dispatchEvent(new DragEvent("drop", {dataTransfer: dt, bubbles: true, cancelable: true}));
            return true; })()''' % encoded)
        ended = page.wait_for('window.hx.ended && window.hx.ended.kind === "module" && window.hx.ended', 180)
        status = page.eval('window.hx.player')
        check(ended['audioHash'] == module_hash,
              'dropped module audio hash %08x equals the native player library\'s %08x (%d frames)' %
              (ended['audioHash'], module_hash, ended['audioFrames']))
        check(bool(status and status.get('loaded') and status.get('total', 0) > 0),
              'the player display has the song (%s)' % json.dumps(status)[:160])

        # Files the player refuses: the page says why in words and stays whole.
        packed = bytes(16) + b'IMPM' + bytes(2980)  # an IT module behind another file's header
        for name, data, words in (('notes.txt', bytes([7]) * 3000, 'not a module'),
                                  ('packed.it', packed, 'packed inside a file of another kind')):
            page.eval('window.hx.ended = null; true')
            drop_files(page, [(name, data)])
            page.wait_for('window.hx.ended && window.hx.ended.kind === "module" && window.hx.ended.seconds < 1 && ' +
                          'document.getElementById("message").textContent.indexOf(%s) === 0' % json.dumps(name), 30)
            text = page.eval('document.getElementById("message").textContent')
            check(words in text, '%s is refused with its reason: "%s"' % (name, text))

        # The intro with a dropped song of its own, against the native run
        # with that file in its DOS folder.
        page.eval('''(() => {
            document.getElementById("ownSong").checked = true;
            const dt = new DataTransfer();
            dt.items.add(new File([new Uint8Array(5000).fill(1)], "mine.s3m"));
            document.dispatchEvent(new DragEvent("drop", {dataTransfer: dt, bubbles: true, cancelable: true}));
            return true; })()''')
        ended = page.wait_for('window.hx.ended && window.hx.ended.kind === "intro" && window.hx.ended', 60)
        check(ended['audioHash'] == own_hash and own_hash != intro_hash,
              'the intro with a dropped plim.s3m sounds as the native run with it (%08x, %08x)' %
              (ended['audioHash'], own_hash))

        # Three modules as a playlist, unpaced: each plays in turn with the
        # sound of the native render of it, its places as the native rows.
        page.navigate(base + '?fast&mute&trace')
        page.wait_for('window.hx && window.hx.ready', 30)
        drop_files(page, fixtures)
        page.wait_for('window.hx.history.filter((e) => e.kind === "module").length >= 3', 120)
        history = page.eval('window.hx.history')
        for ref, ended in zip(references, history):
            check(ended['audioHash'] == ref['hash'],
                  'playlist: %s sounds as the native player library makes it (%08x, %08x)' %
                  (ref['name'], ended['audioHash'], ref['hash']))
            trace = ended.get('trace') or []
            wrong = []
            last = (-1, -1)
            for elapsed, order, row, index in trace:
                if (order, row) < last:
                    break  # wrapped: the song has ended
                last = (order, row)
                want, near = place_at(ref['rows'], elapsed)
                # The library places the sound heard: a row's notes sound a
                # few interrupts after its tick, and the place moves with
                # the card's blocks of output.
                if (order, row) != want and near > 0.02:
                    wrong.append((elapsed, order, row, want))
                if index < 0:
                    wrong.append((elapsed, 'no pattern lines'))
            check(len(trace) > 3 and not wrong,
                  'playlist: %s shows the native library\'s rows at %d moments (%r)' % (ref['name'], len(trace), wrong[:3]))
        listed = page.eval('Array.from(document.querySelectorAll("#playlist li")).map((li) => li.textContent)')
        check(len(listed) == 3 and 'S3M' in listed[0] and 'MOD' in listed[2],
              'the playlist lists the three with format and length (%r)' % listed)

        # Save as WAV: the render is the native one, byte for byte.
        page.eval('saveWav(); true')
        wav = page.wait_for('window.hx.wav', 60)
        check(wav['dataHash'] == references[2]['hash'],
              '"Save as WAV" renders the native library\'s sound (%08x, %08x)' % (wav['dataHash'], references[2]['hash']))

        # A channel muted: another sound, and the view says so.
        page.eval('controls.muted[0] = true; play(0); true')
        page.wait_for('window.hx.history.length >= 4', 60)
        muted = page.eval('window.hx.history[3]')
        check(muted['audioHash'] == muted_ref[0] and muted_ref[0] != references[0]['hash'] and
              page.eval('songs[0].lastStatus.muted[0] === 1 && songs[0].lastStatus.muted[1] === 0'),
              'channel 1 muted sounds as the native library muted, and shows as muted (%08x, %08x)' %
              (muted['audioHash'], muted_ref[0]))
        page.eval('controls.muted[0] = false; true')

        # A song of 40 channels with its 40th muted: the mutes reach the
        # channels above the first 32.
        wide = wide_it()
        wide_all, wide_muted = library.render(wide)[0], library.render(wide, muted=[39])[0]
        page.eval('controls.muted[39] = true; clearList(); window.hx.history = []; true')
        drop_files(page, [('wide.it', wide)])
        ended = page.wait_for('window.hx.history.length >= 1 && window.hx.history[0]', 60)
        check(ended['audioHash'] == wide_muted and wide_muted != wide_all and
              page.eval('songs[0].lastStatus.channels === 40 && songs[0].lastStatus.muted[39] === 1 && '
                        'songs[0].lastStatus.muted[38] === 0'),
              'channel 40 of 40 muted sounds as the native library muted, and shows as muted (%08x, %08x, %08x)' %
              (ended['audioHash'], wide_muted, wide_all))
        page.eval('controls.muted[39] = false; true')

        # A seek: paused, moved to 40 s, then unpaced to the end; the place
        # and the sound from there are the native --start's.
        page.navigate(base + '?mute&trace')
        page.wait_for('window.hx && window.hx.ready', 30)
        drop_files(page, fixtures[:1])
        page.wait_for('window.hx.player && window.hx.player.elapsed > 0.3', 30)
        page.eval('togglePause(); seekTo(%g); true' % seek_to)
        place = page.wait_for('window.hx.player && window.hx.player.elapsed >= %g && window.hx.player' % seek_to, 30)
        want, near = place_at(references[0]['rows'], place['elapsed'])
        check((place['order'], place['row']) == want or near < 0.02,
              'a seek to %g s lands on the native row there (%.3f s: %d/%d, native %r)' %
              (seek_to, place['elapsed'], place['order'], place['row'], want))
        page.eval('worker.postMessage({cmd: "pause", paused: false, fast: true}); paused = false; true')
        ended = page.wait_for('window.hx.ended', 60)
        check(ended['audioHash'] == seek_ref[0] and ended['audioOffset'] == seek_ref[2],
              'the sound after the seek is the native library\'s after the same seek (%08x from frame %d, %08x from %d)' %
              (ended['audioHash'], ended['audioOffset'], seek_ref[0], seek_ref[2]))

        # The order keys: > twice and < once from the first order land on the
        # start of the second.
        page.navigate(base + '?mute')
        page.wait_for('window.hx && window.hx.ready', 30)
        drop_files(page, fixtures[:1])
        page.wait_for('window.hx.player && window.hx.player.elapsed > 0.2', 30)
        for key in ('>', '>', '<'):
            page.eval('document.dispatchEvent(new KeyboardEvent("keydown", {key: %s})); true' % json.dumps(key))
            time.sleep(0.3)
        place = page.wait_for('window.hx.player && window.hx.player.order === 1 && window.hx.player', 10)
        starts = [t for t, order, row in references[0]['rows'] if order == 1 and row == 0]
        check(bool(starts) and place['row'] < 16 and place['elapsed'] >= starts[0] - 0.05,
              '> > < move to the second order\'s start (order %d row %d at %.2f s; native %r s)' %
              (place['order'], place['row'], place['elapsed'], starts[:1]))

        # A stereo width of its own, and the second of two subsongs chosen in
        # the facts: the sound of the native library with the same settings.
        subsong_mod = two_subsong_mod()
        check(library.subsongs(subsong_mod) == 2, 'the subsong fixture has two subsongs natively')
        wide_ref = library.render(fixtures[1][1], stereo=100)[0]
        second_ref = library.render(subsong_mod, subsong=1)[0]
        page.navigate(base + '?fast&mute')
        page.wait_for('window.hx && window.hx.ready', 30)
        page.eval('setStereo(100); true')
        drop_files(page, fixtures[1:2])
        ended = page.wait_for('window.hx.ended && window.hx.ended.kind === "module" && window.hx.ended', 60)
        check(ended['audioHash'] == wide_ref and wide_ref != references[1]['hash'],
              'at stereo 100%% the song sounds as the native library at that width (%08x, %08x)' %
              (ended['audioHash'], wide_ref))
        page.eval('setStereo(%d); controls.stereo = -1; clearList(); window.hx.history = []; true' % 28)
        drop_files(page, [('two.mod', subsong_mod)])
        page.wait_for('window.hx.history.length >= 1 && songs[0] && songs[0].info', 30)
        buttons = page.wait_for('document.querySelectorAll("#facts dd.subsongs button").length', 10)
        page.eval('document.querySelectorAll("#facts dd.subsongs button")[1].click(); true')
        ended = page.wait_for('window.hx.history.length >= 2 && window.hx.history[window.hx.history.length - 1]', 30)
        check(buttons == 2 and ended['audioHash'] == second_ref,
              'the second subsong, chosen in the facts, sounds as the native library\'s (%d listed; %08x, %08x)' %
              (buttons, ended['audioHash'], second_ref))

        # Many modules in a row, each after an intro left running (its
        # machine and suspended program let go mid-way): the memory stays
        # flat.
        page.navigate(base + '?fast&mute')
        page.wait_for('window.hx && window.hx.ready', 30)
        memory = ('new Promise((done) => { worker.addEventListener("message", function m(e) { '
                  'if (e.data.type === "memory") { worker.removeEventListener("message", m); done(e.data); } }); '
                  'worker.postMessage({cmd: "memory"}); })')

        def measure():
            # The helper worker goes after 3 s without work: measured without it.
            time.sleep(3.5)
            page.call('HeapProfiler.collectGarbage')
            wasm = page.eval(memory)
            js = page.call('Runtime.getHeapUsage')['usedSize']
            return wasm['heap'], wasm['memory'], js, renderer_memory(browser.pid)
        rounds = max(2, args.leak)
        before = None
        for i in range(rounds):
            name, data = fixtures[1 + i % 2]
            page.eval('startIntro(); true')
            page.wait_for('window.hx.frames > %d' % i, 30)
            drop_files(page, [('%02d-%s' % (i, name), data)])
            page.wait_for('window.hx.history.filter((e) => e.kind === "module").length >= %d' % (i + 1), 60)
            page.eval('clearList(); true')
            if i == 1:
                before = measure()
        after = measure()
        print('memory after 2 and after %d modules: wasm heap %d -> %d bytes, wasm memory %d -> %d bytes, '
              'page JS heap %d -> %d bytes, renderer %d -> %d bytes' %
              (rounds, before[0], after[0], before[1], after[1], before[2], after[2], before[3], after[3]))
        check(after[0] <= before[0] + 65536 and after[1] == before[1] and after[2] <= before[2] + 512 * 1024,
              'the wasm memory and the page\'s JS heap stay flat over %d modules' % rounds)
        check(after[3] <= before[3] + 24 * 1024 * 1024,
              'the renderer\'s memory stays flat over %d modules (%+.1f MB)' % (rounds, (after[3] - before[3]) / 1e6))

        # A paced run with sound, and how soon the first frame shows.
        # Three loads with the browser's cache off (everything fetched and
        # compiled afresh), then two with it.
        firsts = []
        page.call('Network.enable')
        for cold in (True, True, True, False, False):
            page.call('Network.setCacheDisabled', cacheDisabled=cold)
            page.navigate(base + '?autostart')
            firsts.append(page.wait_for('window.hx && window.hx.firstFrameMs', 30))
        page.call('Network.setCacheDisabled', cacheDisabled=False)
        page.call('Network.disable')
        page.wait_for('performance.now() - window.hx.firstFrameMs > 500', 30)
        start = page.eval('[window.hx.frames, window.hx.underruns, performance.now()]')
        time.sleep(5)
        end = page.eval('[window.hx.frames, window.hx.underruns, performance.now(), window.hx.errors]')
        rate = (end[0] - start[0]) / ((end[2] - start[2]) / 1000)
        check(62 <= rate <= 78, 'paced run presents %.1f frames a second' % rate)
        check(end[1] == start[1], 'no sound underrun after the first half second (%d samples before, %d after)' %
              (start[1], end[1] - start[1]))
        check(not page.exceptions and not end[3], 'no exception (%r %r)' % (page.exceptions, end[3]))
        print('navigation to the first frame: %s ms without the cache, %s ms with it; sound latency about %s ms' %
              (', '.join('%.0f' % t for t in firsts[:3]), ', '.join('%.0f' % t for t in firsts[3:]),
               page.eval('window.hx.latencyMs')))
        shot = page.call('Page.captureScreenshot', format='png')
        path = os.path.join(artifacts, 'page.png')
        with open(path, 'wb') as f:
            f.write(base64.b64decode(shot['data']))
        print('screenshot of the page: ' + path)

        # The player with a song playing, at a desktop's and a phone's size:
        # the picture is not one colour, the controls are on the screen.
        for width, height, mobile in ((1280, 800, False), (390, 844, True)):
            page.call('Emulation.setDeviceMetricsOverride', width=width, height=height, deviceScaleFactor=1,
                      mobile=mobile)
            page.navigate(base)
            page.wait_for('window.hx && window.hx.ready', 30)
            drop_files(page, fixtures)
            page.wait_for('window.hx.player && window.hx.player.elapsed > 6', 30)
            shot = base64.b64decode(page.call('Page.captureScreenshot', format='png')['data'])
            colours = colours_in(shot)
            check(colours > 20, 'the player at %dx%d is a picture, not one colour (%d colours)' %
                  (width, height, colours))
            unseen = page.eval('["seek", "pause", "next", "playlist", "facts", "canvas"].filter((id) => {'
                               ' const r = document.getElementById(id).getBoundingClientRect();'
                               ' return !(r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight + 1'
                               ' && r.right <= innerWidth + 1); })')
            check(not unseen, 'at %dx%d the time bar, controls, playlist and facts are on the screen (not: %r)' %
                  (width, height, unseen))
            name = 'player-%dx%d.png' % (width, height)
            for folder in [artifacts] + ([args.screens] if args.screens else []):
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, name), 'wb') as f:
                    f.write(shot)
        page.call('Emulation.clearDeviceMetricsOverride')

        if args.speed_module:
            # Unpaced play of a large module: page against native render.
            t0 = time.monotonic()
            with open(args.speed_module, 'rb') as f:
                big = f.read()
            t0 = time.monotonic()
            library.render(big, hashed=False)
            native_big = time.monotonic() - t0
            page.navigate(base + '?fast&mute')
            page.wait_for('window.hx && window.hx.ready', 30)
            with open(args.speed_module, 'rb') as f:
                drop_files(page, [(os.path.basename(args.speed_module), f.read())])
            ended = page.wait_for('window.hx.ended', 300)
            print('unpaced %s: %.2f s in the page, %.2f s the native library (%.1fx)' %
                  (os.path.basename(args.speed_module), ended['wallMs'] / 1000, native_big,
                   ended['wallMs'] / 1000 / native_big))
    finally:
        stop(browser)
        stop(server)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print('%d browser check(s) failed' % len(failures))
        return 1
    print('browser checks passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
