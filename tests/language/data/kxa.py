#!/usr/bin/env python3
# An independent reader and writer of application files: "read FILE" prints the header and every entry (type, name,
# offset, size, and for program and unit payloads the project flag and designer type); "write FILE" writes a
# program, a unit with a form and an interface.
import hashlib, struct, sys, zlib

TAG = hashlib.md5("CVN Server Application".encode("utf-16-le")).digest()

def rstr(b, p):
    n, = struct.unpack_from("<i", b, p)
    return b[p + 4:p + 4 + 2 * n].decode("utf-16-le"), p + 4 + 2 * n

def wstr(s):
    e = s.encode("utf-16-le")
    return struct.pack("<i", len(e) // 2) + e

def read(path):
    b = open(path, "rb").read()
    assert struct.unpack_from("<I", b, 0)[0] == ~zlib.crc32(b[4:]) & 0xFFFFFFFF, "checksum"
    p = 4
    for field in ("name", "title", "version"):
        v, p = rstr(b, p)
        print(field, v)
    print("encrypted", b[p])
    v, p = rstr(b, p + 1)
    print("defines", repr(v))
    assert b[p:p + 16] == TAG, "tag"
    n, = struct.unpack_from("<i", b, p + 16)
    p += 20
    for _ in range(n):
        t, = struct.unpack_from("<i", b, p)
        name, p = rstr(b, p + 4)
        off, size = struct.unpack_from("<qq", b, p)
        p += 16
        assert b[off:off + 2] in (b"\x78\x9c", b"\x78\x5e", b"\x78\x01", b"\x78\xda"), "zlib header"
        data = zlib.decompress(b[off:off + size])
        text, q = rstr(data, 0)
        extra = f" project={data[q]} designer={struct.unpack_from('<i', data, q + 1)[0]}" if t in (1, 2) else ""
        print(f"entry {t} {name} {off} {size}{extra} text={text[:12]!r}")

def write(path):
    form = wstr('{"ClassName":"TForm","Name":"PyForm"}')
    prog = wstr("project Py;\r\n\r\ncontains PyUnit;\r\n\r\nuses WebReq;\r\n\r\nbegin\r\nend.") + b"\0" + struct.pack("<i", 0)
    unit = wstr("unit PyUnit;\r\n\r\ninterface\r\n\r\nimplementation\r\n\r\nend.") + b"\1" + struct.pack("<i", 4) + form
    files = [(1, "Py", prog), (2, "PyUnit", unit), (4, "PyUnit", form), (3, "IPy", wstr('{"ControlClassName":"TPy"}'))]
    head = wstr("Py") + wstr("Py Title") + wstr("1.0") + b"\1" + wstr("SERVER\r\nDEBUG\r\n") + TAG
    head += struct.pack("<i", len(files))
    pos = 4 + len(head) + sum(24 + 2 * len(n) for _, n, _ in files)
    directory = payloads = b""
    for t, n, data in files:
        z = zlib.compress(data, 6)
        directory += struct.pack("<i", t) + wstr(n) + struct.pack("<qq", pos, len(z))
        payloads += z
        pos += len(z)
    body = head + directory + payloads
    open(path, "wb").write(struct.pack("<I", ~zlib.crc32(body) & 0xFFFFFFFF) + body)

{"read": read, "write": write}[sys.argv[1]](sys.argv[2])
