"""The committed icons: one 256 x 256 RGBA PNG, and an ICO group of 16 and 32 px images, 32 bpp, PNG-stored."""
import os
import struct
import unittest

ICONS = os.path.join(os.path.dirname(__file__), "..", "..", "icons")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR chunk."""
    assert data[:8] == PNG_SIGNATURE and data[12:16] == b"IHDR"
    return struct.unpack(">IIBB", data[16:26])


class IconsTest(unittest.TestCase):
    def test_png_is_256_square_rgba(self):
        with open(os.path.join(ICONS, "morvane.png"), "rb") as f:
            self.assertEqual(png_header(f.read()), (256, 256, 8, 6))

    def test_ico_holds_16_and_32_px_png_images_at_32_bpp(self):
        with open(os.path.join(ICONS, "morvane.ico"), "rb") as f:
            data = f.read()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 2))
        sizes = []
        for i in range(count):
            width, height, colours, _, planes, bpp, size, offset = struct.unpack(
                "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            image = data[offset:offset + size]
            self.assertEqual(len(image), size)
            self.assertEqual((colours, planes, bpp), (0, 1, 32))
            self.assertEqual(png_header(image), (width, height, 8, 6))
            sizes.append(width)
        self.assertEqual(sorted(sizes), [16, 32])


if __name__ == "__main__":
    unittest.main()
