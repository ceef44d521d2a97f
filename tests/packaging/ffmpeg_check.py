"""Checks the ffmpeg.exe the Windows package ships: an x86-64 console program that imports only DLLs of
Windows itself (everything else linked in), built with what the recorder's command line uses and
little more, and the patched window capture by handle.

    ffmpeg_check.py <ffmpeg.exe> <wine-run script>

Needs Debian's python3-pefile (run with /usr/bin/python3)."""
import subprocess
import sys
import unittest

import pefile

EXE, WINE_RUN = sys.argv[1], sys.argv[2]
# DLLs every Windows has; the C runtime is the system's msvcrt.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "bcrypt.dll",
               "shell32.dll", "ole32.dll", "ws2_32.dll", "secur32.dll", "psapi.dll"}


def ffmpeg(*args):
    return subprocess.run([WINE_RUN, EXE, "-hide_banner", *args], capture_output=True, text=True, timeout=180)


class FfmpegTest(unittest.TestCase):
    def test_x86_64_console_program_importing_only_system_dlls(self):
        pe = pefile.PE(EXE)
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])
        dlls = {i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT}
        print("imports:", ", ".join(sorted(dlls)))
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_holds_what_the_recorder_uses(self):
        lists = {"-devices": ["gdigrab"], "-encoders": ["libx264"], "-decoders": ["bmp"],
                 "-muxers": ["mp4"], "-filters": ["pad", "scale", "format"], "-protocols": ["file"]}
        for option, names in lists.items():
            result = ffmpeg(option)
            self.assertEqual(result.returncode, 0, result.stderr)
            words = {w for line in result.stdout.splitlines() for w in line.split()}
            for name in names:
                self.assertIn(name, words, f"{option} lacks {name}")
        # Nothing beyond: no network, no other capture or encoder.
        self.assertNotIn("libx265", ffmpeg("-encoders").stdout)
        self.assertNotIn("http", ffmpeg("-protocols").stdout)

    def test_window_capture_by_handle(self):
        # Handle 1 names no window: the patched input says so (the unpatched one knew no "hwnd=").
        result = ffmpeg("-f", "gdigrab", "-i", "hwnd=1", "-f", "null", "-")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Can't find window handle '1'", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
