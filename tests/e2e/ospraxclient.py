"""A client of the ISAM database server's protocol, written from its frame description: 27-byte headers, items of
an Int32 count and bytes, zlib compression with the two-level compression byte, Blowfish-CBC from byte 20 with a zero
IV (the tail of every encrypted frame plain), and the login block encrypted with the same key."""

import hashlib
import os
import select
import signal
import socket
import struct
import subprocess
import threading
import time
import zlib

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:  # releases before the cipher moved to the "decrepit" package
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes

from cvnserver import wait_for

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
OSPSRVR = os.path.join(BUILD_DIR, "ospsrvr")
SIGNATURE = hashlib.md5(b"OSPRAXDATA").digest()
VERSION = 45000


def blowfish(key_password, data, encrypt):
    """Whole 8-byte blocks of data in CBC from a zero IV; the rest stays as it is."""
    whole = len(data) // 8 * 8
    if whole == 0:
        return data
    cipher = Cipher(Blowfish(hashlib.md5(key_password).digest()), modes.CBC(bytes(8)))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data[:whole]) + op.finalize() + data[whole:]


def item(value):
    return struct.pack("<i", len(value)) + value


def string_item(text):
    return item(text.encode("latin-1"))


class Reply:
    def __init__(self, raw, code, compression, area):
        self.raw, self.code, self.compression, self.area, self.pos = raw, code, compression, area, 0

    def next(self):
        (count,) = struct.unpack_from("<i", self.area, self.pos)
        value = self.area[self.pos + 4:self.pos + 4 + count]
        self.pos += 4 + count
        return value

    def int32(self):
        return struct.unpack("<i", self.next())[0]

    def int64(self):
        return struct.unpack("<q", self.next())[0]

    def text(self):
        return self.next().decode("latin-1")

    def error_message(self):
        """The message of an error block (its sixth string)."""
        for _ in range(5):
            self.next()
        return self.text()


class Client:
    def __init__(self, port, encrypted=False, compression=0, password=b"vidoverevev", source=None, timeout=10):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        if source:
            self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.encrypted, self.compression, self.password = encrypted, compression, password
        self.initializing = True
        self.peer_version = 0
        self.handle, self.unique_id = 0, ""

    def close(self):
        self.sock.close()

    def frame(self, code, items=(), compression=None):
        level = self.compression if compression is None else compression
        area = b"".join(items)
        applied = level
        if self.peer_version >= 41100 and level > 0:
            applied = 0 if len(area) <= 16 else 1 if len(area) <= 1024 else level
        byte = applied if applied == level else applied + 10 * level
        if applied:
            area = zlib.compress(area, applied)
        total = (27 + len(area) + 7) // 8 * 8
        data = SIGNATURE + struct.pack("<iBHi", total, byte, code, len(area)) + area
        data += bytes(total - len(data))
        if self.encrypted and not self.initializing:
            data = data[:20] + blowfish(self.password, data[20:], True)
        return data

    def send(self, code, items=(), compression=None):
        self.sock.sendall(self.frame(code, items, compression))

    def recv_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def receive(self):
        head = self.recv_exactly(20)
        assert head[:16] == SIGNATURE
        (total,) = struct.unpack_from("<i", head, 16)
        raw = head + self.recv_exactly(total - 20)
        data = raw
        if self.encrypted and not self.initializing:
            data = raw[:20] + blowfish(self.password, raw[20:], False)
        compression, code, size = struct.unpack_from("<BHi", data, 20)
        area = data[27:27 + size]
        if (compression if compression < 10 else compression % 10) != 0:
            area = zlib.decompress(area)
        return Reply(raw, code, compression, area)

    def request(self, code, items=(), compression=None):
        self.send(code, items, compression)
        reply = self.receive()
        self.initializing = False
        return reply

    def connect(self, version=VERSION):
        reply = self.request(0, [item(struct.pack("<q", version)), item(bytes([self.encrypted])),
                                 string_item("pyclient%d" % os.getpid()), item(struct.pack("<i", 1))])
        if reply.code == 0:
            self.handle = reply.int32()
            self.peer_version = reply.int64()
            self.build = reply.int32()
            self.tag = reply.text()
            self.unique_id = reply.text()
        return reply

    def login_block(self, user, password):
        u, p = user.encode("latin-1"), password.encode("latin-1")
        size = (len(u) + len(p) + 2 + 7) // 8 * 8
        block = bytes([len(u)]) + u + bytes([len(p)]) + p
        block += bytes(size - len(block))
        return blowfish(self.password, block, True)

    def login(self, user, password):
        block = self.login_block(user, password)
        return self.request(20, [item(struct.pack("<i", len(block))), item(block)])

    def reconnect(self, handle, unique_id=None):
        items = [item(struct.pack("<q", VERSION)), item(struct.pack("<i", handle)), item(bytes([self.encrypted])),
                 string_item("pyclient%d" % os.getpid()), item(struct.pack("<i", 1))]
        if unique_id is not None:
            items.append(string_item(unique_id))
        return self.request(10, items)

    def open_database(self, name):
        """The handle of the database opened by name ("Memory": the session's in-memory tables)."""
        reply = self.request(60, [string_item(name), item(b"\x00")])
        assert reply.code == 0, reply.code
        return reply.int32()

    def statement(self, database):
        reply = self.request(790, [item(struct.pack("<i", database))])
        assert reply.code == 0, reply.code
        return reply.int32()

    def prepare(self, statement, sql):
        """The reply to the preparation of the SQL text (bytes or str)."""
        text = sql if isinstance(sql, bytes) else sql.encode("latin-1")
        return self.request(800, [item(struct.pack("<i", statement)), item(struct.pack("<i", len(text))), item(text),
                                  item(b"\x00"), item(struct.pack("<i", -1))])

    def execute(self, statement):
        """The reply to the execution of the prepared statement, without parameters."""
        return self.request(810, [item(struct.pack("<i", statement)), item(struct.pack("<H", 0)), item(b"\x00")])

    def run_sql(self, database, sql):
        """Prepares and executes on a new statement; its handle."""
        handle = self.statement(database)
        reply = self.prepare(handle, sql)
        assert reply.code == 0, (reply.code, sql[:80])
        reply = self.execute(handle)
        assert reply.code == 0, (reply.code, sql[:80])
        return handle

    def closed_by_peer(self, wait=5.0):
        """True when the server closes the connection (no bytes, or a reset) within the time."""
        end = time.time() + wait
        while time.time() < end:
            ready, _, _ = select.select([self.sock], [], [], 0.2)
            if ready:
                try:
                    return self.sock.recv(65536) == b""
                except (ConnectionResetError, OSError):
                    return True
        return False


class Server:
    """ospsrvr on loopback with any free port, its log lines gathered from standard error."""

    def __init__(self, folder, args=(), env=None):
        environment = dict(os.environ)
        environment.update(env or {})
        self.proc = subprocess.Popen([OSPSRVR, "--address", "127.0.0.1", "--port", "0",
                                      "--config", os.path.join(folder, "ospsrvr"), *args],
                                     cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        line = self.proc.stdout.readline().decode()
        if "port" not in line:
            self.proc.kill()
            raise RuntimeError("ospsrvr did not start: " + line + self.proc.stderr.read().decode())
        self.port = int(line.split()[-1])
        self.admin_port = None
        if "--admin-port" in args:
            self.admin_port = int(self.proc.stdout.readline().decode().split()[-1])
        self.log = []
        self.reader = threading.Thread(target=self._read_log, daemon=True)
        self.reader.start()

    def _read_log(self):
        for line in self.proc.stderr:
            self.log.append(line.decode(errors="replace").rstrip())

    def wait_log(self, text, timeout=10, count=1):
        """True once count lines of the log hold the text."""
        return wait_for(lambda: sum(text in line for line in self.log) >= count, timeout)

    def alive(self):
        return self.proc.poll() is None

    def rss_mb(self):
        """The server's resident memory (VmRSS) in MB."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
        raise RuntimeError("no VmRSS")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()
