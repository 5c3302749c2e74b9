#!/usr/bin/env python3
"""hlvsrvr refuses what it must, with the standard-library client of hlvclient.py: every request code before a
login (and before a connect), a table of hostile names in every request that carries a name, and the golden
frames pinned byte for byte in hex (the same frames the in-process codec test pins)."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hlvclient import Blowfish, Client, EngineError, Server, Writer, build_frame, digest  # noqa: E402

ADMIN = "admin-secret"
HEADER_FILE = os.path.join(os.path.dirname(__file__), "..", "..", "hlv", "clientserver", "hlvcsmsg.h")


def request_codes():
    """Every request and callback code the protocol header names, and codes it does not know."""
    with open(HEADER_FILE, encoding="utf-8") as f:
        codes = {int(value) for value in re.findall(r"\brc[A-Z]\w*\s*=\s*(\d+)", f.read())}
    assert len(codes) > 50, "the request codes were not found in the protocol header"
    return sorted(codes | set(range(216, 247)) | set(range(363, 375)) | {0, 1, 6, 7777, 2 ** 31 - 1})


def refused(client, code, body):
    """The error code of the reply to one request, or None when the server served it."""
    try:
        client.request(code, body)
        return None
    except EngineError as error:
        return error.code


FOLDER = None
SERVER = None


def setUpModule():
    global FOLDER, SERVER
    FOLDER = tempfile.TemporaryDirectory()
    os.makedirs(os.path.join(FOLDER.name, "files"))
    SERVER = Server(FOLDER.name, admin_password=ADMIN)


def tearDownModule():
    code = SERVER.stop()
    FOLDER.cleanup()
    assert code == 0, SERVER.stderr


# A body that would satisfy most readers: a handle, a name, a lock type, and some room for counts.
BODY = bytes(Writer().int32(1).string("Configuration").byte(1).int32(1).int32(0).data)


class RequestsBeforeLoginTest(unittest.TestCase):

    def test_every_request_after_connect_and_before_login_gets_501(self):
        client = Client(SERVER.port)
        client.connect()
        served = {3, 4, 800}  # the login; a logout and a ping carry no reply
        for code in request_codes():
            if code in served:
                continue
            got = refused(client, code, BODY)
            # A second connect or reconnect on a connected session is an invalid request; all else is not logged in.
            self.assertEqual(got, 1103 if code in (2, 5) else 501, code)
        client.send(4)  # a logout before the login is refused without a reply and leaves the session usable
        client.send(800)
        client.login("Administrator", ADMIN)
        self.assertEqual(client.request(300).string(), "HLVSrvr")
        self.assertGreater(client.open_database("Configuration"), 0)
        client.close()

    def test_every_request_before_connect_is_refused(self):
        client = Client(SERVER.port)
        for code in request_codes():
            if code in (2, 4, 5, 800):  # the handshakes; a logout and a ping carry no reply
                continue
            got = refused(client, code, BODY)
            self.assertIn(got, (501, 1103), code)
        client.connect()
        client.login("Administrator", ADMIN)
        self.assertEqual(client.request(301).string(), "Halvex Server")
        client.close()

    def test_a_wrong_password_leaves_the_session_refusing(self):
        client = Client(SERVER.port)
        client.connect()
        with self.assertRaises(EngineError) as caught:
            client.login("Administrator", "not-the-password")
        self.assertEqual(caught.exception.code, 501)
        for code in (33, 38, 250, 300, 401, 10000):
            self.assertEqual(refused(client, code, BODY), 501, code)
        client.close()


# Names a client may send where the server expects a plain name. Each is data: it is refused with an error reply or
# stays a name inside its folder; the server never crashes and never touches a path outside the store.
HOSTILE_NAMES = [
    "",
    ".",
    "..",
    "../secret.txt",
    "../../../../etc/passwd",
    "/etc/passwd",
    "sub/../../secret.txt",
    "..\\secret.txt",
    "C:\\Windows\\win.ini",
    "a\x00b",
    "line\nbreak",
    "tab\there",
    "del\x7f",
    "x" * 256,
    "x" * 70000,
    "%s%s%s%n",
    "'; DROP TABLE \"Items\"; --",
    "*",
    "?",
    "CON",
    "name with spaces ",
    "\u00e9t\u00e9 \u65e5\u672c",
    "\ud800",  # half a surrogate pair: no valid text in any encoding
    "\ufeff",
]
PLAIN_NAME = re.compile(r"^[^/\\\x00-\x1f\x7f]{1,255}$")


def name_bytes(name):
    raw = name.encode("utf-16-le", "surrogatepass")
    return Writer().int32(len(raw) // 2).raw(raw).data


class HostileNamesTest(unittest.TestCase):
    def test_hostile_name_table(self):
        folder = FOLDER.name
        store_folder = os.path.join(folder, "files")
        with open(os.path.join(store_folder, "a.txt"), "wb") as f:
            f.write(b"inside")
        with open(os.path.join(folder, "secret.txt"), "wb") as f:
            f.write(b"secret")
        client = Client(SERVER.port)
        client.connect()
        client.login("Administrator", ADMIN)
        config = client.open_database("Configuration")
        client.execute(client.prepare(config, "CREATE STORE \"Files\" AS LOCAL PATH '%s'" % store_folder))
        store = client.request(38, Writer().string("Files").byte(1).data).int32()
        outside = sorted(os.listdir(folder))
        for name in HOSTILE_NAMES:
            encoded = name_bytes(name)
            plain = PLAIN_NAME.match(name) is not None and name not in (".", "..")
            cases = [
                (402, Writer().int32(store).raw(encoded).data),  # begin reading
                (406, Writer().int32(store).raw(encoded).data),  # begin writing
                (412, Writer().int32(store).raw(encoded).data),  # delete
                (401, Writer().int32(store).raw(encoded).data),  # list by mask
                (410, Writer().int32(store).string("a.txt").raw(encoded).data),  # copy to
                (411, Writer().int32(store).raw(encoded).string("b.txt").data),  # rename from
            ]
            for code, body in cases:
                got = refused(client, code, bytes(body))
                if not plain:
                    self.assertEqual(got, 1103, (code, name[:40]))
                elif got is None and code == 406:
                    client.request(409, Writer().int32(store).data)  # end the write it began
                elif got is None and code == 402:
                    client.request(405, Writer().int32(store).data)
            # Names of databases, stores and users: an error reply, nothing opened, nothing run.
            self.assertIsNotNone(refused(client, 33, bytes(Writer().raw(encoded).byte(1).data)), name[:40])
            self.assertIsNotNone(refused(client, 38, bytes(Writer().raw(encoded).byte(1).data)), name[:40])
            # The server still serves, and nothing appeared or went away outside the store's folder.
            self.assertEqual(client.request(300).string(), "HLVSrvr")
            self.assertEqual(sorted(os.listdir(folder)), outside, name[:40])
        with open(os.path.join(folder, "secret.txt"), "rb") as f:
            self.assertEqual(f.read(), b"secret")
        with open(os.path.join(store_folder, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"inside")
        client.close()

    def test_hostile_login_names(self):
        # A login name is read as text, compared as a name, and refused (501) whatever it carries.
        for name in HOSTILE_NAMES[::3]:
            client = Client(SERVER.port)
            client.connect()
            self.assertEqual(refused(client, 3, bytes(Writer().raw(name_bytes(name)).string(ADMIN).data)), 501,
                             name[:40])
            client.close()


class GoldenFramesTest(unittest.TestCase):
    """The frames pinned here in full are the ones tests/hlv/test_hlvcomms.cpp pins for the engine's own codec."""

    SIGNATURE = "D427B1B8CFA4C9508F40DC298CC3BA13"

    def test_signature_is_the_digest_of_the_engine_name(self):
        self.assertEqual(digest("Halvex Engine").hex().upper(), self.SIGNATURE)

    def test_ping_frame(self):
        self.assertEqual(build_frame(800, b"").hex().upper(),
                         self.SIGNATURE + "20000000" "20000000" "00000000" "20030000")

    def test_open_database_frame(self):
        body = Writer().string("Sales").byte(1).data
        self.assertEqual(build_frame(33, body).hex().upper(),
                         self.SIGNATURE + "30000000" "2F000000" "00000000" "21000000"
                         "05000000530061006C00650073000100")

    def test_login_frame_is_encrypted_with_the_default_password(self):
        body = Writer().string("Ann").string("pw").data
        frame = build_frame(3, body, cipher=Blowfish(digest("vidoverevev")))
        self.assertEqual(frame.hex().upper(),
                         self.SIGNATURE + "38000000" "32000000" "00000000" "03000000"
                         "F59704307FAEAF1BC93F92FDDFC55A750AF813485934779B")

    def test_small_body_is_not_compressed_and_says_so(self):
        # At requested level 6 a body of 16 bytes or less is sent as it is; the header carries 60 (6 asked, 0 used).
        frame = build_frame(33, bytes(10), requested=6)
        self.assertEqual(frame[16:32].hex().upper(), "30000000" "2A000000" "3C000000" "21000000")

    def test_the_server_answers_a_hand_built_ping_and_name_request(self):
        client = Client(SERVER.port)
        client.connect()
        client.login("Administrator", ADMIN)
        # Raw bytes on the socket, as pinned above: a ping (no reply) then a name request (300).
        client.sock.sendall(bytes.fromhex(self.SIGNATURE + "20000000" "20000000" "00000000" "20030000"))
        client.sock.sendall(bytes.fromhex(self.SIGNATURE + "20000000" "20000000" "00000000" "2C010000"))
        code, body = client.receive()
        self.assertEqual(code, 0)
        self.assertEqual(body.hex().upper(), "07000000" + "HLVSrvr".encode("utf-16-le").hex().upper())
        client.close()


if __name__ == "__main__":
    unittest.main()
