"""Crash evidence on Linux: the test-only trigger (MORVANE_TEST_CRASH, compiled into test builds only)
crashes the real executable; the fatal signal leaves a short report in crashes/ beside the logs, the
process still dies of that signal, and the next start names the report once in audio_debug.log.

The sanitized build: AddressSanitizer owns SIGSEGV, SIGBUS and SIGFPE (handle_segv and friends), not
SIGABRT. The abort run uses ASan's defaults, so it shows the handler beside a sanitizer as the test build
runs it; the SIGSEGV run turns ASan's handler off (handle_segv=0) so that the fault reaches ours, as it
does in a release build, which has no sanitizer."""

import os
import signal
import subprocess

from harness import App, E2ETestCase, wait_for


class CrashEvidenceTest(E2ETestCase):
    def crash(self, kind, asan_options="detect_leaks=0"):
        app = App(self.display, extra_env={"MORVANE_TEST_CRASH": kind, "ASAN_OPTIONS": asan_options})
        self.apps.append(app)
        app.start()
        return app, app.wait(timeout=60)

    def reports(self, app):
        folder = os.path.join(app.bin_dir, "crashes")
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, n) for n in os.listdir(folder)
                      if n.startswith("Morvane_") and n.endswith(".txt"))

    def start_again(self, app):
        """The next start from the same folder, without a display: it gets past the crash step (its CRASH
        line) and then ends at once with status 101, as GTK cannot start."""
        env = dict(app.env)
        for name in ("MORVANE_TEST_CRASH", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        result = subprocess.run([app.exe], cwd=app.dir, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(result.returncode, 101, result.stderr)

    def test_abort_leaves_a_report_named_once_at_the_next_start(self):
        app, status = self.crash("abort")
        self.assertEqual(status, -signal.SIGABRT, app.stderr())
        reports = self.reports(app)
        self.assertEqual(len(reports), 1, os.listdir(app.bin_dir))
        with open(reports[0], encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("SIGABRT", text)
        self.assertIn("backtrace of the faulting thread", text)
        self.assertFalse(any(line.startswith("CRASH:") for line in app.log()))

        line = f"CRASH: previous run left {reports[0]}"
        self.start_again(app)
        self.assertIn(line, app.log())
        # Once only: the start after that has nothing to say.
        self.start_again(app)
        self.assertEqual(app.log().count(line), 1)
        self.assertEqual(len([l for l in app.log() if l.startswith("CRASH:")]), 1)
        self.assertEqual(self.reports(app), reports)

    def test_segv_leaves_a_report_and_dies_of_the_signal(self):
        app, status = self.crash("segv", "detect_leaks=0:handle_segv=0")
        self.assertEqual(status, -signal.SIGSEGV, app.stderr())
        reports = self.reports(app)
        self.assertEqual(len(reports), 1)
        with open(reports[0], encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("SIGSEGV", text)
        self.assertIn("address: 0x10", text)
        self.assertIn("backtrace of the faulting thread", text)
