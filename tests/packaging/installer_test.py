"""The Windows packages as a player gets them: the zip's file list, the NSIS installer run silently
under Wine (per-user install, Start-menu shortcut, uninstall entry), then its uninstaller, which removes
what it installed and keeps what the game wrote beside it (recordings, logs); and the third artifact,
the complete source of the ffmpeg.exe they ship.

    installer_test.py <build folder> <wine-run script> <the SDK's WebView2Loader.dll>"""
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

import pefile

BUILD, WINE_RUN = pathlib.Path(sys.argv[1]), sys.argv[2]
LOADER = pathlib.Path(sys.argv[3])  # the SDK's WebView2Loader.dll
SHIPPED = {"morvane.exe", "WebView2Loader.dll", "licenses/WebView2-SDK.txt", "licenses/gcc-runtime.txt",
           "licenses/mingw-w64-runtime.txt", "licenses/zlib.txt", "ffmpeg.exe"} | {
              f"licenses/ffmpeg/{name}" for name in (
                  "COPYING.GPLv2", "ffmpeg-LICENSE.md", "ffmpeg-CREDITS", "ffmpeg-debian-copyright",
                  "x264-COPYING", "x264-AUTHORS", "x264-debian-copyright", "SOURCE.txt")}
SOURCE_ARCHIVE = "Morvane-1.0.0-ffmpeg-source.tar.xz"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvane"


def wine(*args, check=True):
    return subprocess.run([WINE_RUN, *args], capture_output=True, text=True, timeout=180, check=check)


def unix_path(windows_path):
    out = subprocess.run(["winepath", "-u", windows_path], capture_output=True, text=True, timeout=60,
                         check=True, env=os.environ)
    return pathlib.Path(out.stdout.strip())


def registry_values(key):
    """{name: value} of a registry key, or None when it does not exist."""
    result = wine("reg", "query", key, check=False)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def files_under(folder):
    return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}


class PackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ.setdefault("WINEPREFIX", str(BUILD.parent / "wine-prefix"))
        cls.out = pathlib.Path(tempfile.mkdtemp(prefix="morvane-packages-"))
        # Without a certificate (signing_test.py packs with one).
        env = {k: v for k, v in os.environ.items() if k not in ("MORVANE_SIGN_PFX", "MORVANE_SIGN_PASSWORD_FILE")}
        subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(cls.out)], check=True,
                       timeout=600, capture_output=True, env=env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_zip_holds_the_distribution_folder_in_one_top_folder(self):
        with zipfile.ZipFile(self.out / "Morvane-1.0.0-win64.zip") as z:
            names = z.namelist()
        self.assertEqual({n for n in names if not n.endswith("/")}, {f"Morvane-1.0.0/{n}" for n in SHIPPED})
        self.assertEqual([n for n in names if not n.startswith("Morvane-1.0.0/")], [])

    def test_without_a_certificate_nothing_is_signed(self):
        with zipfile.ZipFile(self.out / "Morvane-1.0.0-win64.zip") as z:
            executable = z.read("Morvane-1.0.0/morvane.exe")
            loader = z.read("Morvane-1.0.0/WebView2Loader.dll")
        # The SDK's loader is shipped as its maker signed it.
        self.assertEqual(loader, LOADER.read_bytes())
        for data in (executable, (self.out / "Morvane-1.0.0-win64.exe").read_bytes()):
            pe = pefile.PE(data=data, fast_load=True)
            security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
            self.assertEqual(security.Size, 0)

    def test_zip_licences_say_where_the_ffmpeg_source_is(self):
        with zipfile.ZipFile(self.out / "Morvane-1.0.0-win64.zip") as z:
            note = z.read("Morvane-1.0.0/licenses/ffmpeg/SOURCE.txt").decode()
            self.assertIn(SOURCE_ARCHIVE, note)
            gpl = z.read("Morvane-1.0.0/licenses/ffmpeg/COPYING.GPLv2").decode()
            self.assertIn("GNU GENERAL PUBLIC LICENSE", gpl[:200])
            self.assertIn("Version 2, June 1991", gpl[:200])

    def test_ffmpeg_source_archive_holds_both_source_packages_the_patch_and_the_script(self):
        with tarfile.open(self.out / SOURCE_ARCHIVE) as tar:
            names = {pathlib.PurePosixPath(m.name) for m in tar.getmembers() if m.isfile()}
        top = {n.parts[0] for n in names}
        self.assertEqual(top, {"Morvane-1.0.0-ffmpeg-source"})
        files = {n.name for n in names}
        for needed in ("build-ffmpeg.sh", "gdigrab-hwnd.patch", "sources.txt"):
            self.assertIn(needed, files)
        for package in ("ffmpeg", "x264"):
            self.assertTrue(any(f.startswith(f"{package}_") and f.endswith(".dsc") for f in files), files)
            self.assertTrue(any(f.startswith(f"{package}_") and ".orig.tar." in f for f in files), files)
            self.assertTrue(any(f.startswith(f"{package}_") and ".debian.tar." in f for f in files), files)

    def test_installer_installs_per_user_and_uninstalls(self):
        installer = self.out / "Morvane-1.0.0-win64.exe"
        run = wine(str(installer), "/S", check=False)
        # Whatever the run printed goes with a failure.
        self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])
        entry = registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        location = entry["InstallLocation"]
        self.assertTrue(location.lower().endswith(r"\appdata\local\programs\morvane"), location)
        folder = unix_path(location)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)  # the game's files, kept by the uninstaller
        self.assertEqual(files_under(folder), SHIPPED | {"Uninstall.exe"})
        self.assertEqual(entry["DisplayName"], "Morvane")
        self.assertEqual(entry["DisplayVersion"], "1.0.0")
        # The size in KiB of what was installed (each file rounded down by the installer's count).
        sizes = [(folder / name).stat().st_size for name in files_under(folder)]
        estimated = int(entry["EstimatedSize"], 16)
        self.assertLessEqual(abs(estimated - sum(sizes) / 1024), len(sizes) + 1, (estimated, sum(sizes)))
        self.assertGreater(estimated, 0)
        start_menu = unix_path(r"C:\users").glob("*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Morvane")
        shortcuts = [p / "Morvane.lnk" for p in start_menu if (p / "Morvane.lnk").is_file()]
        self.assertEqual(len(shortcuts), 1)

        # What the game wrote beside itself stays when it is uninstalled.
        (folder / "recordings").mkdir()
        (folder / "recordings" / "Morvane_2026-01-01_00-00-00.mp4").write_bytes(b"video")
        (folder / "audio_debug.log").write_text("STARTUP: mode=fullscreen\n")
        self.assertEqual(wine(str(folder / "Uninstall.exe"), "/S").returncode, 0)
        # The uninstaller runs on from a copy of itself after the first process ends.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and ((folder / "morvane.exe").exists() or shortcuts[0].exists()):
            time.sleep(0.5)
        self.assertEqual(files_under(folder), {"recordings/Morvane_2026-01-01_00-00-00.mp4", "audio_debug.log"})
        self.assertFalse(shortcuts[0].exists())
        self.assertIsNone(registry_values(UNINSTALL_KEY))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
