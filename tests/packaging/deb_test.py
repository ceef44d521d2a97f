"""The Debian package as cpack builds it from this build: its control fields, its files and what lintian
says of it.

    deb_test.py <build folder>"""
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = pathlib.Path(sys.argv[1])


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=600, check=True).stdout


class DebPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = pathlib.Path(tempfile.mkdtemp(prefix="morvane-deb-"))
        run("cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-G", "DEB", "-B", str(cls.out))
        cls.deb = cls.out / "morvane_1.0.0_amd64.deb"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_control_fields(self):
        fields = {}
        for line in run("dpkg-deb", "-f", str(self.deb)).splitlines():
            if line and not line.startswith(" ") and ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        for name, value in {"Package": "morvane", "Version": "1.0.0", "Architecture": "amd64",
                            "Section": "misc", "Recommends": "ffmpeg"}.items():
            self.assertEqual(fields.get(name), value, name)
        depends = fields.get("Depends", "")
        # Found by dpkg-shlibdeps from the executable's libraries.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"):
            self.assertIn(library, depends)

    def test_files(self):
        listed = {line.split()[-1].lstrip(".") for line in run("dpkg-deb", "-c", str(self.deb)).splitlines()}
        for path in ("/usr/bin/morvane", "/usr/share/applications/morvane.desktop",
                     "/usr/share/doc/morvane/copyright", "/usr/share/doc/morvane/changelog.gz",
                     "/usr/share/man/man1/morvane.1.gz"):
            self.assertIn(path, listed)
        # The icon theme's sizes, each a PNG of its size; no Windows icon file.
        icons = sorted(path for path in listed if path.startswith("/usr/share/icons/") and not path.endswith("/"))
        self.assertEqual(icons, sorted(f"/usr/share/icons/hicolor/{n}x{n}/apps/morvane.png"
                                       for n in (16, 32, 48, 64, 128, 256)))
        self.assertEqual([path for path in listed if path.endswith(".ico")], [])
        extracted = self.out / "files"
        run("dpkg-deb", "-x", str(self.deb), str(extracted))
        for n in (16, 32, 48, 64, 128, 256):
            png = (extracted / f"usr/share/icons/hicolor/{n}x{n}/apps/morvane.png").read_bytes()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", png[16:24]), (n, n))

    def test_lintian_reports_no_errors(self):
        result = subprocess.run(["lintian", "--no-tag-display-limit", str(self.deb)], capture_output=True,
                                text=True, timeout=600)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
