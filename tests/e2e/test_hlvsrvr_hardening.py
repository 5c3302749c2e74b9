#!/usr/bin/env python3
"""hlvsrvr under hostile load, with the standard-library client of hlvclient.py: a session that changes a table
while its own result on it is open is refused and the server stays up; frames announced before the login take no
memory and end their connection, frames after it take memory only as their bytes arrive; a huge SQL text is refused
with a compile error at a bounded cost; silent connections go after the login time-out and never keep a login out.
Memory is read from /proc/PID/status: VmHWM (the peak, reset through clear_refs before each step) and VmRSS, with
margins far from both sides."""

import os
import socket
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hlvclient import Client, EngineError, Server, Writer, digest  # noqa: E402

ADMIN = "admin-secret"
MB = 1024 * 1024
# Freed memory stays resident in the sanitizer's quarantine (256 MB by default): a small one lets the figures
# show what the server holds. (A release build ignores the variable.)
SMALL_QUARANTINE = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"}


def memory(pid, key):
    """VmHWM or VmRSS of the process, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(key + " not found")


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def peak_growth(pid, step):
    """How far the server's resident memory rose above its level before the step, at its peak during the step."""
    before = memory(pid, "VmRSS")
    reset_peak(pid)
    step()
    return memory(pid, "VmHWM") - before


def logged_in(port):
    client = Client(port)
    client.connect()
    client.login("Administrator", ADMIN)
    return client


def run(client, database, sql):
    return client.execute(client.prepare(database, sql))


def header(code, size):
    """A frame header with the engine's signature announcing a frame of `size` bytes."""
    return digest("Halvex Engine") + struct.pack("<iiii", size, size, 0, code)


def closed_by_server(sock, timeout=30):
    """True when the server ends the connection within the time-out (whatever it sent before)."""
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except socket.timeout:
        return False
    except ConnectionError:
        return True


class ServerCase(unittest.TestCase):
    ARGS = []
    ENV = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.server = Server(cls.folder.name, cls.ARGS, env=cls.ENV, admin_password=ADMIN)
        cls.pid = cls.server.process.pid

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        cls.folder.cleanup()
        assert code == 0, cls.server.stderr

    def sales(self, client):
        config = client.open_database("Configuration")
        if "Sales" not in os.listdir(self.folder.name):
            run(client, config, "CREATE DATABASE \"Sales\" PATH '%s'" % os.path.join(self.folder.name, "Sales"))
        return client.open_database("Sales")

    def assertServes(self):
        client = logged_in(self.server.port)
        self.assertEqual(client.request(300).string(), "HLVSrvr")
        client.close()


class OpenResultsTest(ServerCase):
    """Changing a table while the session's own result on it is open: refused (300), the result reads on."""

    def test_changes_of_a_table_wait_for_the_sessions_open_results(self):
        client = logged_in(self.server.port)
        sales = self.sales(client)
        run(client, sales, 'CREATE TABLE "T" ("ID" INTEGER NOT NULL PRIMARY KEY, "Name" VARCHAR(10))')
        run(client, sales, 'INSERT INTO "T" VALUES ' + ", ".join("(%d, 'n%d')" % (i, i) for i in range(1, 21)))
        changes = ['VERIFY TABLE "T"', 'REPAIR TABLE "T"', 'OPTIMIZE TABLE "T"',
                   'ALTER TABLE "T" ADD COLUMN "Extra" INTEGER', 'ALTER TABLE "T" DROP COLUMN "Extra"',
                   'CREATE INDEX "ByName" ON "T" ("Name")', 'DROP TABLE "T"']
        for change in changes:
            with self.subTest(change=change):
                cursor = run(client, sales, 'SELECT * FROM "T" WHERE "ID" > 10')["cursor"]
                with self.assertRaises(EngineError) as caught:
                    run(client, sales, change)
                self.assertEqual(caught.exception.code, 300, caught.exception.message)
                state = client.rows(210, cursor, 20)[0]
                self.assertEqual(state["count"], 10)
                client.request(184, Writer().int32(cursor).data)
                run(client, sales, change)
        # A session that ends with its result still open.
        run(client, sales, 'CREATE TABLE "T" ("ID" INTEGER NOT NULL PRIMARY KEY)')
        run(client, sales, 'INSERT INTO "T" VALUES (11), (12)')
        run(client, sales, 'SELECT * FROM "T" WHERE "ID" > 10')
        client.close()
        self.assertServes()


class FramesTest(ServerCase):
    ENV = SMALL_QUARANTINE

    def test_frames_announced_before_the_login_take_no_memory(self):
        # 24 connections announce 60 MB each, before the connect and after it: each is closed at once.
        def step():
            socks = []
            for i in range(24):
                if i % 2:
                    client = Client(self.server.port)
                    client.connect()
                    sock = client.sock
                else:
                    sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
                sock.sendall(header(33, 60 * MB))
                socks.append(sock)
            for sock in socks:
                self.assertTrue(closed_by_server(sock))
                sock.close()
        self.assertLess(peak_growth(self.pid, step), 64 * MB)
        self.assertServes()

    def test_a_frame_after_the_login_takes_memory_as_its_bytes_arrive(self):
        clients = [logged_in(self.server.port) for _ in range(4)]

        def step():
            # 60 MB announced, 1 MB sent, then the client stops sending: the server ends the connection.
            for client in clients:
                client.sock.sendall(header(300, 60 * MB) + bytes(MB))
                client.sock.shutdown(socket.SHUT_WR)
            for client in clients:
                self.assertTrue(closed_by_server(client.sock))
                client.close()
        self.assertLess(peak_growth(self.pid, step), 100 * MB)
        self.assertServes()


class HugeSqlTest(ServerCase):
    ENV = SMALL_QUARANTINE

    def prepare_error(self, client, database, sql):
        with self.assertRaises(EngineError) as caught:
            client.prepare(database, sql)
        return caught.exception

    def test_huge_statements_are_refused_at_a_bounded_cost(self):
        client = logged_in(self.server.port)
        sales = self.sales(client)
        run(client, sales, 'CREATE TABLE "N" ("ID" INTEGER NOT NULL PRIMARY KEY, "Name" VARCHAR(10))')
        run(client, sales, "INSERT INTO \"N\" VALUES (1, 'one')")
        huge = {
            "sum": 'SELECT "ID"' + ' + 1' * (10 * MB // 4) + ' FROM "N"',
            "in list": 'SELECT * FROM "N" WHERE "ID" IN (' + ",".join(["1"] * (5 * 1000 * 1000)) + ")",
        }
        for name, sql in huge.items():
            with self.subTest(name):
                # Each refusal stays far below the gigabytes the whole text would take, and leaves nothing behind:
                # a second one runs in the memory the first gave back.
                resident = []
                for _ in range(2):
                    errors = []
                    growth = peak_growth(self.pid, lambda: errors.append(self.prepare_error(client, sales, sql)))
                    self.assertLess(growth, 600 * MB)
                    self.assertEqual(errors[0].code, 700)
                    self.assertRegex(errors[0].message, "in one (text|list)")
                    resident.append(memory(self.pid, "VmRSS"))
                self.assertLess(resident[1] - resident[0], 64 * MB)
        # A 10 MB literal and 10 MB of blanks are one token or none: served.
        literal = 'SELECT * FROM "N" WHERE \'' + "x" * (10 * MB) + "' = ''"
        self.assertEqual(run(client, sales, literal)["affected"], 0)
        blanks = 'SELECT * FROM "N"' + " " * (10 * MB) + 'WHERE "ID" = 1'
        self.assertEqual(run(client, sales, blanks)["affected"], 1)
        client.close()
        self.assertServes()


class SilentConnectionsTest(ServerCase):
    ARGS = ["--max-threads", "64", "--login-timeout", "2"]
    ENV = SMALL_QUARANTINE

    def test_silent_connections_go_and_never_keep_a_login_out(self):
        baseline = memory(self.pid, "VmRSS")
        silent = [socket.create_connection(("127.0.0.1", self.server.port), timeout=30) for _ in range(300)]
        # Every thread is taken by connections that sent nothing: a new client still connects and logs in.
        client = logged_in(self.server.port)
        self.assertEqual(client.request(300).string(), "HLVSrvr")
        # The silent ones are closed within the login time-out (or earlier, for a newcomer).
        for sock in silent:
            self.assertTrue(closed_by_server(sock))
            sock.close()
        # The logged-in client outlived them all, and their threads are gone again.
        self.assertEqual(client.request(301).string(), "Halvex Server")
        client.close()
        self.assertLess(memory(self.pid, "VmRSS") - baseline, 200 * MB)


if __name__ == "__main__":
    unittest.main()
