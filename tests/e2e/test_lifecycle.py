"""Start-up, the splash and its navigation, the page API on the site, and the three ways the process ends."""

import os
import subprocess
import time
import unittest

from harness import E2ETestCase, App, OTHER_ORIGIN, OTHER_PORT, SITE_ORIGIN, SITE_PORT, executable, run, wait_for


class LifecycleTest(E2ETestCase):
    def test_splash_renders_then_the_game_window_navigates_to_the_site(self):
        app = self.launch()
        wid = app.main_window()
        # The splash: the window shows the animated page (many colours) before the site arrives.
        shot = os.path.join(app.dir, "splash.png")

        target = "/?app&v=1.0.0"

        def splash_visible():
            if self.site.request_times(target):
                raise AssertionError("the site arrived before a splash frame was seen")
            return self.display.colour_count() > 100

        wait_for(splash_visible, 60, interval=0.05, what="a splash frame")
        self.display.screenshot(shot)
        self.assertGreater(self.display.distinct_colours(shot), 100)
        hello = self.site.wait_report("driver-ready", 60)
        # The start page loads its font from the site while it loads, and navigates 4.9 s later.
        font = self.site.request_times("/fonts/chakra-petch-700-latin.woff2")
        navigation = self.site.request_times(target)
        self.assertEqual(len(navigation), 1)
        self.assertTrue(font)
        self.assertGreaterEqual(navigation[0] - font[0], 4.0)
        self.assertLess(navigation[0] - font[0], 15.0)
        # The presence step waits 500 ms before the windows exist.
        self.assertGreaterEqual(navigation[0] - app.started, 5.4)
        self.assertTrue(hello["href"].endswith("/?app&v=1.0.0"), hello["href"])
        self.assertEqual(hello["href"], f"http://127.0.0.1:{SITE_PORT}/?app&v=1.0.0")
        self.assertEqual(hello["version"], "1.0.0")
        self.assertEqual(hello["tabindex"], "-1")
        self.assertTrue(hello["focused"])
        # No display.json: borderless full screen, one start-up line, the data folder now exists.
        self.assertTrue(self.display.is_fullscreen(wid))
        self.assertFalse(self.display.is_decorated(wid))
        self.assertEqual(app.log(), ["STARTUP: mode=fullscreen requested=1920x1080 scale=1 screen=1920x1080 "
                                     "fullscreen=true"])
        self.assertTrue(os.path.isdir(os.path.join(app.config_home, "Morvane")))
        # The web engine's storage and cache sit with the program's other files, not in folders named
        # after the executable.
        for folder in (os.path.join(app.home, ".local", "share", "morvane"), os.path.join(app.home, ".cache", "morvane")):
            self.assertFalse(os.path.exists(folder), folder)
        self.assertEqual(self.js("return __MORVANE_APP_VERSION"), "1.0.0")
        self.assertEqual(self.js("return typeof __MORVANE_AUDIO_EVENT"), "function")

    def test_close_request_of_the_game_window_ends_with_status_0(self):
        app, _ = self.launch_on_site()
        wid = app.main_window()
        self.display.x("wmctrl", "-i", "-c", hex(wid))
        self.assertEqual(app.wait(30), 0)
        self.assertEqual(self.display.find_windows("Morvane"), [])

    def test_exit_app_ends_with_status_0(self):
        app, _ = self.launch_on_site()
        self.site.commands.put({"id": 0, "code": "__MORVANE_EXIT(); return null;"})
        self.assertEqual(app.wait(30), 0)

    def test_no_display_ends_with_status_101_and_a_message(self):
        for display in (None, ":4242"):
            with self.subTest(display=display):
                app = App(None)
                self.apps.append(app)
                app.env.pop("DISPLAY", None)
                app.env.pop("WAYLAND_DISPLAY", None)
                if display:
                    app.env["DISPLAY"] = display
                app.start()
                self.assertEqual(app.wait(30), 101)
                self.assertIn("error while running Morvane: ", app.stderr())
                # The log keeps it too, for a start nobody watched.
                self.assertIn("STARTUP: " + app.stderr().strip(), app.log())

    def test_the_game_window_is_dark_from_its_first_frame(self):
        # From the moment the full-screen game window is mapped until the splash draws, every frame shows
        # only the splash's dark background (never the toolkit's or the engine's light default).
        app = self.launch()
        wait_for(lambda: self.display.find_windows("Morvane"), 30, interval=0.02, what="the game window")
        frames, light = 0, []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            width, height, stride, bpp, data = self.display.grab()
            colours = set()
            for y in range(0, height, 12):
                row = data[y * stride:(y * stride) + width * bpp]
                for x in range(0, width * bpp, 12 * bpp):
                    colours.add(row[x:x + 3])
            frames += 1
            if len(colours) > 100:
                break  # the splash is drawing
            # A light grey or white (every channel bright); the splash's own first colours are dark or teal.
            light += [c.hex() for c in colours if min(c) > 0x80]
        else:
            self.fail("the splash did not draw within 20 s")
        self.assertEqual(light, [], f"light colours in the first {frames} frames")
        self.assertIsNone(app.proc.poll())

    def test_version_and_help_print_and_start_nothing(self):
        for args, status, expected in [
            (["--version"], 0, lambda out: out == "Morvane 1.0.0\n"),
            (["--help"], 0, lambda out: out.startswith("Morvane 1.0.0: the desktop edition of the game Morvane.\n")
             and "--version" in out and "MORVANE_WEB_INSPECTOR=1" in out and "display.json" in out),
            (["-h", "--bogus"], 0, lambda out: out.startswith("Morvane 1.0.0: ")),
            (["--bogus", "--version"], 0, lambda out: out == "Morvane 1.0.0\n"),
        ]:
            with self.subTest(args=args):
                app = App(None)
                self.apps.append(app)
                app.env.pop("DISPLAY", None)
                done = subprocess.run([app.exe, *args], cwd=app.dir, env=app.env, capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual((done.returncode, done.stderr), (status, ""))
                self.assertTrue(expected(done.stdout), done.stdout)
                # Nothing of a start: no data folder, no logs.
                self.assertFalse(os.path.exists(os.path.join(app.config_home, "Morvane")))
                self.assertEqual(sorted(os.listdir(app.bin_dir)), ["morvane"])

    def test_an_unknown_argument_is_named_and_the_game_starts_as_without_it(self):
        # A shortcut that carries a stale argument still starts the game.
        app = App(self.display, args=["--bogus\nSTARTUP: forged"])
        self.apps.append(app)
        app.start()
        app.main_window()
        line = "morvane: ignoring the unknown argument --bogus\\nSTARTUP: forged (morvane --help lists the options)"
        wait_for(lambda: line in app.stderr(), 10, what="the line on the error stream")
        self.assertIn("STARTUP: " + line, app.log())
        self.assertIsNone(app.proc.poll())

    def test_a_development_build_takes_the_site_from_MORVANE_DEV_SITE(self):
        # A web developer's own server, without a rebuild: the splash, its font, the navigation and the
        # page API all go to it.
        app = self.launch(extra_env={"MORVANE_DEV_SITE": OTHER_ORIGIN + "/"})
        hello = self.site.wait_report("driver-ready", 90, port=OTHER_PORT)
        self.assertEqual(hello["href"], f"{OTHER_ORIGIN}/?app&v=1.0.0")
        self.assertTrue(self.site.request_times("/fonts/chakra-petch-700-latin.woff2", port=OTHER_PORT))
        self.assertEqual(self.js("return __MORVANE_APP_VERSION"), "1.0.0")
        note = f"development site {OTHER_ORIGIN} (MORVANE_DEV_SITE) instead of {SITE_ORIGIN}"
        self.assertIn(note, app.stderr())
        self.assertIn("STARTUP: " + note, app.log())
        app.kill()

        # Not an origin: said so, and the built-in site is used.
        app = self.launch(extra_env={"MORVANE_DEV_SITE": "javascript:alert(1)"})
        hello = self.site.wait_report("driver-ready", 90, port=SITE_PORT)
        self.assertEqual(hello["href"], f"{SITE_ORIGIN}/?app&v=1.0.0")
        self.assertIn("STARTUP: MORVANE_DEV_SITE ignored, not an origin (http(s)://host[:port]): "
                      "javascript:alert(1)", app.log())


if __name__ == "__main__":
    unittest.main()
