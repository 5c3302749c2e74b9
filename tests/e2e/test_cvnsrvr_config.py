#!/usr/bin/env python3
"""End-to-end tests of the console server's start-up: where the first start writes its INI file and with which keys,
named instances and their sections, switches that do not match, and the message for a port that is taken, with and
without a console."""

import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

from cvnserver import INI_KEYS, PROGRAM, CvnServer, read_ini, write_ini


class ConfigTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cvnsrvr-config-e2e.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start(self, *args, **kwargs):
        server = CvnServer(self.dir, *args, **kwargs)
        self.addCleanup(server.kill)
        return server

    def test_first_start_writes_every_key_in_order_under_the_common_folder(self):
        if os.path.exists(os.path.join(os.path.dirname(PROGRAM), "cvnsrvr.ini")):
            self.skipTest("an INI file lies beside the program")
        env = dict(os.environ, CVN_COMMON_APPDATA=self.dir)
        server = self.start(env=env, use_ini_switch=False)
        self.assertIn("Server: CVNSRVR [Corvane 3 Web Server]", server.lines)
        stopped = server.stop()
        self.assertEqual(stopped[0], 0, stopped[2][-4000:])
        ini = os.path.join(self.dir, "Vantrel Software", "Corvane 3 Web Server", "cvnsrvr.ini")
        sections = read_ini(ini)
        self.assertEqual(list(sections), ["Server"])
        values = sections["Server"]
        self.assertEqual([key for key, _ in values], INI_KEYS)
        values = dict(values)
        # The defaults of the server's data module; the -port switch of the run is not written.
        self.assertEqual((values["Server Name"], values["Port"], values["Secure Port"]), ("CVNSRVR", "80", "443"))
        self.assertEqual((values["Max Database Write Delay"], values["Logging"], values["Request Logging"],
                          values["Max Request Size"], values["Authorized Addresses"]), ("5", "0", "0", "16777216", "*"))
        self.assertEqual((values["Default Administrator Password"], values["Warn Default Password"]),
                         ("WJPHarbors", "1"))
        # The file holds a password: readable by its owner only.
        self.assertEqual(stat.S_IMODE(os.stat(ini).st_mode), 0o600)

    def test_named_instance_reads_the_plain_description_and_writes_its_own_section(self):
        ini = os.path.join(self.dir, "cvnsrvr.ini")
        write_ini(ini, {"Server Name": "MAIN", "Server Description": "Main server"})
        server = self.start(args=["/NAME=Test"])
        self.assertIn("Server: Test [Main server]", server.lines)
        server.stop()
        sections = read_ini(ini)
        self.assertEqual(sections["Server"], [("Server Name", "MAIN"), ("Server Description", "Main server")])
        self.assertEqual([key for key, _ in sections["Server_Test"]], INI_KEYS[1:])
        self.assertEqual(dict(sections["Server_Test"])["Server Description"], "Main server")

        # "desc" with a name: written into the instance's section at once; the plain section stays.
        server = self.start(args=["-name=Test", "-desc=Second instance", "-name=Other"])
        self.assertIn("Server: Test [Second instance]", server.lines)
        server.stop()
        sections = read_ini(ini)
        self.assertEqual(dict(sections["Server_Test"])["Server Description"], "Second instance")
        self.assertEqual(sections["Server"], [("Server Name", "MAIN"), ("Server Description", "Main server")])
        self.assertNotIn("Server_Other", sections)

    def test_switches_that_do_not_match_change_nothing(self):
        ini = os.path.join(self.dir, "cvnsrvr.ini")
        write_ini(ini, {"Server Name": "PLAIN", "Server Description": "Plain"})
        with open(ini, "rb") as f:
            before = f.read()
        # "desc" without "name", "name" without "=" or without a switch character.
        server = self.start(args=["-desc=Ignored", "/name", "name=x"])
        self.assertIn("Server: PLAIN [Plain]", server.lines)
        server.stop()
        with open(ini, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_an_instance_name_that_is_no_identifier_stops_before_the_start(self):
        server = self.start(settings={"Server Name": "X"}, args=["-name=9 lives"], wait_start=False)
        code, lines, err = server.stop()
        self.assertEqual(code, 1)
        self.assertIn("The instance name 9 lives is not valid", err)
        self.assertNotIn("Corvane Command-Line Web Server", lines)

    def test_a_taken_port_is_reported_with_the_port_and_the_server_waits_for_enter(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            server = self.start(settings={"IP Address": "127.0.0.1", "Port": port, "Logging": 1, "Log Directory": "logs"},
                                port=None, wait_start=False)
            # The start failure is on the console, then the server waits for Enter.
            while True:
                line = server.read_line()
                self.assertIsNotNone(line, server.lines)
                if line == "Press <Enter> to exit":
                    break
            self.assertIsNone(server.process.poll())
            code, lines, err = server.stop()
        self.assertEqual(code, 0)
        self.assertEqual(lines, [
            "Corvane Command-Line Web Server",
            "",
            "The CVNSRVR server cannot be started because another application ",
            "or service is already listening for requests on port %d." % port,
            "Press <Enter> to exit",
        ])
        self.assertIn("Address already in use", err)
        # The failed start is in the event log.
        with open(self.event_log()) as f:
            text = f.read()
        self.assertIn('"Category": "Error", "ID": "ServerStart"', text)

    def test_without_a_console_a_failed_start_ends_at_once(self):
        # Standard input at its end (as under a service manager): nothing to wait for after the message.
        ini = os.path.join(self.dir, "cvnsrvr.ini")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            write_ini(ini, {"IP Address": "127.0.0.1", "Port": port})
            result = subprocess.run([PROGRAM, "-ini=" + ini], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode().splitlines()[-2:], [
            "or service is already listening for requests on port %d." % port, "Press <Enter> to exit"])

    def event_log(self):
        folder = os.path.join(self.dir, "logs", "System")
        files = os.listdir(folder)
        self.assertEqual(len(files), 1, files)
        return os.path.join(folder, files[0])


if __name__ == "__main__":
    unittest.main()
