"""The placeholder site origin: configure's settings check warns about it, and the packaging check
(cmake/require_site_origin.cmake, which scripts/package-linux runs) refuses it unless allowed.

    site_origin_test.py <source folder>"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(sys.argv[1])
PLACEHOLDER = "https://morvane.example"
GAME = "https://play.game.example"


def cmake_script(*args):
    return subprocess.run(["cmake", *args], capture_output=True, text=True, timeout=60)


class SiteOriginTest(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="morvane-origin-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_configure_warns_about_the_placeholder_only(self):
        check = self.folder / "check.cmake"
        check.write_text(f'include("{SOURCE}/cmake/settings.cmake")\nmorvane_validate_settings()\n')
        for origin, warned in ((PLACEHOLDER, True), (GAME, False), ("http://127.0.0.1:47831", False)):
            result = cmake_script(f"-DMORVANE_SITE_ORIGIN={origin}", "-DMORVANE_DISCORD_APP_ID=1000000000000000000",
                                  "-P", str(check))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual("CMake Warning" in result.stderr and "placeholder" in result.stderr, warned,
                             f"{origin}: {result.stderr}")

    def test_packaging_refuses_the_placeholder_unless_allowed(self):
        cases = [
            # origin, allowed, packaged
            (PLACEHOLDER, "OFF", False),
            (PLACEHOLDER, "ON", True),
            (GAME, "OFF", True),
        ]
        for origin, allowed, packaged in cases:
            (self.folder / "CMakeCache.txt").write_text(f"MORVANE_SITE_ORIGIN:STRING={origin}\n")
            result = cmake_script(f"-DBUILD_DIR={self.folder}", f"-DALLOW_PLACEHOLDER={allowed}", "-P",
                                  str(SOURCE / "cmake" / "require_site_origin.cmake"))
            self.assertEqual(result.returncode == 0, packaged, f"{origin} {allowed}: {result.stderr}")
            if not packaged:
                self.assertIn("--allow-placeholder-origin", result.stderr)

    def test_packaging_script_refuses_an_unknown_argument_before_doing_anything(self):
        result = subprocess.run([str(SOURCE / "scripts" / "package-linux"), "--bogus"], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--allow-placeholder-origin", result.stderr)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
