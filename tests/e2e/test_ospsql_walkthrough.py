#!/usr/bin/env python3
"""The README's walkthrough of ISAM databases, run as written: its commands are taken from the section "Databases of
the ISAM engine" of README.md and run in a shell in a temporary folder, against the programs of the build folder in
place of build/release, a cvnsrvr started here on its defaults (the built-in administrator password included) in place
of the one on localhost:8080, the temporary folder in place of /tmp, and a free port in place of ospsrvr's 12005. The
server that the README starts by hand runs in the background until the end. Every command must succeed (curl with
--fail-with-body), and what the README says the commands show must be what they print."""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cvnserver import BUILD_DIR, CvnServer, free_port  # noqa: E402
from readme import Terminals, substituted, walkthrough  # noqa: E402

SECTION = "### Databases of the ISAM engine"


class OspsqlWalkthroughTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ospsql-walkthrough.")
        self.server = None
        self.terminals = Terminals(self, self.folder)

    def tearDown(self):
        self.terminals.close()
        if self.server is not None:
            self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_walkthrough_runs_as_written(self):
        commands = walkthrough(SECTION)
        self.assertGreaterEqual(len(commands), 8, commands)
        self.server = CvnServer(self.folder, {"Database Directory": "db", "Log Directory": "logs",
                                              "IP Address": "127.0.0.1"})
        replacements = {"build/release/": os.path.abspath(BUILD_DIR) + "/",
                        "http://localhost:8080": "http://127.0.0.1:%d" % self.server.port,
                        "/tmp/": self.folder + "/", "12005": str(free_port())}
        outputs = self.terminals.run_all(substituted(commands, replacements))

        # What the README says: the table made and the row inserted by ospsql, the row inserted by the server, both
        # seen by the server and by a second ospsql, and by ospsql through ospsrvr.
        self.assertEqual(outputs[0].splitlines()[-2:], ["> INSERT INTO \"Items\" VALUES (1, 'Tea')",
                                                        "-- 1 row(s) affected"])
        self.assertEqual(json.loads(outputs[6])["Rows"], [{"ID": 1, "Name": "Tea"}, {"ID": 2, "Name": "Coffee"}])
        self.assertEqual(outputs[7].splitlines()[1:], ["ID\tName", "1\tTea", "2\tCoffee", "-- 2 row(s)"])
        self.assertEqual(outputs[9].splitlines()[1:], ["N", "2", "-- 1 row(s)"])


if __name__ == "__main__":
    unittest.main()
