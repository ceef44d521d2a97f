"""The game's site cannot be reached: the game window shows the packaged offline page, tries again by
itself with a growing wait, and the game arrives as soon as the site answers, without a restart."""

import os
import shutil
import unittest

from harness import E2ETestCase, SITE_ORIGIN, wait_for

ACCENT = bytes((0x00, 0xE5, 0xFF))  # the offline page's accent colour (line, title, button)


class OfflineTest(E2ETestCase):
    def site_lines(self, app):
        return [line for line in app.log() if line.startswith("SITE: ")]

    def accent_pixels(self):
        width, height, stride, bpp, data = self.display.grab()
        count = 0
        for y in range(0, height, 2):
            row = data[y * stride:y * stride + width * bpp]
            for x in range(0, width * bpp, 2 * bpp):
                # xwd's 32-bit pixels are B, G, R, pad.
                if row[x + 2] == ACCENT[0] and row[x + 1] == ACCENT[1] and row[x] == ACCENT[2]:
                    count += 1
        return count

    def save_shot(self, app, name):
        shot = self.display.screenshot(os.path.join(app.dir, name))
        folder = os.environ.get("MORVANE_E2E_SCREENSHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            shutil.copy(shot, os.path.join(folder, name))
        return shot

    def test_a_start_without_the_site_waits_on_the_offline_page_and_the_game_arrives_when_it_answers(self):
        self.site.stop()
        self.addCleanup(lambda: self.site.servers or self.site.start())
        app = self.launch()
        refused = f"SITE: {SITE_ORIGIN} not reached (server not reachable)"
        # The splash hands over after 4.9 s; its navigation fails, and 2 s later the first retry does too.
        wait_for(lambda: len(self.site_lines(app)) >= 2, 60, interval=0.2, what="two failed attempts")
        self.assertEqual(self.site_lines(app)[:2], [f"{refused}; attempt 1, next in 2 s",
                                                   f"{refused}; attempt 2, next in 4 s"])
        # The offline page is on screen (its accent line and button), not the engine's error page.
        wait_for(lambda: self.accent_pixels() > 200, 20, interval=0.3, what="the offline page on screen")
        self.save_shot(app, "offline.png")
        self.assertIsNone(app.proc.poll())

        self.site.start()
        hello = self.site.wait_report("driver-ready", 90)
        self.assertEqual(hello["href"], f"{SITE_ORIGIN}/?app&v=1.0.0")
        lines = self.site_lines(app)
        failures = len(lines) - 1
        self.assertGreaterEqual(failures, 2)
        waits = [2, 4, 8, 16, 32, 60]
        self.assertEqual(lines[:-1], [f"{refused}; attempt {n}, next in {waits[min(n, 6) - 1]} s"
                                      for n in range(1, failures + 1)])
        self.assertEqual(lines[-1], f"SITE: {SITE_ORIGIN} reached after {failures} failed attempts")
        # The site's page has the page API; the game runs as after any start.
        self.assertEqual(self.js("return window.__MORVANE_APP_VERSION"), "1.0.0")
        self.assertEqual(self.js("return typeof window.__MORVANE_SET_FULLSCREEN"), "function")

    def test_quit_on_the_offline_page_ends_the_application(self):
        self.site.stop()
        self.addCleanup(lambda: self.site.servers or self.site.start())
        app = self.launch()
        # Between the second attempt and the third (4 s later) the offline page stays put.
        wait_for(lambda: len(self.site_lines(app)) >= 2, 60, interval=0.2, what="two failed attempts")
        wait_for(lambda: self.accent_pixels() > 200, 20, interval=0.3, what="the offline page on screen")
        # Retry holds the focus; the next control is Quit. Its call is the only one the page may make.
        self.display.x("xdotool", "key", "Tab", "Return")
        self.assertEqual(app.wait(30), 0)
        self.assertEqual([line for line in app.log() if line.startswith("bridge: ")], [])

    def test_a_server_error_is_not_shown_and_is_retried(self):
        self.site.failing["/"] = 503
        app = self.launch()
        wait_for(lambda: self.site_lines(app), 60, interval=0.2, what="the failed attempt")
        self.assertEqual(self.site_lines(app)[0],
                         f"SITE: {SITE_ORIGIN} not reached (server error 503); attempt 1, next in 2 s")
        wait_for(lambda: self.accent_pixels() > 200, 20, interval=0.3, what="the offline page on screen")
        del self.site.failing["/"]
        self.site.wait_report("driver-ready", 60)
        lines = self.site_lines(app)
        self.assertEqual(lines[-1], f"SITE: {SITE_ORIGIN} reached after {len(lines) - 1} failed attempt"
                         + ("" if len(lines) == 2 else "s"))
        # The page that answered 503 never reached the page: no report of it, the driver loaded once.
        self.assertEqual(len([q for p, q, t in self.site.requests if q == "/?app&v=1.0.0"]), len(lines))


if __name__ == "__main__":
    unittest.main()
