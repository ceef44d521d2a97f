"""The page bridge from real pages: the origin gate, errors, and hostile strings carried unchanged."""

import time
import unittest
import urllib.parse

from harness import E2ETestCase, OTHER_ORIGIN, OTHER_PORT, SITE_ORIGIN, PageError, wait_for

HOSTILE = "a'b\"c\\d\ne</script><script>report('pwned',{})</script>\u2028f\u2029g');report('pwned',{});//"


class BridgeTest(E2ETestCase):
    def assert_refused(self, result):
        self.assertTrue(result["handler"])
        self.assertEqual(len(result["attempts"]), 3)
        for attempt in result["attempts"]:
            self.assertFalse(attempt["ok"], attempt)
            self.assertIn(f"Command {attempt['command']} refused", attempt["error"])

    def test_page_of_another_origin_in_the_game_window_cannot_call_any_command(self):
        app, _ = self.launch_on_site()
        self.js(f"location.href = '{OTHER_ORIGIN}/hostile.html'; return null;")
        result = self.site.wait_report("hostile-top", 60)
        self.assertEqual(result["invoke"], "undefined")
        self.assertEqual(result["api"], "undefined")
        self.assertIsNone(result["version"])
        self.assert_refused(result)
        for attempt in result["attempts"]:
            self.assertEqual(attempt["error"],
                             f"Command {attempt['command']} refused: origin {OTHER_ORIGIN} is not allowed")
        # Nothing ran: the app lives on, nothing was saved, and each refusal was logged.
        time.sleep(1)
        self.assertIsNone(app.proc.poll())
        self.assertFalse(self.display.is_decorated(app.main_window()))
        refusals = [line for line in app.log() if line.startswith("bridge: ")]
        self.assertEqual(len(refusals), 3, refusals)
        self.assertIn(f"origin {OTHER_ORIGIN} is not allowed", refusals[1])

    def test_frame_of_another_origin_inside_the_site_cannot_call_any_command(self):
        app, _ = self.launch_on_site()
        self.js(f"var f = document.createElement('iframe'); f.src = '{OTHER_ORIGIN}/hostile.html';"
                "document.body.appendChild(f); return null;")
        result = self.site.wait_report("hostile-frame", 60)
        self.assertFalse(result["top"])
        self.assertEqual(result["invoke"], "undefined")
        self.assert_refused(result)
        # The site's own page still works.
        self.assertEqual(self.js("return (await __MORVANE_GET_STATE()).screenWidth"), 1920)
        self.assertIsNone(app.proc.poll())

    def test_errors_reach_the_page_as_strings(self):
        self.launch_on_site()
        cases = [
            ("__morvaneInvoke('Exit_App')", "Command Exit_App not found"),
            ("__morvaneInvoke('exit_app ')", "Command exit_app  not found"),
            ("__morvaneInvoke('set_window_size', {})",
             "invalid args `width` for command `set_window_size`: command set_window_size missing required key width"),
        ]
        for call, error in cases:
            with self.subTest(call=call):
                seen = self.js(f"try {{ await {call}; return 'resolved'; }} "
                               "catch (e) { return typeof e === 'string' ? e : 'not a string: ' + e; }")
                self.assertEqual(seen, error)
        self.assertEqual(self.js("return await __morvaneInvoke('recording_status')"), False)

    def test_hostile_strings_arrive_unchanged_and_run_no_script(self):
        app, _ = self.launch_on_site()
        # An event name through audio_event comes back to the page's hook exactly as sent.
        self.js("window.hostile = " + repr_js(HOSTILE) + "; return null;")
        self.js("await __morvaneInvoke('audio_event', {event: window.hostile, time: 1.5, duration: 2});"
                "return null;")
        wait_for(lambda: self.js("return window.audioEvents.length") > 0, 20, what="the forwarded event")
        event = self.js("return window.audioEvents[0]")
        self.assertEqual(event["event"], HOSTILE)
        self.assertEqual(event["time"], 1.5)
        self.assertEqual(event["duration"], 2)
        # A URL with the same text reaches the audio window, which requests exactly that address.
        url = f"{SITE_ORIGIN}/echo.wav?x=" + HOSTILE
        self.js("window.hostileUrl = " + repr_js(url) + "; __MORVANE_AUDIO.play(window.hostileUrl, 0); return null;")
        expected = self.js("var u = new URL(window.hostileUrl); return u.pathname + u.search;")
        wait_for(lambda: [q for p, q, t in self.site.requests if q.startswith("/echo.wav")], 30,
                 what="the audio page's request")
        requested = [q for p, q, t in self.site.requests if q.startswith("/echo.wav")][0]
        self.assertEqual(urllib.parse.unquote(requested), urllib.parse.unquote(expected))
        wait_for(lambda: any(e["event"] == "error" for e in self.js("return window.audioEvents")), 30,
                 what="the error event of the unplayable address")
        time.sleep(1)
        with self.assertRaises(AssertionError):
            self.site.wait_report("pwned", 1)


def repr_js(text):
    import json
    return json.dumps(text)


if __name__ == "__main__":
    unittest.main()
