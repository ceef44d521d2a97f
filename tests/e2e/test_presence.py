"""Discord presence with the real app and a fake Discord endpoint on $XDG_RUNTIME_DIR/discord-ipc-0."""

import json
import os
import re
import subprocess
import sys
import time

from harness import App, E2ETestCase, SITE_ORIGIN, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "presence_fake_discord.py")
BUTTON_URL = SITE_ORIGIN + "/?utm_source=discord&utm_medium=rpc&utm_campaign=activity_button"
START_LINE = re.compile(r"Discord RPC start\(\) called at (\d+)")


class FakeDiscord:
    """presence_fake_discord.py listening in the app's runtime folder, recording every frame."""

    def __init__(self, runtime, snapshot_display=None):
        self.record = os.path.join(os.path.dirname(runtime), "discord-frames.jsonl")
        argv = [sys.executable, FAKE, "--socket", os.path.join(runtime, "discord-ipc-0"), "--record", self.record]
        if snapshot_display:
            argv.append("--snapshot")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True,
                                     env=snapshot_display.env() if snapshot_display else None)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening "):
            self.stop()
            raise AssertionError(f"the fake Discord did not start: {line!r}")

    def frames(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def snapshots(self):
        return [f["body"] for f in self.frames() if f["op"] == "snapshot"]

    def requests(self):
        return [f["body"] for f in self.frames() if f["op"] == 1 and isinstance(f["body"], dict)
                and f["body"].get("cmd") == "SET_ACTIVITY"]

    def activities(self):
        return [r["args"]["activity"] for r in self.requests()]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class PresenceTest(E2ETestCase):
    def prepare(self):
        """An app not yet started, so that a fake Discord can be put in its runtime folder first."""
        app = App(self.display)
        self.apps.append(app)
        return app

    def fake_discord(self, app, snapshot=False):
        fake = FakeDiscord(app.runtime, self.display if snapshot else None)
        self.addCleanup(fake.stop)
        return fake

    def startup_lines(self, app):
        return wait_for(lambda: len(app.log("discord_debug.log")) == 2 and app.log("discord_debug.log"), 30,
                        what="the two lines of discord_debug.log")

    def test_start_up_activity_and_page_update_reach_discord(self):
        app = self.prepare()
        fake = self.fake_discord(app)
        before = int(time.time())
        app.start()
        self.site.wait_report("driver-ready", 60)
        after = int(time.time())

        first, second = self.startup_lines(app)
        match = START_LINE.fullmatch(first)
        self.assertTrue(match, first)
        start = int(match.group(1))
        self.assertTrue(before <= start <= after, (before, start, after))
        self.assertEqual(second, "Activity set OK")

        handshake = fake.frames()[0]
        self.assertEqual(handshake["op"], 0)
        self.assertEqual(handshake["body"]["v"], 1)
        self.assertRegex(handshake["body"]["client_id"], r"^\d{19}$")
        self.assertEqual(fake.requests()[0]["args"]["pid"], app.proc.pid)
        self.assertEqual(fake.activities(), [{
            "details": "Morvane",
            "state": "In Menus",
            "timestamps": {"start": start},
            "buttons": [{"label": "Play Morvane", "url": BUTTON_URL}],
        }])

        # An update from the remote page: its fields, defaults for the rest, the same start.
        self.js("__MORVANE_DISCORD({state: 'Ranked', details: 'In a match', smallImage: 'rank', "
                "largeText: 7, buttonLabel: 'Join', buttonUrl: location.origin + '/join'}); return true")
        wait_for(lambda: len(fake.activities()) == 2, 20, what="the page's activity")
        self.assertEqual(fake.activities()[1], {
            "details": "In a match",
            "state": "Ranked",
            "timestamps": {"start": start},
            "assets": {"large_image": "logo", "large_text": "Morvane", "small_image": "rank"},
            "buttons": [{"label": "Join", "url": SITE_ORIGIN + "/join"}],
        })
        expected_log = [
            'discord_update: {"buttonLabel":"Join","buttonUrl":"' + SITE_ORIGIN + '/join","details":"In a match",'
            '"largeText":7,"smallImage":"rank","state":"Ranked"}',
            "Discord activity OK: 'In a match' / 'Ranked'",
        ]
        wait_for(lambda: app.log()[-2:] == expected_log, 10, what="the update's log lines")
        # Only the start-up lines are in discord_debug.log.
        self.assertEqual(app.log("discord_debug.log"), [first, second])

    def test_the_activity_texts_are_logged_verbatim(self):
        app = self.prepare()
        fake = self.fake_discord(app)
        app.start()
        self.site.wait_report("driver-ready", 60)
        self.startup_lines(app)
        details, state = "two\nlines", "line\u2028separated\u0007"
        self.js(f"__MORVANE_DISCORD({{details: {json.dumps(details)}, state: {json.dumps(state)}}}); return true")
        wait_for(lambda: len(fake.activities()) == 2, 20, what="the page's activity")
        self.assertEqual((fake.activities()[1]["details"], fake.activities()[1]["state"]), (details, state))
        # The data line is JSON; the outcome line holds the texts as the page gave them.
        expected = ('discord_update: ' + json.dumps({"details": details, "state": state}, ensure_ascii=False,
                                                    separators=(",", ":")) + "\n" +
                    f"Discord activity OK: '{details}' / '{state}'\n")
        wait_for(lambda: raw_log(app).endswith(expected), 10, what="the update's log lines")

    def test_the_engine_starts_during_the_presence_step_and_the_windows_only_after_it(self):
        app = self.prepare()
        fake = self.fake_discord(app, snapshot=True)
        app.start()
        wid = app.main_window()
        self.site.wait_report("driver-ready", 60)
        # The check sees the app's windows once they are on screen.
        found = self.display.x("xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)).stdout.split()
        self.assertIn(wid, [int(w) for w in found])
        # While the start-up activity waited for Discord's answer: no window of the app on screen yet,
        # but the engine's web process was already up.
        self.assertEqual(len(fake.snapshots()), 1)
        during = fake.snapshots()[0]
        self.assertEqual(during["windows"], [], during)
        self.assertTrue(any(name.startswith("WebKitWebProc") for name in during["children"]), during)
        self.assertEqual(fake.requests()[0]["args"]["pid"], app.proc.pid)

    def test_without_discord_start_up_goes_on_and_a_later_discord_gets_the_last_activity(self):
        app = self.prepare()
        app.start()
        self.site.wait_report("driver-ready", 60)
        first, second = self.startup_lines(app)
        self.assertRegex(first, START_LINE)
        self.assertTrue(second.startswith("Activity set FAILED: not connected to Discord"), second)

        self.js("__MORVANE_DISCORD({details: 'Lobby', state: 'Waiting'}); return true")
        wait_for(lambda: any(line.startswith("Discord activity FAILED: not connected to Discord")
                             for line in app.log()), 10, what="the failed update's log line")

        # Discord starts later: the app connects on its own and shows the last activity asked for.
        fake = self.fake_discord(app)
        wait_for(lambda: fake.activities(), 20, what="the activity published again")
        activity = fake.activities()[0]
        self.assertEqual((activity["details"], activity["state"]), ("Lobby", "Waiting"))
        self.assertEqual(activity["timestamps"]["start"], int(START_LINE.fullmatch(first).group(1)))


def raw_log(app, name="audio_debug.log"):
    """The whole log as written: no splitting at line breaks of any kind."""
    path = os.path.join(app.bin_dir, name)
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-8")
