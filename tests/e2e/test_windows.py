"""The window commands seen from outside (xprop, xwininfo) and the saved windowed start."""

import json
import os
import re
import unittest

from harness import E2ETestCase, once_more_after_engine_crash, wait_for

SCREEN = (1920, 1080)


@once_more_after_engine_crash
class WindowsTest(E2ETestCase):
    def state(self):
        return self.js("return await __MORVANE_GET_STATE()")

    def client_size(self, wid):
        return self.display.geometry(wid)[2:]

    def assert_centred(self, wid, size):
        """The content area has `size` and its centre lies at the screen's centre, give or take the
        window manager's frame (a title bar of about 20 px)."""
        x, y, width, height = self.display.geometry(wid)
        self.assertEqual((width, height), size)
        self.assertLessEqual(abs(x + width / 2 - SCREEN[0] / 2), 24, (x, y))
        self.assertLessEqual(abs(y + height / 2 - SCREEN[1] / 2), 24, (x, y))

    def test_the_game_window_carries_the_icon_in_every_size(self):
        app = self.launch()
        wid = app.main_window()
        # _NET_WM_ICON, as the window manager and the task bar read it: one image per size up to 128 px
        # (larger pictures come from the icon theme).
        out = self.display.x("xprop", "-id", str(wid), "-notype", "_NET_WM_ICON").stdout
        sizes = sorted((int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out))
        self.assertEqual(sizes, [(n, n) for n in (16, 32, 48, 64, 128)], out[:200])

    def test_window_commands_change_the_real_window(self):
        app, _ = self.launch_on_site()
        wid = app.main_window()
        d = self.display
        self.assertEqual(self.state(), {"fullscreen": True, "width": 1920, "height": 1080,
                                        "screenWidth": 1920, "screenHeight": 1080})

        # The way back from full screen: a decorated, centred 1280x720 window.
        self.js("__MORVANE_SET_SIZE(1280, 720); return null;")
        wait_for(lambda: not d.is_fullscreen(wid) and self.client_size(wid) == (1280, 720), 20,
                 what="a 1280x720 window")
        self.assertTrue(d.is_decorated(wid))
        self.assertFalse(d.is_maximized(wid))
        wait_for(lambda: self.state()["width"] == 1280, 10, what="the state to follow")
        self.assertEqual(self.state(), {"fullscreen": False, "width": 1280, "height": 720,
                                        "screenWidth": 1920, "screenHeight": 1080})
        self.assert_centred(wid, (1280, 720))

        # Full screen on: borderless, whole monitor.
        self.assertIsNone(self.js("return __MORVANE_SET_FULLSCREEN(true) === undefined ? null : 'value';"))
        wait_for(lambda: d.is_fullscreen(wid) and self.client_size(wid) == SCREEN, 20, what="full screen")
        self.assertFalse(d.is_decorated(wid))
        wait_for(lambda: self.state()["fullscreen"], 10, what="the state to follow")
        self.assertEqual(self.state()["width"], 1920)

        # Full screen off keeps the decorations off.
        self.js("__MORVANE_SET_FULLSCREEN(false); return null;")
        wait_for(lambda: not d.is_fullscreen(wid), 20, what="full screen off")
        self.assertFalse(d.is_decorated(wid))

        # A size that does not fit strictly inside the monitor maximises, decorated.
        self.js("__MORVANE_SET_SIZE(1920, 1080); return null;")
        wait_for(lambda: d.is_maximized(wid), 20, what="a maximised window")
        self.assertTrue(d.is_decorated(wid))
        self.assertFalse(d.is_fullscreen(wid))

        # And back to a window of the requested size.
        self.js("__MORVANE_SET_SIZE(1000, 700); return null;")
        wait_for(lambda: not d.is_maximized(wid) and self.client_size(wid) == (1000, 700), 20,
                 what="a 1000x700 window")
        self.assert_centred(wid, (1000, 700))
        lines = [line for line in app.log() if line.startswith("set_window_size: ")]
        self.assertEqual(lines, [
            "set_window_size: requested=1280x720 scale=1 screen=1920x1080 logical=1920x1080",
            "set_window_size: set logical 1280x720",
            "set_window_size: requested=1920x1080 scale=1 screen=1920x1080 logical=1920x1080",
            "set_window_size: MAXIMIZED",
            "set_window_size: requested=1000x700 scale=1 screen=1920x1080 logical=1920x1080",
            "set_window_size: set logical 1000x700",
        ])

    def test_saved_windowed_size_opens_a_decorated_centred_window(self):
        first, _ = self.launch_on_site()
        self.js('__MORVANE_SAVE_DISPLAY("windowed", "1280x720"); return null;')
        saved_path = os.path.join(first.config_home, "Morvane", "display.json")
        wait_for(lambda: os.path.exists(saved_path), 10, what="display.json")
        with open(saved_path) as f:
            saved = f.read()
        self.assertEqual(json.loads(saved), {"mode": "windowed", "resolution": "1280x720"})
        # Saving does not change the running window.
        self.assertTrue(self.state()["fullscreen"])
        self.site.commands.put({"id": 0, "code": "__MORVANE_EXIT(); return null;"})
        self.assertEqual(first.wait(30), 0)

        self.site.clear()
        second, _ = self.launch_on_site(display_json=saved)
        wid = second.main_window()
        self.assertFalse(self.display.is_fullscreen(wid))
        self.assertTrue(self.display.is_decorated(wid))
        self.assert_centred(wid, (1280, 720))
        self.assertEqual(self.state(), {"fullscreen": False, "width": 1280, "height": 720,
                                        "screenWidth": 1920, "screenHeight": 1080})
        self.assertEqual(second.log(), [
            "STARTUP: mode=windowed requested=1280x720 scale=1 screen=1920x1080 fullscreen=false",
            "STARTUP: set logical 1280x720",
        ])

    def test_full_screen_is_exactly_the_monitor_at_any_scale_and_the_windowed_minimum_holds(self):
        # (GDK_SCALE, content size of a window asked for 400x300: the 900x600 minimum, cut to the
        # monitor's logical size, in physical px)
        for scale, minimum in (("1", (900, 600)), ("2", (1800, 1080))):
            with self.subTest(scale=scale):
                self.site.clear()
                app = self.launch(extra_env={"GDK_SCALE": scale})
                self.site.wait_report("driver-ready", 90)
                wid = app.main_window()
                d = self.display
                whole = {"fullscreen": True, "width": 1920, "height": 1080,
                         "screenWidth": 1920, "screenHeight": 1080}
                wait_for(lambda: d.is_fullscreen(wid) and self.client_size(wid) == SCREEN, 20,
                         what="full screen at start")
                wait_for(lambda: self.state() == whole, 10, what="the state at start")

                self.js("__MORVANE_SET_SIZE(400, 300); return null;")
                wait_for(lambda: not d.is_fullscreen(wid) and self.client_size(wid) == minimum, 20,
                         what=f"a {minimum} window")
                self.assertTrue(d.is_decorated(wid))
                wait_for(lambda: (self.state()["width"], self.state()["height"]) == minimum, 10,
                         what="the state to follow")

                self.js("__MORVANE_SET_FULLSCREEN(true); return null;")
                wait_for(lambda: d.is_fullscreen(wid) and self.client_size(wid) == SCREEN, 20,
                         what="full screen again")
                wait_for(lambda: self.state() == whole, 10, what="the state in full screen")
                app.cleanup()

    def test_windowed_start_that_does_not_fit_is_maximised(self):
        app, _ = self.launch_on_site(display_json={"mode": "windowed", "resolution": "1920x1080"})
        wid = app.main_window()
        wait_for(lambda: self.display.is_maximized(wid), 20, what="a maximised window")
        self.assertTrue(self.display.is_decorated(wid))
        self.assertEqual(app.log()[1:], ["STARTUP: MAXIMIZED"])


if __name__ == "__main__":
    unittest.main()
