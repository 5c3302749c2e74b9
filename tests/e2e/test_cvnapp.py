#!/usr/bin/env python3
"""cvnapp, the packer and checker of server applications, run as a user runs it: its command line (usage and
refusals); compile messages at the file, line and column of the program or unit for projects that do not compile, and
no file written for them; the application file of a project read back here by a reader of the file format of our own
(only the units the program uses are in it, the generated unit ServerClasses among them); and a hand-made application
file, written here by a writer of the format of our own, that lacks ServerClasses: cvnapp check names the place, and
the server that runs it logs each compile message with its unit, line and column."""

import glob
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from cvnserver import ADMIN_PASSWORD, BUILD_DIR, CvnServer  # noqa: E402

CVNAPP = os.path.join(BUILD_DIR, "cvnapp")
FORMAT_TAG = hashlib.md5("CVN Server Application".encode("utf-16-le")).digest()
PROGRAM, UNIT = 1, 2

SHOP_PROGRAM = """project Shop;

uses
   ServerClasses, Prices;

begin
   RequestManager.Request.SendContent(IntToStr(PriceOf(3)), 200, 'OK');
end.
"""

PRICES_UNIT = """unit Prices;

interface

function PriceOf(const ACount: Integer): Integer;

implementation

function PriceOf(const ACount: Integer): Integer;
begin
   Result := ACount * 7;
end;

end.
"""

UNUSED_UNIT = """unit Unused;

interface

implementation

end.
"""

BROKEN_UNIT = """unit Helper;

interface

function Twice(const A: Integer): Integer;

implementation

function Twice(const A: Integer): Integer;
begin
   Result := A * 2 + Missing;
end;

end.
"""

USES_HELPER = """project Bad;

uses
   ServerClasses, Helper;

begin
   RequestManager.Request.SendContent(IntToStr(Twice(2)), 200, 'OK');
end.
"""

# A program that needs ServerClasses, for the hand-made application file that lacks it.
HAND_PROGRAM = "project Hand;\r\n\r\nuses\r\n   ServerClasses;\r\n\r\nbegin\r\n" \
               "   RequestManager.Request.SendContent('hand', 200, 'OK');\r\nend.\r\n"


def string(text):
    data = text.encode("utf-16-le")
    return struct.pack("<i", len(data) // 2) + data


def checksum(body):
    """The complement of the standard CRC-32 of everything after the checksum."""
    return ~zlib.crc32(body) & 0xFFFFFFFF


def write_application_file(name, files):
    """An application file of (file type, name, text) program and unit entries, none a project unit."""
    header = string(name) + string("") + string("") + b"\0" + string("") + FORMAT_TAG + struct.pack("<i", len(files))
    payloads = [zlib.compress(string(text) + b"\0" + struct.pack("<i", 0), 6) for _, _, text in files]
    offset = 4 + len(header) + sum(4 + len(string(entry)) + 16 for _, entry, _ in files)
    directory = b""
    for (kind, entry, _), payload in zip(files, payloads):
        directory += struct.pack("<i", kind) + string(entry) + struct.pack("<qq", offset, len(payload))
        offset += len(payload)
    body = header + directory + b"".join(payloads)
    return struct.pack("<I", checksum(body)) + body


def read_application_file(data):
    """(name, [(file type, entry name, text)]) of an application file, its checksum and tag checked."""
    assert struct.unpack_from("<I", data)[0] == checksum(data[4:]), "checksum"
    position = 4

    def read_string():
        nonlocal position
        count = struct.unpack_from("<i", data, position)[0]
        text = data[position + 4:position + 4 + 2 * count].decode("utf-16-le")
        position += 4 + 2 * count
        return text
    name, _, _ = read_string(), read_string(), read_string()
    position += 1
    read_string()  # the defines
    assert data[position:position + 16] == FORMAT_TAG, "format tag"
    count = struct.unpack_from("<i", data, position + 16)[0]
    position += 20
    entries = []
    for _ in range(count):
        kind = struct.unpack_from("<i", data, position)[0]
        position += 4
        entry = read_string()
        offset, size = struct.unpack_from("<qq", data, position)
        position += 16
        payload = zlib.decompress(data[offset:offset + size])
        length = struct.unpack_from("<i", payload)[0]
        entries.append((kind, entry, payload[4:4 + 2 * length].decode("utf-16-le")))
    return name, entries


def cvnapp(*arguments, cwd=None):
    done = subprocess.run([CVNAPP, *arguments], capture_output=True, text=True, timeout=120, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


class CvnappTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="cvnapp-e2e.")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def project(self, name, files):
        """A project folder of the given files (name: text)."""
        folder = os.path.join(self.folder, name)
        os.makedirs(folder)
        for file_name, text in files.items():
            with open(os.path.join(folder, file_name), "w", encoding="utf-8") as f:
                f.write(text)
        return folder

    def test_command_line(self):
        shop = self.project("shop", {"Shop.kxp": SHOP_PROGRAM, "Prices.kxs": PRICES_UNIT})
        cases = [
            (["--help"], 0, "usage: cvnapp pack PROJECT [-o FILE]", ""),
            (["pack", shop, "--bogus"], 2, "", "cvnapp: unknown option --bogus"),
            (["pack", shop, "-o"], 2, "", "cvnapp: -o needs a file name"),
            (["pack"], 2, "", "cvnapp: pack needs a project"),
            (["unpack", shop], 2, "", "cvnapp: unknown command unpack"),
            ([], 2, "", "cvnapp: no command"),
            (["check", shop, shop], 2, "", "cvnapp: unexpected argument"),
            (["check", os.path.join(self.folder, "nowhere")], 1, "", "nowhere: no such file or folder"),
            (["check", shop], 0, "Shop: 0 hints, 0 warnings, 0 errors", ""),
            (["classes"], 0, "unit ServerClasses;", ""),
        ]
        for arguments, code, out, err in cases:
            answer = cvnapp(*arguments)
            self.assertEqual(answer[0], code, (arguments, answer))
            self.assertIn(out, answer[1], arguments)
            self.assertIn(err, answer[2], arguments)
        # A hint is shown at its place and does not stop the pack.
        hinted = self.project("hinted", {"Hinted.kxp": "project Hinted;\n\nprocedure P;\nvar\n   a: Integer;\n"
                                                       "begin\nend;\n\nbegin\nend.\n"})
        self.assertEqual(cvnapp("check", hinted), (0, "Hinted: 1 hints, 0 warnings, 0 errors\n",
                                                   hinted + "/Hinted.kxp:5:4: hint: The a declaration was not "
                                                            "referenced\n"))
        # The classes that programs answer with are those cvnapp compiles against.
        unit = cvnapp("classes")[1]
        for name in ("TWebServerRequestManager = class", "procedure SendContent(", "RequestManager:"):
            self.assertIn(name, unit)

    def test_projects_that_do_not_compile_name_each_place_and_write_nothing(self):
        cases = [
            # An error in the program's text.
            ({"Bad.kxp": "project Bad;\n\nvar\n   x: TNoSuchType;\n\nbegin\nend.\n"},
             ["Bad.kxp:4:7: Expected a type reference, instead found TNoSuchType"]),
            # An error in a unit: its place, then the program's reference to the unit.
            ({"Bad.dpr": USES_HELPER, "Helper.pas": BROKEN_UNIT},
             ["Helper.pas:11:22: Expected a variable, parameter, constant, property, or type reference, instead "
              "found Missing",
              "Helper.pas:11:22: Invalid expression type found, expected integer, double, date/time, or variant",
              "Bad.dpr:4:19: Cannot compile the referenced unit Helper"]),
            # A unit that the folder does not hold.
            ({"Bad.kxp": USES_HELPER},
             ["Bad.kxp:4:19: Cannot find unit file Helper.kxs in the current project directory or in the compiler "
              "search paths"]),
            # The program's header names another program than its file.
            ({"Bad.kxp": "project Other;\n\nbegin\nend.\n"}, ["Bad.kxp:1:9: Expected Bad but instead found Other"]),
        ]
        for number, (files, expected) in enumerate(cases):
            folder = self.project("bad%d" % number, files)
            code, _, err = cvnapp("check", folder)
            self.assertEqual(code, 1, err)
            self.assertEqual(err.splitlines(), [os.path.join(folder, line) for line in expected])
            output = os.path.join(self.folder, "bad%d.kxa" % number)
            code, out, err = cvnapp("pack", folder, "-o", output)
            self.assertEqual((code, out), (1, ""), err)
            self.assertEqual(err.splitlines(), [os.path.join(folder, line) for line in expected])
            self.assertFalse(os.path.exists(output))

    def test_projects_that_cannot_be_packed(self):
        cases = [
            ({}, "no program file (NAME.kxp or NAME.dpr) in the folder"),
            ({"A.kxp": "", "B.dpr": ""}, "more than one program file in the folder (A.kxp B.dpr): name the one to use"),
            ({"my-app.kxp": ""}, "my-app.kxp: the file's name must be an identifier"),
            ({"Shop.kxp": SHOP_PROGRAM, "Prices.kxs": PRICES_UNIT, "Prices.pas": PRICES_UNIT},
             "the unit Prices is also in"),
        ]
        for number, (files, expected) in enumerate(cases):
            folder = self.project("odd%d" % number, files)
            code, out, err = cvnapp("pack", folder, "-o", os.path.join(self.folder, "odd.kxa"))
            self.assertEqual((code, out), (1, ""), err)
            self.assertIn(expected, err)
            self.assertFalse(os.path.exists(os.path.join(self.folder, "odd.kxa")))

    def test_the_application_file_holds_the_program_and_the_units_it_uses(self):
        folder = self.project("shop", {"Shop.kxp": SHOP_PROGRAM, "Prices.kxs": PRICES_UNIT,
                                       "Unused.pas": UNUSED_UNIT})
        # The program file named instead of its folder; the file goes into the named folder under its own name.
        code, out, err = cvnapp("pack", os.path.join("shop", "Shop.kxp"), "-o", ".", cwd=self.folder)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Packed Shop into ./shop.kxa (%d bytes)\n" % os.path.getsize(
            os.path.join(self.folder, "shop.kxa")))
        with open(os.path.join(self.folder, "shop.kxa"), "rb") as f:
            name, entries = read_application_file(f.read())
        self.assertEqual(name, "Shop")
        self.assertEqual([(kind, entry) for kind, entry, _ in entries],
                         [(PROGRAM, "Shop"), (UNIT, "ServerClasses"), (UNIT, "Prices")])
        # The texts as written, with the line breaks of the model's source buffers.
        self.assertEqual(entries[0][2], SHOP_PROGRAM.replace("\n", "\r\n"))
        self.assertIn("unit ServerClasses;", entries[1][2])
        self.assertEqual(entries[2][2], PRICES_UNIT.replace("\n", "\r\n"))
        # What the server will load compiles.
        self.assertEqual(cvnapp("check", os.path.join(self.folder, "shop.kxa"))[0], 0)

    def test_a_hand_made_file_without_server_classes(self):
        hand = os.path.join(self.folder, "hand.kxa")
        with open(hand, "wb") as f:
            f.write(write_application_file("Hand", [(PROGRAM, "Hand", HAND_PROGRAM)]))
        message = "Cannot find unit file ServerClasses.kxs in the current project directory or in the compiler " \
                  "search paths"
        self.assertEqual(cvnapp("check", hand), (1, "", "Hand:4:4: %s\n" % message))

        # The server that loads it answers the abort and logs the message with its place.
        server = CvnServer(self.folder, {"Application Directory": "apps", "Database Directory": "db",
                                         "Log Directory": "logs", "Logging": 1, "Request Logging": 0,
                                         "IP Address": "127.0.0.1", "Default Administrator Password": ADMIN_PASSWORD})
        try:
            status, _, cookie = server.authenticate("Administrator", ADMIN_PASSWORD)
            self.assertEqual(status, 200)
            with open(hand, "rb") as f:
                server.upload_file(f.read(), "/Applications/hand.kxa", cookie)
            status, body = server.administer("installapplication", {"Name": "Hand",
                                                                    "FileName": "/Applications/hand.kxa"}, cookie)
            self.assertEqual(status, 200, body)
            status, _, _, body = server.request("GET", "/applications/Hand", cookie=cookie)
            self.assertEqual((status, body), (500, b"Referenced unit compilation failed, compilation aborted"))
        finally:
            code, _, errors = server.stop()
        self.assertEqual(code, 0, errors)
        entries = []
        for name in glob.glob(os.path.join(self.folder, "logs", "System", "*.elog")):
            with open(name, encoding="utf-8") as f:
                entries += [json.loads(line) for line in f if line.strip()]
        compiled = [entry for entry in entries if entry["ID"] == "CompileApplication"]
        self.assertEqual(len(compiled), 1, entries)
        self.assertEqual(compiled[0]["Category"], "Error")
        self.assertEqual(compiled[0]["Details"], {"Name": "Hand", "Messages": message + " (Hand, line 4, column 4)"})


if __name__ == "__main__":
    unittest.main()
