#!/usr/bin/env python3
"""Crash evidence on Windows, under Wine: the test build's trigger (MORVANE_TEST_CRASH=segv, an access
violation at start) makes morvane.exe write a minidump to crashes\\Morvane_<stamp>.dmp in its folder; the
dump starts with the MDMP signature and has a valid stream directory (read here); the next start names
it once in audio_debug.log (it then ends with status 101: no WebView2 runtime under Wine).

    windows_crash_dump.py WINE_RUN MORVANE_EXE
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

WINE_RUN, EXE = sys.argv[1], sys.argv[2]
MDMP = 0x504D444D
THREAD_LIST, MODULE_LIST, EXCEPTION, SYSTEM_INFO, THREAD_INFO_LIST = 3, 4, 6, 7, 17


class WindowsCrashDumpTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvane-crash-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.exe = os.path.join(self.dir, "morvane.exe")
        shutil.copy2(EXE, self.exe)

    def run_app(self, crash):
        env = dict(os.environ)
        env.pop("MORVANE_TEST_CRASH", None)
        if crash:
            env["MORVANE_TEST_CRASH"] = crash
        env["WINE_RUN_TIMEOUT"] = "120"
        return subprocess.run([WINE_RUN, self.exe], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=180)

    def dumps(self):
        folder = os.path.join(self.dir, "crashes")
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if n.startswith("Morvane_") and n.endswith(".dmp"))

    def log(self):
        path = os.path.join(self.dir, "audio_debug.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def test_access_violation_writes_a_minidump_named_at_the_next_start(self):
        result = self.run_app("segv")
        self.assertNotEqual(result.returncode, 0, result.stderr)
        self.assertNotEqual(result.returncode, 101, result.stderr)
        dumps = self.dumps()
        self.assertEqual(len(dumps), 1, os.listdir(self.dir))
        with open(os.path.join(self.dir, "crashes", dumps[0]), "rb") as f:
            data = f.read()
        signature, version, streams, directory_rva, _checksum, _stamp, flags = struct.unpack_from("<IIIIIIQ", data)
        self.assertEqual(signature, MDMP)
        self.assertEqual(version & 0xFFFF, 0xA793)
        self.assertGreater(streams, 0)
        self.assertLessEqual(directory_rva + streams * 12, len(data))
        types = []
        for i in range(streams):
            stream_type, size, rva = struct.unpack_from("<III", data, directory_rva + i * 12)
            if stream_type == 0:  # unused entry
                continue
            types.append(stream_type)
            self.assertLessEqual(rva + size, len(data), f"stream {stream_type} lies outside the file")
        for needed in (THREAD_LIST, MODULE_LIST, EXCEPTION, SYSTEM_INFO):
            self.assertIn(needed, types)
        # The exception stream names the access violation.
        for i in range(streams):
            stream_type, size, rva = struct.unpack_from("<III", data, directory_rva + i * 12)
            if stream_type == EXCEPTION:
                code = struct.unpack_from("<I", data, rva + 8)[0]  # ThreadId, alignment, ExceptionCode
                self.assertEqual(code, 0xC0000005)
        print(f"dump {dumps[0]}: {len(data)} bytes, flags {flags:#x}, streams {sorted(set(types))}")
        self.assertFalse(any(line.startswith("CRASH:") for line in self.log()))

        result = self.run_app(None)
        self.assertEqual(result.returncode, 101, result.stderr)
        crash_lines = [line for line in self.log() if line.startswith("CRASH: previous run left ")]
        self.assertEqual(len(crash_lines), 1, self.log())
        self.assertTrue(crash_lines[0].endswith("\\crashes\\" + dumps[0]), crash_lines[0])
        result = self.run_app(None)
        self.assertEqual(len([l for l in self.log() if l.startswith("CRASH:")]), 1, "reported once")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
