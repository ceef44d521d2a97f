"""The web process that both windows share ends from outside: the pages come back, and a crash loop
ends on the packaged page that says so."""

import os
import signal
import time
import unittest

from harness import E2ETestCase, SITE_ORIGIN, wait_for
from test_audio import sine_wav


def web_processes(parent):
    """PIDs of the web processes that `parent` started (its children named WebKitWebProcess)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        close = stat.rindex(")")
        name = stat[stat.index("(") + 1:close]
        ppid = int(stat[close + 2:].split()[1])
        if ppid == parent and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


class WebProcessTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.files["/long.wav"] = ("audio/wav", sine_wav(30))

    def play_and_hear(self):
        # Sent at once, even while the music page is still loading again: the script waits for that page.
        self.js(f"window.audioEvents = []; __MORVANE_AUDIO.play('{SITE_ORIGIN}/long.wav', 0); return null;")
        wait_for(lambda: any(e["event"] == "timeupdate" and e["time"] > 1.0
                             for e in self.js("return window.audioEvents")),
                 20, interval=0.3, what="music playing")

    def end_web_processes(self, app, expected=None):
        """Kills the web processes of the app (and only they); returns the time of the kill."""
        pids = wait_for(lambda: web_processes(app.proc.pid), 20, what="the web process")
        if expected is not None:
            self.assertEqual(len(pids), expected)
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        killed_at = time.monotonic()
        wait_for(lambda: not set(pids) & set(web_processes(app.proc.pid)), 10, what="the web processes to end")
        return killed_at

    def back_on_site(self, killed_at):
        """Waits for the driver page to load again. A long poll of the killed page may still be open on
        the site for up to 5 s and would swallow a command, so commands wait for that too."""
        hello = self.site.wait_report("driver-ready", 60)
        time.sleep(max(0.0, killed_at + 5.5 - time.monotonic()))
        return hello

    def web_process_lines(self, app):
        return [line for line in app.log() if line.startswith("WEB PROCESS: ")]

    def test_ended_web_process_brings_back_the_site_page_and_the_music(self):
        app, _ = self.launch_on_site()
        self.play_and_hear()
        self.site.clear()
        # Both windows share one web process.
        hello = self.back_on_site(self.end_web_processes(app, expected=1))
        self.assertTrue(hello["href"].startswith(SITE_ORIGIN + "/"), hello["href"])
        self.assertEqual(self.web_process_lines(app), ["WEB PROCESS: ended (crashed); reloaded main, audio"])
        self.play_and_hear()
        self.assertIsNone(app.proc.poll())

    def test_three_ends_within_a_minute_show_the_packaged_page_until_the_player_tries_again(self):
        app, _ = self.launch_on_site()
        # After the first end each window has a web process of its own; they are ended together.
        for _ in range(2):
            self.site.clear()
            self.back_on_site(self.end_web_processes(app))
        self.site.clear()
        killed_at = self.end_web_processes(app)
        wait_for(lambda: len(self.web_process_lines(app)) == 3, 20, what="the third line")
        self.assertEqual(self.web_process_lines(app), [
            "WEB PROCESS: ended (crashed); reloaded main, audio",
            "WEB PROCESS: ended (crashed); reloaded main, audio",
            "WEB PROCESS: ended (crashed), 3 times within 60 s; main shows crashed.html, "
            "the other windows wait for its next page",
        ])
        # The packaged page stays: no reload of the site page, no further web process ends.
        with self.assertRaises(AssertionError):
            self.site.wait_report("driver-ready", 5)
        self.assertEqual(len(self.web_process_lines(app)), 3)
        # Its "Try again" button has the keyboard focus: Return leads back to the site, and the music
        # window comes back with it; music asked for as soon as the page reports in plays.
        self.display.x("xdotool", "key", "Return")
        self.back_on_site(killed_at)
        self.assertEqual(self.web_process_lines(app)[3],
                         "WEB PROCESS: main left crashed.html; reloaded the other windows")
        self.play_and_hear()


if __name__ == "__main__":
    unittest.main()
