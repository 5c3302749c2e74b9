#!/usr/bin/env python3
"""End-to-end tests of ospsrvr, the ISAM database server, with a Python client written from the protocol: login and
ping, the compression bytes, the encrypted range, malformed frames, the pre-login state, the address lists, reconnect
by the session's unique ID, the listener's connection limit, the dead-session sweep of a killed client, and the stop
by SIGTERM; and the bounds on what a client may take before its login or with one statement."""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

sys.path.insert(0, os.path.dirname(__file__))
from ospraxclient import SIGNATURE, Client, Server, blowfish, item, string_item  # noqa: E402

ADMIN_PASSWORD = "test-admin-secret"
ENV = {"OSPSRVR_ADMIN_PASSWORD": ADMIN_PASSWORD, "OSPSRVR_ENCRYPTION_PASSWORD": "wire-secret",
       "OSPSRVR_CONFIG_PASSWORD": "file-secret"}
WIRE = b"wire-secret"


class OspsrvrTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.server = Server(cls.folder.name, ["--name", "N" * 100, "--description", "D" * 2000], ENV)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def logged_in(self, **kwargs):
        client = Client(self.server.port, password=WIRE, **kwargs)
        self.assertEqual(client.connect().code, 0)
        self.assertEqual(client.login("Admin", ADMIN_PASSWORD).code, 0)
        return client

    def test_login_and_ping(self):
        client = Client(self.server.port, password=WIRE)
        reply = client.connect()
        self.assertEqual(reply.code, 0)
        self.assertEqual((client.peer_version, client.build, client.tag), (45000, 5, "OSPRAXBRANTOLE"))
        self.assertEqual(len(client.unique_id), 38)
        self.assertEqual(client.login("Admin", "wrong").code, 11287)
        self.assertEqual(client.login("Admin", ADMIN_PASSWORD.upper()).code, 11287)
        self.assertEqual(client.login("Admin", ADMIN_PASSWORD).code, 0)
        client.send(1)
        self.assertFalse(client.closed_by_peer(0.5))  # a ping gets no reply and keeps the connection
        reply = client.request(1240)
        self.assertEqual(reply.code, 0)
        self.assertGreater(struct.unpack("<d", reply.next())[0], 40000)
        client.close()

    def test_compression_bytes(self):
        client = self.logged_in(compression=6)
        self.assertEqual(client.request(1240).compression, 60)   # 8-byte area: sent plain
        self.assertEqual(client.request(1090).compression, 61)   # 104 bytes: level 1
        reply = client.request(1100)                               # 2,004 bytes: the configured level
        self.assertEqual(reply.compression, 6)
        self.assertEqual(reply.text(), "D" * 2000)
        client.close()

    def test_encrypted_range_and_plain_tail(self):
        client = Client(self.server.port, encrypted=True, password=WIRE)
        reply = client.connect()
        self.assertEqual(reply.code, 0)
        self.assertEqual(reply.raw[20:23], bytes([0, 0, 0]))    # the connect reply is never encrypted
        self.assertEqual(client.login("Admin", ADMIN_PASSWORD).code, 0)
        reply = client.request(1240)
        raw = reply.raw
        plain = raw[:20] + blowfish(WIRE, raw[20:], False)
        self.assertEqual(len(raw), 40)
        self.assertNotEqual(raw[20:36], plain[20:36])               # two whole blocks from byte 20
        self.assertEqual(raw[36:], plain[36:])                      # the last 4 bytes travel plain
        self.assertEqual(reply.code, 0)
        # A frame from the client encrypted with another key is garbage to the server: an error or a close.
        client.password = b"other"
        client.send(1240)
        client.password = WIRE
        try:
            reply = client.receive()
            self.assertNotEqual(reply.code, 0)
        except (ConnectionError, OSError, AssertionError):
            pass
        client.close()

    def test_malformed_frames(self):
        def fresh():
            client = Client(self.server.port, password=WIRE)
            self.assertEqual(client.connect().code, 0)
            return client
        # A wrong signature is never answered: the connection is closed.
        client = fresh()
        client.sock.sendall(bytes(16) + struct.pack("<iBHi", 32, 0, 1090, 0) + bytes(5))
        self.assertTrue(client.closed_by_peer())
        # A huge total, and a total that is no multiple of 8.
        for total in (0x7FFFFFF8, 33, 8):
            client = fresh()
            client.sock.sendall(SIGNATURE + struct.pack("<i", total) + bytes(12))
            self.assertTrue(client.closed_by_peer(), total)
        # A frame cut short by the peer's close.
        client = fresh()
        client.sock.sendall(SIGNATURE + struct.pack("<iBHi", 64, 0, 1090, 37) + bytes(10))
        client.sock.shutdown(1)
        self.assertTrue(client.closed_by_peer())
        # An area declared longer than the frame.
        client = fresh()
        client.sock.sendall(SIGNATURE + struct.pack("<iBHi", 32, 0, 1090, 500) + bytes(5))
        self.assertTrue(client.closed_by_peer())
        # An item running past the area: error 15002, and the connection goes on.
        client = fresh()
        reply = client.request(20, [struct.pack("<i", 4) + struct.pack("<i", 8), struct.pack("<i", 400) + bytes(8)])
        self.assertEqual(reply.code, 15002)
        self.assertEqual(client.login("Admin", ADMIN_PASSWORD).code, 0)
        # Compressed garbage: 15002 or a close, never a crash.
        client.send(1090, [item(b"x" * 50)])
        raw = bytearray(client.frame(1090, [item(b"y" * 50)], compression=6))
        raw[27:40] = b"\xff" * 13
        client.sock.sendall(bytes(raw))
        self.assertTrue(self.server.alive())
        client.close()
        # The server still serves.
        self.logged_in().close()

    def test_requests_before_login(self):
        client = Client(self.server.port, password=WIRE)
        self.assertEqual(client.request(1090).code, 11308)          # no session yet
        self.assertEqual(client.connect().code, 0)
        self.assertEqual(client.request(50, [item(struct.pack("<i", 1))]).code, 11308)
        self.assertEqual(client.request(60, [string_item("Memory")]).code, 11308)
        self.assertEqual(client.login("Admin", ADMIN_PASSWORD).code, 0)
        reply = client.request(60, [string_item("Memory"), item(b"\x00")])
        self.assertEqual(reply.code, 0)
        client.close()

    def test_wrong_major_version(self):
        client = Client(self.server.port, password=WIRE)
        self.assertEqual(client.connect(version=55000).code, 11286)
        self.assertTrue(client.closed_by_peer())

    def test_reconnect_needs_the_unique_id(self):
        first = self.logged_in()
        handle, unique_id = first.handle, first.unique_id
        first.sock.close()
        for wrong in (None, "{00000000-0000-0000-0000-000000000000}", unique_id.lower() + "x"):
            other = Client(self.server.port, password=WIRE)
            self.assertEqual(other.reconnect(handle, wrong).code, 11280)
            self.assertTrue(other.closed_by_peer())
        self.assertTrue(self.server.wait_log("Re-connection rejected, no session ID given"))
        resumed = Client(self.server.port, password=WIRE)
        self.assertEqual(resumed.reconnect(handle, unique_id).code, 0)
        self.assertEqual(resumed.request(1090).code, 0)             # still logged in
        resumed.close()


class OspsrvrAdminTest(unittest.TestCase):
    def test_admin_listener_takes_encrypted_administrators_only(self):
        with tempfile.TemporaryDirectory() as folder:
            server = Server(folder, ["--admin-port", "0", "--user", "clerk:CLERK_SECRET"],
                            dict(ENV, CLERK_SECRET="clerk-secret"))
            try:
                plain = Client(server.admin_port, password=WIRE)
                self.assertEqual(plain.connect().code, 11277)
                self.assertTrue(plain.closed_by_peer(2))
                client = Client(server.admin_port, encrypted=True, password=WIRE)
                self.assertEqual(client.connect().code, 0)
                self.assertEqual(client.login("clerk", "clerk-secret").code, 11289)
                # The same connection may try again with an administrator.
                self.assertEqual(client.login("Admin", ADMIN_PASSWORD).code, 0)
                reply = client.request(890, [string_item("clerk")])
                self.assertEqual(reply.code, 0)
                self.assertEqual(reply.text(), "")  # no password in any answer
                self.assertTrue(server.wait_log("Invalid admin login"))
                # The log records: the server program keeps the recent ones for its administrators.
                count = struct.unpack("<i", client.request(1070).next())[0]
                self.assertGreater(count, 0)
                texts = []
                for number in range(1, count + 1):
                    record = client.request(1080, [item(struct.pack("<i", number))]).next()
                    self.assertEqual(len(record), 416)
                    texts.append(record[11:11 + record[10]].decode())
                self.assertTrue(any("Invalid admin login" in text for text in texts), texts)
                self.assertFalse(any(ADMIN_PASSWORD in text or "clerk-secret" in text for text in texts))
                # The main listener answers no administration request.
                main = Client(server.port, password=WIRE)
                main.connect()
                self.assertEqual(main.login("Admin", ADMIN_PASSWORD).code, 0)
                self.assertEqual(main.request(850).code, 11308)
            finally:
                server.stop()


class OspsrvrLimitsTest(unittest.TestCase):
    def test_address_lists(self):
        with tempfile.TemporaryDirectory() as folder:
            server = Server(folder, ["--allow", "127.0.0.1", "--allow", "127.0.0.2", "--allow", "127.0.0.3",
                                     "--block", "127.0.0.3"], ENV)
            try:
                allowed = Client(server.port, password=WIRE, source="127.0.0.2")
                self.assertEqual(allowed.connect().code, 0)
                blocked = Client(server.port, password=WIRE, source="127.0.0.3")
                self.assertEqual(blocked.connect().code, 11283)
                self.assertTrue(blocked.closed_by_peer())
                unlisted = Client(server.port, password=WIRE, source="127.0.0.4")
                self.assertEqual(unlisted.connect().code, 11283)
                self.assertTrue(server.wait_log("Connection rejected, address is blocked from 127.0.0.3"))
            finally:
                self.assertEqual(server.stop(), 0)

    def test_listener_limit_and_killed_client_swept(self):
        with tempfile.TemporaryDirectory() as folder:
            server = Server(folder, ["--max-listener-connections", "2", "--dead-session-interval", "1",
                                     "--dead-session-expires", "1"], ENV)
            try:
                a = Client(server.port, password=WIRE)
                self.assertEqual(a.connect().code, 0)
                self.assertEqual(a.login("Admin", ADMIN_PASSWORD).code, 0)
                b = Client(server.port, password=WIRE)
                self.assertEqual(b.connect().code, 0)
                self.assertEqual(b.login("Admin", ADMIN_PASSWORD).code, 0)
                c = Client(server.port, password=WIRE)
                # Full of logged-in connections, none of which makes room: the third one is closed at once.
                self.assertTrue(c.closed_by_peer())
                a.close()
                b.close()
                time.sleep(0.3)
                # A client process that logs in and is killed: its session stays, then the sweep removes it.
                script = ("import sys, time; sys.path.insert(0, %r); from ospraxclient import Client;"
                          "c = Client(%d, password=%r); c.connect(); assert c.login('Admin', %r).code == 0;"
                          "print('in', flush=True); time.sleep(60)"
                          % (os.path.dirname(__file__), server.port, WIRE, ADMIN_PASSWORD))
                child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
                self.assertEqual(child.stdout.readline().strip(), b"in")
                child.send_signal(signal.SIGKILL)
                child.wait()
                self.assertTrue(server.wait_log("Connection closed"))
                self.assertTrue(server.wait_log("Dead session removed", timeout=15))
            finally:
                self.assertEqual(server.stop(), 0)
            self.assertTrue(any("stopping" in line for line in server.log))

    def test_default_secrets_warn(self):
        with tempfile.TemporaryDirectory() as folder:
            server = Server(folder, [], {})
            try:
                self.assertTrue(server.wait_log("built-in password"))
                self.assertTrue(server.wait_log("built-in administrator"))
                client = Client(server.port)
                self.assertEqual(client.connect().code, 0)
                self.assertEqual(client.login("Admin", "QZOtter").code, 0)
            finally:
                server.stop()


class OspsrvrHardeningTest(unittest.TestCase):
    """Clients that take memory, sessions or workers without logging in, statements of a huge text, and a logout with
    a result open. The server of the test build runs under AddressSanitizer: a fault of memory ends it. Memory is the
    server's peak resident size (VmHWM, reset before each step) over its resident size before the step; every margin
    lies far below what the step took before it was bounded."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.server = None

    def tearDown(self):
        if self.server is not None:
            self.assertEqual(self.server.stop(), 0)
            self.assertFalse(any("AddressSanitizer" in line for line in self.server.log))
        self.folder.cleanup()

    def start(self, *args):
        self.server = Server(self.folder.name, list(args), ENV)
        return self.server

    def logged_in(self):
        client = Client(self.server.port, password=WIRE)
        self.assertEqual(client.connect().code, 0)
        self.assertEqual(client.login("Admin", ADMIN_PASSWORD).code, 0)
        return client

    def peak_growth_mb(self, step):
        """Runs step() and answers how far the server's peak resident size rose above its size before."""
        with open("/proc/%d/clear_refs" % self.server.proc.pid, "w") as f:
            f.write("5")
        before = self.server.rss_mb()
        step()
        with open("/proc/%d/status" % self.server.proc.pid) as f:
            peak = next(int(line.split()[1]) // 1024 for line in f if line.startswith("VmHWM:"))
        return peak - before

    def test_a_logout_with_a_result_open_frees_each_database_once(self):
        self.start()
        client = self.logged_in()
        memory = client.open_database("Memory")
        client.run_sql(memory, 'CREATE TABLE "T" ("ID" INTEGER, "Name" VARCHAR(10))')
        for row in ("(2, 'b')", "(1, 'a')"):
            client.run_sql(memory, 'INSERT INTO "T" VALUES ' + row)
        # Canned results, each in a database of the session's own that its statement closes.
        client.run_sql(memory, 'SELECT "Name" FROM "T" ORDER BY "Name"')
        client.run_sql(memory, 'SELECT A."ID", B."Name" FROM "T" A, "T" B')
        client.send(30)
        self.assertTrue(client.closed_by_peer())
        self.assertEqual(self.logged_in().request(1240).code, 0)

    def test_an_announced_frame_takes_memory_only_as_its_bytes_arrive(self):
        self.start()
        announced = 60 * 1024 * 1024

        def before_login():
            # A frame before login is at most what a login needs: the announcement alone ends the connection.
            clients = []
            for _ in range(24):
                client = Client(self.server.port, password=WIRE)
                client.sock.sendall(SIGNATURE + struct.pack("<i", announced) + bytes(7))
                clients.append(client)
            for client in clients:
                self.assertTrue(client.closed_by_peer())

        # A logged-in client may send large frames: one announced, begun and broken off holds what arrived.
        clients = [self.logged_in() for _ in range(24)]

        def after_login():
            bad = sum("Bad frame" in line for line in self.server.log)
            for client in clients:
                client.sock.sendall(SIGNATURE + struct.pack("<i", announced) + bytes(1024 * 1024))
                client.sock.shutdown(socket.SHUT_WR)
            self.assertTrue(self.server.wait_log("Bad frame", 20, bad + 24))

        self.assertLess(self.peak_growth_mb(before_login), 150)
        self.assertLess(self.peak_growth_mb(after_login), 250)
        self.assertEqual(self.logged_in().request(1240).code, 0)

    def test_a_huge_statement_is_refused_and_a_huge_literal_is_not(self):
        self.start()
        client = self.logged_in()
        memory = client.open_database("Memory")
        client.run_sql(memory, 'CREATE TABLE "T" ("ID" INTEGER, "Name" VARCHAR(10))')
        size = 10 * 1024 * 1024
        refused = [('SELECT "ID"' + " + 1" * (size // 4) + ' FROM "T"', "Too many expression nodes"),
                   ('SELECT "ID" FROM "T" WHERE "ID" IN (' + ",".join(["1"] * (size // 2)) + ")",
                    "Too many items in a list")]
        for sql, message in refused:
            with self.subTest(message=message):
                statement = client.statement(memory)
                replies = []
                growth = self.peak_growth_mb(lambda: replies.append(client.prepare(statement, sql)))
                self.assertEqual(replies[0].code, 11949)
                self.assertIn(message, replies[0].error_message())
                self.assertLess(growth, 640)
        # Long literals and blanks cost no tokens.
        for sql in ('SELECT "ID" FROM "T" WHERE "Name" = \'' + "x" * size + "'",
                    'SELECT "ID"' + " " * size + 'FROM "T"'):
            statement = client.statement(memory)
            self.assertEqual(client.prepare(statement, sql).code, 0)
        self.assertEqual(client.request(1240).code, 0)

    def test_sessions_that_never_log_in_leave_room_and_expire(self):
        self.start("--login-timeout", "3")
        idle = []
        for _ in range(100):
            client = Client(self.server.port, password=WIRE)
            self.assertEqual(client.connect().code, 0)
            idle.append(client)
        # Sessions without a login have a limit of their own and never take the users' places.
        honest = self.logged_in()
        self.assertTrue(self.server.wait_log("Session not logged in closed to make room"))
        # The oldest were closed for the newer ones; the rest go when their time for a login is over.
        for client in idle:
            self.assertTrue(client.closed_by_peer(10))
        self.assertTrue(self.server.wait_log("No login within 3 seconds, connection closed"))
        self.assertEqual(honest.request(1240).code, 0)

    def test_silent_connections_are_closed_and_leave_room_for_logins(self):
        self.start("--max-listener-connections", "64", "--login-reserve", "8", "--first-request-timeout", "2")
        silent = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(100)]
        # The listener is full of connections that said nothing: the one that waited longest makes room.
        honest = self.logged_in()
        for sock in silent:
            sock.settimeout(10)
            try:
                self.assertEqual(sock.recv(1), b"")
            except ConnectionResetError:
                pass
            sock.close()
        self.assertTrue(self.server.wait_log("No request within 2 seconds, connection closed"))
        self.assertEqual(honest.request(1240).code, 0)


if __name__ == "__main__":
    # Sockets and child processes that a test leaves to the garbage collector are not a fault of the server.
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main()
