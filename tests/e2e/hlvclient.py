"""A client of the SQL engine server's protocol written with Python's standard library alone (socket, struct,
zlib, hashlib): frames with their signature digest, compression by body size and the Blowfish-CBC body
encryption (the cipher's tables are the hexadecimal digits of pi, computed here), strings as UTF-16LE, and the
request codes the tests use. It is an independent peer of the server, so it checks the wire format itself."""

import hashlib
import socket
import struct
import zlib

HEADER = 32
VERSION = 23600  # 2.36 as a Currency value


def _pi_hex_words(count):
    """The first `count` 32-bit words of pi's fractional hexadecimal digits (Machin's formula on integers)."""
    bits = count * 32 + 64
    one = 1 << bits

    def arctan_inv(x):
        total, term, n, sign = 0, one // x, 1, 1
        x2 = x * x
        while term:
            total += sign * (term // n)
            term //= x2
            n += 2
            sign = -sign
        return total

    pi = 4 * (4 * arctan_inv(5) - arctan_inv(239))
    frac = pi - 3 * one
    frac >>= 64
    return [(frac >> (32 * (count - 1 - i))) & 0xFFFFFFFF for i in range(count)]


class Blowfish:
    _tables = None

    def __init__(self, key):
        if Blowfish._tables is None:
            Blowfish._tables = _pi_hex_words(18 + 4 * 256)
        words = Blowfish._tables
        self.p = list(words[:18])
        self.s = [list(words[18 + 256 * i:18 + 256 * (i + 1)]) for i in range(4)]
        j = 0
        for i in range(18):
            data = 0
            for _ in range(4):
                data = (data << 8) | key[j]
                j = (j + 1) % len(key)
            self.p[i] ^= data
        left = right = 0
        for i in range(0, 18, 2):
            left, right = self._encrypt(left, right)
            self.p[i], self.p[i + 1] = left, right
        for box in self.s:
            for i in range(0, 256, 2):
                left, right = self._encrypt(left, right)
                box[i], box[i + 1] = left, right

    def _f(self, x):
        s = self.s
        h = (s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) & 0xFFFFFFFF
        return ((h ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF]) & 0xFFFFFFFF

    def _encrypt(self, left, right):
        for i in range(16):
            left ^= self.p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= self.p[16]
        left ^= self.p[17]
        return left, right

    def _decrypt(self, left, right):
        for i in range(17, 1, -1):
            left ^= self.p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= self.p[1]
        left ^= self.p[0]
        return left, right

    def encrypt_cbc(self, data):
        out, prev = bytearray(), (0, 0)
        whole = len(data) - len(data) % 8
        for at in range(0, whole, 8):
            left, right = struct.unpack(">II", data[at:at + 8])
            prev = self._encrypt(left ^ prev[0], right ^ prev[1])
            out += struct.pack(">II", *prev)
        return bytes(out) + data[whole:]

    def decrypt_cbc(self, data):
        out, prev = bytearray(), (0, 0)
        whole = len(data) - len(data) % 8
        for at in range(0, whole, 8):
            block = struct.unpack(">II", data[at:at + 8])
            left, right = self._decrypt(*block)
            out += struct.pack(">II", left ^ prev[0], right ^ prev[1])
            prev = block
        return bytes(out) + data[whole:]


def digest(text):
    return hashlib.md5(text.encode("utf-16-le")).digest()


class Writer:
    def __init__(self):
        self.data = bytearray()

    def int32(self, v):
        self.data += struct.pack("<i", v)
        return self

    def uint32(self, v):
        self.data += struct.pack("<I", v)
        return self

    def int64(self, v):
        self.data += struct.pack("<q", v)
        return self

    def byte(self, v):
        self.data += struct.pack("<B", v)
        return self

    def boolean(self, v):
        return self.byte(1 if v else 0)

    def string(self, s):
        raw = s.encode("utf-16-le")
        self.int32(len(raw) // 2)
        self.data += raw
        return self

    def raw(self, b):
        self.data += b
        return self


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def _take(self, fmt):
        size = struct.calcsize(fmt)
        value = struct.unpack_from(fmt, self.data, self.at)[0]
        self.at += size
        return value

    def int32(self):
        return self._take("<i")

    def uint32(self):
        return self._take("<I")

    def int64(self):
        return self._take("<q")

    def double(self):
        return self._take("<d")

    def byte(self):
        return self._take("<B")

    def boolean(self):
        return self.byte() != 0

    def string(self):
        n = self.int32()
        raw = self.data[self.at:self.at + 2 * n]
        self.at += 2 * n
        return raw.decode("utf-16-le", "surrogatepass")  # the server may echo half a surrogate pair it was sent

    def bytes(self, n):
        raw = self.data[self.at:self.at + n]
        self.at += n
        return raw


class EngineError(Exception):
    def __init__(self, code, message, line=0, column=0):
        super().__init__("%d: %s" % (code, message))
        self.code, self.message, self.line, self.column = code, message, line, column


def build_frame(code, body, requested=0, cipher=None, signature="Halvex Engine"):
    """One frame as the engine writes it: compression by body size, header, padding, encryption."""
    used = 0
    if requested:
        used = 0 if len(body) <= 16 else (1 if len(body) <= 1024 else requested)
    if used:
        body = zlib.compress(bytes(body), used)
    unaligned = HEADER + len(body)
    aligned = (unaligned + 7) & ~7
    body = bytes(body) + b"\0" * (aligned - unaligned)
    if cipher is not None:
        body = cipher.encrypt_cbc(body)
    compression = used if used == requested else used + 10 * requested
    return digest(signature) + struct.pack("<iiii", aligned, unaligned, compression, code) + body


class Client:
    """One connection. `callback(code, reader)` answers server callbacks: it returns the answer's body."""

    # The time-out only ends a test whose server stopped answering. It is generous: a sanitized server on a loaded
    # machine can take several seconds for a login (a password hash of many rounds).
    def __init__(self, port, host="127.0.0.1", password="vidoverevev", compression=0, timeout=60):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.cipher = Blowfish(digest(password))
        self.compression = compression
        self.initializing = True
        self.encrypted = False
        self.callback = None
        self.callbacks = []

    def close(self):
        self.sock.close()

    def _encrypts(self, code):
        return not self.initializing and (self.encrypted or code in (3, 9000, 9998))

    def send(self, code, body=b""):
        cipher = self.cipher if self._encrypts(code) else None
        self.sock.sendall(build_frame(code, bytes(body), self.compression, cipher))

    def _recv_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the server closed the connection")
            data += chunk
        return bytes(data)

    def receive(self):
        header = self._recv_exact(HEADER)
        assert header[:16] == digest("Halvex Engine"), "signature"
        aligned, unaligned, compression, code = struct.unpack("<iiii", header[16:])
        assert HEADER <= unaligned <= aligned and aligned % 8 == 0
        body = self._recv_exact(aligned - HEADER)
        if self._encrypts(code):
            body = self.cipher.decrypt_cbc(body)
        body = body[:unaligned - HEADER]
        used = compression if compression < 10 else compression % 10
        if used:
            body = zlib.decompress(body)
        return code, body

    def request(self, code, body=b"", reply=True):
        """Sends a request and returns the reply's reader (code 0), answering callbacks on the way; an error reply
        raises EngineError."""
        self.send(code, body)
        if not reply:
            return None
        while True:
            rcode, rbody = self.receive()
            if 9000 <= rcode <= 9005:
                self.callbacks.append((rcode, rbody))
                answer_code, answer = self.callback(rcode, Reader(rbody)) if self.callback else (9999, Writer().boolean(True).data)
                self.send(answer_code, answer)
                continue
            self.initializing = False
            if rcode != 0:
                r = Reader(rbody)
                message = r.string()
                line = r.int32() if r.at < len(rbody) else 0
                column = r.int32() if r.at < len(rbody) else 0
                raise EngineError(rcode, message, line, column)
            return Reader(rbody)

    # ---- Requests ----

    def connect(self, encrypted=False, version=VERSION, name="pyclient"):
        w = (Writer().int64(version).int32(1).string("HLVBRANTOLE").boolean(encrypted).string("python")
             .string(name).string("a test client").int32(4242).boolean(False).byte(0).int32(15).int32(100)
             .boolean(False).boolean(False).uint32(1000).int32(0).int32(0).int32(0))
        r = self.request(2, w.data)
        self.encrypted = encrypted
        self.version = version
        info = {"version": r.int64(), "build": r.int32(), "type": r.string(), "handle": r.int32()}
        info["unique_id"] = r.string() if version >= 21600 else ""
        return info

    def reconnect(self, handle, unique_id, encrypted=False, name="pyclient"):
        w = (Writer().int64(VERSION).int32(1).string("HLVBRANTOLE").boolean(encrypted).string("python")
             .string(name).int32(4242).int32(handle).string(unique_id))
        self.request(5, w.data)
        self.encrypted = encrypted

    def login(self, user, password):
        self.request(3, Writer().string(user).string(password).data)

    def open_database(self, name):
        return self.request(33, Writer().string(name).byte(1).data).int32()

    def prepare(self, database, sql):
        r = self.request(250, Writer().int32(database).string(sql).data)
        return r.int32()

    def execute(self, statement, progress=False, status=False):
        w = (Writer().int32(statement).boolean(True).boolean(False).boolean(False).int32(0).boolean(progress)
             .boolean(status).boolean(False).int32(0))
        r = self.request(251, w.data)
        live, plan, affected, elapsed, result = r.boolean(), r.string(), r.int32(), r.int32(), r.boolean()
        cursor = r.int32()
        return {"affected": affected, "cursor": cursor, "live": live, "result": result}

    def rows(self, code, cursor, rows_to_read):
        r = self.request(code, Writer().int32(cursor).int32(rows_to_read).data)
        state = {"index": r.int32(), "filters": r.boolean(), "time": r.double(), "range": r.boolean(),
                 "count": r.int32(), "total": r.int32()}
        bof, eof, n = r.boolean(), r.boolean(), r.int32()
        block = r.bytes(n)
        current = r.int32()
        return state, bof, eof, block, current


class Server:
    """hlvsrvr on an ephemeral loopback port over a configuration folder of its own."""

    def __init__(self, folder, args=(), env=None, admin_password="admin-secret"):
        import os
        import subprocess
        build = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
        self.binary = os.path.join(build, "hlvsrvr")
        self.folder = folder
        environment = dict(os.environ)
        environment["HLVSRVR_ADMIN_PASSWORD"] = admin_password
        environment.update(env or {})
        self.process = subprocess.Popen([self.binary, "--config", os.path.join(folder, "cfg"), "--port", "0"]
                                        + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=environment)
        line = self.process.stdout.readline()
        if "port" not in line:
            self.process.kill()
            raise RuntimeError("hlvsrvr did not start: " + line + self.process.stderr.read())
        self.port = int(line.split()[-1])

    def stop(self):
        import signal
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except Exception:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.stderr = self.process.stderr.read()
        self.process.stderr.close()
        return self.process.returncode
