"""Recording the game window from the test site with the real encoder beside the executable."""

import json
import os
import re
import shutil
import time
import unittest

from harness import E2ETestCase, PageError, run

# An odd inner size: the encoder needs even sizes, so the video comes out one pixel wider and taller.
WINDOWED_ODD = {"mode": "windowed", "resolution": "801x601"}
NAME = re.compile(r"Morvane_\d{8}_\d{6}\.mp4")


def probe(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
               "stream=codec_name,width,height,pix_fmt:format=duration", "-of", "json", path]).stdout
    data = json.loads(out or "{}")
    stream = (data.get("streams") or [{}])[0]
    return {
        "codec": stream.get("codec_name"),
        "width": stream.get("width"),
        "height": stream.get("height"),
        "pix_fmt": stream.get("pix_fmt"),
        "duration": float(data.get("format", {}).get("duration", 0) or 0),
    }


def decodes_cleanly(path):
    result = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], timeout=60)
    return result.returncode == 0 and result.stderr == ""


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "needs ffmpeg and ffprobe")
class RecordingTest(E2ETestCase):
    def start_recording(self):
        return self.js("return await __MORVANE_RECORD.start()", timeout=30)

    def stop_recording(self):
        return self.js("return await __MORVANE_RECORD.stop()", timeout=60)

    def status(self):
        return self.js("return await __MORVANE_RECORD.status()")

    def rejection(self, call):
        with self.assertRaises(PageError) as caught:
            self.js(f"return await __MORVANE_RECORD.{call}()", timeout=30)
        return str(caught.exception)

    def test_records_the_game_window_to_a_playable_video(self):
        app, _ = self.launch_on_site(WINDOWED_ODD)
        recordings = os.path.join(app.bin_dir, "recordings")

        # No encoder beside the executable yet: refused, but the folder is made.
        self.assertFalse(self.status())
        self.assertEqual(self.rejection("start"), "ffmpeg not found next to application")
        self.assertTrue(os.path.isdir(recordings))
        self.assertEqual(self.rejection("stop"), "Not recording")

        os.symlink(shutil.which("ffmpeg"), os.path.join(app.bin_dir, "ffmpeg"))
        path = self.start_recording()
        self.assertEqual(os.path.dirname(path), recordings)
        self.assertRegex(os.path.basename(path), NAME)
        self.assertTrue(self.status())
        self.assertEqual(self.rejection("start"), "Already recording")
        time.sleep(2)
        self.assertEqual(self.stop_recording(), path)
        self.assertFalse(self.status())

        wid = app.main_window()
        _, _, width, height = self.display.geometry(wid)
        info = probe(path)
        self.assertEqual(info["codec"], "h264")
        self.assertEqual(info["pix_fmt"], "yuv420p")
        self.assertEqual((info["width"], info["height"]), (width + width % 2, height + height % 2), (width, height))
        self.assertTrue(width % 2 == 1 or height % 2 == 1, f"the window should be odd-sized: {width}x{height}")
        self.assertGreater(info["duration"], 1.0)
        self.assertLess(info["duration"], 4.0)
        self.assertTrue(decodes_cleanly(path))
        self.assertEqual([line for line in app.log() if line.startswith("Recording ")],
                         [f"Recording started: {path}", f"Recording stopped: {path}"])

    def test_exit_while_recording_finishes_the_file(self):
        app, _ = self.launch_on_site(WINDOWED_ODD)
        os.symlink(shutil.which("ffmpeg"), os.path.join(app.bin_dir, "ffmpeg"))
        path = self.start_recording()
        time.sleep(2)
        self.site.commands.put({"id": 0, "code": "__MORVANE_EXIT(); return null;"})
        self.assertEqual(app.wait(60), 0)
        info = probe(path)
        self.assertEqual(info["codec"], "h264")
        self.assertGreater(info["duration"], 1.0)
        self.assertTrue(decodes_cleanly(path))
        self.assertIn(f"Recording stopped: {path}", app.log())


if __name__ == "__main__":
    unittest.main()
