"""End-to-end harness: a virtual X display with a window manager, the loopback test site and the real
morvane executable. Python 3 standard library only.

The test site serves tests/e2e/site/. Its root page ("/", the start page's navigation target) is the
driver page: it long-polls the harness for script snippets, runs each in the game window's page and posts
the result back, so a test drives the page API from Python with App.js(...). Pages may also POST
free-form reports to /report/<name>.
"""

import fcntl
import functools
import http.server
import json
import os
import queue
import shutil
import signal
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SITE_DIR = os.path.join(HERE, "site")
SITE_PORT = 47831
OTHER_PORT = 47832  # a second origin on loopback, never allowed to call commands
SITE_ORIGIN = f"http://127.0.0.1:{SITE_PORT}"
OTHER_ORIGIN = f"http://127.0.0.1:{OTHER_PORT}"


def executable():
    path = os.environ.get("MORVANE_EXE")
    if not path or not os.path.exists(path):
        raise unittest.SkipTest("MORVANE_EXE does not name the built morvane executable")
    return path


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(cmd, env=None, timeout=20, check=False):
    return subprocess.run(cmd, env=env, timeout=timeout, check=check, capture_output=True, text=True)


class Display:
    """Xvfb on a free display number with openbox running on it."""

    def __init__(self, width=1920, height=1080):
        self.width, self.height = width, height
        self.xvfb = self.wm = None
        self.name = None

    def start(self):
        # Xvfb picks a free display number itself and tells it through a pipe once it is ready, so
        # concurrent runs never race for the same number.
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.name = f":{int(number)}"
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop_root(), 60, interval=0.3, what="openbox")
        return self

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def xprop_root(self):
        return run(["xprop", "-root"], env=self.env()).stdout

    def stop(self):
        for proc in (self.wm, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    # Outside views of the windows.
    def x(self, *cmd):
        return run(list(cmd), env=self.env())

    def find_windows(self, name):
        """Top-level client windows whose title is exactly `name` (xdotool's match ignores case)."""
        out = self.x("xdotool", "search", "--name", f"^{name}$").stdout.split()
        return [int(w) for w in out if self.title(int(w)) == name]

    def title(self, wid):
        out = self.x("xprop", "-id", str(wid), "WM_NAME").stdout
        if "=" not in out:
            return None
        return json.loads(out.split("=", 1)[1].strip()) if '"' in out else None

    def visible_windows(self, name):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", f"^{name}$").stdout.split()
        return [int(w) for w in out]

    def window_state(self, wid):
        return self.x("xprop", "-id", str(wid), "_NET_WM_STATE").stdout

    def is_fullscreen(self, wid):
        return "_NET_WM_STATE_FULLSCREEN" in self.window_state(wid)

    def is_maximized(self, wid):
        state = self.window_state(wid)
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def is_decorated(self, wid):
        """False when the client asked for no decorations (_MOTIF_WM_HINTS decorations 0)."""
        out = self.x("xprop", "-id", str(wid), "_MOTIF_WM_HINTS").stdout
        if "not found" in out or "=" not in out:
            return True
        fields = [int(v.strip(), 0) for v in out.split("=", 1)[1].split(",")]
        flags, decorations = fields[0], fields[2]
        return not (flags & 2) or decorations != 0

    def frame_extents(self, wid):
        out = self.x("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS").stdout
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    def geometry(self, wid):
        """(x, y, width, height) of the client area in root coordinates."""
        out = self.x("xwininfo", "-id", str(wid)).stdout
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":", 1)[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
                values["Height"])

    def screenshot(self, path):
        self.x("import", "-window", "root", path)
        return path

    def distinct_colours(self, path):
        out = run(["convert", path, "-format", "%k", "info:"]).stdout.strip()
        return int(out or 0)

    def grab(self):
        """The root window's pixels now, fast (xwd): (width, height, bytes_per_line, bpp, data)."""
        raw = subprocess.run(["xwd", "-root", "-silent"], env=self.env(), capture_output=True, timeout=20).stdout
        fields = struct.unpack(">25I", raw[:100])
        header_size, width, height = fields[0], fields[4], fields[5]
        bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
        start = header_size + ncolors * 12
        return width, height, bytes_per_line, bits_per_pixel // 8, raw[start:]

    def colour_count(self, step=8):
        """Distinct colours among every `step`-th pixel of every `step`-th row of the screen."""
        width, height, stride, bpp, data = self.grab()
        colours = set()
        for y in range(0, height, step):
            row = data[y * stride:(y * stride) + width * bpp]
            for x in range(0, width * bpp, step * bpp):
                colours.add(row[x:x + 3])
        return len(colours)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Site:
    """The loopback test site on two origins, the driver channel and the report queue."""

    def __init__(self):
        self.reports = queue.Queue()
        self.commands = queue.Queue()
        self.results = {}
        self.results_cond = threading.Condition()
        self.files = {}  # extra paths served from memory: path -> (content type, bytes)
        self.failing = {}  # paths answered with an error status instead: path -> status
        self.requests = []  # (port, path with query, monotonic time) of every GET
        self.servers = []
        self.next_id = 0

    def start(self):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, format, *args):
                if os.environ.get("MORVANE_E2E_VERBOSE"):
                    print("site:", self.server.server_address[1], format % args, flush=True)

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def reply(self, status, body=b"", ctype="text/plain; charset=utf-8", headers=()):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Access-Control-Allow-Origin", "*")
                for key, value in headers:
                    self.send_header(key, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                port = self.server.server_address[1]
                path = urllib.parse.urlsplit(self.path).path
                site.requests.append((port, self.path, time.monotonic()))
                if path == "/cmd":
                    try:
                        item = site.commands.get(timeout=5)
                    except queue.Empty:
                        return self.reply(204)
                    return self.reply(200, json.dumps(item).encode(), "application/json")
                if path in site.failing:
                    return self.reply(site.failing[path], b"<!doctype html><h1>unavailable</h1>",
                                      "text/html; charset=utf-8")
                if path in site.files:
                    ctype, body = site.files[path]
                    return self.reply(200, body, ctype)
                name = "driver.html" if path == "/" else path.lstrip("/")
                full = os.path.normpath(os.path.join(SITE_DIR, name))
                if not full.startswith(SITE_DIR + os.sep) or not os.path.isfile(full):
                    return self.reply(404, b"not found")
                ctype = "text/html; charset=utf-8" if full.endswith(".html") else "application/octet-stream"
                with open(full, "rb") as f:
                    return self.reply(200, f.read(), ctype)

            def do_POST(self):
                port = self.server.server_address[1]
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length).decode("utf-8", "replace")
                path = urllib.parse.urlsplit(self.path).path
                try:
                    data = json.loads(body) if body else None
                except ValueError:
                    data = body
                if path == "/result":
                    with site.results_cond:
                        site.results[data["id"]] = data
                        site.results_cond.notify_all()
                elif path.startswith("/report/"):
                    site.reports.put((path[len("/report/"):], data, port))
                self.reply(200, b"{}", "application/json")

        for port in (SITE_PORT, OTHER_PORT):
            server = _Server(("127.0.0.1", port), Handler)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)
        return self

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
        self.servers = []

    def run_js(self, code, timeout=20):
        """Runs `code` as the body of an async function in the driver page; returns its value."""
        self.next_id += 1
        ident = self.next_id
        self.commands.put({"id": ident, "code": code})
        with self.results_cond:
            ok = self.results_cond.wait_for(lambda: ident in self.results, timeout)
            if not ok:
                raise AssertionError(f"the page did not answer within {timeout} s: {code[:80]}")
            result = self.results.pop(ident)
        if not result.get("ok"):
            raise PageError(result.get("error"))
        return result.get("value")

    def navigate(self, url, timeout=20):
        """Sends the driver page to `url` and waits until the server sees that page requested.

        The driver's answer is not awaited: the navigation can cancel its result request."""
        parts = urllib.parse.urlsplit(url)
        self.next_id += 1
        self.commands.put({"id": self.next_id, "code": f"location.href = {json.dumps(url)}; return null;"})
        wait_for(lambda: any(p == parts.port and q == parts.path for p, q, t in self.requests), timeout,
                 what=f"the request for {url}")

    def wait_report(self, name, timeout=20, port=None):
        """The data of the next report `name` (from the site on `port` when given)."""
        deadline = time.monotonic() + timeout
        skipped = []
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no report {name!r} within {timeout} s")
                try:
                    item = self.reports.get(timeout=left)
                except queue.Empty:
                    continue
                if item[0] == name and (port is None or item[2] == port):
                    return item[1]
                skipped.append(item)
        finally:
            for item in skipped:
                self.reports.put(item)

    def request_times(self, path, port=SITE_PORT):
        return [t for p, q, t in self.requests if p == port and q == path]

    def clear(self):
        self.requests.clear()
        self.failing.clear()
        while not self.commands.empty():
            self.commands.get_nowait()
        while not self.reports.empty():
            self.reports.get_nowait()


class PageError(Exception):
    """A snippet run in the page threw or its promise rejected; the message is what the page saw."""


class App:
    """One run of the executable from its own folder (so its logs are its own) with a fresh home."""

    def __init__(self, display, display_json=None, extra_env=None, args=()):
        self.display = display
        self.args = list(args)
        self.dir = tempfile.mkdtemp(prefix="morvane-e2e-")
        self.bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(self.bin_dir)
        self.exe = os.path.join(self.bin_dir, "morvane")
        try:
            os.link(executable(), self.exe)
        except OSError:
            shutil.copy2(executable(), self.exe)
        self.home = os.path.join(self.dir, "home")
        self.config_home = os.path.join(self.home, ".config")
        os.makedirs(self.config_home)
        self.runtime = os.path.join(self.dir, "run")
        os.makedirs(self.runtime, mode=0o700)
        if display_json is not None:
            os.makedirs(os.path.join(self.config_home, "Morvane"))
            with open(os.path.join(self.config_home, "Morvane", "display.json"), "w") as f:
                f.write(display_json if isinstance(display_json, str) else json.dumps(display_json))
        self.env = display.env() if display else dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.runtime,
            "ASAN_OPTIONS": "detect_leaks=0",
            # No sound card here: with every audio sink ranked out, GStreamer's automatic sink falls back
            # to a fake sink that still keeps the clock, so tracks play in real time and end.
            "GST_PLUGIN_FEATURE_RANK": ",".join(f"{sink}:NONE" for sink in (
                "alsasink", "pulsesink", "pipewiresink", "jackaudiosink", "osssink", "oss4sink", "openalsink")),
        })
        if extra_env:
            self.env.update(extra_env)
        self.proc = None
        self.started = None

    def start(self):
        self.out = open(os.path.join(self.dir, "stdout.txt"), "w")
        self.err_path = os.path.join(self.dir, "stderr.txt")
        self.err = open(self.err_path, "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([self.exe, *self.args], cwd=self.dir, env=self.env, stdout=self.out, stderr=self.err)
        return self

    def wait(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        finally:
            self.out.close()
            self.err.close()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def cleanup(self):
        self.kill()
        for f in (getattr(self, "out", None), getattr(self, "err", None)):
            if f:
                f.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self, name="audio_debug.log"):
        path = os.path.join(self.bin_dir, name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def main_window(self, timeout=30):
        found = wait_for(lambda: self.display.find_windows("Morvane"), timeout, what="the game window")
        return found[0]


ENGINE_CRASH = "WEB PROCESS: ended (crashed)"


def once_more_after_engine_crash(cls):
    """Class decorator: a test of the class that fails after the engine's web process crashed under one of its
    apps runs once more, from a fresh start. The engine's web process now and then stops on an assertion of its
    own in a start where the window is resized while the splash loads; the app recovers as built and logs the
    crash, which the exact logs these tests compare then hold. Their subject is the windows, not the crash
    (test_web_process covers the recovery); a second failure, or a first without the crash, stands."""
    for name in [n for n in vars(cls) if n.startswith("test_")]:
        test = getattr(cls, name)

        @functools.wraps(test)
        def wrapper(self, test=test):
            try:
                return test(self)
            except Exception as first:
                if not any(line.startswith(ENGINE_CRASH) for app in self.apps for line in app.log()):
                    raise
                failure = f"{type(first).__name__}: {first}"
            sys.stderr.write(f"{self.id()}: the engine's web process crashed during the test, which failed with "
                             f"{failure}; running it once more\n")
            self.tearDown()
            self.setUp()
            return test(self)
        setattr(cls, name, wrapper)
    return cls


class E2ETestCase(unittest.TestCase):
    """Starts one display and the test site for the test class; each test starts its own app."""

    display = None
    site = None
    lock = None

    @classmethod
    def setUpClass(cls):
        executable()
        # The site's ports are fixed (the test build's site origin): runs from other build folders and
        # other processes take turns.
        cls.lock = open(os.path.join(tempfile.gettempdir(), "morvane-e2e-site.lock"), "w")
        deadline = time.monotonic() + 1200
        while True:
            try:
                fcntl.flock(cls.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        try:
            cls.display = Display().start()
            cls.site = Site().start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.site:
            cls.site.stop()
        if cls.display:
            cls.display.stop()
        if cls.lock:
            cls.lock.close()
            cls.lock = None

    def setUp(self):
        self.site.clear()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.cleanup()

    def launch(self, display_json=None, extra_env=None):
        app = App(self.display, display_json, extra_env).start()
        self.apps.append(app)
        return app

    def launch_on_site(self, display_json=None, timeout=90):
        """Starts the app and waits until the driver page on the test site is running."""
        app = self.launch(display_json)
        hello = self.site.wait_report("driver-ready", timeout)
        return app, hello

    def js(self, code, timeout=20):
        return self.site.run_js(code, timeout)
