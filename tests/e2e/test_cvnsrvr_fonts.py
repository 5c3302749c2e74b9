#!/usr/bin/env python3
"""End-to-end tests of the design host's fonts in cvnsrvr: the server registers its four fonts for its run and
removes them at exit, with nothing left behind for the leak checker; the font folder setting is followed; a missing
font stops the start with the resource error."""

import os
import shutil
import tempfile
import unittest

from cvnserver import CvnServer

# The four fonts as the design host finds them (design/cvndpi.cpp).
FONTS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf",
]


class FontsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cvnsrvr-fonts-e2e.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "www"))

    def run_server(self, env=None):
        server = CvnServer(self.dir, {"Content Directory": "www"}, env=env)
        self.addCleanup(server.kill)
        status, _, _, _ = server.request("GET", "/nothing.html")
        self.assertEqual(status, 404)
        code, lines, err = server.stop()
        self.assertEqual(code, 0, err[-4000:])
        self.assertNotIn("Sanitizer", err)
        return lines

    def test_starts_with_its_fonts_and_exits_clean(self):
        self.run_server()

    def test_font_folder_setting_and_a_missing_font(self):
        folder = os.path.join(self.dir, "fonts")
        os.mkdir(folder)
        for font in FONTS:
            shutil.copy(font, folder)
        env = dict(os.environ, CVN_DESIGN_FONT_DIR=folder)
        self.run_server(env)

        missing = os.path.join(folder, "LiberationSans-Bold.ttf")
        os.remove(missing)
        server = CvnServer(self.dir, {"Content Directory": "www"}, env=env, wait_start=False)
        self.addCleanup(server.kill)
        code, lines, err = server.stop()
        self.assertEqual(code, 1, err[-4000:])
        self.assertIn("cvnsrvr: Resource CVNLOGOFONT not found: " + missing, err)
        self.assertFalse([line for line in lines if line.startswith("Listening")])
        self.assertNotIn("Sanitizer", err)


if __name__ == "__main__":
    unittest.main()
