#!/usr/bin/env python3
"""The README's walkthrough of server applications, run as written: its commands are taken from the section "Server
applications" of README.md and run in a shell in a temporary folder, against the programs of the build folder in place
of build/release, a cvnsrvr started here on its defaults (the built-in administrator password included) in place of
the one on localhost:8080, and the temporary folder in place of /tmp. Every command must succeed (curl with
--fail-with-body), and the last one must print what the README says it prints."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cvnserver import BUILD_DIR, CvnServer  # noqa: E402
from readme import run_command, section_text, substituted, walkthrough  # noqa: E402

SECTION = "### Server applications"


class CvnappWalkthroughTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="cvnapp-walkthrough.")
        self.server = None

    def tearDown(self):
        if self.server is not None:
            code, _, errors = self.server.stop()
            self.assertEqual(code, 0, errors)
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_walkthrough_runs_as_written(self):
        commands = walkthrough(SECTION)
        self.assertGreaterEqual(len(commands), 7, commands)
        self.server = CvnServer(self.folder, {"Application Directory": "apps", "Database Directory": "db",
                                              "Log Directory": "logs", "IP Address": "127.0.0.1"})
        replacements = {"build/release/": BUILD_DIR + "/", "http://localhost:8080": "http://127.0.0.1:%d" %
                        self.server.port, "/tmp/": self.folder + "/"}
        outputs = []
        for command in substituted(commands, replacements):
            done = run_command(command, self.folder)
            self.assertEqual(done.returncode, 0, (command, done.stdout, done.stderr))
            outputs.append(done.stdout)

        # What the README says the last command prints.
        said = re.search(r"The last command prints `([^`]*)`", section_text(SECTION).replace("\n", " "))
        self.assertIsNotNone(said)
        self.assertEqual(outputs[-1], said.group(1))


if __name__ == "__main__":
    unittest.main()
