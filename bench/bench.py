"""Whole-app benchmarks against the bare GTK 3 + WebKitGTK stack, measured in one run and reported as ratios.

Started by bench/run, which builds the app (its site origin is this bench's loopback site) and the bench's
own programs, then calls:

    bench.py --app EXE --bare BARE_SHELL --pixel-wait PIXEL_WAIT --page INDEX_HTML --port PORT --out FILE

Everything runs on a private Xvfb display with openbox. Each repetition starts, in alternating order:
  - the app: time to its splash's first painted frame, PSS of its process tree after the splash has
    settled, then (once the splash has handed the window to the bench site) the in-page figures of
    site/bench.js: bridge round trips, and the frame heartbeat while set_window_size and recording_stop wait;
  - the bare window on the same splash page: first painted frame and PSS;
  - the bare window on the bench site page: bridge round trips and the heartbeat while it resizes.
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
BATCHES, BATCH_SIZE = 30, 100  # site/bench.js times this many batches of this many calls
SETTLE_S = 3.5  # after the first frame: the splash's animations end at 2.8 s, it navigates away at 4.9 s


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


class Display:
    """Xvfb on a free display number with openbox on it; both stopped by their own PIDs."""

    def __init__(self):
        self.xvfb = self.wm = None
        self.name = None

    def start(self):
        for number in range(140, 240):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Site:
    """The bench site on 127.0.0.1: serves site/ (the root is index.html) and collects POSTed reports."""

    def __init__(self, port):
        self.port = port
        self.reports = queue.Queue()
        self.server = None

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
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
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
                path = urllib.parse.urlsplit(self.path).path
                if path.startswith("/report/"):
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

    def clear(self):
        while not self.reports.empty():
            self.reports.get_nowait()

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


def make_home(parent, name):
    """A home for one side, kept across its starts so font, shader and engine caches are warm as on a
    user's machine (a discarded warm-up start fills them)."""
    home = os.path.join(parent, name)
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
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
                         "TMPDIR": runtime, "GDK_BACKEND": "x11"})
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


def app_rep(args, display, site, ffmpeg, homes, mode):
    run = Run(display, [args.app], homes["app"], mode, exe_to_link=args.app, ffmpeg=ffmpeg)
    site.clear()
    try:
        shown_ms, paint_ms = first_paint(args.pixel_wait, display, run)
        time.sleep(SETTLE_S)
        memory = tree_memory(run.proc.pid)
        page = site.wait_report("results", 60)
        if "error" in page:
            raise RuntimeError("bench page in the app: " + page["error"])
        return {"shown_ms": shown_ms, "paint_ms": paint_ms, **memory, "page": page}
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


def bare_page_rep(args, display, site, homes, mode):
    run = Run(display, [args.bare, "--url", f"http://127.0.0.1:{args.port}/?bare"], homes["bare"], mode)
    site.clear()
    try:
        run.start()
        page = site.wait_report("results", 60)
        if "error" in page:
            raise RuntimeError("bench page in the bare window: " + page["error"])
        return {"page": page}
    finally:
        run.end()


def run_mode(args, display, site, ffmpeg, mode, reps):
    """All repetitions of one compositing mode, each side in its own warmed-up home."""
    homes_dir = tempfile.mkdtemp(prefix="morvane-bench-homes-")
    homes = {"app": make_home(homes_dir, "app"), "bare": make_home(homes_dir, "bare")}
    second_page = os.path.join(os.path.dirname(args.page), "audio.html")
    results = {"app": [], "bare_splash": [], "bare_pair": [], "bare_page": []}
    try:
        log(f"==> compositing {mode}: warm-up start of each side")
        warm_up(args, display, homes, mode)
        for rep in range(reps):
            # Alternate which side goes first, so a slow spell on the shared machine hits both.
            steps = [("app", lambda: results["app"].append(app_rep(args, display, site, ffmpeg, homes, mode))),
                     ("bare splash", lambda: results["bare_splash"].append(
                         bare_splash_rep(args, display, homes, mode))),
                     ("bare page", lambda: results["bare_page"].append(
                         bare_page_rep(args, display, site, homes, mode))),
                     ("bare window pair", lambda: results["bare_pair"].append(
                         bare_splash_rep(args, display, homes, mode, second_page)))]
            if mode != "off":
                steps.pop()  # the pair is context only: measured in the main mode
            if rep % 2:
                steps.reverse()
            for name, step in steps:
                log(f"==> compositing {mode}, run {rep + 1}/{reps}: {name}")
                step()
    finally:
        shutil.rmtree(homes_dir, ignore_errors=True)
    return results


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


def ratio_text(app, bare):
    if app is None or bare is None or bare <= 0:
        return "n/a", None
    r = app / bare
    return f"{r:.2f}x", r


def mode_report(args, mode, results, ffmpeg):
    app_reps, bare_splash, bare_page, bare_pair = (results["app"], results["bare_splash"], results["bare_page"],
                                                   results["bare_pair"])
    lines = []
    say = lines.append
    label = {"off": "off (WEBKIT_DISABLE_COMPOSITING_MODE=1 for both)",
             "default": "engine default for both"}[mode]
    say(f"== Accelerated compositing {label}; {bare_splash[0]['policy']}; medians of {len(app_reps)} runs per side")
    say("")

    def per_run_rt(reps, key, q):
        return [percentile(r["page"][key], q) for r in reps if r["page"].get(key)]

    rows = []
    # The headline is the cheapest immediate command; the other one follows as a second row.
    immediate = {"debug_log": "roundTripDebugLog", "audio_pause": "roundTrip"}
    by_p50 = sorted(immediate, key=lambda name: median(per_run_rt(app_reps, immediate[name], 0.5)) or float("inf"))
    bare_p50 = median(per_run_rt(bare_page, "roundTrip", 0.5))
    bare_p90 = median(per_run_rt(bare_page, "roundTrip", 0.9))
    for index, name in enumerate(by_p50):
        target = 1.2 if index == 0 else None
        rows.append((f"bridge round trip p50, us/call ({name})", median(per_run_rt(app_reps, immediate[name], 0.5)),
                     bare_p50, target))
        rows.append((f"bridge round trip p90, us/call ({name})", median(per_run_rt(app_reps, immediate[name], 0.9)),
                     bare_p90, None))
    app_start = median([r["paint_ms"] - PRESENCE_WAIT_MS for r in app_reps])
    rows.append(("start-up to first splash frame, ms (app -500 ms)", app_start,
                 median([r["paint_ms"] for r in bare_splash]), 1.15))
    app_pss = median([r["pss_kib"] / 1024 for r in app_reps])
    rows.append(("PSS of the process tree, MiB", app_pss, median([r["pss_kib"] / 1024 for r in bare_splash]), 1.3))
    app_private = median([r["anon_kib"] / 1024 for r in app_reps])
    rows.append(("anonymous memory of the process tree, MiB", app_private,
                 median([r["anon_kib"] / 1024 for r in bare_splash]), 1.3))

    say(f"{'figure':<52}{'app':>10}{'bare':>10}{'ratio':>9}{'target':>9}  result")
    for name, app, bare, target in rows:
        text, r = ratio_text(app, bare)
        verdict = "" if target is None or r is None else ("ok" if r <= target else "OVER")
        target_text = "" if target is None else f"<={target:.2f}x"
        say(f"{name:<52}{fmt(app):>10}{fmt(bare):>10}{text:>9}{target_text:>9}  {verdict}")
    say("")
    say("Context (informative):")
    app_shown = median([r["shown_ms"] - PRESENCE_WAIT_MS for r in app_reps])
    bare_shown = median([r["shown_ms"] for r in bare_splash])
    say(f"  window first on screen, ms: app {fmt(app_shown)} (-500 ms), bare {fmt(bare_shown)}; "
        f"from there to the first splash frame: app {fmt(app_start - app_shown if app_start else None)}, "
        f"bare {fmt(median([r['paint_ms'] for r in bare_splash]) - bare_shown)}")
    if bare_pair:
        pair_start = median([r["paint_ms"] for r in bare_pair])
        pair_pss = median([r["pss_kib"] / 1024 for r in bare_pair])
        pair_private = median([r["anon_kib"] / 1024 for r in bare_pair])
        say(f"  bare window pair (a second view in a never-shown window on the built audio page, sharing the web process): "
            f"first frame {fmt(pair_start)} ms, PSS {fmt(pair_pss)} MiB, anonymous {fmt(pair_private)} MiB; app vs "
            f"pair: start {ratio_text(app_start, pair_start)[0]}, PSS {ratio_text(app_pss, pair_pss)[0]}, "
            f"anonymous {ratio_text(app_private, pair_private)[0]}")
    for key, name in (("roundTripUnknown", "unknown command (refused by the bridge, no body)"),
                      ("roundTripState", "get_window_state (window lane, reads on the main thread)"),
                      ("roundTripRecordingStatus", "recording_status (recorder lane)")):
        value = median(per_run_rt(app_reps, key, 0.5))
        say(f"  app round trip p50, {name}: {fmt(value)} us/call, {ratio_text(value, bare_p50)[0]} of bare")

    say("")
    idle_app = median([r["page"]["idle"]["maxGapMs"] for r in app_reps])
    idle_bare = median([r["page"]["idle"]["maxGapMs"] for r in bare_page])
    resize_app = [r["page"]["resize"]["maxGapMs"] for r in app_reps]
    resize_bare = [r["page"]["resize"]["maxGapMs"] for r in bare_page]
    stop_gaps = [r["page"]["recordingStop"]["maxGapMs"] for r in app_reps if "recordingStop" in r["page"]]
    stop_ms = [r["page"]["recordingStopMs"] for r in app_reps if "recordingStopMs" in r["page"]]
    rec_errors = sorted({r["page"]["recordingError"] for r in app_reps if "recordingError" in r["page"]})
    calls_ms = median([r["page"]["resizeCallsMs"] for r in app_reps])

    def verdict(values):
        return "ok" if values and max(values) <= 50 else "OVER"

    say("UI thread free: requestAnimationFrame heartbeat in the page, largest gap between frames (target <= 50 ms)")
    say(f"  idle 1 s:                 app median {fmt(idle_app)} ms; bare median {fmt(idle_bare)} ms")
    say(f"  4 x set_window_size:      app median {fmt(median(resize_app))} ms, worst {fmt(max(resize_app))} ms"
        f"  {verdict(resize_app)}  (calls answered after {fmt(calls_ms, 0)} ms); bare window resized 4 times: "
        f"median {fmt(median(resize_bare))} ms, worst {fmt(max(resize_bare))} ms")
    if stop_gaps:
        say(f"  recording_stop:           app median {fmt(median(stop_gaps))} ms, worst {fmt(max(stop_gaps))} ms"
            f"  {verdict(stop_gaps)}  (answered after {fmt(median(stop_ms), 0)} ms)")
    elif ffmpeg is None:
        say("  recording_stop:           not measured (no ffmpeg found)")
    else:
        say("  recording_stop:           not measured (" + "; ".join(rec_errors) + ")")
    say("")
    say("Raw figures per run")
    say("  (per process: name:Pss/anonymous KiB)")
    pairs = bare_pair + [None] * (len(app_reps) - len(bare_pair))
    for i, (a, b, c, d) in enumerate(zip(app_reps, bare_splash, bare_page, pairs), 1):
        say(f"  run {i}:")
        for name, r in (("app", a), ("bare", b), ("bare pair", d)):
            if r is None:
                continue
            say(f"    {name}: shown {r['shown_ms']:.1f} ms, first frame {r['paint_ms']:.1f} ms, PSS {r['pss_kib']} KiB, "
                f"anonymous {r['anon_kib']} KiB [{' '.join(r['pss_parts'])}]")
        say(f"    round trip p50/p90 us: app audio_pause {percentile(a['page']['roundTrip'], 0.5):.1f}/"
            f"{percentile(a['page']['roundTrip'], 0.9):.1f}, app debug_log "
            f"{percentile(a['page']['roundTripDebugLog'], 0.5):.1f}/{percentile(a['page']['roundTripDebugLog'], 0.9):.1f}"
            f", bare {percentile(c['page']['roundTrip'], 0.5):.1f}/"
            f"{percentile(c['page']['roundTrip'], 0.9):.1f}")
        extra = ""
        if "recordingStop" in a["page"]:
            extra = (f", recording_stop {a['page']['recordingStop']['maxGapMs']:.1f}"
                     f" (stop took {a['page']['recordingStopMs']:.0f} ms)")
        say(f"    largest frame gap ms: app idle {a['page']['idle']['maxGapMs']:.1f}, set_window_size "
            f"{a['page']['resize']['maxGapMs']:.1f}{extra}; bare idle {c['page']['idle']['maxGapMs']:.1f}, "
            f"resize {c['page']['resize']['maxGapMs']:.1f}")
    say("")
    return lines


def report(args, by_mode, started_at, load_before, ffmpeg):
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                            text=True).stdout.strip()
    lines = [f"Morvane Desktop vs bare GTK 3 + WebKitGTK {webkit} "
             f"({time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(started_at))})",
             f"Xvfb {SCREEN[0]}x{SCREEN[1]}x24 + openbox (no GPU: accelerated compositing means software GL); both "
             f"sides full screen, one warmed-up home per side, same environment; load average before: {load_before}",
             ""]
    for mode, results in by_mode:
        lines += mode_report(args, mode, results, ffmpeg)
    lines.append(
        "Definitions: round trip = page call to resolved promise, timed in the page over batches of "
        f"{BATCH_SIZE} calls in a row (the engine's clock is coarse); p50/p90 over {BATCHES} batches per run. "
        "App, both on the immediate lane, through window.__morvaneInvoke (what the page API functions call): "
        "debug_log (appends one line to audio_debug.log) and audio_pause (what __MORVANE_AUDIO.pause sends; "
        "queues a script for the audio window); the cheaper one carries the target. Bare: a script message "
        "handler with reply answering null. First frame = time from process start (parent's clock) to the first screen grab showing the "
        "splash background at the top of the screen (polled about every 1 ms); the app's figure has its fixed "
        f"{PRESENCE_WAIT_MS:.0f} ms presence wait taken off. PSS = summed Pss of /proc/<pid>/smaps_rollup over "
        f"the process and all its descendants, {SETTLE_S} s after the first frame (app: game + audio windows; "
        f"bare: one window). Pss divides library pages among every process mapping them, so other WebKit "
        f"programs running on the machine lower it (and so does Private_Clean); Anonymous (heaps, stacks, "
        f"engine caches) does not move with them. Total bench time {time.time() - started_at:.0f} s.")
    return "\n".join(lines) + "\n"


def parse_modes(text):
    modes = []
    for item in text.split(","):
        name, _, reps = item.partition(":")
        if name not in ("off", "default"):
            raise SystemExit(f"unknown compositing mode {name!r} (off, default)")
        modes.append((name, int(reps or 5)))
    return modes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--pixel-wait", required=True)
    parser.add_argument("--page", required=True, help="the built splash page (dist/index.html)")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--modes", default="off:5,default:2",
                        help="compositing modes with repetitions, e.g. off:5,default:2")
    args = parser.parse_args()
    modes = parse_modes(args.modes)

    started_at = time.time()
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    ffmpeg = shutil.which("ffmpeg")
    display = site = None
    by_mode = []
    try:
        display = Display().start()
        site = Site(args.port).start()
        for mode, reps in modes:
            by_mode.append((mode, run_mode(args, display, site, ffmpeg, mode, reps)))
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
