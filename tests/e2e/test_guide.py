#!/usr/bin/env python3
"""The user guide (docs/*.md), run as written: each page's commands are taken from the page and run in bash from the
project's top folder, as a user would in two terminals (readme.Terminals), against the programs of the build folder in
place of build/release, a temporary folder in place of /tmp, free ports in place of the page's ports and, for the
pages that use the server of `make run`, a cvnsrvr started here on its defaults (the built-in administrator password
included) in place of the one on localhost:8080. Every command must succeed (curl with --fail-with-body unless it
prints the status itself), and what a page says a command prints is checked here."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cvnserver import BUILD_DIR, CvnServer, free_port  # noqa: E402
from readme import ROOT, Terminals, section_text, substituted, walkthrough  # noqa: E402

DOCS = os.path.join(ROOT, "docs")


class GuideTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="guide.")
        self.server = None
        # Commands run from the project's top folder, as the guide says; their files go to the temporary folder.
        self.terminals = Terminals(self, ROOT)

    def tearDown(self):
        self.terminals.close()
        if self.server is not None:
            code, _, errors = self.server.stop()
            self.assertEqual(code, 0, errors)
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_page(self, name, replacements=None, server=None):
        """Runs the page's commands; server (INI settings) starts a cvnsrvr for the page's http://localhost:8080.
        self.output(fragment) is then the output of a command."""
        commands = walkthrough(None, os.path.join(DOCS, name))
        replacements = dict(replacements or {})
        for old, new in (("build/release/", BUILD_DIR + "/"), ("/tmp/", self.folder + "/")):
            if old in "\n".join(commands):
                replacements[old] = new
        if server is not None:
            settings = {"Database Directory": "db", "Log Directory": "logs", "IP Address": "127.0.0.1"}
            settings.update(server)
            self.server = CvnServer(self.folder, settings)
            for old, new in (("localhost:8080", "127.0.0.1:%d"), ("8080", "%d")):
                if old in "\n".join(commands):
                    replacements[old] = new % self.server.port
        self.outputs = list(zip(commands, self.terminals.run_all(substituted(commands, replacements)),
                                self.terminals.errors))

    def output(self, fragment, index=-1):
        """The output of the command of the page (as the page writes it) that holds fragment (of the last one, or of
        the one at index among those that hold it)."""
        return self.found(fragment, index)[1]

    def errors(self, fragment, index=-1):
        """The standard error of a command, found as output() finds it."""
        return self.found(fragment, index)[2]

    def found(self, fragment, index):
        found = [entry for entry in self.outputs if fragment in entry[0]]
        self.assertTrue(found, fragment)
        return found[index]

    def said(self, name, pattern):
        """The first group of the pattern in the page's text (lines joined)."""
        found = re.search(pattern, section_text(None, os.path.join(DOCS, name)).replace("\n", " "))
        self.assertIsNotNone(found, pattern)
        return found.group(1)

    def test_static_site_and_https(self):
        page = "static-and-https.md"
        self.run_page(page, {"8081": str(free_port()), "8444": str(free_port())})
        self.assertEqual(self.output("curl http://localhost:8081/", 0), "<h1>Hello</h1>\n")
        self.assertEqual(self.output("https://localhost:8444/"), "<h1>Hello</h1>\n")
        self.assertEqual(self.output("missing.html"), self.said(page, r"The last command prints `([^`]*)`") + "\n")
        self.assertIn("Listening on port", self.output("cvnsrvr -ini").banner)
        self.assertEqual(self.output("ls /tmp/site/logs").split(), ["Request", "System"])
        starts = [json.loads(line) for line in self.output("ServerStart").splitlines()]
        self.assertIn("Info", [entry["Category"] for entry in starts])
        self.assertEqual({entry["ID"] for entry in starts}, {"ServerStart"})

    def test_users_roles_privileges_and_logins(self):
        page = "users.md"
        self.run_page(page, server={})
        self.assertEqual(json.loads(self.output('"User":"Administrator","Password":"WJPHarbors"'))["FullName"],
                         "Administrator User")
        self.assertEqual(self.output('"User":"alice"', 0),
                         self.said(page, r"prints `(Authentication error for user alice \(Invalid[^`]*)`") + "\n")
        self.assertEqual(self.output('"User":"alice"', 1),
                         self.said(page, r"prints `(\{ \"FullName\": \"Alice[^`]*)`"))
        self.assertEqual(json.loads(self.output('"Password":"a-long-new-secret"}\' \'http://localhost:8080/auth'))
                         ["FullName"], "Administrator User")
        self.assertIn("alice", [user["Name"] for user in json.loads(self.output("method=getusers"))["Users"]])
        self.assertEqual(self.output("method=getroles"), self.said(page, r"the second prints +`([^`]*)`") + "\n")
        # The window of 0 to 0; its times are shown in the server's local time.
        said = self.said(page, r"prints `(Authentication error for user alice \(Cannot login[^`]*)`")
        self.assertRegex(self.output('"User":"alice"', 2),
                         re.escape(said).replace("00:00:00", r"\d\d:\d\d:\d\d") + "\n")

    def test_administration_api(self):
        page = "administration-api.md"
        self.run_page(page, server={"Content Directory": "www"})
        said = self.said(page, r"They print, in order: (.*?); and the server's status").split("; ")
        answers = [output for command, output, _ in self.outputs if "localhost:8080/a" in command][:6]
        self.assertEqual(len(said), 6, said)
        for text, answer in zip(said, answers):
            if text.startswith("`"):
                self.assertEqual(answer.rstrip("\n"), text.strip("`"))
        self.assertEqual(answers[4], "")
        self.assertIn("UpTime", json.loads(self.output("method=getstatus")))
        self.assertEqual(self.output("curl 'http://localhost:8080/hello.txt'"),
                         self.said(page, r"The last command prints `([^`]*)`") + "\n")

    def test_datasets_and_their_json(self):
        page = "datasets.md"
        self.run_page(page, server={})
        self.assertEqual(self.output("/databases/Store'", 0), self.said(page, r"They print `([^`]*)`"))
        columns = json.loads(self.output("/databases/Store/Items'"))["Columns"]
        self.assertEqual([(c["Name"], c["Type"]) for c in columns],
                         [("ID", 3), ("Name", 1), ("Added", 5), ("Photo", 8), ("Photo_ContentType", 1)])
        rows = json.loads(self.output("/databases/Store/Items/data'", 0))["Rows"]
        self.assertEqual(rows, [{"ID": 1, "Name": "Tea", "Added": int(self.said(page, r"`'2024-05-01'` is `(\d+)`")),
                                 "Photo": "?column=Photo&ID=1", "Photo_ContentType": "image/png"}])
        self.assertEqual(self.output("column=Photo&ID=1"),
                         "not really a PNG\n" + self.said(page, r"followed by its content type, +`([^`]*)`") + "\n")
        answer = json.loads(self.output('"Operations"'))
        self.assertEqual([(row["RowSet"], row["CVNRowID"]) for row in answer["Rows"]], [(1, 7), (1, 1)])
        rows = json.loads(self.output("/databases/Store/Items/data'"))["Rows"]
        self.assertEqual([row["Name"] for row in rows], ["Green tea", "Coffee"])

    def test_the_sql_engine(self):
        page = "sql-engine.md"
        port = free_port()
        self.run_page(page, {"12010": str(port)}, server={})
        shown = re.search(r"```text\n(.*?)```", section_text(None, os.path.join(DOCS, page)), re.S).group(1)
        self.assertTrue(self.output("CREATE DATABASE Shop").endswith(shown), self.output("CREATE DATABASE Shop"))
        self.assertIn(self.said(page, r"prints `([^`]*)` after the statement") + "\n", self.output("--param 2"))
        self.assertTrue(self.output("START TRANSACTION").endswith("N\n2\n-- 1 row(s)\n"))
        self.assertEqual(self.output("hlvsrvr --config").banner, "hlvsrvr listening on 127.0.0.1 port %d" % port)
        rows = json.loads(self.output("/databases/Remote/Items/data"))["Rows"]
        self.assertEqual([row["Name"] for row in rows], ["Tea", "Coffee"])

    def test_the_isam_engine(self):
        page = "isam-engine.md"
        self.run_page(page, {"12005": str(free_port())})
        self.assertEqual(self.output("--json").splitlines()[-2],
                         self.said(page, r"The second command prints `([^`]*)`"))
        self.assertEqual(self.output("exit code").splitlines()[1:], [
            self.said(page, r"prints `(ERROR [^`]*)`"), "> SELECT COUNT(*) AS \"N\" FROM \"Items\"", "N", "2",
            "-- 1 row(s)", "exit code 1"])
        self.assertEqual(self.output("--server").splitlines()[1:], ["N", "2", "-- 1 row(s)"])

    def test_server_applications_and_the_debugger(self):
        page = "applications.md"
        self.run_page(page, server={"Application Directory": "apps"})
        self.assertEqual(self.output("cvnapp check", 0),
                         self.said(page, r"The first prints `([^`]*)`") + "\n")
        error = self.said(page, r"prints `(/tmp/broken/[^`]*)` on standard error").replace("/tmp/", self.folder + "/")
        self.assertEqual(self.output("cvnapp check", 1), "exit code 1\n")
        self.assertEqual(self.errors("cvnapp check", 1), error + "\n")
        self.assertEqual(self.output("/applications/Debugged'"), self.said(page, r"The last command prints `([^`]*)`"))
        breakpoint = int(self.said(page, r"The breakpoint here is on line (\d+)"))
        stops = [json.loads(output) for command, output, _ in self.outputs if "method=monitor" in command]
        self.assertEqual([(stop["State"], stop["UnitLine"]) for stop in stops],
                         [(2, breakpoint), (2, int(self.said(page, r"the run stands on line (\d+)"))),
                          (2, int(self.said(page, r"after `stepinto` on line (\d+)")))])
        self.assertEqual([frame["Call"] for frame in stops[2]["CallStack"]], ["Twice", "Debugged"])
        self.assertEqual(stops[2]["CallStack"][0]["Values"][0]["Name"], "x")
        self.assertEqual(stops[2]["CallStack"][0]["Values"][0]["Value"]["ValueData"], "42")
        debugged = self.output("?mode=debug")
        self.assertEqual(debugged.finish(), 0, debugged.stderr)
        self.assertEqual(debugged.stdout, self.said(page, r"the second terminal prints `([^`]*)`"))

    def test_server_modules(self):
        page = "modules.md"
        self.run_page(page, server={"Module Directory": "modules"})
        self.assertEqual(self.output("/modules/hello/"), self.said(page, r"The last command prints `([^`]*)`"))

    def test_shutdown_and_durability(self):
        page = "shutdown-and-durability.md"
        self.run_page(page, {"8082": str(free_port())})
        self.assertEqual(self.output('"User":"bob"'), self.said(page, r"The login prints `([^`]*)`"))
        self.assertEqual(self.output("ls /tmp/durable/data").split(), ["SQLEngine", "cvnsrvr.db"])

    def test_troubleshooting(self):
        page = "troubleshooting.md"
        self.run_page(page, server={})
        in_use = self.output("-port=")
        self.assertIn(self.said(page, r"It prints `([^`]*)`"), in_use)
        self.assertIn("already listening for requests on port %d" % self.server.port, in_use)
        missing = self.said(page, r"prints `(cvnsrvr: Resource [^`]*)`").replace("/tmp/", self.folder + "/")
        self.assertEqual(self.output("CVN_DESIGN_FONT_DIR").strip(), missing)


if __name__ == "__main__":
    unittest.main()
