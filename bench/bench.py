"""Whole-app benchmarks against the bare GTK 3 + WebKitGTK stack, measured in one run and reported as ratios.

Started by bench/run, which builds the app (its site origin is this bench's loopback site) and the bench's
own programs, then calls:

    bench.py --app EXE --bare BARE_SHELL --pixel-wait PIXEL_WAIT --page INDEX_HTML --port PORT --out FILE

Everything runs on a private Xvfb display with openbox. Each repetition runs every compositing mode in turn,
and within a mode starts, in alternating order:
  - the app: time to its window on screen and to its splash's first painted frame, PSS of its process tree
    after the splash has settled, then (once the splash has handed the window to the bench site) the in-page
    figures of site/bench.js: per-call round trips, the UI and web processes' CPU time around a burst of
    calls, the process tree's CPU time and the page's frames while it animates (without and with music in
    the hidden window), and the frame heartbeat while set_window_size and recording_stop wait;
  - the bare window on the same splash page: window on screen, first painted frame and PSS;
  - the bare window on the bench site page: the same figures, its music played by the page itself;
  - the bare relay: the bare window with a second, never-shown view on the built audio page, its handler
    answering and then evaluating a script there, and the music played in that view;
  - the bare relay with events: the same, the music's events carried back to the page the app's way.
Each ratio is taken per repetition (app against the bare run next to it); the table gives the median ratio
and the interquartile range of the per-repetition ratios. Repetitions go on until every headline ratio's
interquartile range is under 10 % of its median, or the most repetitions allowed have run.
"""

import argparse
import http.server
import json
import os
import queue
import shutil
import signal
import socketserver
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SITE_DIR = os.path.join(HERE, "site")
SCREEN = (1920, 1080)
SPLASH_BACKGROUND = "0B0C10"  # the splash's page background; the first frame of the page shows it
# Top row of the screen: under the splash's solid top fade, away from the logo, the grid and the text.
PAINT_POINTS = ["960,8", "8,8", f"{SCREEN[0] - 9},8"]
PRESENCE_WAIT_MS = 500.0  # the app's fixed wait for Discord during start-up
CALLS = 1500  # site/bench.js times this many calls of each kind one by one (and bursts as many for CPU)
IDLE_MS = 2500  # how long the harness reads the tree's CPU while the page animates (site/bench.js's default)
MUSIC_MS = 4000  # the same with music playing (site/bench.js's default)
SETTLE_S = 3.5  # after the first frame: the splash's animations end at 2.8 s, it navigates away at 4.9 s
SPREAD_TARGET = 0.10  # interquartile range of the per-repetition ratios, relative to their median


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------------------
# Display and site


# Xvfb's heap. Each frame of a full-screen page makes the display server allocate and free buffers of the
# screen's size; with glibc's adaptive thresholds a server either keeps that memory (about 15 % of a core
# while the page animates) or, depending on its own allocation history, hands it back to the kernel and
# faults fresh zeroed pages in at every frame (about 90 % of a core: every client's frames wait on the
# server). Fixed thresholds make the server the same in every run: "steady" keeps the memory, "starved"
# always gives it back, for studying how the programs behave behind a saturated display server.
DISPLAY_HEAPS = {
    "steady": "glibc.malloc.trim_threshold=536870912:glibc.malloc.mmap_threshold=268435456",
    "starved": "glibc.malloc.mmap_threshold=131072",
}


class Display:
    """Xvfb on a free display number with openbox on it; both stopped by their own PIDs."""

    def __init__(self, heap="steady"):
        self.xvfb = self.wm = None
        self.name = None
        self.heap = heap

    def start(self):
        for number in range(140, 240):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=dict(os.environ, GLIBC_TUNABLES=DISPLAY_HEAPS[self.heap]))
            try:
                wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}") or proc.poll() is not None, 10,
                         what="Xvfb")
            except RuntimeError:
                stop_process(proc)
                continue
            if proc.poll() is not None:
                continue
            self.xvfb, self.name = proc, f":{number}"
            break
        else:
            raise RuntimeError("no free X display number")
        env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)

        def wm_ready():
            out = subprocess.run(["xprop", "-root"], env=env, capture_output=True, text=True).stdout
            return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in out
        wait_for(wm_ready, 60, interval=0.2, what="openbox")
        return self

    def stop(self):
        for proc in (self.wm, self.xvfb):
            stop_process(proc)


def sine_wav(seconds, rate=22050, frequency=440.0):
    """A mono 16-bit PCM WAV file of a sine tone: the bench's music track."""
    import math
    count = int(seconds * rate)
    samples = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * frequency * i / rate)))
                       for i in range(count))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(samples), b"WAVE", b"fmt ", 16, 1, 1, rate,
                         rate * 2, 2, 16, b"data", len(samples))
    return header + samples


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Site:
    """The bench site on 127.0.0.1: serves site/ (the root is index.html) cross-origin isolated (so the pages'
    clock ticks in 20 us steps on both sides), the music track, collects POSTed reports, and at each mark the
    page posts reads the CPU figures of the process under test (`sample`, set per run)."""

    def __init__(self, port):
        self.port = port
        self.reports = queue.Queue()
        self.server = None
        self.music = sine_wav(30)
        self.sample = None
        self.marks = {}
        self.turns = {}  # while the app and the bare windows take turns: each side's queue of turns

    def start(self):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, body=b"", ctype="text/plain; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
                self.send_header("Cross-Origin-Resource-Policy", "cross-origin")
                self.end_headers()
                self.wfile.write(body)

            def send_json(self, data):
                self.reply(200, json.dumps(data).encode(), "application/json")

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/config":
                    return self.send_json({"turns": bool(site.turns)})
                if path == "/music.wav":
                    return self.reply(200, site.music, "audio/wav")
                name = "index.html" if path == "/" else path.lstrip("/")
                full = os.path.normpath(os.path.join(SITE_DIR, name))
                if not full.startswith(SITE_DIR + os.sep) or not os.path.isfile(full):
                    return self.reply(404, b"not found")
                ctype = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}.get(
                    os.path.splitext(full)[1], "application/octet-stream")
                with open(full, "rb") as f:
                    self.reply(200, f.read(), ctype)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length).decode("utf-8", "replace")
                url = urllib.parse.urlsplit(self.path)
                path = url.path
                if path == "/turn":
                    # Held until the harness gives this side its next turn.
                    turns = site.turns.get(urllib.parse.parse_qs(url.query).get("side", [""])[0])
                    try:
                        return self.send_json(turns.get(timeout=600) if turns else {"done": True})
                    except queue.Empty:
                        return self.send_json({"done": True})
                if path == "/report/mark":
                    # Read before answering: the page waits for the answer before it goes on.
                    mark = json.loads(body)
                    sample = site.sample(mark["name"], mark["phase"]) if site.sample else {}
                    site.marks[(mark["name"], mark["phase"])] = dict(sample, calls=mark.get("calls"))
                elif path.startswith("/report/"):
                    try:
                        data = json.loads(body)
                    except ValueError:
                        data = {"error": "unreadable report", "body": body[:200]}
                    site.reports.put((path[len("/report/"):], data))
                self.reply(200, b"{}", "application/json")

        self.server = _Server(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()

    def clear(self, sample=None):
        while not self.reports.empty():
            self.reports.get_nowait()
        self.marks = {}
        self.sample = sample

    def interval(self, name):
        """The difference of the samples taken at the start and end marks of `name`."""
        start, end = self.marks.get((name, "start")), self.marks.get((name, "end"))
        if not start or not end:
            raise RuntimeError(f"the page did not mark {name!r}")
        out = {key: end[key] - start[key] for key in start
               if key != "calls" and key in end and isinstance(start[key], (int, float))}
        out["calls"] = end.get("calls")
        return out

    def wait_report(self, name, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no report {name!r} within {timeout} s")
            try:
                got, data = self.reports.get(timeout=left)
            except queue.Empty:
                continue
            if got == name:
                return data


# ---------------------------------------------------------------------------------------------------------
# Processes


def stop_process(proc, grace=5):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def parent_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name field may hold spaces and parentheses: the parent pid follows the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        parents[int(entry)] = int(fields[1])
    return parents


def process_tree(root):
    parents = parent_map()
    tree, frontier = [root], [root]
    while frontier:
        current = frontier.pop()
        children = [pid for pid, parent in parents.items() if parent == current]
        tree.extend(children)
        frontier.extend(children)
    return tree


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_kib(pid):
    """(Pss, Anonymous) of one process in KiB from /proc/<pid>/smaps_rollup."""
    pss = anonymous = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    pss = int(rest.split()[0])
                elif key == "Anonymous":
                    anonymous = int(rest.split()[0])
    except OSError:
        pass
    return pss, anonymous


def tree_memory(root):
    """Summed Pss and anonymous memory (KiB) of `root` and all its descendants, with one entry per process."""
    parts = [(process_name(pid), *memory_kib(pid)) for pid in process_tree(root)]
    return {"pss_kib": sum(p for _, p, _ in parts), "anon_kib": sum(u for _, _, u in parts),
            "pss_parts": [f"{name}:{p}/{u}" for name, p, u in parts]}


def task_figures(pid):
    """(CPU ns, context switches) summed over the threads of one process: schedstat's run time and the
    voluntary and involuntary switches in status."""
    cpu_ns = switches = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0, 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                cpu_ns += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            pass
    return cpu_ns, switches


def is_web_process(pid):
    """The engine's web process (its name is cut to 15 characters in /proc): where the page's scripts run."""
    return process_name(pid).startswith("WebKitWebProc")


# The CPU that every thread of a side's process tree is held on during a burst of calls (marks named cpu*),
# the same for all sides. On this shared VM the CPU time of the same calls otherwise depends on where the
# scheduler happens to place the sending and receiving threads for the run (a wake-up of a thread on the other
# CPU costs several times the kernel time of one on the same CPU): the per-call figures of one side moved by
# up to 2x from one start to the next, its threads apart or together. Held on one CPU, it no longer depends on
# that placement (a slow spell of the machine itself is what the turns below are for).
BURST_CPUS = {min(os.sched_getaffinity(0))}


def set_tree_affinity(root, cpus):
    for pid in process_tree(root):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                os.sched_setaffinity(int(task), cpus)
            except OSError:
                pass  # the thread has ended


def cpu_sampler(root):
    """What the site reads at each mark: the UI process's CPU time and context switches (all its threads),
    the CPU time of the web process (both windows of a side share one) and of the whole process tree (the
    live threads of every process in it). Around a burst of calls the tree is held on BURST_CPUS."""
    def sample(name, phase):
        burst = name.startswith("cpu")
        if burst and phase == "start":
            set_tree_affinity(root, BURST_CPUS)
        ui_ns, ui_switches = task_figures(root)
        tree = {pid: task_figures(pid)[0] for pid in process_tree(root)}
        if burst and phase == "end":
            set_tree_affinity(root, os.sched_getaffinity(0))
        return {"wall_ns": time.monotonic_ns(), "ui_ns": ui_ns, "ui_switches": ui_switches,
                "web_ns": sum(ns for pid, ns in tree.items() if is_web_process(pid)),
                "tree_ns": sum(tree.values())}
    return sample


def make_home(parent, name):
    """A home for one side, kept across its starts so font, shader and engine caches are warm as on a
    user's machine (a discarded warm-up start fills them)."""
    home = os.path.join(parent, name)
    os.makedirs(os.path.join(home, ".config"))
    return home


class Run:
    """One start of a program under test in its side's home, with its whole process tree ended afterwards."""

    def __init__(self, display, argv, home, compositing, exe_to_link=None, ffmpeg=None):
        self.dir = tempfile.mkdtemp(prefix="morvane-bench-")
        self.argv = list(argv)
        if exe_to_link:
            # The app's logs and recordings go beside its executable: give it a folder of its own.
            bin_dir = os.path.join(self.dir, "bin")
            os.makedirs(bin_dir)
            exe = os.path.join(bin_dir, os.path.basename(exe_to_link))
            try:
                os.link(exe_to_link, exe)
            except OSError:
                shutil.copy2(exe_to_link, exe)
            if ffmpeg:
                os.symlink(ffmpeg, os.path.join(bin_dir, "ffmpeg"))
            self.argv[0] = exe
        runtime = os.path.join(self.dir, "run")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "MORVANE_DEBUG_CONSOLE", "WEBKIT_DISABLE_COMPOSITING_MODE"):
            self.env.pop(key, None)
        if compositing == "off":
            # WebKit's own switch, read by the engine in both programs alike.
            self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.env.update({"DISPLAY": display.name, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                         "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                         "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_RUNTIME_DIR": runtime,
                         "TMPDIR": runtime, "GDK_BACKEND": "x11",
                         # No sound card here: with every audio sink ranked out, GStreamer's automatic sink
                         # falls back to a fake sink that keeps the clock, so the music plays in real time
                         # (and its events come) on both sides.
                         "GST_PLUGIN_FEATURE_RANK": ",".join(f"{sink}:NONE" for sink in (
                             "alsasink", "pulsesink", "pipewiresink", "jackaudiosink", "osssink", "oss4sink",
                             "openalsink"))})
        self.proc = None
        self.pids = []

    def start(self):
        self.out = open(os.path.join(self.dir, "stdout.txt"), "w")
        self.err = open(os.path.join(self.dir, "stderr.txt"), "w")
        self.proc = subprocess.Popen(self.argv, cwd=self.dir, env=self.env, stdout=self.out, stderr=self.err)
        return self

    def stdout(self):
        self.out.flush()
        with open(os.path.join(self.dir, "stdout.txt"), errors="replace") as f:
            return f.read()

    def stderr_tail(self):
        self.err.flush()
        with open(os.path.join(self.dir, "stderr.txt"), errors="replace") as f:
            return f.read()[-2000:]

    def end(self):
        if self.proc is not None:
            pids = process_tree(self.proc.pid) if self.proc.poll() is None else []
            stop_process(self.proc)
            # The engine's helper processes leave when their parent goes; any that stay are ended by PID.
            def gone():
                return all(not os.path.exists(f"/proc/{pid}") or process_name(pid) == "?" for pid in pids[1:])
            try:
                wait_for(gone, 5, what="the engine's processes to end")
            except RuntimeError:
                for pid in pids[1:]:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
        for f in (getattr(self, "out", None), getattr(self, "err", None)):
            if f:
                f.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def first_paint(pixel_wait, display, run):
    """Starts `run`; returns milliseconds from its start to its window's first appearance on screen and to
    the first frame showing the splash."""
    watcher = subprocess.Popen([pixel_wait, SPLASH_BACKGROUND, "30000", *PAINT_POINTS],
                               env=dict(os.environ, DISPLAY=display.name), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        if watcher.stdout.readline().strip() != "ready":
            raise RuntimeError("pixel_wait did not start: " + watcher.stderr.read())
        started = time.monotonic_ns()
        run.start()
        line = watcher.stdout.readline().split()
        if watcher.wait(5) != 0 or len(line) != 2:
            raise RuntimeError("no splash frame seen: " + run.stderr_tail())
        return (int(line[0]) - started) / 1e6, (int(line[1]) - started) / 1e6
    finally:
        stop_process(watcher)


# ---------------------------------------------------------------------------------------------------------
# One repetition of each side


def warm_up(args, display, homes, mode):
    """One discarded start of each side on the splash page, to fill its home's caches."""
    for run in (Run(display, [args.app], homes["app"], mode, exe_to_link=args.app),
                Run(display, [args.bare, "--page", args.page], homes["bare"], mode)):
        try:
            first_paint(args.pixel_wait, display, run)
            time.sleep(1)
        finally:
            run.end()


def page_figures(site, page):
    """The page's results with the CPU figures the site read at its marks."""
    figures = {"page": page, "idle_cpu": site.interval("idle")}
    for name in ("cpu", "cpu_status", "cpu_state", "cpu_noop"):
        if (name, "end") in site.marks:
            figures[name] = site.interval(name)
    if "music" in page:
        figures["music_cpu"] = site.interval("music")
    return figures


def app_rep(args, display, site, ffmpeg, homes, mode):
    run = Run(display, [args.app], homes["app"], mode, exe_to_link=args.app, ffmpeg=ffmpeg)
    site.clear()
    try:
        shown_ms, paint_ms = first_paint(args.pixel_wait, display, run)
        site.sample = cpu_sampler(run.proc.pid)
        time.sleep(SETTLE_S)
        memory = tree_memory(run.proc.pid)
        page = site.wait_report("results", 120)
        if "error" in page:
            raise RuntimeError("bench page in the app: " + page["error"])
        return {"shown_ms": shown_ms, "paint_ms": paint_ms, **memory, **page_figures(site, page)}
    finally:
        run.end()


def bare_splash_rep(args, display, homes, mode, second_page=None):
    argv = [args.bare, "--page", args.page] + (["--second-page", second_page] if second_page else [])
    run = Run(display, argv, homes["bare"], mode)
    try:
        shown_ms, paint_ms = first_paint(args.pixel_wait, display, run)
        time.sleep(SETTLE_S)
        memory = tree_memory(run.proc.pid)
        policy = run.stdout().strip()
        return {"shown_ms": shown_ms, "paint_ms": paint_ms, **memory, "policy": policy}
    finally:
        run.end()


def bare_site_page(args, display, site, homes, mode, query="", extra_argv=(), what="bare window", first_page=None):
    """Starts the bare window on the bench site page with `query` (or on `first_page`, a page that navigates
    itself to the site) and returns the page's results."""
    start = ["--page", first_page] if first_page else ["--url", f"http://127.0.0.1:{args.port}/?{query}"]
    run = Run(display, [args.bare, *start, *extra_argv], homes["bare"], mode)
    site.clear()
    try:
        run.start()
        site.sample = cpu_sampler(run.proc.pid)
        page = site.wait_report("results", 120)
        if "error" in page:
            raise RuntimeError(f"bench page in the {what}: " + page["error"])
        return page
    finally:
        run.end()


def bare_page_rep(args, display, site, homes, mode):
    return page_figures(site, bare_site_page(args, display, site, homes, mode, "bare"))


def bare_relay_rep(args, display, site, homes, mode):
    """The bare window on the bench site with a second, never-shown view on the built audio page: round trips
    and CPU of a handler that answers and then evaluates a script in the second view, and the page's frames
    while that view plays the music track (the app's window pair without the app)."""
    audio_page = os.path.join(os.path.dirname(args.page), "audio.html")
    page = bare_site_page(args, display, site, homes, mode, "bare&relay=1", ("--second-page", audio_page),
                          "bare window (relay)")
    return page_figures(site, page)


def bare_events_rep(args, display, site, homes, mode):
    """The bare relay again, its audio page's events carried back to the page as the app carries them (a
    message to the handler, then a script evaluated in the first view): the page's frames while the music
    plays, with no round trips or bursts before."""
    audio_page = os.path.join(os.path.dirname(args.page), "audio.html")
    page = bare_site_page(args, display, site, homes, mode, "bare&relay=1&musicOnly=1",
                          ("--second-page", audio_page, "--events"), "bare window (relay, events)")
    return {"page": page}


def bare_via_splash_rep(args, display, site, homes, mode):
    """The bare window pair with events, started like the app: on the built splash page, which navigates
    itself to the site after its animation (into a web process of its own, apart from the second view's).
    There its handler answers a series and a burst of calls with null, and the page's frames are measured
    without and with music."""
    audio_page = os.path.join(os.path.dirname(args.page), "audio.html")
    page = bare_site_page(args, display, site, homes, mode, extra_argv=("--second-page", audio_page, "--events"),
                          what="bare window pair through the splash", first_page=args.page)
    return page_figures(site, page)


# Turns of the app and the bare windows running side by side: rounds of series and bursts, each of the app's
# kinds (or bursts) beside a series or burst of the same size on the bare side it is compared with: the bare
# window's null answer, or the bare relay's answer and script for the second view (audio_pause's counterpart).
TURN_ROUNDS = 10
TURN_CALLS = 500
TURN_WARM_UP = 50  # unmeasured calls before each series
TURN_KINDS = (("recordingStatus", None, "bare", "noop"), ("state", None, "bare", "noop"),
              ("unknown", None, "bare", "noop"), ("audioPause", None, "relay", "relay"),
              ("recordingStatus", "cpu_status", "bare", "noop"), ("state", "cpu_state", "bare", "noop"),
              ("audioPause", "cpu", "relay", "relay"))


def turns_rep(args, display, site, homes, mode):
    """The app, the bare window and the bare relay on the bench site at the same time, taking turns in
    alternation: a series of round trips (or a burst of calls, for the CPU per call) of one of the app's kinds,
    then the same number of calls of its bare counterpart, the side going first alternating from round to
    round. A slow spell of the shared machine, which moves one side's figures by tens of percent between two
    starts, falls on both sides of a round alike. Returns one dict per round: "app:<kind or burst>" and
    "bare:<kind or burst>" (its counterpart) -> the figures of that series or burst."""
    audio_page = os.path.join(os.path.dirname(args.page), "audio.html")
    runs = {"app": Run(display, [args.app], homes["app"], mode, exe_to_link=args.app),
            "bare": Run(display, [args.bare, "--url", f"http://127.0.0.1:{args.port}/?bare"], homes["bare"], mode),
            "relay": Run(display, [args.bare, "--url", f"http://127.0.0.1:{args.port}/?bare&relay=1",
                                   "--second-page", audio_page], homes["relay"], mode)}
    site.clear()
    site.turns = {side: queue.Queue() for side in runs}
    samplers, current = {}, [None]
    site.sample = lambda name, phase: samplers[current[0]](name, phase)
    try:
        for side, run in runs.items():
            run.start()
            samplers[side] = cpu_sampler(run.proc.pid)

        def take(side, turn):
            current[0] = side
            site.turns[side].put(turn)
            # The first turn waits for the page: the app's comes after its splash.
            reply = site.wait_report("turn", 120)
            if "error" in reply:
                raise RuntimeError(f"bench page ({side}, turns): {reply['error']}")
            return site.interval(turn["burst"]) if turn.get("burst") else reply

        rounds = []
        for number in range(TURN_ROUNDS):
            figures = {}
            for kind, burst, other, other_kind in TURN_KINDS:
                sides = [("app", kind), (other, other_kind)]
                for side, side_kind in (sides if number % 2 == 0 else reversed(sides)):
                    turn = {"kind": side_kind, "calls": TURN_CALLS, "warmUp": TURN_WARM_UP}
                    if burst:
                        turn["burst"] = burst
                    figures[f"{'app' if side == 'app' else 'bare'}:{burst or kind}"] = take(side, turn)
            rounds.append(figures)
        return rounds
    finally:
        for turns in site.turns.values():
            turns.put({"done": True})
        site.turns = {}
        for run in runs.values():
            run.end()


def new_results():
    return {"app": [], "bare_splash": [], "bare_pair": [], "bare_page": [], "bare_relay": [], "bare_events": [],
            "bare_via_splash": [], "turns": []}


def run_rep(args, display, site, ffmpeg, mode, homes, results, rep):
    """One repetition of one compositing mode; the order of the sides alternates from one to the next, so
    that a slow spell on the shared machine hits both."""
    second_page = os.path.join(os.path.dirname(args.page), "audio.html")
    steps = [("app", lambda: results["app"].append(app_rep(args, display, site, ffmpeg, homes, mode))),
             ("bare splash", lambda: results["bare_splash"].append(bare_splash_rep(args, display, homes, mode))),
             ("bare page", lambda: results["bare_page"].append(bare_page_rep(args, display, site, homes, mode))),
             ("bare relay", lambda: results["bare_relay"].append(bare_relay_rep(args, display, site, homes, mode))),
             ("bare relay with events", lambda: results["bare_events"].append(
                 bare_events_rep(args, display, site, homes, mode))),
             ("bare pair through the splash", lambda: results["bare_via_splash"].append(
                 bare_via_splash_rep(args, display, site, homes, mode))),
             ("app and bare windows taking turns", lambda: results["turns"].append(
                 turns_rep(args, display, site, homes, mode))),
             ("bare window pair", lambda: results["bare_pair"].append(
                 bare_splash_rep(args, display, homes, mode, second_page)))]
    if mode != "default":
        steps.pop()  # the pair is context only: measured in the mode players run
    if rep % 2:
        steps.reverse()
    for name, step in steps:
        log(f"==> compositing {mode}, run {rep + 1}: {name}")
        step()


def run_all(args, display, site, ffmpeg, modes, min_reps, max_reps):
    """Repetitions of every mode in turn (so each mode gets as many), each side in its own warmed-up home,
    until every headline ratio's spread is under the target or `max_reps` have run."""
    homes_dir = tempfile.mkdtemp(prefix="morvane-bench-homes-")
    by_mode = {}
    try:
        for mode in modes:
            homes = {side: make_home(homes_dir, f"{side}-{mode}") for side in ("app", "bare", "relay")}
            log(f"==> compositing {mode}: warm-up start of each side")
            warm_up(args, display, homes, mode)
            by_mode[mode] = (homes, new_results())
        for rep in range(max_reps):
            for mode in modes:
                homes, results = by_mode[mode]
                run_rep(args, display, site, ffmpeg, mode, homes, results, rep)
            if rep + 1 < min_reps:
                continue
            wide = [(mode, row.name) for mode in modes for row in headline_rows(by_mode[mode][1])
                    if row.target is not None and not (row.spread() < SPREAD_TARGET)]
            if not wide:
                break
            log(f"==> after {rep + 1} runs, spreads still at or over {SPREAD_TARGET:.0%}: "
                + "; ".join(f"{mode}: {name}" for mode, name in wide))
    finally:
        shutil.rmtree(homes_dir, ignore_errors=True)
    return [(mode, by_mode[mode][1]) for mode in modes]


# ---------------------------------------------------------------------------------------------------------
# Figures


def percentile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = (len(ordered) - 1) * q
    low, high = int(index), min(int(index) + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (index - low)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=1):
    return "n/a" if value is None else f"{value:.{digits}f}"


class Row:
    """One figure: its value per repetition on each side, and the ratio taken per repetition. `lower` says
    whether a lower app figure is better (times, CPU, memory) or a higher one (calls per second)."""

    def __init__(self, name, app, bare, target=None, lower=True, unit=""):
        self.name, self.target, self.lower, self.unit = name, target, lower, unit
        pairs = [(a, b) for a, b in zip(app, bare) if a is not None and b is not None and b > 0]
        self.app = [a for a, _ in pairs]
        self.bare = [b for _, b in pairs]
        self.ratios = [a / b for a, b in pairs]

    def ratio(self):
        return median(self.ratios)

    def spread(self):
        """Interquartile range of the per-repetition ratios relative to their median (inf with fewer than
        two repetitions)."""
        if len(self.ratios) < 2:
            return float("inf")
        return (percentile(self.ratios, 0.75) - percentile(self.ratios, 0.25)) / self.ratio()

    def verdict(self):
        r = self.ratio()
        if self.target is None or r is None:
            return ""
        met = r <= self.target if self.lower else r >= self.target
        return "ok" if met else ("OVER" if self.lower else "UNDER")

    def line(self):
        r = self.ratio()
        ratio = "n/a" if r is None else f"{r:.2f}x"
        spread = "" if r is None or len(self.ratios) < 2 else (
            f"{percentile(self.ratios, 0.25):.2f}-{percentile(self.ratios, 0.75):.2f} ({self.spread():.0%})")
        target = "" if self.target is None else f"{'<=' if self.lower else '>='}{self.target:.2f}x"
        return (f"{self.name:<58}{fmt(median(self.app)):>9}{fmt(median(self.bare)):>9}{ratio:>8}"
                f"  {spread:<19}{target:>8}  {self.verdict()}")


def clock_percentile(values, q):
    """The q-quantile of times read from a clock that ticks in steps (the page's 20 us): each reading stands
    for the step around it, so the quantile falls inside a step by how many readings it needs there, not on
    a whole step. Without this a 200 us median can only move in 10 % jumps."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    gaps = [b - a for a, b in zip(ordered, ordered[1:]) if b > a]
    step = min(gaps) if gaps else 0
    if step <= 0:
        return float(ordered[0])
    want = q * len(ordered)
    below = 0
    i = 0
    while i < len(ordered):
        j = i
        while j < len(ordered) and ordered[j] == ordered[i]:
            j += 1
        if below + (j - i) >= want:
            return ordered[i] - step / 2 + (want - below) / (j - i) * step
        below, i = below + (j - i), j
    return float(ordered[-1])


def series(reps, key, q):
    """Per repetition: the q-quantile of the per-call round trips of `key` (microseconds)."""
    return [clock_percentile(r["page"][key]["us"], q) if key in r["page"] else None for r in reps]


def per_call(reps, key, field):
    return [r[key][field] / r[key]["calls"] / 1000 if r.get(key, {}).get("calls") else None for r in reps]


def frame_gap(reps, key):
    """Per repetition: the page's largest gap between two frames (ms) in its heartbeat `key`."""
    return [r["page"][key]["maxGapMs"] if key in r["page"] else None for r in reps]


def tree_cpu_share(reps, key):
    """CPU time of the process tree per second of wall time, in percent of one core."""
    return [r[key]["tree_ns"] / r[key]["wall_ns"] * 100 if r.get(key) else None for r in reps]


def headline_rows(results):
    app, bare_splash, bare_page = results["app"], results["bare_splash"], results["bare_page"]
    wait = PRESENCE_WAIT_MS
    rows = [
        Row("first splash frame, ms (bare + 500 ms wait)", [r["paint_ms"] for r in app],
            [r["paint_ms"] + wait for r in bare_splash], 1.05),
        Row("  the same less the wait (app - 500 ms vs bare)", [r["paint_ms"] - wait for r in app],
            [r["paint_ms"] for r in bare_splash]),
        Row("game window mapped, ms (bare + 500 ms wait)", [r["shown_ms"] for r in app],
            [r["shown_ms"] + wait for r in bare_splash], 1.10),
        Row("  the same less the wait (app - 500 ms vs bare)", [r["shown_ms"] - wait for r in app],
            [r["shown_ms"] for r in bare_splash]),
    ]
    bare_relay = results["bare_relay"]
    bare50, bare99 = series(bare_page, "roundTrip", 0.5), series(bare_page, "roundTrip", 0.99)
    relay50, relay99 = series(bare_relay, "roundTrip", 0.5), series(bare_relay, "roundTrip", 0.99)
    # The calls are judged on the turns (the app and the bare windows running side by side): a p50, the calls
    # per second and the CPU per call with one ratio per round, a p99 with one per run over the calls of all
    # its rounds; below each, the same from each side's own starts.
    rounds = [r for run in results["turns"] for r in run]

    def turn_p50(key):
        return ([clock_percentile(r[f"app:{key}"]["us"], 0.5) for r in rounds],
                [clock_percentile(r[f"bare:{key}"]["us"], 0.5) for r in rounds])

    def turn_p99(key):
        return ([clock_percentile([us for r in run for us in r[f"app:{key}"]["us"]], 0.99) for run in results["turns"]],
                [clock_percentile([us for r in run for us in r[f"bare:{key}"]["us"]], 0.99)
                 for run in results["turns"]])

    def turn_rate(key):
        return [r[f"app:{key}"]["perSecond"] for r in rounds], [r[f"bare:{key}"]["perSecond"] for r in rounds]

    def turn_cpu(burst, field):
        return ([r[f"app:{burst}"][field] / r[f"app:{burst}"]["calls"] / 1000 for r in rounds],
                [r[f"bare:{burst}"][field] / r[f"bare:{burst}"]["calls"] / 1000 for r in rounds])

    own = "  the same, each side in starts of its own"
    # The public promise calls: recording_status runs on the recorder's lane (a lock and a look),
    # get_window_state reads the window on the main thread. Both against the bare handler's null answer.
    for key, name in (("recordingStatus", "__MORVANE_RECORD.status()"), ("state", "__MORVANE_GET_STATE()")):
        rows += [Row(f"round trip p50, us: {name}", *turn_p50(key), 1.05),
                 Row(own, series(app, key, 0.5), bare50),
                 Row(f"round trip p99, us: {name}", *turn_p99(key), 1.10),
                 Row(own, series(app, key, 0.99), bare99)]
    # A command the bridge refuses does no work at all: what is left is the bridge's own edge.
    rows += [Row("round trip p50, us: unknown command, refused", *turn_p50("unknown"), 1.05),
             Row(own, series(app, "unknown", 0.5), bare50)]
    # The same calls against the bare window pair (a second view, and a second web process, as in the app)
    # answering null.
    # And against that pair started on the splash like the app, so that its page also reaches the site by
    # the splash's navigation, in a web process of its own.
    pair50 = series(bare_relay, "noopRoundTrip", 0.5)
    via50 = series(results["bare_via_splash"], "noopRoundTrip", 0.5)
    for key, name in (("recordingStatus", "status()"), ("state", "GET_STATE()"), ("unknown", "refused")):
        rows.append(Row(f"  p50 {name}, against the bare pair answering null", series(app, key, 0.5), pair50))
        rows.append(Row(f"  p50 {name}, against that pair through the splash", series(app, key, 0.5), via50))
    # audio_pause relays a script to the audio window, one more round trip through the engine; its bare
    # counterpart answers and evaluates the same script in its own second view.
    rows += [
        Row("round trip p50, us: audio_pause (bare: relay)", *turn_p50("audioPause"), 1.05),
        Row(own, series(app, "audioPause", 0.5), relay50),
        Row("round trip p99, us: audio_pause (bare: relay)", *turn_p99("audioPause"), 1.10),
        Row(own, series(app, "audioPause", 0.99), relay99),
        Row("sequential calls per second (recording_status)", *turn_rate("recordingStatus"), 0.95, lower=False),
        Row(own, [r["page"]["recordingStatus"]["perSecond"] for r in app],
            [r["page"]["roundTrip"]["perSecond"] for r in bare_page], lower=False),
        Row("sequential calls per second (audio_pause; bare: relay)", *turn_rate("audioPause"), 0.95, lower=False),
        Row(own, [r["page"]["audioPause"]["perSecond"] for r in app],
            [r["page"]["roundTrip"]["perSecond"] for r in bare_relay], lower=False),
    ]
    for process, field in (("UI", "ui_ns"), ("web", "web_ns")):
        rows += [
            Row(f"{process}-process CPU per call, us (recording_status burst)", *turn_cpu("cpu_status", field), 1.15),
            Row(own, per_call(app, "cpu_status", field), per_call(bare_page, "cpu", field)),
            Row(f"{process}-process CPU per call, us (get_window_state burst)", *turn_cpu("cpu_state", field), 1.15),
            Row(own, per_call(app, "cpu_state", field), per_call(bare_page, "cpu", field)),
            Row(f"{process}-process CPU per call, us (audio_pause; bare: relay)", *turn_cpu("cpu", field), 1.15),
            Row(own, per_call(app, "cpu", field), per_call(bare_relay, "cpu", field)),
            Row("  recording_status, against the bare pair answering null",
                per_call(app, "cpu_status", field), per_call(bare_relay, "cpu_noop", field)),
            Row("  recording_status, against that pair through the splash",
                per_call(app, "cpu_status", field), per_call(results["bare_via_splash"], "cpu_noop", field)),
        ]
    rows += [
        Row("process-tree CPU while the page animates, % of a core", tree_cpu_share(app, "idle_cpu"),
            tree_cpu_share(bare_relay, "idle_cpu"), 1.05),
        Row("  the same with music in the hidden view, % of a core", tree_cpu_share(app, "music_cpu"),
            tree_cpu_share(bare_relay, "music_cpu"), 1.10),
        # The game page's largest gap between frames while it animates and the hidden view plays the track
        # (bare: the same audio page in its second view, played by the same script, with nothing relayed back).
        Row("largest frame gap while music plays, ms", frame_gap(app, "music"), frame_gap(bare_relay, "music"), 1.20),
        Row("  the same, bare relay carrying the events back, ms", frame_gap(app, "music"),
            frame_gap(results["bare_events"], "music")),
        Row("  the same without music, ms", frame_gap(app, "idle"), frame_gap(bare_relay, "idle")),
        # The bare pair with events, started on the splash like the app: the game page reaches the site by
        # the splash's navigation, in a web process of its own.
        Row("  with music, bare pair through the splash, ms", frame_gap(app, "music"),
            frame_gap(results["bare_via_splash"], "music")),
        Row("  without music, bare pair through the splash, ms", frame_gap(app, "idle"),
            frame_gap(results["bare_via_splash"], "idle")),
        Row("PSS of the process tree, MiB", [r["pss_kib"] / 1024 for r in app],
            [r["pss_kib"] / 1024 for r in bare_splash], 1.30),
    ]
    return rows


def mode_report(args, mode, results, ffmpeg):
    app_reps, bare_splash, bare_page, bare_pair = (results["app"], results["bare_splash"], results["bare_page"],
                                                   results["bare_pair"])
    lines = []
    say = lines.append
    label = {"off": "off (WEBKIT_DISABLE_COMPOSITING_MODE=1 for both)",
             "default": "engine default for both (what players run)"}[mode]
    say(f"== Accelerated compositing {label}; {bare_splash[0]['policy']}; {len(app_reps)} runs per side")
    say("")
    rows = headline_rows(results)
    say(f"{'figure':<58}{'app':>9}{'bare':>9}{'ratio':>8}  {'IQR of ratios':<19}{'target':>8}  result")
    for row in rows:
        say(row.line())
    wide = [row.name.strip() for row in rows if row.target is not None and not (row.spread() < SPREAD_TARGET)]
    say("spread under 10 % for every headline ratio: " + ("yes" if not wide else "NOT reached for " + "; ".join(wide)))
    say("")
    say("Context (medians over runs; app columns; ratios against the bare round trip):")
    bare50 = median(series(bare_page, "roundTrip", 0.5))
    for key, name in (("debugLog", "debug_log (appends one line to audio_debug.log)"),):
        value = median(series(app_reps, key, 0.5))
        say(f"  round trip p50, {name}: {fmt(value)} us, {fmt(value / bare50 if value and bare50 else None, 2)}x")
    bare_relay = results["bare_relay"]

    def switches(reps, key):
        # per_call divides by 1000 (ns to us); context switches are counts.
        value = median(per_call(reps, key, "ui_switches"))
        return fmt(value * 1000 if value is not None else None, 2)
    say(f"  UI-process context switches per call (all threads, the burst on one CPU): recording_status "
        f"{switches(app_reps, 'cpu_status')}, get_window_state {switches(app_reps, 'cpu_state')}, bare "
        f"{switches(bare_page, 'cpu')}; audio_pause "
        f"{switches(app_reps, 'cpu')}, bare relay {switches(bare_relay, 'cpu')}")
    say(f"  process-tree CPU per call, us: recording_status {fmt(median(per_call(app_reps, 'cpu_status', 'tree_ns')))}, "
        f"bare {fmt(median(per_call(bare_page, 'cpu', 'tree_ns')))}; audio_pause "
        f"{fmt(median(per_call(app_reps, 'cpu', 'tree_ns')))}, bare relay "
        f"{fmt(median(per_call(bare_relay, 'cpu', 'tree_ns')))}")
    isolated = all(r["page"].get("isolated") for r in app_reps + bare_page)
    say(f"  pages cross-origin isolated (20 us clock) on both sides: {'yes' if isolated else 'NO'}")
    if bare_pair:
        pair_start = median([r["paint_ms"] for r in bare_pair])
        pair_pss = median([r["pss_kib"] / 1024 for r in bare_pair])
        say(f"  bare window pair (a second view in a never-shown window on the built audio page): first frame "
            f"{fmt(pair_start)} ms, PSS {fmt(pair_pss)} MiB")
    say("")
    resize_app = [r["page"]["resize"]["maxGapMs"] for r in app_reps]
    resize_bare = [r["page"]["resize"]["maxGapMs"] for r in bare_page]
    stop_gaps = [r["page"]["recordingStop"]["maxGapMs"] for r in app_reps if "recordingStop" in r["page"]]
    stop_ms = [r["page"]["recordingStopMs"] for r in app_reps if "recordingStopMs" in r["page"]]
    rec_errors = sorted({r["page"]["recordingError"] for r in app_reps if "recordingError" in r["page"]})

    def verdict(values):
        return "ok" if values and max(values) <= 50 else "OVER"

    say("UI thread free: requestAnimationFrame heartbeat in the page, largest gap between frames (target <= 50 ms)")
    say(f"  while animating:          app median {fmt(median([r['page']['idle']['maxGapMs'] for r in app_reps]))} ms; "
        f"bare median {fmt(median([r['page']['idle']['maxGapMs'] for r in bare_page]))} ms")
    say(f"  4 resizes sent at once, paced 150 ms apart by the native side, then a state read:")
    say(f"    app median {fmt(median(resize_app))} ms, worst {fmt(max(resize_app))} ms {verdict(resize_app)} "
        f"(answered after {fmt(median([r['page']['resizeCallsMs'] for r in app_reps]), 0)} ms); bare median "
        f"{fmt(median(resize_bare))} ms, worst {fmt(max(resize_bare))} ms (answered after "
        f"{fmt(median([r['page']['resizeCallsMs'] for r in bare_page]), 0)} ms)")
    if stop_gaps:
        say(f"  recording_stop:           app median {fmt(median(stop_gaps))} ms, worst {fmt(max(stop_gaps))} ms"
            f"  {verdict(stop_gaps)}  (answered after {fmt(median(stop_ms), 0)} ms)")
    elif ffmpeg is None:
        say("  recording_stop:           not measured (no ffmpeg found)")
    else:
        say("  recording_stop:           not measured (" + "; ".join(rec_errors) + ")")
    say("")
    say("Raw figures per run")
    for i, (a, b, c, d, e, f) in enumerate(zip(app_reps, bare_splash, bare_page, bare_relay, results["bare_events"],
                                                results["bare_via_splash"]), 1):
        def rt(r, key):
            if key not in r["page"]:
                return "-"
            us = r['page'][key]['us']
            return f"{clock_percentile(us, 0.5):.0f}/{clock_percentile(us, 0.99):.0f}"

        def cpu(r, key):
            if key not in r:
                return "-"
            return f"{r[key]['ui_ns'] / r[key]['calls'] / 1000:.0f}/{r[key].get('web_ns', 0) / r[key]['calls'] / 1000:.0f}"

        def gaps(r):
            return "/".join(f"{r['page'][k]['maxGapMs']:.0f} ({r['page'][k].get('longFrames', '?')})"
                            if k in r["page"] else "-" for k in ("idle", "music"))
        say(f"  run {i}: shown/first frame ms app {a['shown_ms']:.0f}/{a['paint_ms']:.0f}, bare "
            f"{b['shown_ms']:.0f}/{b['paint_ms']:.0f}; PSS KiB app {a['pss_kib']}, bare {b['pss_kib']}")
        say(f"    round trip p50/p99 us: app audio_pause {rt(a, 'audioPause')}, recording_status {rt(a, 'recordingStatus')}, "
            f"get_window_state {rt(a, 'state')}, debug_log {rt(a, 'debugLog')}, unknown {rt(a, 'unknown')}; "
            f"bare {rt(c, 'roundTrip')}, bare relay {rt(d, 'roundTrip')}, bare pair answering null "
            f"{rt(d, 'noopRoundTrip')}, the same through the splash {rt(f, 'noopRoundTrip')}")
        say(f"    largest frame gap ms (frames over 50 ms) animating/with music: app {gaps(a)}, bare relay {gaps(d)}; "
            f"music events reaching the page: app {a['page'].get('music', {}).get('audioEvents', '-')}, bare relay "
            f"with events {e['page'].get('music', {}).get('audioEvents', '-')} ({gaps(e)}), bare pair through the "
            f"splash {gaps(f)}")
        say(f"    UI/web CPU per call us app recording_status {cpu(a, 'cpu_status')}, get_window_state {cpu(a, 'cpu_state')}, "
            f"audio_pause {cpu(a, 'cpu')}; bare {cpu(c, 'cpu')}, bare relay {cpu(d, 'cpu')}, bare pair answering null "
            f"{cpu(d, 'cpu_noop')}, the same through the splash {cpu(f, 'cpu_noop')}; tree CPU ms animating app "
            f"{a['idle_cpu']['tree_ns'] / 1e6:.0f}, bare {c['idle_cpu']['tree_ns'] / 1e6:.0f}"
            + (f"; with music app {a['music_cpu']['tree_ns'] / 1e6:.0f}, bare {c['music_cpu']['tree_ns'] / 1e6:.0f}"
               if "music_cpu" in a and "music_cpu" in c else ""))
    say("")
    return lines


def report(args, by_mode, started_at, load_before, ffmpeg):
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                            text=True).stdout.strip()
    with open("/proc/loadavg") as f:
        load_after = " ".join(f.read().split()[:3])
    lines = [f"Morvane Desktop vs bare GTK 3 + WebKitGTK {webkit} "
             f"({time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(started_at))})",
             f"Xvfb {SCREEN[0]}x{SCREEN[1]}x24 ({args.display_heap} heap) + openbox (no GPU: accelerated compositing "
             "means software GL); both "
             f"sides full screen, one warmed-up home per side and mode, same environment; {os.cpu_count()} cores; "
             f"load average before: {load_before}, after: {load_after}",
             ""]
    for mode, results in by_mode:
        lines += mode_report(args, mode, results, ffmpeg)
    lines.append(
        "Definitions: each ratio is app/bare per run (the app run and the bare run beside it), the median over "
        "runs, with the interquartile range of the per-run ratios and that range relative to the median. The app "
        "and bare columns are medians over runs. Start-up: from process start (parent's clock) to the window's "
        "first appearance on screen (mapped) and to the first screen grab showing the splash background at the "
        "top of the screen (polled about every 1 ms); the headline compares the app with the bare figure plus "
        f"the app's fixed {PRESENCE_WAIT_MS:.0f} ms presence wait (the player waits all of it), the line below "
        "takes the wait off the app instead. Round trip: page call to resolved promise of each single call, "
        f"timed in the page with a 20 us clock (the site is cross-origin isolated on both sides); {CALLS} calls "
        "in a row per kind after 200 unmeasured ones; p50 and p99 over the calls of one run, each reading taken "
        "as the clock step around it (so a percentile falls inside a step, not on whole steps). App calls: the "
        "public promise calls __MORVANE_RECORD.status() (recording_status) and __MORVANE_GET_STATE() "
        "(get_window_state), and audio_pause through window.__morvaneInvoke (what __MORVANE_AUDIO.pause sends: "
        "queues a script for the audio window). Bare: a script message handler with reply answering null; for "
        "audio_pause the bare relay, the same handler answering null and then evaluating audioPlayer.pause() in "
        "a second, never-shown view on the built audio page. Calls per second: a series of calls over its whole "
        f"time. CPU per call: run time of every thread of the UI process (schedstat) over a burst of {CALLS} "
        "calls of one kind, read by "
        "the harness at marks the page posts, the side's process tree held on one CPU (the same for every "
        "side) for the burst; web-process CPU likewise, summed over the engine's web processes of "
        "the tree (after the splash's navigation the app's game page has one of its own); against the bare pair "
        "answering null: the bare relay's handler answering a burst of messages with null, relaying nothing (two "
        "views, like the app), and the same pair started through the splash (below). Process-tree CPU: run "
        "time of every thread of every process of "
        f"the tree over {IDLE_MS} ms while the page draws a moving bar each frame, without music, then over "
        f"{MUSIC_MS} ms with a "
        "sine track playing (the app in its hidden audio window through __MORVANE_AUDIO.play, the bare page in "
        "an audio element of its own, the bare relay in its second view through the scripts the app relays). "
        "Largest frame gap: the longest time between two requestAnimationFrame callbacks of the animating page "
        "over that window, app against the bare relay (a second, never-shown view on the built audio page "
        "playing the same track; nothing is relayed back to its page); below it the bare relay with --events, whose "
        "audio page posts each music event to the handler, which evaluates a script calling the page's "
        "__MORVANE_AUDIO_EVENT hook in the first view, as the app does (the bench page defines the hook); and the "
        "bare pair through the splash: the same pair with events started on the built splash page, which "
        "navigates itself to the site as the app's does, so that the game page lands in a web process of its "
        "own as in the app; it also answers a series and a burst of calls with null there (the rows \"against "
        "that pair through the splash\"). Turns: the app, the bare window and the bare relay on the site at the "
        f"same time; in each of {TURN_ROUNDS} rounds per run, for each of the app's kinds, a series of "
        f"{TURN_CALLS} round trips (after {TURN_WARM_UP} unmeasured) or a burst of {TURN_CALLS} calls, then as "
        "many of its "
        "bare counterpart (the bare window's null answer; for audio_pause the bare relay), the side going first "
        "alternating by round; the calls' headline rows take one ratio per round (p99: one per run, over the "
        "calls of its rounds), their context rows \"each side in starts of its own\" one per run as above. "
        "Display: Xvfb with fixed heap thresholds (steady: the server keeps its frame buffers; starved: it returns "
        "them to the kernel at every frame and its CPU becomes the bottleneck of every frame; left adaptive, "
        "a server falls into one or the other by its own allocation history). "
        "PSS = summed Pss of /proc/<pid>/smaps_rollup over the process and all its "
        f"descendants, {SETTLE_S} s after the first frame (app: game + audio windows; bare: one window). "
        f"Total bench time {time.time() - started_at:.0f} s.")
    return "\n".join(lines) + "\n"


def parse_modes(text):
    modes = []
    for item in text.split(","):
        if item not in ("off", "default"):
            raise SystemExit(f"unknown compositing mode {item!r} (off, default)")
        modes.append(item)
    return modes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--pixel-wait", required=True)
    parser.add_argument("--page", required=True, help="the built splash page (dist/index.html)")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--modes", default="default,off", help="compositing modes, each run as often: default,off")
    parser.add_argument("--runs", default="4-6",
                        help="runs per mode: at least the first number, at most the second (or exactly N)")
    parser.add_argument("--display-heap", choices=sorted(DISPLAY_HEAPS), default="steady",
                        help="the virtual display server's heap thresholds (see DISPLAY_HEAPS)")
    args = parser.parse_args()
    modes = parse_modes(args.modes)
    low, _, high = args.runs.partition("-")
    min_reps, max_reps = int(low), int(high or low)

    # Ended from outside (SIGTERM, or SIGINT where a background start ignores it): the display, the site and
    # the program under test are still stopped on the way out.
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: sys.exit(1))
    started_at = time.time()
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    ffmpeg = shutil.which("ffmpeg")
    display = site = None
    try:
        display = Display(args.display_heap).start()
        site = Site(args.port).start()
        by_mode = run_all(args, display, site, ffmpeg, modes, min_reps, max_reps)
    finally:
        if site:
            site.stop()
        if display:
            display.stop()
    text = report(args, by_mode, started_at, load_before, ffmpeg)
    with open(args.out, "w") as f:
        f.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
