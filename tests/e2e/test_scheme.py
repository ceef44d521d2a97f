"""The application scheme in a real web view: the policy header travels with each packaged page and
WebKit enforces it (script hash, style nonce)."""

import base64
import hashlib
import json
import os
import re
import subprocess
import unittest

from harness import Display, SITE_ORIGIN


def probe():
    path = os.environ.get("MORVANE_SCHEME_PROBE")
    if not path or not os.path.exists(path):
        raise unittest.SkipTest("MORVANE_SCHEME_PROBE does not name the built scheme_probe")
    return path


def inline_script(content):
    scripts = re.findall(r"<script>(.*?)</script>", content, re.S)
    assert len(scripts) == 1, scripts
    return scripts[0]


def hash_source(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


class SchemeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        probe()
        cls.display = Display().start()
        env = cls.display.env()
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        run = subprocess.run([probe()], env=env, capture_output=True, text=True, timeout=180)
        cls.display.stop()
        if run.returncode != 0:
            raise AssertionError(f"probe failed ({run.returncode}): {run.stderr[-2000:]}")
        cls.result = json.loads(run.stdout.strip().splitlines()[-1])

    def seen(self, index):
        return self.result["seen"][index]

    def served(self, index):
        return self.result["served"][index]

    def test_script_whose_hash_matches_runs_and_only_the_nonce_style_applies(self):
        seen, served = self.seen(0), self.served(0)
        self.assertTrue(seen["href"].endswith("/good.html"))
        self.assertIn(hash_source(inline_script(served["content"])), served["policy"])
        self.assertTrue(seen["ran"])
        self.assertEqual(seen["background"], "rgb(1, 2, 3)")
        self.assertNotEqual(seen["paragraph"], "rgb(9, 9, 9)")
        self.assertEqual([v["directive"] for v in seen["violations"]], ["style-src-elem"])

    def test_script_that_differs_from_its_hash_by_one_character_is_blocked(self):
        seen, served = self.seen(1), self.served(1)
        self.assertTrue(seen["href"].endswith("/bad.html"))
        self.assertNotIn(hash_source(inline_script(served["content"])), served["policy"])
        self.assertFalse(seen["ran"])
        directives = sorted(v["directive"] for v in seen["violations"])
        self.assertEqual(directives, ["script-src-elem", "style-src-elem"])
        # The page saw exactly the policy the shell sent.
        self.assertEqual({v["policy"] for v in seen["violations"]}, {served["policy"]})

    def test_start_page_carries_the_policy_with_its_hash_and_a_fresh_nonce(self):
        first, second = self.served(2), self.served(3)
        for served, seen in ((first, self.seen(2)), (second, self.seen(3))):
            self.assertEqual(served["path"], "/index.html")
            nonce = served["nonce"]
            self.assertGreaterEqual(len(base64.b64decode(nonce)), 16)
            self.assertIn(f'nonce="{nonce}"', served["content"])
            self.assertEqual(seen["styleNonce"], nonce)
            policy = served["policy"]
            script_hash = hash_source(inline_script(served["content"]))
            self.assertTrue(policy.startswith(f"default-src 'self' {SITE_ORIGIN} "), policy)
            self.assertIn(" style-src 'self' 'unsafe-inline' " + SITE_ORIGIN + f" 'nonce-{nonce}';", policy)
            script_src = re.search(r"script-src ([^;]*);", policy).group(1).split(" ")
            self.assertEqual(script_src[-1], script_hash)
            self.assertEqual(len(re.findall(r"; ", policy)), 8)
            self.assertTrue(policy.endswith(";"))
            # The start page's own script ran (it sizes its canvas) and met no violation.
            self.assertEqual(seen["gridWidth"], seen["innerWidth"])
            self.assertEqual(seen["violations"], [])
        self.assertNotEqual(first["nonce"], second["nonce"])


if __name__ == "__main__":
    unittest.main()
