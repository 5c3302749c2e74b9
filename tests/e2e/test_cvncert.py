#!/usr/bin/env python3
"""End-to-end test of cvncert: checks, creates and removes certificates in a temporary store, verifies them with the
openssl tool and uses them for a real TLS handshake with Python's ssl module."""

import os
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
CVNCERT = os.path.join(BUILD_DIR, "cvncert")


class CVNCertTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cvncert-e2e.")
        self.store = os.path.join(self.dir, "store")
        self.env = dict(os.environ, CVN_CERTIFICATE_STORE=self.store)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_cert(self, *args):
        result = subprocess.run([CVNCERT, *args], env=self.env, capture_output=True, timeout=120)
        self.assertEqual(result.stderr, b"", result.stderr.decode(errors="replace"))
        return result.returncode, result.stdout.decode("utf-8")

    def lines(self, output):
        """The lines after the banner (which ends with an empty line)."""
        return output.split("\n\n", 1)[1].splitlines()

    def path(self, store_type, store, name, ext=".pem"):
        return os.path.join(self.store, store_type, store, name + ext)

    def openssl(self, *args):
        result = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout + result.stderr

    def test_usage_and_banner(self):
        # No name, an empty one, or --help (also after the name): the usage, which tells where the store is.
        for args in [(), ("",), ("--help",), ("web01", "--help")]:
            code, out = self.run_cert(*args)
            self.assertEqual(code, 0)
            self.assertTrue(out.startswith("Corvane 3 Certificate Utility\nVersion 3.02 (3.02 Build 8)\n"), out)
            usage = out.split("\n\n", 1)[1]
            self.assertTrue(usage.startswith("Usage: cvncert <Certificate Name>\r\n-s<Certificate Store Name>\r\n"))
            self.assertIn('-s Certificate store name, enclose in double quotes (default is "My")\r\n', usage)
            self.assertIn("Exit codes are 0 for success, 1 for failure\r\n", usage)
            self.assertTrue(usage.endswith(
                "\r\nCertificate store: %s/<store type>/<store name> (the environment variable CVN_CERTIFICATE_STORE "
                "names another folder; cvnsrvr reads the store from the same place)\r\n\n" % self.store), repr(usage))
        self.assertFalse(os.path.exists(self.store))

    def test_command_lines_that_are_not_understood_end_with_2_before_anything_is_done(self):
        for args, message in [
                (("-c", "web01"), "unknown option -c; the certificate name comes first"),
                (("--store=x",), "unknown option --store=x; the certificate name comes first"),
                (("web01", "-c", "-x"), "unknown option -x"),
                (("web01", "-cx"), "unknown option -cx"),
                (("web01", "/q"), "unknown option /q"),
                (("web01", "create"), 'unexpected argument "create" after the certificate name')]:
            result = subprocess.run([CVNCERT, *args], env=self.env, capture_output=True, timeout=120)
            self.assertEqual(result.returncode, 2, args)
            self.assertEqual(result.stderr.decode(), "cvncert: %s (cvncert --help shows the usage)\n" % message)
        self.assertFalse(os.path.exists(self.store))

    def test_create_verify_check_and_remove(self):
        code, out = self.run_cert("web01.example.test")
        self.assertEqual((code, self.lines(out)), (0, [
            "Checking for the web01.example.test certificate in the My store (CURRENT_USER)",
            "The web01.example.test certificate does not exist in the My store (CURRENT_USER)",
            "Store folder: " + os.path.join(self.store, "CURRENT_USER", "My")]))

        # -c before -r: create wins. The files written are named.
        code, out = self.run_cert("web01.example.test", "-c", "-r")
        self.assertEqual((code, self.lines(out)), (0, [
            "Creating the web01.example.test certificate in the My store (CURRENT_USER)",
            "The web01.example.test certificate was created successfully in the My store (CURRENT_USER)",
            "Certificate: " + self.path("CURRENT_USER", "My", "web01.example.test"),
            "Private key: " + self.path("CURRENT_USER", "My/keys", "web01.example.test", ".key"),
            "Root certificate (clients trust this one): " + self.path("CURRENT_USER", "Root", "CVNRootCA"),
            "Private key: " + self.path("CURRENT_USER", "Root/keys", "CVNRootCA", ".key")]))

        # Export the PEMs from the store files and check them with openssl.
        root = os.path.join(self.dir, "root.pem")
        server = os.path.join(self.dir, "server.pem")
        shutil.copy(self.path("CURRENT_USER", "Root", "CVNRootCA"), root)
        shutil.copy(self.path("CURRENT_USER", "My", "web01.example.test"), server)
        code, out = self.openssl("verify", "-CAfile", root, "-purpose", "sslserver",
                                 "-verify_hostname", "web01.example.test", server)
        self.assertEqual((code, out.strip()), (0, server + ": OK"))

        _, text = self.openssl("x509", "-in", root, "-noout", "-text")
        self.assertRegex(text, r"Basic Constraints: critical\s+CA:TRUE")
        self.assertRegex(text, r"Key Usage: critical\s+Certificate Sign, CRL Sign")
        self.assertIn("Subject: CN = CVNRootCA, O = Vantrel Software Inc", text)
        _, text = self.openssl("x509", "-in", server, "-noout", "-text")
        self.assertIn("Issuer: CN = CVNRootCA, O = Vantrel Software Inc", text)
        self.assertIn("Subject: CN = web01.example.test, O = Vantrel Software Inc", text)
        self.assertIn("Signature Algorithm: sha256WithRSAEncryption", text)
        self.assertIn("Public-Key: (2048 bit)", text)
        self.assertRegex(text, r"Extended Key Usage: \s+TLS Web Server Authentication")
        self.assertRegex(text, r"Subject Alternative Name: \s+DNS:web01.example.test\n")

        # The keys are private.
        keys = os.path.join(self.store, "CURRENT_USER", "My", "keys")
        self.assertEqual(stat.S_IMODE(os.stat(keys).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(keys, "web01.example.test.key")).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("CURRENT_USER", "Root", "CVNRootCA", ".key")
                                              .replace("/Root/", "/Root/keys/")).st_mode), 0o600)

        code, out = self.run_cert("WEB01.Example.Test")
        self.assertEqual((code, self.lines(out)[1:3]), (0, [
            "The WEB01.Example.Test certificate already exists in the My store (CURRENT_USER)",
            "Certificate: " + self.path("CURRENT_USER", "My", "web01.example.test")]))

        # A second certificate reuses the root; a name that is an address also gets an IP alternative name.
        with open(root, "rb") as f:
            root_before = f.read()
        code, out = self.run_cert("127.0.0.1", "-C")
        self.assertEqual(code, 0, out)
        with open(self.path("CURRENT_USER", "Root", "CVNRootCA"), "rb") as f:
            self.assertEqual(f.read(), root_before)
        code, out = self.openssl("verify", "-CAfile", root, "-verify_ip", "127.0.0.1",
                                 self.path("CURRENT_USER", "My", "127.0.0.1"))
        self.assertEqual(code, 0, out)

        # -r before -c: remove wins; the root goes too, although 127.0.0.1 was signed by it.
        code, out = self.run_cert("web01.example.test", "/r", "-c")
        self.assertEqual((code, self.lines(out)), (0, [
            "Removing the web01.example.test certificate from the My store (CURRENT_USER)",
            "The web01.example.test certificate was successfully removed from the My store (CURRENT_USER)",
            "Removed: " + self.path("CURRENT_USER", "My", "web01.example.test"),
            "Removed: " + self.path("CURRENT_USER", "My/keys", "web01.example.test", ".key"),
            "Removed: " + self.path("CURRENT_USER", "Root", "CVNRootCA"),
            "Removed: " + self.path("CURRENT_USER", "Root/keys", "CVNRootCA", ".key")]))
        code, out = self.run_cert("web01.example.test")
        self.assertEqual((code, self.lines(out)[1]), (
            0, "The web01.example.test certificate does not exist in the My store (CURRENT_USER)"))
        code, out = self.run_cert("CVNRootCA", "-sRoot")
        self.assertEqual((code, self.lines(out)[1]), (
            0, "The CVNRootCA certificate does not exist in the Root store (CURRENT_USER)"))
        self.assertFalse(os.path.exists(os.path.join(keys, "web01.example.test.key")))

        # Removing what is not there fails with 1.
        code, out = self.run_cert("web01.example.test", "-r")
        self.assertEqual(code, 1)
        self.assertEqual(self.lines(out)[1],
                         "Error removing the web01.example.test self-signed certificate from the My store (Cannot find "
                         "the the web01.example.test certificate in the CURRENT_USER certificate store My (OS Error: "
                         "No such file or directory))")

    def test_switches(self):
        # Store type in any case after any switch character; the machine's stores are separate folders.
        for switch in ["-tlocal_machine", "/TLocal_Machine", "\\tLOCAL_MACHINE"]:
            code, out = self.run_cert("web02", switch)
            self.assertEqual((code, self.lines(out)[0]), (
                0, "Checking for the web02 certificate in the My store (LOCAL_MACHINE)"))
        code, out = self.run_cert("web02", "-tLOCAL_MACHINE", "-sShop", "-c")
        self.assertEqual(code, 0, out)
        self.assertTrue(os.path.isfile(self.path("LOCAL_MACHINE", "Shop", "web02")))
        self.assertTrue(os.path.isfile(self.path("LOCAL_MACHINE", "Root", "CVNRootCA")))
        self.assertFalse(os.path.exists(os.path.join(self.store, "CURRENT_USER")))

        # An empty -s uses "My" while the messages show the empty name.
        code, out = self.run_cert("web03", "-s", "-c")
        self.assertEqual((code, self.lines(out)[:3]), (0, [
            "Creating the web03 certificate in the  store (CURRENT_USER)",
            "The web03 certificate was created successfully in the  store (CURRENT_USER)",
            "Certificate: " + self.path("CURRENT_USER", "My", "web03")]))
        self.assertTrue(os.path.isfile(self.path("CURRENT_USER", "My", "web03")))

        # An unknown store type fails before anything is done.
        code, out = self.run_cert("web03", "-tMACHINE", "-r")
        self.assertEqual((code, self.lines(out)), (1, ["Invalid certificate store name MACHINE specified"]))
        self.assertTrue(os.path.isfile(self.path("CURRENT_USER", "My", "web03")))

        # A hostile store or certificate name stays inside the store root.
        code, out = self.run_cert("../../../escaped", "-s../..", "-c")
        self.assertEqual(code, 0, out)
        self.assertTrue(os.path.isfile(self.path("CURRENT_USER", "%2E.%2F..", "%2E.%2F..%2F..%2Fescaped")))
        code, out = self.run_cert("../../../escaped", "-s../..")
        self.assertIn("already exists", out)
        for dirpath, _, files in os.walk(self.dir):
            self.assertTrue(dirpath == self.dir or dirpath.startswith(self.store), dirpath)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "escaped.pem")))

    def test_a_store_this_user_may_not_write_is_named_with_the_variable_that_moves_it(self):
        # A store under a folder of root's: run as "nobody" when the test runs as root (root may write anything),
        # else with the folder made read-only.
        readonly = os.path.join(self.dir, "readonly")
        os.mkdir(readonly)
        os.chmod(self.dir, 0o755)
        env = dict(self.env, CVN_CERTIFICATE_STORE=os.path.join(readonly, "store"))
        command = [CVNCERT, "web01", "-c"]
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("setpriv is needed to drop root's rights")
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        else:
            os.chmod(readonly, 0o555)
        result = subprocess.run(command, env=env, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.lines(result.stdout.decode())[1:], [
            "Error creating the CVNRootCA self-signed certificate in the Root store (Error opening the CURRENT_USER "
            "certificate store Root (OS Error: Permission denied))",
            "This user may not write the folder %s, which the certificate store %s/store needs: run cvncert as a user "
            "who may, or set the environment variable CVN_CERTIFICATE_STORE to a folder of your own for the store "
            "(and start cvnsrvr with the same setting)" % (readonly, readonly)])
        self.assertEqual(os.listdir(readonly), [])

    def test_tls_handshake_with_store_files(self):
        code, out = self.run_cert("localhost", "-c")
        self.assertEqual(code, 0, out)
        root = self.path("CURRENT_USER", "Root", "CVNRootCA")
        cert = self.path("CURRENT_USER", "My", "localhost")
        key = os.path.join(self.store, "CURRENT_USER", "My", "keys", "localhost.key")

        server_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server_context.load_cert_chain(cert, key)
        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]

        def serve(count):
            for _ in range(count):
                connection, _ = listener.accept()
                try:
                    with server_context.wrap_socket(connection, server_side=True) as tls:
                        tls.sendall(b"hello")
                except (ssl.SSLError, OSError):
                    pass

        thread = threading.Thread(target=serve, args=(2,), daemon=True)
        thread.start()
        try:
            client_context = ssl.create_default_context(cafile=root)
            with socket.create_connection(("127.0.0.1", port)) as raw:
                with client_context.wrap_socket(raw, server_hostname="localhost") as tls:
                    self.assertEqual(tls.recv(5), b"hello")
            with socket.create_connection(("127.0.0.1", port)) as raw:
                with self.assertRaises(ssl.SSLCertVerificationError):
                    client_context.wrap_socket(raw, server_hostname="wrong.example.test")
        finally:
            thread.join(30)
            listener.close()


if __name__ == "__main__":
    if not os.access(CVNCERT, os.X_OK):
        print("cvncert not built at " + CVNCERT, file=sys.stderr)
        sys.exit(1)
    unittest.main()
