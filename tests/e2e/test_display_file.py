"""display.json that is no small regular file, and temporary files left by saves cut short."""

import json
import os
import signal
import sys
import time
import unittest

from harness import App, E2ETestCase, wait_for

FULL_SCREEN_LINE = "STARTUP: mode=fullscreen requested=1920x1080 scale=1 screen=1920x1080 fullscreen=true"


class DisplayFileTest(E2ETestCase):
    def prepared(self, config_home=None):
        """An app not yet started; its data folder exists."""
        app = App(self.display)
        self.apps.append(app)
        if config_home:
            app.env["XDG_CONFIG_HOME"] = config_home
        folder = os.path.join(app.env["XDG_CONFIG_HOME"], "Morvane")
        os.makedirs(folder, exist_ok=True)
        return app, folder

    def test_unusual_display_json_gives_a_normal_full_screen_start_and_stays(self):
        big = '{"mode":"windowed","resolution":"1280x720"}' + " " * (20 * 1024 * 1024)

        def write_big(path):
            with open(path, "w") as f:
                f.write(big)

        cases = [
            ("folder", os.mkdir, os.path.isdir),
            ("FIFO", os.mkfifo, lambda p: os.path.exists(p) and not os.path.isfile(p)),
            ("link to /dev/zero", lambda p: os.symlink("/dev/zero", p), lambda p: os.readlink(p) == "/dev/zero"),
            ("20 MB file", write_big, lambda p: os.path.getsize(p) == len(big)),
        ]
        for name, make, unchanged in cases:
            with self.subTest(name):
                self.site.clear()
                app, folder = self.prepared()
                path = os.path.join(folder, "display.json")
                make(path)
                app.start()
                self.site.wait_report("driver-ready", 30)
                wid = app.main_window()
                self.assertTrue(self.display.is_fullscreen(wid))
                self.assertEqual(app.log(), [FULL_SCREEN_LINE])
                self.assertIsNone(app.proc.poll())
                self.assertTrue(unchanged(path))
                self.site.commands.put({"id": 0, "code": "__MORVANE_EXIT(); return null;"})
                self.assertEqual(app.wait(30), 0)
                self.assertTrue(unchanged(path))
                app.cleanup()

    def test_saves_killed_mid_way_leave_only_display_json_after_a_restart(self):
        first, folder = self.prepared()
        config_home = first.env["XDG_CONFIG_HOME"]
        first.start()
        self.site.wait_report("driver-ready", 90)
        # Saves one after another without pause, then the process is killed among them.
        self.js("(async () => { for (let i = 0; ; i++) "
                "await __MORVANE_SAVE_DISPLAY('windowed', '1280x' + (700 + i % 10)); })(); return null;")
        wait_for(lambda: os.path.exists(os.path.join(folder, "display.json")), 10, what="a first save")
        time.sleep(0.5)
        first.proc.send_signal(signal.SIGKILL)
        first.proc.wait()
        natural = [n for n in os.listdir(folder) if n.startswith("display.json.tmp-")]
        print(f"temporary files left by the kill: {natural}", file=sys.stderr)
        # One more of the writer's pattern, so the restart always has one to remove.
        with open(os.path.join(folder, "display.json.tmp-999999-123456789"), "w") as f:
            f.write('{"mode":"win')

        self.site.clear()
        second, _ = self.prepared(config_home)
        second.start()
        self.site.wait_report("driver-ready", 90)
        self.assertEqual(os.listdir(folder), ["display.json"])
        self.assertTrue(second.log()[0].startswith("STARTUP: mode=windowed requested=1280x7"), second.log())

    def test_termination_signals_among_saves_leave_only_a_whole_display_json(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.site.clear()
                app, folder = self.prepared()
                app.start()
                self.site.wait_report("driver-ready", 90)
                self.js("(async () => { for (let i = 0; ; i++) "
                        "await __MORVANE_SAVE_DISPLAY('windowed', '1280x' + (700 + i % 10)); })(); return null;")
                wait_for(lambda: os.path.exists(os.path.join(folder, "display.json")), 10, what="a first save")
                time.sleep(0.5)
                app.proc.send_signal(sig)
                # Ended by the signal itself, as without the clean-up.
                self.assertEqual(app.wait(30), -sig)
                self.assertEqual(os.listdir(folder), ["display.json"])
                with open(os.path.join(folder, "display.json")) as f:
                    saved = json.load(f)
                self.assertEqual(saved["mode"], "windowed")
                self.assertRegex(saved["resolution"], r"^1280x70\d$")
                app.cleanup()


if __name__ == "__main__":
    unittest.main()
