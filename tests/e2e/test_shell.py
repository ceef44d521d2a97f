"""The GTK shell on its own (tests/shell/shell_probe.cpp): a failing set-up step and window operations
from another thread, under a virtual display."""

import json
import os
import subprocess
import unittest

from harness import Display


def probe():
    path = os.environ.get("MORVANE_SHELL_PROBE")
    if not path or not os.path.exists(path):
        raise unittest.SkipTest("MORVANE_SHELL_PROBE does not name the built shell_probe")
    return path


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        probe()
        cls.display = Display().start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def run_probe(self, mode):
        env = self.display.env()
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        run = subprocess.run([probe(), mode], env=env, capture_output=True, text=True, timeout=120)
        return run.returncode, json.loads(run.stdout.strip().splitlines()[-1])

    def test_failing_setup_is_reported_and_leaves_no_window(self):
        code, out = self.run_probe("fail-setup")
        self.assertEqual(code, 101)
        self.assertFalse(out["ok"])
        self.assertIn("the second window cannot be created", out["error"])
        self.assertEqual(self.display.find_windows("Shell probe main"), [])

    def test_operations_from_a_worker_thread_run_on_the_main_thread_and_fail_after_the_loop(self):
        code, out = self.run_probe("threads")
        self.assertEqual(code, 0)
        self.assertTrue(out["ok"])
        self.assertEqual(out["status"], 7)
        resized, size, scale, monitor, x11 = out["during"]
        self.assertTrue(resized)
        self.assertEqual(len(size), 2)
        self.assertEqual(scale, 1)
        self.assertEqual(monitor, [1920, 1080])
        self.assertTrue(x11)
        shown, has_size, evaluated, handle_error, elapsed_ms = out["after"]
        self.assertEqual((shown, has_size, evaluated, handle_error), (False, False, False, True))
        self.assertLess(elapsed_ms, 5000)


if __name__ == "__main__":
    unittest.main()
