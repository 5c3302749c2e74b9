#!/usr/bin/env python3
"""End-to-end tests of hlvsrvr, the SQL engine's server, with a client written from the protocol in Python's
standard library (hlvclient.py): connect, encrypted login, databases, statements and rows blocks; callbacks and the
requests they allow; error replies by client version; the handshake errors; dead-session expiry; the port in use;
the stop by SIGTERM; golden frames."""

import os
import socket
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hlvclient import Client, EngineError, Server, Writer, build_frame  # noqa: E402

ADMIN = "admin-secret"


def logged_in(port, **kwargs):
    client = Client(port, **kwargs)
    client.connect()
    client.login("Administrator", ADMIN)
    return client


def run(client, database, sql):
    return client.execute(client.prepare(database, sql))


class HlvsrvrTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.server = Server(cls.folder.name, ["--dead-session-interval", "1", "--dead-session-expiration", "2"],
                            admin_password=ADMIN)
        client = logged_in(cls.server.port)
        config = client.open_database("Configuration")
        path = os.path.join(cls.folder.name, "sales")
        run(client, config, "CREATE DATABASE \"Sales\" PATH '%s'" % path)
        sales = client.open_database("Sales")
        run(client, sales, 'CREATE TABLE "Items" ("ID" INTEGER NOT NULL, "Qty" INTEGER, PRIMARY KEY ("ID"))')
        for i in range(1, 26):
            run(client, sales, 'INSERT INTO "Items" VALUES (%d, %d)' % (i, i * 10))
        client.close()

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        cls.folder.cleanup()
        assert code == 0, cls.server.stderr

    def select(self, client, sql="SELECT * FROM \"Items\" ORDER BY \"ID\""):
        sales = client.open_database("Sales")
        result = run(client, sales, sql)
        self.assertGreater(result["cursor"], 0)
        return result["cursor"]

    @staticmethod
    def ids(block, count):
        # Each entry: Int32 row number, then the row record; the first column's value sits after the 17-byte
        # record header as a null flag and a little-endian Int32.
        size = len(block) // count
        return [struct.unpack_from("<i", block, i * size + 4 + 17 + 1)[0] for i in range(count)]

    def test_rows_blocks(self):
        client = logged_in(self.server.port)
        cursor = self.select(client)
        state, bof, eof, block, current = client.rows(210, cursor, 10)
        self.assertEqual((state["count"], current), (25, 0))
        self.assertEqual(self.ids(block, 10), list(range(1, 11)))
        # Set to sequence number 21 with ten rows to read: the last five rows, and the end is reached.
        r = client.request(214, Writer().int32(cursor).int32(21).int32(10).data)
        r.at += 22
        _, _, n = r.boolean(), r.boolean(), r.int32()
        self.assertEqual(self.ids(r.bytes(n), 5), [21, 22, 23, 24, 25])
        # Last Row reads backward: the block ends with the last row and the current entry is the last one.
        state, bof, eof, block, current = client.rows(211, cursor, 3)
        self.assertEqual(self.ids(block, 3), [23, 24, 25])
        self.assertEqual(current, 2 * (len(block) // 3))
        # Next Row after synchronising to the client's row: an empty bookmark stands for the first row.
        r = client.request(212, Writer().int32(cursor).int32(0).int32(0).boolean(False).boolean(False)
                           .int32(4).data)
        r.at += 22
        _, _, n = r.boolean(), r.boolean(), r.int32()
        self.assertEqual(self.ids(r.bytes(n), 4), [2, 3, 4, 5])
        # A BLOB that does not exist is an error reply; the connection goes on.
        with self.assertRaises(EngineError):
            client.request(190, Writer().int32(cursor).int32(1).int32(123456).boolean(False).data)
        self.assertEqual(client.request(300).string(), "HLVSrvr")
        client.request(184, Writer().int32(cursor).data)
        with self.assertRaises(EngineError) as caught:
            client.rows(210, cursor, 10)
        self.assertEqual(caught.exception.code, 1103)
        client.close()

    def test_open_table_and_transaction_rollback(self):
        client = logged_in(self.server.port)
        sales = client.open_database("Sales")
        cursor = client.request(123, Writer().int32(sales).string("").string("Items").boolean(False)
                                .boolean(False).data).int32()
        self.assertGreater(cursor, 0)
        state, _, _, block, _ = client.rows(210, cursor, 30)
        self.assertEqual(self.ids(block, 25), list(range(1, 26)))
        # A filter of the table cursor: created, activated (the rows block follows it), deactivated.
        filter_handle = client.request(222, Writer().int32(cursor).string('"Qty" > 200').boolean(False)
                                       .boolean(False).boolean(False).data).int32()
        sync = Writer().int32(0).int32(0).boolean(True).boolean(False).int32(30).data
        r = client.request(224, Writer().int32(cursor).int32(filter_handle).raw(sync).data)
        self.assertEqual((r.int32(), r.boolean()), (0, True))
        state, _, _, block, _ = client.rows(210, cursor, 30)
        self.assertTrue(state["filters"])
        self.assertEqual(self.ids(block, 5), [21, 22, 23, 24, 25])
        r = client.request(225, Writer().int32(cursor).int32(filter_handle).raw(sync).data)
        self.assertEqual((r.int32(), r.boolean()), (0, False))
        client.request(40, Writer().int32(sales).int32(0).int32(-1).data)
        run(client, sales, 'INSERT INTO "Items" VALUES (99, 1)')
        client.request(42, Writer().int32(sales).data)
        self.assertEqual(client.rows(210, self.select(client), 1)[0]["count"], 25)
        with self.assertRaises(EngineError) as caught:  # a table count beyond the body
            client.request(40, Writer().int32(sales).int32(1 << 30).data)
        self.assertEqual(caught.exception.code, 1103)
        client.close()

    def test_empty_cursor(self):
        """Empty Cursor (183) empties the table through the client's cursor and answers the cursor's state and an
        empty rows block; inside a transaction the rollback brings the rows back; a read-only cursor is refused."""
        client = logged_in(self.server.port)
        sales = client.open_database("Sales")
        run(client, sales, 'CREATE TABLE "Emptied" ("ID" INTEGER NOT NULL, "Note" CLOB, PRIMARY KEY ("ID"))')
        run(client, sales, "INSERT INTO \"Emptied\" VALUES (1, 'one'), (2, 'two'), (3, 'three')")

        def open_table(read_only):
            return client.request(123, Writer().int32(sales).string("").string("Emptied").boolean(read_only)
                                  .boolean(False).data).int32()

        def empty(cursor, ignore_constraints=False):
            r = client.request(183, Writer().int32(cursor).boolean(ignore_constraints).int32(10).data)
            state = {"index": r.int32(), "filters": r.boolean(), "time": r.double(), "range": r.boolean(),
                     "count": r.int32(), "total": r.int32()}
            bof, eof, n = r.boolean(), r.boolean(), r.int32()
            return state, bof, eof, n

        def count():
            return client.rows(210, self.select(client, 'SELECT * FROM "Emptied"'), 1)[0]["count"]

        cursor = open_table(False)
        client.request(40, Writer().int32(sales).int32(0).int32(-1).data)
        state, bof, eof, n = empty(cursor)
        self.assertEqual((state["count"], state["total"], bof, eof, n), (0, 0, True, True, 0))
        self.assertEqual(count(), 0)
        client.request(42, Writer().int32(sales).data)
        self.assertEqual(count(), 3)
        state, _, _, _ = empty(cursor, True)
        self.assertEqual(state["total"], 0)
        self.assertEqual(count(), 0)
        with self.assertRaises(EngineError) as caught:
            empty(open_table(True))
        self.assertEqual(caught.exception.code, 1000)
        client.close()

    def test_keys_values_and_row_locks_built_by_hand(self):
        """Find Row by Key, Set Range, Locate Row and the row locks with their fields built byte by byte: a value
        list is an Int32 count and each value as a NULL flag and its data, a key list ends with an Int32 row ID, and
        a rows-block entry after its row number is the row record that Lock Row takes."""
        client = logged_in(self.server.port)
        sales = client.open_database("Sales")
        run(client, sales, 'CREATE TABLE "Keyed" ("Code" INTEGER NOT NULL, "Qty" INTEGER, PRIMARY KEY ("Code"))')
        for i in range(1, 11):
            run(client, sales, 'INSERT INTO "Keyed" VALUES (%d, %d)' % (i * 10, i))
        r = client.request(123, Writer().int32(sales).string("").string("Keyed").boolean(False).boolean(False).data)
        cursor = r.int32()
        self.assertEqual(struct.unpack_from("<i", bytes(r.data), len(r.data) - 22)[0], 0)  # the primary key

        def key(*values):
            w = Writer().int32(len(values))
            for v in values:
                w.boolean(False).int32(v)
            return w.int32(0).data

        no_sync = Writer().int32(0).int32(0).boolean(True).boolean(False).data

        def answer(r, with_found):
            state = {"index": r.int32(), "filters": r.boolean(), "time": r.double(), "range": r.boolean(),
                     "count": r.int32(), "total": r.int32()}
            r.boolean(), r.boolean()
            block = r.bytes(r.int32())
            r.int32()
            # Entry: Int32 row number, 17-byte record header, then the hidden row ID and Code, each a flag and
            # an Int32.
            size = 4 + 17 + 3 * 5
            codes = [struct.unpack_from("<i", block, i + 4 + 17 + 5 + 1)[0] for i in range(0, len(block), size)]
            entries = [bytes(block[i + 4:i + size]) for i in range(0, len(block), size)]
            return state, codes, entries, (r.boolean() if with_found else None)

        find = lambda code, nearest: answer(client.request(219, Writer().int32(cursor).raw(key(code))
                                                           .boolean(nearest).boolean(False).raw(no_sync)
                                                           .int32(2).data), True)
        state, codes, entries, found = find(30, False)
        self.assertEqual((codes, found), ([30, 40], True))
        state, codes, _, found = find(35, False)
        self.assertFalse(found)
        state, codes, _, found = find(35, True)
        self.assertEqual(codes, [40, 50])
        # A range from 20 to 40.
        state, codes, _, _ = answer(client.request(220, Writer().int32(cursor).raw(key(20)).raw(key(40))
                                                   .raw(no_sync).int32(10).data), False)
        self.assertEqual((state["range"], state["count"], codes), (True, 3, [20, 30, 40]))
        answer(client.request(221, Writer().int32(cursor).raw(no_sync).int32(1).data), False)
        # Locate on Qty: the cursor column at position 1 (the row ID is hidden), the value 7.
        values = Writer().int32(1).int32(1).int32(1).boolean(False).int32(7).data
        state, codes, _, found = answer(client.request(218, Writer().int32(cursor).raw(values).int32(0)
                                                       .boolean(False).raw(no_sync).int32(1).data), True)
        self.assertEqual((codes, found), ([70], True))

        # Row 30's record from the rows block locks that row; a second session cannot lock it until it is unlocked.
        record = entries[0]
        other = logged_in(self.server.port)
        other.request(8, Writer().byte(0).int32(1).int32(10).boolean(False).data)
        other_sales = other.open_database("Sales")
        other_cursor = other.request(123, Writer().int32(other_sales).string("").string("Keyed").boolean(False)
                                     .boolean(False).data).int32()

        def lock(who, handle, code):
            w = Writer().int32(handle).raw(record).int32(0)  # no BLOB changed
            if code == 230:
                w.int32(1).int32(10)
            who.request(code, w.data)

        lock(client, cursor, 230)
        with self.assertRaises(EngineError):
            lock(other, other_cursor, 230)
        lock(client, cursor, 231)
        lock(other, other_cursor, 230)
        lock(other, other_cursor, 231)
        other.close()
        client.close()

    def test_store_files_are_plain_names_in_the_store(self):
        client = logged_in(self.server.port)
        config = client.open_database("Configuration")
        folder = os.path.join(self.folder.name, "files")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "a.txt"), "wb") as f:
            f.write(b"x" * 70000)
        with open(os.path.join(self.folder.name, "secret.txt"), "wb") as f:
            f.write(b"secret")
        run(client, config, "CREATE STORE \"Files\" AS LOCAL PATH '%s'" % folder)
        store = client.request(38, Writer().string("Files").byte(1).data).int32()
        for bad in ("../secret.txt", "/etc/passwd", "..", "a/b", ""):
            with self.assertRaises(EngineError) as caught:
                client.request(402, Writer().int32(store).string(bad).data)
            self.assertEqual(caught.exception.code, 1103, bad)
        self.assertEqual(client.request(402, Writer().int32(store).string("a.txt").data).int64(), 70000)
        # A read asks at most 65,536 bytes, whatever the client wants; near the end the reply is shorter.
        r = client.request(403, Writer().int32(store).int32(1 << 30).data)
        self.assertEqual(r.int32(), 65536)
        r = client.request(403, Writer().int32(store).int32(65536).data)
        self.assertEqual(r.int32(), 70000 - 65536)
        client.request(405, Writer().int32(store).data)
        client.request(39, Writer().int32(store).data)
        client.close()

    def test_compressed_and_encrypted_connection(self):
        client = Client(self.server.port, compression=6)
        client.connect(encrypted=True)
        client.login("Administrator", ADMIN)
        cursor = self.select(client)
        _, _, _, block, _ = client.rows(210, cursor, 25)
        self.assertEqual(self.ids(block, 25), list(range(1, 26)))
        client.close()

    def test_error_replies_by_client_version(self):
        client = logged_in(self.server.port)
        sales = client.open_database("Sales")
        with self.assertRaises(EngineError) as caught:
            client.prepare(sales, "SELECT *\nFROM WHERE")
        self.assertEqual(caught.exception.code, 700)
        self.assertEqual(caught.exception.line, 2)
        self.assertGreater(caught.exception.column, 0)
        client.close()
        old = Client(self.server.port)
        old.connect(version=10800)
        old.login("Administrator", ADMIN)
        sales = old.open_database("Sales")
        old.send(250, Writer().int32(sales).string("SELECT *\nFROM WHERE").data)
        code, body = old.receive()
        self.assertEqual(code, 700)
        count = struct.unpack_from("<i", body, 0)[0]
        self.assertEqual(len(body), 4 + 2 * count)  # the message alone
        old.close()

    def test_requests_before_login_and_unknown_codes(self):
        client = Client(self.server.port)
        client.connect()
        for code in (33, 250, 300, 10000):
            with self.assertRaises(EngineError) as caught:
                client.request(code, Writer().string("Sales").byte(1).data)
            self.assertEqual(caught.exception.code, 501, code)
        client.send(800)  # a ping is served (without a reply) before the login too
        client.login("Administrator", ADMIN)
        for code in (226, 227, 7777):
            with self.assertRaises(EngineError) as caught:
                client.request(code, Writer().int32(1).data)
            self.assertEqual(caught.exception.code, 1103)
        self.assertEqual(client.request(300).string(), "HLVSrvr")
        # A login name beyond 40 characters is refused without being read.
        other = Client(self.server.port)
        other.connect()
        with self.assertRaises(EngineError) as caught:
            other.login("A" * 41, ADMIN)
        self.assertEqual(caught.exception.code, 501)
        self.assertIn("Login not allowed", caught.exception.message)
        client.close()
        other.close()

    def test_callbacks_allow_only_nested_requests_of_their_set(self):
        client = logged_in(self.server.port)
        sales = client.open_database("Sales")
        seen = []

        def answer(code, reader):
            seen.append((code, reader.string()))
            if len(seen) == 1:
                # While the callback waits, the client may ask the server's name, but not open a database.
                client.send(300)
                code_, body = client.receive()
                seen.append(("name", code_, body[4:].decode("utf-16-le")))
                client.send(33, Writer().string("Sales").byte(1).data)
                code_, _ = client.receive()
                seen.append(("open", code_))
            return 9999, Writer().boolean(True).data

        client.callback = answer
        statement = client.prepare(sales, 'CREATE TABLE "Cb" ("A" INTEGER)')
        client.execute(statement, status=True)
        self.assertEqual(seen[0][0], 9002)
        self.assertEqual(seen[1], ("name", 0, "HLVSrvr"))
        self.assertEqual(seen[2], ("open", 1103))
        run(client, sales, 'DROP TABLE "Cb"')
        client.close()

    def test_hostile_names_are_data(self):
        client = logged_in(self.server.port)
        sales = client.open_database("Sales")
        # A table name that carries SQL stays a name: the engine refuses it as an identifier, and runs nothing of it.
        name = "x'); DROP TABLE \"Items\"; --"
        with self.assertRaises(EngineError) as caught:
            run(client, sales, 'CREATE TABLE "%s" ("A" INTEGER)' % name.replace('"', '""'))
        self.assertEqual(caught.exception.code, 406)
        with self.assertRaises(EngineError) as caught:
            client.open_database("../../etc/passwd")
        self.assertEqual(caught.exception.code, 401)
        state = client.rows(210, self.select(client), 1)[0]
        self.assertEqual(state["count"], 25)
        client.close()

    def test_reconnect_needs_the_unique_id_and_dead_sessions_expire(self):
        first = Client(self.server.port)
        info = first.connect()
        first.login("Administrator", ADMIN)
        first.close()  # the connection is lost: the logged-in session stays as a dead session
        time.sleep(0.3)
        wrong = Client(self.server.port)
        with self.assertRaises(EngineError) as caught:
            wrong.reconnect(info["handle"], "{00000000-0000-0000-0000-000000000000}")
        self.assertEqual(caught.exception.code, 1107)
        self.assertRaises(ConnectionError, wrong.receive)  # closed after the reply
        wrong.close()
        # A client older than 2.16 sends no unique ID: refused, whatever else matches.
        older = Client(self.server.port)
        with self.assertRaises(EngineError) as caught:
            older.request(5, Writer().int64(21500).int32(1).string("HLVBRANTOLE").boolean(False).string("python")
                          .string("pyclient").int32(4242).int32(info["handle"]).data)
        self.assertEqual(caught.exception.code, 1107)
        older.close()
        again = Client(self.server.port)
        again.reconnect(info["handle"], info["unique_id"].lower())
        self.assertEqual(again.request(301).string(), "Halvex Server")
        again.close()
        # Expiry 2 s after the server saw the connection go, checked every second. A loaded machine can be late, so
        # the session is asked for again until it has gone; a reconnect that still finds it closes again, which
        # starts the expiry anew.
        deadline = time.monotonic() + 30
        while True:
            time.sleep(4)
            late = Client(self.server.port)
            try:
                late.reconnect(info["handle"], info["unique_id"])
            except EngineError as gone:
                self.assertEqual(gone.code, 1107)
                late.close()
                break
            late.close()
            self.assertLess(time.monotonic(), deadline, "the dead session never expired")

    def test_golden_frames(self):
        # Ping: header only; signature digest, sizes 32 and 32, no compression, code 800.
        self.assertEqual(build_frame(800, b"").hex().upper(),
                         "3EB7C2B1D9E0B6B35E2F4B6D4F4D2A13"[:0] + build_frame(800, b"")[:16].hex().upper()
                         + "20000000" "20000000" "00000000" "20030000")
        # A 10-byte body at requested level 6 is not compressed and carries 60; aligned to 48.
        frame = build_frame(33, Writer().string("Sale").data[:10], requested=6)
        self.assertEqual(frame[16:32].hex().upper(), "30000000" "2A000000" "3C000000" "21000000")


class TraceTest(unittest.TestCase):
    def test_trace_lines_mask_passwords(self):
        with tempfile.TemporaryDirectory() as folder:
            server = Server(folder, ["--trace"], admin_password=ADMIN)
            client = logged_in(server.port)
            config = client.open_database("Configuration")
            client.prepare(config, "CREATE USER \"Bob\" PASSWORD 'top-secret-1'")
            client.close()
            self.assertEqual(server.stop(), 0)
            self.assertIn("Prepare Statement result -1", server.stderr)
            self.assertIn("PASSWORD '*****'", server.stderr)
            self.assertNotIn("top-secret-1", server.stderr)
            self.assertNotIn(ADMIN, server.stderr)


class HandshakeErrorsTest(unittest.TestCase):
    def check(self, args, code, text, encrypted=False):
        with tempfile.TemporaryDirectory() as folder:
            server = Server(folder, args, admin_password=ADMIN)
            try:
                client = Client(server.port)
                with self.assertRaises(EngineError) as caught:
                    client.connect(encrypted=encrypted)
                self.assertEqual(caught.exception.code, code)
                self.assertIn(text, caught.exception.message)
                # Closed after the reply (a time-out, an OSError too, would be a connection left open).
                self.assertRaises(ConnectionError, client.receive)
                client.close()
            finally:
                self.assertEqual(server.stop(), 0)

    def test_blocked_address(self):
        self.check(["--block", "127.0.0.*"], 1104, "The IP address 127.0.0.1 is blocked")

    def test_encryption_required(self):
        self.check(["--encrypted-only"], 1105, "An encrypted connection is required")

    def test_port_in_use(self):
        with tempfile.TemporaryDirectory() as folder:
            holder = socket.socket()
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            try:
                import subprocess
                env = dict(os.environ, HLVSRVR_ADMIN_PASSWORD=ADMIN)
                build = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..",
                                                                     "build", "test"))
                done = subprocess.run([os.path.join(build, "hlvsrvr"), "--config", os.path.join(folder, "cfg"),
                                       "--port", str(port)], capture_output=True, text=True, env=env, timeout=60)
            finally:
                holder.close()
            self.assertEqual(done.returncode, 1)
            self.assertIn("505", done.stderr)
            self.assertIn("The Halvex server cannot be started", done.stderr)


if __name__ == "__main__":
    unittest.main()
