"""Checks the one video in a recordings folder against the window it recorded: H.264 in 4:2:0, the
window's size rounded up to even numbers, a duration near the two seconds recorded, frames, and a
frame from the middle showing the window's colour (up to the loss of 4:2:0 encoding).

    check_recording.py <recordings folder> <window width> <window height> <colour RRGGBB>

Needs ffprobe and ffmpeg (Debian's ffmpeg package)."""
import json
import pathlib
import subprocess
import sys
import unittest

FOLDER = pathlib.Path(sys.argv[1])
WIDTH, HEIGHT = int(sys.argv[2]), int(sys.argv[3])
COLOUR = bytes.fromhex(sys.argv[4])
TOLERANCE = 12  # per channel, for the colour conversion and chroma subsampling


class RecordingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        videos = sorted(FOLDER.glob("Morvane_*.mp4"))
        assert len(videos) == 1, f"one video expected in {FOLDER}: {videos}"
        cls.video = videos[0]
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json",
             str(cls.video)], capture_output=True, text=True, timeout=120, check=True)
        print(probe.stdout)
        cls.info = json.loads(probe.stdout)
        cls.stream = cls.info["streams"][0]

    def test_h264_of_the_even_size_that_covers_the_window(self):
        self.assertEqual(len(self.info["streams"]), 1, "video only")
        self.assertEqual(self.stream["codec_name"], "h264")
        self.assertEqual(self.stream["pix_fmt"], "yuv420p")
        self.assertEqual((self.stream["width"], self.stream["height"]), (WIDTH + WIDTH % 2, HEIGHT + HEIGHT % 2))

    def test_duration_and_frames(self):
        duration = float(self.info["format"]["duration"])
        self.assertGreater(duration, 1.0)
        self.assertLess(duration, 15.0)
        self.assertGreater(int(self.stream["nb_read_frames"]), 0)

    def test_a_frame_shows_the_window(self):
        frame = subprocess.run(
            ["ffmpeg", "-v", "error", "-ss", "1", "-i", str(self.video), "-frames:v", "1", "-f", "rawvideo",
             "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=120, check=True).stdout
        width, height = self.stream["width"], self.stream["height"]
        self.assertEqual(len(frame), width * height * 3)
        # Points across the window's area, away from the padded edge and the blending at its border.
        for fx, fy in ((0.5, 0.5), (0.1, 0.1), (0.9, 0.1), (0.1, 0.9), (0.9, 0.9)):
            x, y = int(fx * (WIDTH - 1)), int(fy * (HEIGHT - 1))
            offset = (y * width + x) * 3
            pixel = frame[offset:offset + 3]
            with self.subTest(x=x, y=y):
                self.assertTrue(all(abs(a - b) <= TOLERANCE for a, b in zip(pixel, COLOUR)),
                                f"{pixel.hex()} is not {COLOUR.hex()}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
