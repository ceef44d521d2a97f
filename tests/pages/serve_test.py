"""The demo site server: loopback only, site pages, generated music with byte ranges, /report."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SERVE = os.path.join(os.path.dirname(__file__), "..", "..", "demo-site", "serve.py")


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.report = os.path.join(cls.tmp.name, "report.txt")
        cls.proc = subprocess.Popen([sys.executable, SERVE, "--port", "0", "--report", cls.report],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.proc.stdout.readline().strip()
        assert line.startswith("serving http://127.0.0.1:"), line
        cls.base = line.split(" ", 1)[1]

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=30)
        cls.tmp.cleanup()

    def get(self, path, headers=None):
        request = urllib.request.Request(self.base + path.lstrip("/"), headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, b""

    def test_listens_on_loopback_only(self):
        port = int(self.base.rsplit(":", 1)[1].strip("/"))
        # The machine's own non-loopback address (a UDP connect sends nothing).
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.connect(("10.255.255.255", 1))
                address = probe.getsockname()[0]
            except OSError:
                self.skipTest("no non-loopback address on this machine")
        if address.startswith("127."):
            self.skipTest("no non-loopback address on this machine")
        with socket.socket() as s:
            s.settimeout(2)
            self.assertNotEqual(s.connect_ex((address, port)), 0, address)
        with socket.socket() as s:
            s.settimeout(2)
            self.assertEqual(s.connect_ex(("127.0.0.1", port)), 0)

    def test_serves_the_site_root_with_the_app_query(self):
        status, headers, body = self.get("/?app&v=1.0.0")
        self.assertEqual(status, 200)
        self.assertIn("text/html", headers["Content-Type"])
        self.assertIn(b'<script src="/app.js"', body)
        self.assertEqual(self.get("/app.js")[0], 200)
        # The page API kit's stand-in, loaded by the page before its own script, so it runs in a browser.
        self.assertLess(body.index(b'<script src="/dev/dev-standin.js"></script>'), body.index(b'/app.js'))
        status, _, standin = self.get("/dev/dev-standin.js")
        with open(os.path.join(os.path.dirname(SERVE), "..", "web-sdk", "dev-standin.js"), "rb") as f:
            self.assertEqual((status, standin), (200, f.read()))
        self.assertEqual(self.get("/dev/")[0], 404)

    def test_unknown_files_and_the_server_script_are_404(self):
        for path in ["/fonts/chakra-petch-700-latin.woff2", "/serve.py", "/dev/serve.py", "/dev/../serve.py", "/music/serve.py", "/music/../serve.py",
                     "/music/nothing.ogg"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], 404)

    def test_music_tracks_are_ogg_and_honour_ranges(self):
        for name in ["demo-a.ogg", "demo-b.ogg"]:
            status, headers, whole = self.get("/music/" + name)
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "audio/ogg")
            self.assertTrue(whole.startswith(b"OggS"))
            status, headers, part = self.get("/music/" + name, {"Range": "bytes=100-199"})
            self.assertEqual(status, 206)
            self.assertEqual(headers["Content-Range"], f"bytes 100-199/{len(whole)}")
            self.assertEqual(part, whole[100:200])
            status, _, tail = self.get("/music/" + name, {"Range": "bytes=-10"})
            self.assertEqual((status, tail), (206, whole[-10:]))
            self.assertEqual(self.get("/music/" + name, {"Range": f"bytes={len(whole)}-"})[0], 416)

    def test_report_lines_are_appended(self):
        for n in range(2):
            request = urllib.request.Request(self.base + "report", data=json.dumps({"kind": "t", "n": n}).encode(),
                                             method="POST")
            with urllib.request.urlopen(request, timeout=30) as answer:
                self.assertEqual(answer.status, 204)
        with open(self.report, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if '"t"' in line]
        self.assertEqual(lines, [{"kind": "t", "n": 0}, {"kind": "t", "n": 1}])


if __name__ == "__main__":
    unittest.main()
