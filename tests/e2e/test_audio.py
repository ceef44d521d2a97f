"""Music in the hidden audio window, driven from the site's page, with events back to the page."""

import os
import subprocess
import tempfile
import unittest

from harness import E2ETestCase, SITE_ORIGIN, wait_for


def sine_wav(seconds):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "track.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        f"sine=frequency=440:duration={seconds}", "-ac", "1", "-ar", "22050", path],
                       check=True, timeout=60)
        with open(path, "rb") as f:
            return f.read()


class AudioTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.files["/short.wav"] = ("audio/wav", sine_wav(2))
        cls.site.files["/long.wav"] = ("audio/wav", sine_wav(30))
        cls.site.files["/big.wav"] = ("audio/wav", sine_wav(70))  # about 3 MB

    def events(self):
        return self.js("return window.audioEvents")

    def test_track_plays_in_the_hidden_window_and_reports_progress_then_end(self):
        app, _ = self.launch_on_site()
        self.js(f"__MORVANE_AUDIO.play('{SITE_ORIGIN}/short.wav'); return null;")
        wait_for(lambda: any(e["event"] == "ended" for e in self.events()), 40, interval=0.3,
                 what="the ended event")
        events = self.events()
        updates = [e for e in events if e["event"] == "timeupdate"]
        self.assertGreaterEqual(len(updates), 3)
        times = [e["time"] for e in updates]
        self.assertEqual(times, sorted(times))
        self.assertGreater(times[-1], 1.5)
        self.assertAlmostEqual(updates[-1]["duration"], 2.0, delta=0.1)
        self.assertEqual(events[-1]["event"], "ended")
        self.assertFalse([e for e in events if e["event"] == "error"])
        # The audio window never reaches the screen.
        self.assertEqual(self.display.find_windows("Morvane Audio"), [])
        tree = self.display.x("xwininfo", "-root", "-tree").stdout
        self.assertNotIn("Morvane Audio", tree)

    def test_a_track_passed_as_a_data_url_of_megabytes_plays(self):
        app, _ = self.launch_on_site()
        length = self.js("var blob = await (await fetch('/big.wav')).blob();"
                         "var url = await new Promise(function (done) {"
                         "  var reader = new FileReader(); reader.onload = function () { done(reader.result); };"
                         "  reader.readAsDataURL(blob); });"
                         "window.audioEvents = []; await __MORVANE_AUDIO.play(url, 0); return url.length;",
                         timeout=60)
        self.assertGreater(length, 3 * 1024 * 1024)
        wait_for(lambda: any(e["event"] == "timeupdate" and e["time"] > 1.0 for e in self.events()), 40,
                 interval=0.3, what="the data URL track playing")
        self.assertFalse([e for e in self.events() if e["event"] == "error"])

    def test_pause_fades_out_over_about_one_second(self):
        app, _ = self.launch_on_site()
        self.js(f"__MORVANE_AUDIO.play('{SITE_ORIGIN}/long.wav', 0); return null;")
        wait_for(lambda: len([e for e in self.events() if e["event"] == "timeupdate" and e["time"] > 1.0]) > 0,
                 40, interval=0.3, what="playback")
        # The pause is sent from the page; progress reports stop when the fade ends and the track pauses.
        paused_at = self.js("var t = performance.now(); __MORVANE_AUDIO.pause(); return t;")
        wait_for(lambda: self.js("return performance.now()") - paused_at > 4000, 10, what="time to pass")
        updates = [e for e in self.events() if e["event"] == "timeupdate"]
        last = updates[-1]["at"]
        fade_ms = last - paused_at
        # timeupdate comes every 250 ms or so; a throttled hidden page would take many seconds.
        self.assertGreater(fade_ms, 600)
        self.assertLess(fade_ms, 1800)
        position = updates[-1]["time"]
        self.js("__MORVANE_AUDIO.resume(); return null;")
        wait_for(lambda: self.events()[-1]["time"] is not None and self.events()[-1]["time"] > position + 0.5,
                 20, interval=0.3, what="playback after resume")


if __name__ == "__main__":
    unittest.main()
