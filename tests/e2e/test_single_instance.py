"""One copy per user session: a second start brings the first copy's game window to the front and ends,
touching nothing (no window, no Discord connection, no log line); a first copy killed outright leaves its
socket file, and the next start takes over."""

import os
import time

import test_presence
from harness import App, E2ETestCase, wait_for

ACTIVATED = "INSTANCE: another copy was started; the game window was brought to the front"


class SingleInstanceTest(E2ETestCase):
    def second_copy(self, first):
        """A copy started by the same user in the same session: the first's home and runtime folder, its
        own executable folder (so that any log it wrote would be its own)."""
        app = App(self.display, extra_env={"HOME": first.home, "XDG_CONFIG_HOME": first.config_home,
                                           "XDG_RUNTIME_DIR": first.runtime, "TMPDIR": first.runtime})
        self.apps.append(app)
        return app

    def active_window(self):
        out = self.display.xprop_root()
        for line in out.splitlines():
            if line.startswith("_NET_ACTIVE_WINDOW(WINDOW)"):
                value = line.split("#", 1)[1].strip().split(",")[0]
                return int(value, 16)
        return None

    def test_second_copy_raises_the_first_and_ends(self):
        first = App(self.display)
        self.apps.append(first)
        discord = test_presence.FakeDiscord(first.runtime)
        self.addCleanup(discord.stop)
        first.start()
        wid = first.main_window()
        wait_for(lambda: [f for f in discord.frames() if f["op"] == 0], 20, what="the first copy's handshake")
        wait_for(lambda: self.display.is_fullscreen(wid), 30, what="the first copy full screen")
        wait_for(lambda: self.active_window() == wid, 30, what="the first copy's window active")
        handshakes_before = len([f for f in discord.frames() if f["op"] == 0])
        # Minimised, so that there is something to bring back.
        self.display.x("xdotool", "windowminimize", str(wid))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.display.window_state(wid), 20, what="minimised")
        wait_for(lambda: self.active_window() != wid, 20, what="the window no longer active")

        second = self.second_copy(first)
        started = time.monotonic()
        second.start()
        status = second.wait(timeout=20)
        elapsed = time.monotonic() - started
        self.assertEqual(status, 0, second.stderr())
        self.assertLess(elapsed, 10)

        wait_for(lambda: self.active_window() == wid, 20, what="_NET_ACTIVE_WINDOW pointing to the first copy")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", self.display.window_state(wid))
        self.assertTrue(self.display.is_fullscreen(wid), "full screen stays full screen")
        wait_for(lambda: ACTIVATED in first.log(), 20, what="the first copy's log line")
        time.sleep(1.5)  # room for anything the second copy might still have caused
        self.assertEqual(self.display.find_windows("Morvane"), [wid], "no second game window")
        self.assertEqual(first.log().count(ACTIVATED), 1)
        self.assertEqual(second.log(), [], "no audio_debug.log line of the second copy")
        self.assertEqual(second.log("discord_debug.log"), [])
        self.assertEqual(len([f for f in discord.frames() if f["op"] == 0]), handshakes_before,
                         "no Discord connection of the second copy")
        self.assertIsNone(first.proc.poll(), "the first copy runs on")

    def test_killed_first_copy_leaves_a_stale_socket_and_the_next_start_works(self):
        first = self.launch()
        first.main_window()
        socket_path = os.path.join(first.runtime, "morvane-instance.sock")
        self.assertTrue(os.path.exists(socket_path))
        first.kill()
        self.assertTrue(os.path.exists(socket_path), "SIGKILL leaves the socket file behind")
        self.assertEqual(self.display.find_windows("Morvane"), [])

        nxt = self.second_copy(first)
        nxt.start()
        wid = nxt.main_window()
        self.assertIsNone(nxt.proc.poll(), nxt.stderr())
        wait_for(lambda: any(line.startswith("INSTANCE: took over") for line in nxt.log()), 20,
                 what="the take-over line")
        # And it is now the one that answers.
        third = self.second_copy(first)
        third.start()
        self.assertEqual(third.wait(timeout=20), 0, third.stderr())
        wait_for(lambda: ACTIVATED in nxt.log(), 20, what="the new first copy's log line")
        self.assertEqual(self.display.find_windows("Morvane"), [wid])

    def test_a_normal_end_leaves_no_endpoint_and_the_next_start_takes_nothing_over(self):
        first = self.launch()
        wid = first.main_window()
        socket_path = os.path.join(first.runtime, "morvane-instance.sock")
        self.assertTrue(os.path.exists(socket_path))
        self.display.x("wmctrl", "-i", "-c", hex(wid))
        self.assertEqual(first.wait(30), 0)
        self.assertFalse(os.path.exists(socket_path))
        nxt = self.second_copy(first)
        nxt.start()
        nxt.main_window()
        self.assertFalse(any(line.startswith("INSTANCE:") for line in nxt.log()))
