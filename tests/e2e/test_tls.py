#!/usr/bin/env python3
"""End-to-end test of the TLS layer: a secure listener (the cvn_test_tlsserver program) with a certificate made by
cvncert, reached by curl, the openssl tool and Python's ssl module; old protocols, plain and silent clients."""

import hashlib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
CVNCERT = os.path.join(BUILD_DIR, "cvncert")
SERVER = os.path.join(BUILD_DIR, "cvn_test_tlsserver")
HANDSHAKE_TIMEOUT = 2


def big_body():
    return bytes(ord("a") + i % 26 for i in range(3 << 20))


class TLSTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvntls-e2e.")
        cls.env = dict(os.environ, CVN_CERTIFICATE_STORE=os.path.join(cls.dir, "store"))
        made = subprocess.run([CVNCERT, "localhost", "-c"], env=cls.env, capture_output=True, timeout=120)
        assert made.returncode == 0, made.stdout + made.stderr
        cls.root = os.path.join(cls.dir, "store", "CURRENT_USER", "Root", "CVNRootCA.pem")
        cls.server = subprocess.Popen([SERVER, str(HANDSHAKE_TIMEOUT)], env=cls.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = cls.server.stdout.readline()
        assert line.strip().isdigit(), line + cls.server.stderr.read()
        cls.port = int(line)

    @classmethod
    def tearDownClass(cls):
        cls.server.stdin.close()
        try:
            cls.server.wait(timeout=60)
        finally:
            if cls.server.poll() is None:
                cls.server.kill()
                cls.server.wait()
            cls.server.stdout.close()
            cls.server.stderr.close()
            shutil.rmtree(cls.dir, ignore_errors=True)

    def tearDown(self):
        self.assertIsNone(self.server.poll(), "the server ended")

    def run_tool(self, *args):
        result = subprocess.run(list(args), capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        return result.returncode, result.stdout, result.stderr.decode(errors="replace")

    def s_client(self, *args):
        code, out, err = self.run_tool("openssl", "s_client", "-connect", "127.0.0.1:%d" % self.port,
                                       "-servername", "localhost", "-CAfile", self.root, "-brief", *args)
        return code, out.decode(errors="replace") + err

    def test_curl_verifies_the_server_and_reads_small_and_large_answers(self):
        url = "https://localhost:%d" % self.port
        code, out, err = self.run_tool("curl", "-sS", "--cacert", self.root, url + "/")
        self.assertEqual((code, out), (0, b"hello over TLS\n"), err)
        code, out, err = self.run_tool("curl", "-sS", "--cacert", self.root, url + "/big")
        self.assertEqual(code, 0, err)
        self.assertEqual(hashlib.sha256(out).hexdigest(), hashlib.sha256(big_body()).hexdigest())
        # Without the root the server is not trusted.
        code, out, err = self.run_tool("curl", "-sS", url + "/")
        self.assertEqual(code, 60, err)
        self.assertEqual(out, b"")

    def test_protocol_is_tls12_or_later(self):
        code, out = self.s_client()
        self.assertEqual(code, 0, out)
        self.assertIn("Protocol version: TLSv1.3", out)
        self.assertIn("Verification: OK", out)
        code, out = self.s_client("-tls1_2")
        self.assertEqual(code, 0, out)
        self.assertIn("Protocol version: TLSv1.2", out)
        # The client is allowed to offer TLS 1.1 (lowest security level): the server refuses it.
        for old in ("-tls1_1", "-tls1"):
            code, out = self.s_client(old, "-cipher", "DEFAULT@SECLEVEL=0")
            self.assertNotEqual(code, 0, out)
            self.assertIn("alert protocol version", out)

    def test_python_ssl_client(self):
        context = ssl.create_default_context(cafile=self.root)
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                self.assertIn(tls.version(), ("TLSv1.2", "TLSv1.3"))
                tls.sendall(b"GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n")
                answer = b""
                while True:
                    chunk = tls.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
        head, body = answer.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK"), head)
        self.assertEqual(body, big_body())

        # A name the certificate does not carry is refused by the client.
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                context.wrap_socket(raw, server_hostname="wrong.example.test")

    def test_plain_and_silent_clients_are_closed_without_an_answer(self):
        for name, data in (("plain HTTP", b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                           ("garbage", b"\x00" * 32 + b"garbage"), ("silence", b"")):
            with self.subTest(name):
                start = time.monotonic()
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as raw:
                    raw.sendall(data)
                    answer = b""
                    try:
                        while True:
                            chunk = raw.recv(65536)
                            if not chunk:
                                break
                            answer += chunk
                    except ConnectionResetError:
                        pass
                elapsed = time.monotonic() - start
                self.assertNotIn(b"HTTP/", answer)
                self.assertLess(elapsed, HANDSHAKE_TIMEOUT + 10)
                if not data:
                    self.assertGreaterEqual(elapsed, HANDSHAKE_TIMEOUT - 0.5)
        # Still serving.
        code, out, err = self.run_tool("curl", "-sS", "--cacert", self.root, "https://localhost:%d/" % self.port)
        self.assertEqual((code, out), (0, b"hello over TLS\n"), err)


if __name__ == "__main__":
    unittest.main()
