"""Profiles the UI process of the app and of the bare window during the page's bursts of calls.

    bench/profile.py --app EXE --bare BARE_SHELL --port PORT --out DIR [--call-graph]

Runs each side once on the bench site (see bench.py). Around every burst the page marks (app: audio_pause,
recording_status, get_window_state; bare: its null answer; with --audio-page, the bare relay too), `perf stat
--per-thread` counts the CPU time and context switches per thread of the UI process (or, with --process web,
of the engine's web process), and `perf record` samples it; DIR receives per-burst
<side>-<process>-<burst>.stat.txt and .report.txt (samples by library and symbol).
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402


class Profiler:
    def __init__(self, out, side, call_graph, strace=False, process="ui"):
        self.out, self.side, self.call_graph, self.strace, self.process = out, side, call_graph, strace, process
        self.pid = None
        self.running = []

    def target(self):
        """The processes to profile, as perf takes them: the UI process, or every web process under it (a
        navigation to another site may have moved the page to a web process of its own)."""
        if self.process == "ui":
            return str(self.pid)
        web = [str(pid) for pid in bench.process_tree(self.pid) if bench.is_web_process(pid)]
        return ",".join(web) or None

    def __call__(self, name, phase):
        if not name.startswith("cpu"):
            return {}
        target = self.target() if self.pid else None
        if phase == "start" and target:
            base = os.path.join(self.out, f"{self.side}-{self.process}-{name}")
            stat = subprocess.Popen(["perf", "stat", "--per-thread", "-e", "task-clock,context-switches",
                                     "-p", target, "-o", base + ".stat.txt"])
            record = ["perf", "record", "-q", "-F", "4999", "-p", target, "-o", base + ".data"]
            if self.call_graph:
                record[2:2] = ["--call-graph", "dwarf,16384"]
            if self.strace:
                record = ["strace", "-c", "-f", *[arg for pid in target.split(",") for arg in ("-p", pid)], "-o", base + ".syscalls.txt"]
                self.running = [(stat, None), (subprocess.Popen(record, stderr=subprocess.DEVNULL), None)]
            else:
                self.running = [(stat, None), (subprocess.Popen(record, stderr=subprocess.DEVNULL), base)]
            time.sleep(0.3)  # both attached before the burst goes on
        elif phase == "end":
            for proc, base in self.running:
                proc.send_signal(signal.SIGINT)
                proc.wait(30)
                if base:
                    with open(base + ".report.txt", "w") as f:
                        subprocess.run(["perf", "report", "-i", base + ".data", "--stdio", "--no-children",
                                        "--sort", "dso,sym", "--percent-limit", "0.5"], stdout=f,
                                       stderr=subprocess.DEVNULL)
            self.running = []
        return {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--call-graph", action="store_true")
    parser.add_argument("--audio-page", help="the built audio page: also profiles the bare relay")
    parser.add_argument("--strace", action="store_true", help="count system calls (strace -c) instead of sampling")
    parser.add_argument("--process", choices=("ui", "web"), default="ui",
                        help="the UI process (default) or the engine's web process")
    args = parser.parse_args()
    args.app, args.bare = os.path.abspath(args.app), os.path.abspath(args.bare)
    os.makedirs(args.out, exist_ok=True)
    homes = tempfile.mkdtemp(prefix="morvane-profile-homes-")
    display = site = None
    try:
        display = bench.Display().start()
        site = bench.Site(args.port).start()
        sides = [("app", bench.Run(display, [args.app], bench.make_home(homes, "app"), "default",
                                   exe_to_link=args.app)),
                 ("bare", bench.Run(display, [args.bare, "--url", f"http://127.0.0.1:{args.port}/?bare"],
                                    bench.make_home(homes, "bare"), "default"))]
        if args.audio_page:
            sides.append(("bare-relay", bench.Run(display, [args.bare, "--url",
                                                            f"http://127.0.0.1:{args.port}/?bare&relay=1",
                                                            "--second-page", os.path.abspath(args.audio_page)],
                                                  bench.make_home(homes, "bare-relay"), "default")))
        for side, run in sides:
            profiler = Profiler(args.out, side, args.call_graph, args.strace, args.process)
            site.clear(profiler)
            try:
                run.start()
                profiler.pid = run.proc.pid
                page = site.wait_report("results", 180)
                if "error" in page:
                    raise RuntimeError(f"bench page ({side}): {page['error']}")
                for key, value in page.items():
                    if isinstance(value, dict) and "us" in value:
                        print(f"{side} {key}: p50 {bench.clock_percentile(value['us'], 0.5):.0f} us, p99 "
                              f"{bench.clock_percentile(value['us'], 0.99):.0f} us, {value['perSecond']:.0f} calls/s")
            finally:
                run.end()
            print(f"{side}: done", file=sys.stderr)
    finally:
        if site:
            site.stop()
        if display:
            display.stop()


if __name__ == "__main__":
    main()
