"""The page bridge from real pages: the origin gate, errors, and hostile strings carried unchanged."""

import json
import os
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
        self.site.navigate(f"{OTHER_ORIGIN}/hostile.html")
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
        # Calls and answers travel as JSON text written and read by the bridge script's own copies of the
        # JSON functions: a page that replaces them later changes nothing.
        seen = self.js("var s = JSON.stringify, p = JSON.parse;"
                       "JSON.stringify = function () { return '{}'; };"
                       "JSON.parse = function () { return [false, 'forged']; };"
                       "try { return [await __morvaneInvoke('recording_status'),"
                       "              (await __MORVANE_GET_STATE()).screenWidth,"
                       "              await __morvaneInvoke('Exit_App').catch(function (e) { return e; })]; }"
                       "finally { JSON.stringify = s; JSON.parse = p; }")
        self.assertEqual(seen, [False, 1920, "Command Exit_App not found"])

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

    def test_refusals_are_logged_as_bounded_lines_of_our_own_and_capped(self):
        app, _ = self.launch_on_site()
        names = ["x\nSTARTUP: forged line", "n" * 100_000, "debug_log\u0000", "a\u2028b\r"] + \
            [f"flood {i}" for i in range(26)]
        page = ("<!doctype html><meta charset='utf-8'><script>(async function () {"
                "var h = window.webkit.messageHandlers.morvane, errors = [];"
                f"for (var name of {json.dumps(names)}) {{"
                "  try { await h.postMessage({command: name, args: {}}); errors.push(null); }"
                "  catch (e) { errors.push(String(e && e.message !== undefined ? e.message : e)); } }"
                "fetch('/report/flood', {method: 'POST', body: JSON.stringify(errors)});"
                "})();</script>")
        self.site.files["/flood.html"] = ("text/html; charset=utf-8", page.encode())
        self.site.navigate(f"{OTHER_ORIGIN}/flood.html")
        errors = self.site.wait_report("flood", 60)
        suffix = f" refused: origin {OTHER_ORIGIN} is not allowed"
        shown = ["x\\nSTARTUP: forged line", "n" * 64 + "... (100000 bytes)", "debug_log\\u0000",
                 "a\\u2028b\\r"] + [f"flood {i}" for i in range(26)]
        self.assertEqual(errors, [f"Command {name}{suffix}" for name in shown])
        time.sleep(0.5)
        self.assertIsNone(app.proc.poll())
        log = app.log()
        refusals = [line for line in log if line.startswith("bridge: ")]
        self.assertEqual(refusals, [f"bridge: Command {name}{suffix}" for name in shown[:20]] +
                         ["bridge: further refusals not logged"])
        # Every other line is one the program wrote at start.
        self.assertEqual([line for line in log if not line.startswith(("bridge: ", "STARTUP: "))], [])

    def test_a_command_name_with_a_nul_is_answered_whole(self):
        self.launch_on_site()
        seen = self.js("try { await __morvaneInvoke('debug_log\\u0000'); return 'resolved'; } "
                       "catch (e) { return e; }")
        self.assertEqual(seen, "Command debug_log\x00 not found")
        seen = self.js("try { await __morvaneInvoke('set_window_size', {width: 'a\\u0000b'}); return 'resolved'; } "
                       "catch (e) { return e; }")
        self.assertEqual(seen, "invalid args `width` for command `set_window_size`: invalid type: "
                               "string \"a\\u0000b\", expected a whole number from 0 to 4294967295")

    def test_values_that_are_not_valid_utf16_and_proto_keys_are_read_as_plain_values(self):
        app, _ = self.launch_on_site()
        cases = [
            ("__morvaneInvoke('debug_log', {msg: 'lone \\udc00 and \\ud800 end'})", None),
            ("__morvaneInvoke('debug_log', JSON.parse('{\"__proto__\": {\"a\": 1}, \"msg\": \"own proto key\"}'))",
             None),
            ("__morvaneInvoke('discord_update', {data: {details: 'd\\udc00', state: '\\ud83c'}})", None),
            ("__morvaneInvoke('audio_play', {url: 'http://127.0.0.1:1/\\udfff.mp3', startTime: 0})", None),
            ("__morvaneInvoke('audio_stop', {'\\udc00': 1})", None),
            ("__morvaneInvoke('set_fullscreen', {enabled: '\\udc00'})",
             "invalid args `enabled` for command `set_fullscreen`: invalid type: string \"\ufffd\", "
             "expected a boolean (true or false)"),
            ("__morvaneInvoke('exit_app\\udc00')", "Command exit_app\ufffd not found"),
        ]
        for call, error in cases:
            with self.subTest(call=call):
                seen = self.js(f"try {{ return ['ok', await {call}]; }} catch (e) {{ return ['error', e]; }}")
                self.assertEqual(seen, ["ok", None] if error is None else ["error", error])
        log = app.log()
        self.assertIn("lone \ufffd and \ufffd end", log)
        self.assertIn("own proto key", log)
        self.assertIsNone(app.proc.poll())

    def test_deep_arguments_are_refused_large_ones_taken_and_the_app_lives_on(self):
        app, _ = self.launch_on_site()
        self.js("window.deep = function (n) { var a = []; for (var i = 1; i < n; i++) a = [a]; return a; };"
                "return null;")
        too_deep = "invalid value: array nested more than 512 levels deep, expected at most 512 levels"
        cases = [
            ("__morvaneInvoke('discord_update', {data: deep(10000)})",
             "invalid args `data` for command `discord_update`: " + too_deep),
            ("__morvaneInvoke('discord_update', {data: {a: deep(512)}})",
             "invalid args `data` for command `discord_update`: invalid value: object " + too_deep[len("invalid value: array "):]),
            ("__morvaneInvoke('debug_log', {msg: 'after deep', other: deep(10000)})", None),
            ("__morvaneInvoke('set_window_size', {width: deep(10000), height: 1})",
             "invalid args `width` for command `set_window_size`: invalid type: array, "
             "expected a whole number from 0 to 4294967295"),
            # No argument has a size limit of its own; only the whole message has one.
            ("__morvaneInvoke('debug_log', {msg: 'x'.repeat(10 * 1024 * 1024)})", None),
            # A cycle cannot be written as JSON by the engine: the arguments are unreadable, not the call.
            ("(function () { var o = {msg: 'c'}; o.self = o; return __morvaneInvoke('debug_log', o); })()",
             "invalid args `msg` for command `debug_log`: the argument object cannot be read: it holds a cycle "
             "or nests deeper than the web engine writes"),
            ("(function () { var o = {}; o.self = o; return __morvaneInvoke('get_window_state', o)"
             ".then(function (s) { return s.screenWidth === 1920 ? null : s; }); })()", None),
            # A value the engine cannot send at all is refused by the bridge script, not left unanswered.
            ("__morvaneInvoke('debug_log', {msg: 'f', other: function () {}})",
             "invalid args `other` for command `debug_log`: the value holds a function, which cannot be sent"),
            ("__morvaneInvoke('discord_update', {data: {details: 'x', count: 10n}})",
             "invalid args `data` for command `discord_update`: the value holds a BigInt, which cannot be sent"),
            ("__morvaneInvoke('audio_event', {event: 'x', time: 1, duration: 2, tag: [Symbol('s')]})",
             "invalid args `tag` for command `audio_event`: the value holds a symbol, which cannot be sent"),
            ("__morvaneInvoke('debug_log', {msg: 'n', other: document.body})",
             "invalid args `other` for command `debug_log`: the value cannot be sent: "
             "The object can not be cloned."),
            ("__morvaneInvoke('discord_update', {data: {details: 'x'.repeat(10 * 1024 * 1024)}})", None),
            ("__morvaneInvoke('audio_play', {url: 'data:audio/mpeg;base64,' + 'A'.repeat(16 * 1024 * 1024),"
             " startTime: 0})", None),
        ]
        for call, error in cases:
            with self.subTest(call=call[:60]):
                seen = self.js(f"try {{ return ['ok', await {call}]; }} catch (e) {{ return ['error', e]; }}",
                               timeout=60)
                self.assertEqual(seen, ["ok", None] if error is None else ["error", error])
                self.assertIsNone(app.proc.poll())
        self.assertIn("after deep", app.log())
        # The one bound: a message of more than 32 MiB of JSON text is refused unread.
        seen = self.js("var msg = 'x'.repeat(33 * 1024 * 1024);"
                       "try { return ['ok', await __morvaneInvoke('debug_log', {msg: msg})]; }"
                       " catch (e) { return ['error', e]; }", timeout=60)
        self.assertEqual(seen[0], "error", seen[:1])
        self.assertRegex(seen[1],
                         r"^bridge message refused: \d+ bytes of JSON text, more than the limit of 33554432$")
        self.assertIsNone(app.proc.poll())
        self.assertEqual(self.js("return (await __MORVANE_GET_STATE()).screenWidth"), 1920)

    def test_a_message_of_megabytes_is_logged_verbatim(self):
        app, _ = self.launch_on_site()
        # Line breaks, the Unicode separators and a control character are written as they are, and nothing
        # is cut.
        msg = "head\n" + "x" * (3 * 1024 * 1024) + "\u2028mid\u2029\x07tail\r"
        seen = self.js("var msg = 'head\\n' + 'x'.repeat(3 * 1024 * 1024) + '\\u2028mid\\u2029\\u0007tail\\r';"
                       "try { return ['ok', await __morvaneInvoke('debug_log', {msg: msg})]; }"
                       " catch (e) { return ['error', String(e).slice(0, 300)]; }", timeout=60)
        self.assertEqual(seen, ["ok", None])
        self.assertIn("\n" + msg + "\n", raw_log(app))


def raw_log(app, name="audio_debug.log"):
    """The whole log as written: no splitting at line breaks of any kind."""
    with open(os.path.join(app.bin_dir, name), "rb") as f:
        return f.read().decode("utf-8")


def repr_js(text):
    import json
    return json.dumps(text)


if __name__ == "__main__":
    unittest.main()
