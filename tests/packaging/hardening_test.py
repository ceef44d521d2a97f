"""The Linux build's hardening (cmake/hardening.cmake) as Debian's hardening-check sees it: a small
program built with it in a release configuration is a position-independent executable with a stack
guard, fortified C library calls, read-only relocations and immediate binding. Built for debugging, the
same program goes without fortification (it needs optimisation), which the check reports.

    hardening_test.py <C compiler> <C++ compiler>"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

PROBE = pathlib.Path(__file__).resolve().parent / "hardening_probe"
C_COMPILER, CXX_COMPILER = sys.argv[1:3]


def build(build_type, folder):
    for cmd in (["cmake", "-S", str(PROBE), "-B", str(folder), "-G", "Ninja", f"-DCMAKE_BUILD_TYPE={build_type}",
                 f"-DCMAKE_C_COMPILER={C_COMPILER}", f"-DCMAKE_CXX_COMPILER={CXX_COMPILER}"],
                ["cmake", "--build", str(folder)]):
        subprocess.run(cmd, capture_output=True, text=True, timeout=600, check=True)
    return folder / "hardening_probe"


def check(binary):
    """(exit status, {feature: report}) of hardening-check. Control-flow protection is not asked for."""
    result = subprocess.run(["hardening-check", "--nocfprotection", str(binary)], capture_output=True,
                            text=True, timeout=120)
    report = {}
    for line in result.stdout.splitlines()[1:]:
        name, _, value = line.strip().partition(": ")
        report[name] = value
    return result.returncode, report


class HardeningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = pathlib.Path(tempfile.mkdtemp(prefix="morvane-hardening-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_a_release_build_has_every_hardening(self):
        status, report = check(build("Release", self.out / "release"))
        for feature in ("Position Independent Executable", "Stack protected", "Fortify Source functions",
                        "Read-only relocations", "Immediate binding"):
            self.assertTrue(report.get(feature, "").startswith("yes"), f"{feature}: {report}")
        self.assertEqual(status, 0, report)

    def test_a_debug_build_goes_without_fortification_only(self):
        status, report = check(build("Debug", self.out / "debug"))
        self.assertNotEqual(status, 0, report)
        self.assertTrue(report.get("Fortify Source functions", "").startswith("no"), report)
        for feature in ("Position Independent Executable", "Stack protected", "Read-only relocations",
                        "Immediate binding"):
            self.assertTrue(report.get(feature, "").startswith("yes"), f"{feature}: {report}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
