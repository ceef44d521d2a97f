"""Checks the built Windows executable as a PE file: GUI subsystem, x86-64, a self-contained runtime,
the icon group (16 and 32 px, 32 bits per pixel, stored as PNG), the version block and the manifest.

    pe_check.py <morvane.exe> <morvane.ico>

Needs Debian's python3-pefile (run with /usr/bin/python3)."""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

EXE, ICO = sys.argv[1], sys.argv[2]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def resources(pe, type_id):
    """[(name id, bytes)] of every resource of one type."""
    out = []
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                out.append((name.id, pe.get_data(rva, size)))
    return out


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_gui_subsystem_x86_64(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_address_space_randomisation_and_no_executable_data(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for name in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                     "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"):
            self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[name], name)
        # Randomisation needs the relocations kept.
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"])

    def test_runtime_is_inside(self):
        # Only system DLLs: the C++ runtime, threads and zlib are linked in, nothing to ship beside it.
        dlls = {i.dll.decode().lower() for i in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertFalse({d for d in dlls if d.startswith(("libstdc++", "libgcc", "libwinpthread", "zlib"))}, dlls)

    def test_icon_group_has_16_and_32_px_png_images(self):
        groups = resources(self.pe, RT_GROUP_ICON)
        self.assertEqual(len(groups), 1)
        data = groups[0][1]
        reserved, kind, count = struct.unpack_from("<HHH", data)
        self.assertEqual((reserved, kind, count), (0, 1, 2))
        icons = dict(resources(self.pe, RT_ICON))
        sizes = []
        for i in range(count):
            w, h, _colors, _res, _planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            sizes.append((w, h))
            self.assertEqual(bits, 32)
            image = icons[icon_id]
            self.assertEqual(len(image), size)
            self.assertTrue(image.startswith(PNG_SIGNATURE), "icon image not stored as PNG")
            self.assertEqual(struct.unpack(">II", image[16:24]), (w, h))
        self.assertEqual(sorted(sizes), [(16, 16), (32, 32)])
        # The same images as the project's icon file.
        ico = open(ICO, "rb").read()
        self.assertEqual(sorted(icons.values()), sorted(
            ico[struct.unpack_from("<I", ico, 6 + 16 * i + 12)[0]:][:struct.unpack_from("<I", ico, 6 + 16 * i + 8)[0]]
            for i in range(struct.unpack_from("<H", ico, 4)[0])))

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        one_zero_zero_zero = (1 << 16, 0)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), one_zero_zero_zero)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), one_zero_zero_zero)
        strings = {}
        for info in self.pe.FileInfo:
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertEqual(strings, {"CompanyName": "Morvane", "FileDescription": "Morvane", "FileVersion": "0.0.0",
                                   "ProductName": "Morvane", "ProductVersion": "0.0.0"})

    def test_manifest_is_one_common_controls_dependency(self):
        manifests = resources(self.pe, RT_MANIFEST)
        self.assertEqual(len(manifests), 1)
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        root = ET.fromstring(manifests[0][1])
        self.assertEqual(root.tag, ns + "assembly")
        self.assertEqual([c.tag for c in root], [ns + "dependency"])
        self.assertEqual([c.tag for c in root[0]], [ns + "dependentAssembly"])
        self.assertEqual([c.tag for c in root[0][0]], [ns + "assemblyIdentity"])
        identity = root[0][0][0].attrib
        self.assertEqual(identity["name"], "Microsoft.Windows.Common-Controls")
        self.assertEqual(identity["version"], "6.0.0.0")
        self.assertEqual(identity["processorArchitecture"], "*")
        self.assertEqual(identity["language"], "*")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
