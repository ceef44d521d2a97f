"""Code signing as a packaging step: with a throw-away self-signed certificate made here (openssl), cpack
signs morvane.exe and WebView2Loader.dll (as packed in the zip; the loader keeps its maker's signature and
gets ours nested) and the installer, and `osslsigncode verify` accepts each of our signatures against
that certificate. A certificate that cannot be read stops the
packaging instead of shipping unsigned files.

    signing_test.py <build folder>"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = pathlib.Path(sys.argv[1])


def run(*cmd, env=None, check=True):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=600, check=check, env=env)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="morvane-signing-"))
        cls.cert = cls.work / "cert.pem"
        key = cls.work / "key.pem"
        cls.password = cls.work / "password.txt"
        cls.password.write_text("throw-away password\n")
        cls.pfx = cls.work / "cert.pfx"
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cls.cert),
            "-days", "1", "-subj", "/CN=Morvane test signing", "-addext", "extendedKeyUsage=codeSigning")
        run("openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cls.cert), "-out", str(cls.pfx),
            "-passout", f"file:{cls.password}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def cpack(self, out, pfx):
        env = dict(os.environ, MORVANE_SIGN_PFX=str(pfx), MORVANE_SIGN_PASSWORD_FILE=str(self.password))
        return run("cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out), env=env, check=False)

    def verify(self, path, *options):
        return run("osslsigncode", "verify", "-CAfile", str(self.cert), *options, "-in", str(path), check=False)

    def test_the_executable_the_loader_and_the_installer_are_signed(self):
        out = self.work / "signed"
        result = self.cpack(out, self.pfx)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        unpacked = self.work / "unpacked"
        with zipfile.ZipFile(out / "Morvane-1.0.0-win64.zip") as z:
            z.extractall(unpacked)
        signed = [unpacked / "Morvane-1.0.0" / "morvane.exe", unpacked / "Morvane-1.0.0" / "WebView2Loader.dll",
                  out / "Morvane-1.0.0-win64.exe"]
        for path in signed:
            # The loader keeps its maker's signature (index 0); ours is nested after it.
            index = "1" if path.name == "WebView2Loader.dll" else "0"
            result = self.verify(path, "-index", index)
            self.assertEqual(result.returncode, 0, f"{path.name}: {result.stdout}{result.stderr}")
            self.assertIn("Signature verification: ok", result.stdout, path.name)
            self.assertIn("Morvane test signing", result.stdout, path.name)
            # No time stamp: nothing outside was asked.
            self.assertIn("Timestamp is not available", result.stdout, path.name)
        maker = self.verify(signed[1], "-index", "0")
        self.assertIn("Microsoft Corporation", maker.stdout)
        self.assertNotIn("Morvane test signing", maker.stdout)
        # A file that is not signed is told apart: the check is not a formality.
        plain = self.work / "plain.exe"
        shutil.copy(BUILD / "src" / "app" / "morvane.exe", plain)
        self.assertNotEqual(self.verify(plain).returncode, 0)

    def test_an_unreadable_certificate_stops_the_packaging(self):
        broken = self.work / "broken.pfx"
        broken.write_bytes(b"not a certificate")
        out = self.work / "broken"
        result = self.cpack(out, broken)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("signing", result.stdout + result.stderr)
        self.assertEqual(list(out.glob("*.zip")) + list(out.glob("*.exe")), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
