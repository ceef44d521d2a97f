#!/usr/bin/env python3
"""Serves the demo game site on 127.0.0.1 (loopback only).

    python3 demo-site/serve.py [--port 47831] [--report FILE] [--no-music]

At start it writes two short music tracks with ffmpeg (20 s sine melodies, Ogg Vorbis) into a temporary
folder and serves them as /music/demo-a.ogg and /music/demo-b.ogg. Byte ranges are honoured so the web
view can seek. POST /report appends the request body as one line to FILE when --report is given (and is
answered 204 in any case). The page API kit's stand-in (web-sdk/dev-standin.js) is served as
/dev/dev-standin.js, so the demo site also runs in any browser. With --port 0 a free port is chosen. When ready it prints one line:
"serving http://127.0.0.1:<port>/".
"""
import argparse
import http.server
import os
import posixpath
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

HOST = "127.0.0.1"
SITE_ROOT = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(os.path.dirname(SITE_ROOT), "web-sdk", "dev-standin.js")

# Semitone steps above the base note, one per note, repeated for the whole track.
MELODIES = {
    "demo-a.ogg": (261.63, 0.4, [0, 4, 7, 12, 7, 4, 2, -5]),
    "demo-b.ogg": (329.63, 0.3, [0, 3, 7, 10, 7, 3, 5, -2, 0, 12]),
}
TRACK_SECONDS = 20


def note_expression(base, note_seconds, steps):
    """An aevalsrc expression: each note a sine with a soft sine envelope, so notes join without clicks."""
    index = f"mod(floor(t/{note_seconds}),{len(steps)})"
    step = str(steps[-1])
    for i in range(len(steps) - 2, -1, -1):
        step = f"if(eq({index},{i}),{steps[i]},{step})"
    local = f"mod(t,{note_seconds})"
    return (f"0.3*sin(PI*{local}/{note_seconds})"
            f"*sin(2*PI*{local}*{base}*pow(2,({step})/12))")


def make_tracks(folder):
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        print("serve.py: ffmpeg not found, /music/ will answer 404", file=sys.stderr)
        return
    for name, (base, note_seconds, steps) in MELODIES.items():
        expr = note_expression(base, note_seconds, steps)
        # The quotes keep the expression's commas from splitting the filter's options.
        result = subprocess.run(
            [ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
             "-i", f"aevalsrc=exprs='{expr}':s=44100:d={TRACK_SECONDS}",
             "-c:a", "libvorbis", "-q:a", "3", os.path.join(folder, name)],
            check=False)
        if result.returncode != 0:
            print(f"serve.py: ffmpeg could not write {name}; it will answer 404", file=sys.stderr)


class Handler(http.server.SimpleHTTPRequestHandler):
    music_dir = None
    report_file = None
    report_lock = threading.Lock()

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=SITE_ROOT, **kwargs)

    def log_message(self, fmt, *args):
        sys.stderr.write("serve.py: " + (fmt % args) + "\n")

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        self.send_header("Accept-Ranges", "bytes")
        super().end_headers()

    def translate_path(self, path):
        # The path as the base class will resolve it ("/a/../serve.py" is "/serve.py").
        clean = posixpath.normpath(urllib.parse.unquote(path.split("?", 1)[0].split("#", 1)[0]))
        if clean.startswith("/music/") and self.music_dir:
            name = clean[len("/music/"):]
            if name in MELODIES:
                return os.path.join(self.music_dir, name)
            return os.path.join(self.music_dir, "missing")
        if clean == "/dev/dev-standin.js":
            return STANDIN
        if clean.startswith("/serve.py"):
            return os.path.join(SITE_ROOT, "missing")
        return super().translate_path(path)

    def do_POST(self):
        if self.path.split("?", 1)[0] != "/report":
            self.send_error(404)
            return
        length = min(int(self.headers.get("Content-Length") or 0), 65536)
        body = self.rfile.read(length).decode("utf-8", "replace").replace("\n", " ")
        if self.report_file:
            with self.report_lock, open(self.report_file, "a", encoding="utf-8") as out:
                out.write(body + "\n")
        self.send_response(204)
        self.end_headers()

    def send_head(self):
        """Whole files as the base class does; a single "bytes=a-b" range as 206 Partial Content."""
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
        path = self.translate_path(self.path)
        if not match or os.path.isdir(path) or not os.path.isfile(path):
            return super().send_head()
        size = os.path.getsize(path)
        first, last = match.groups()
        if first == "":
            if last == "":
                return super().send_head()
            start, end = max(0, size - int(last)), size - 1
        else:
            start, end = int(first), min(size - 1, int(last)) if last else size - 1
        if start >= size or start > end:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        f = open(path, "rb")
        f.seek(start)
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        self._range_left = end - start + 1
        return f

    def copyfile(self, source, outputfile):
        left = getattr(self, "_range_left", None)
        if left is None:
            return super().copyfile(source, outputfile)
        while left > 0:
            chunk = source.read(min(65536, left))
            if not chunk:
                break
            outputfile.write(chunk)
            left -= len(chunk)
        self._range_left = None


Handler.extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                          ".ogg": "audio/ogg", ".js": "text/javascript", ".woff2": "font/woff2"}


def main():
    parser = argparse.ArgumentParser(description="Serve the demo game site on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=47831, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--report", help="append POST /report bodies to this file, one per line")
    parser.add_argument("--no-music", action="store_true", help="do not generate the music tracks")
    args = parser.parse_args()

    # SIGTERM ends the server like Ctrl-C, so the music folder is removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    music_dir = tempfile.mkdtemp(prefix="morvane-demo-music-")
    try:
        if not args.no_music:
            make_tracks(music_dir)
        Handler.music_dir = music_dir
        Handler.report_file = args.report
        server = http.server.ThreadingHTTPServer((HOST, args.port), Handler)
        server.daemon_threads = True
        print(f"serving http://{HOST}:{server.server_address[1]}/", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
        finally:
            server.server_close()
    finally:
        shutil.rmtree(music_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
