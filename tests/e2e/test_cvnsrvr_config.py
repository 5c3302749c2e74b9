#!/usr/bin/env python3
"""End-to-end tests of the console server's start-up: where the first start writes its INI file and with which keys,
named instances and their sections, switches that do not match, and the message for a port that is taken, with and
without a console."""

import json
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
            server = self.start(settings={"IP Address": "127.0.0.1", "Port": port, "Logging": 1, "Log Directory": "logs",
                                          "Secure Prot": 1},
                                port=None, wait_start=False)
            # The start failure is on the console, then the server waits for Enter.
            while True:
                line = server.read_line()
                self.assertIsNotNone(line, server.lines)
                if line == "Press <Enter> to exit":
                    break
            self.assertIsNone(server.process.poll())
            code, lines, err = server.stop()
        # After Enter the process ends with 1: a start that failed is not a success for whoever started it.
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            "Corvane Command-Line Web Server",
            "",
            "The CVNSRVR server cannot be started because another application ",
            "or service is already listening for requests on port %d." % port,
            "Press <Enter> to exit",
        ])
        self.assertIn("Address already in use", err)
        # A failed start still shows what the configuration held that the server could not take.
        self.assertIn('cvnsrvr: warning: The INI key "Secure Prot" in the section [Server] is not known: its value "1" '
                      'is ignored (did you mean "Secure Port"? it is "443")', err)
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
        # A failed start is not a success to whoever started the server.
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.decode().splitlines()[-2:], [
            "or service is already listening for requests on port %d." % port, "Press <Enter> to exit"])

    def test_values_it_cannot_take_and_unknown_keys_are_warned_and_the_server_starts(self):
        env = dict(os.environ, CVN_SCREEN_DPI="abc", CVN_DESIGN_MAX_ELEMENT_DEPTH="0",
                   CVN_DESIGN_MAX_SURFACE_PIXELS="12", HLV_PASSWORD_ITERATIONS="0")
        ini_text = ("[Server]\nIP Address=127.0.0.1\nLogging=1\nLog Directory=logs\nPort=abc\nPrt=8080\n"
                    "Sesion Expiration=60\nRequest Logging=yes\nPassword Hash Type=7\nTimeout=45\nTimeout=90\n"
                    "Default Administrator Pasword=s3cret-value\n")
        # Port=abc becomes the default 80 (this run listens on the -port switch's port instead).
        server = self.start(ini_text=ini_text, env=env)
        code, lines, err = server.stop()
        self.assertEqual(code, 0, err)
        self.assertIn("Event logging enabled", lines)
        expected = [
            'The value "yes" of the INI key "Request Logging" in the section [Server] is not a number (0: off, any '
            'other: on): the default 0 is taken',
            'The value "abc" of the INI key "Port" in the section [Server] is not a number: the default 80 is taken',
            'The value "7" of the INI key "Password Hash Type" in the section [Server] is not a number from 0 to 1: '
            'the default 0 is taken',
            'The INI key "Prt" in the section [Server] is not known: its value "8080" is ignored (did you mean '
            '"Port"? it is "80")',
            'The INI key "Sesion Expiration" in the section [Server] is not known: its value "60" is ignored (did you '
            'mean "Session Expiration"? it is "1800")',
            'The INI key "Timeout" appears more than once in the section [Server]: only its first value, "45", counts',
            'The INI key "Default Administrator Pasword" in the section [Server] is not known: its value "********" '
            'is ignored (did you mean "Default Administrator Password"? it is "********")',
            'The value "0" of the environment variable CVN_DESIGN_MAX_ELEMENT_DEPTH is not a number from 1 to 4096: '
            'the default 256 is taken',
            'The value "12" of the environment variable CVN_DESIGN_MAX_SURFACE_PIXELS is not a number from 65536 to '
            '268435456: the default 16777216 is taken',
            'The value "abc" of the environment variable CVN_SCREEN_DPI is not a number from 24 to 960: the default '
            '96 is taken',
            'The value "0" of the environment variable HLV_PASSWORD_ITERATIONS is not a number from 1000 to '
            '10000000: 1000 is taken',
        ]
        warnings = [line[len("cvnsrvr: warning: "):] for line in err.splitlines()
                    if line.startswith("cvnsrvr: warning: The ") and ("INI key" in line or "environment" in line)]
        # The INI's warnings come in the order of the keys read, then of the file; the environment's in the order
        # its settings were first read (which the start-up decides: compared sorted).
        self.assertEqual(warnings[:7], expected[:7])
        self.assertEqual(sorted(warnings[7:]), sorted(expected[7:]))
        with open(self.event_log()) as f:
            logged = [json.loads(line) for line in f if line.strip()]
        messages = [entry["Details"].get("Message") for entry in logged
                    if entry["Category"] == "Warning" and entry["ID"] == "ServerStart"]
        for warning in expected:
            self.assertIn(warning, messages)
        self.assertNotIn("s3cret-value", err)

    def test_the_shipped_configuration_starts_clean_and_its_page_keeps_the_password_to_itself(self):
        run = os.path.join(self.dir, "run")
        shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "run"), run)
        server = CvnServer(run)
        self.addCleanup(server.kill)
        status, _, _, body = server.request("GET", "/")
        self.assertEqual(status, 200)
        page = body.decode("utf-8")
        self.assertIn("README.md", page)
        self.assertNotIn("WJPHarbors", page)
        code, _, err = server.stop()
        self.assertEqual(code, 0, err)
        self.assertNotIn("INI key", err)
        # Its data and logs went beside the copied run/ folder, as ../build/run-data says.
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "build", "run-data", "logs", "System")))

    def event_log(self):
        folder = os.path.join(self.dir, "logs", "System")
        files = os.listdir(folder)
        self.assertEqual(len(files), 1, files)
        return os.path.join(folder, files[0])


if __name__ == "__main__":
    unittest.main()
