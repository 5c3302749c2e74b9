"""Start and stop the real cvnsrvr for end-to-end tests: an INI file written into a temporary folder, the server on a
port the system chooses (the -port=0 switch; the banner tells which), requests with http.client, and the stop with
Enter that waits for the server to write its logs and server database.

    work = tempfile.mkdtemp()
    server = CvnServer(work, {"Content Directory": "www", "Logging": 1})
    status, reason, headers, body = server.request("GET", "/index.html")
    code, out, err = server.stop()
"""

import glob
import http.client
import json
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

BUILD_DIR = os.path.abspath(
    os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test")))
PROGRAM = os.path.join(BUILD_DIR, "cvnsrvr")
CVNCERT = os.path.join(BUILD_DIR, "cvncert")
WAIT = 60  # seconds for a start or stop: generous for a sanitizer build on a loaded 2-core machine

# The keys of a server section in the order in which the server writes them.
INI_KEYS = [
    "Server Name", "Server Description", "Database Directory", "Max Database Write Delay", "Domain",
    "Default Document", "Content Directory", "Application Directory", "Module Directory", "Log Directory", "Logging",
    "Request Logging", "Enable Cross Origin Resources", "Keep-Alive Resource Name", "Authentication Resource Name",
    "Administration Resource Name", "Databases Resource Name", "Modules Resource Name", "Applications Resource Name",
    "Debugger Resource Name", "IP Address", "Port", "Secure Port", "Redirect to Secure", "Timeout", "Max Request Size",
    "Authorized Addresses", "Blocked Addresses", "Thread Cache Size", "Max Num Threads",
    "Max Authentication Attempts", "Authentication Lockout Time", "Session ID Length", "Session Expiration",
    "Password Salt Length", "Password Hash Type", "Certificate Name", "Certificate Store Name",
    "Certificate Store Type", "Default Administrator Password", "Warn Default Password", "Max Upload File Size",
    "Max Resource Size", "Max Resource Entries", "Max Application Memory", "Max Application Run Time",
]


def write_ini(path, settings, section="Server"):
    """Writes one section with the given keys (values as str(value))."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("[%s]\n" % section)
        for key, value in settings.items():
            f.write("%s=%s\n" % (key, value))


def read_ini(path):
    """{section: [(key, value), ...]} in file order."""
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], [])
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current.append((key.strip(), value.strip()))
    return sections


def session_cookie(headers):
    """The CVNSessionID value of a Set-Cookie header, or None."""
    match = re.search(r"CVNSessionID=([^;]*)", headers.get("set-cookie", ""))
    return match.group(1) if match else None


def wait_for(condition, timeout=30):
    """True once condition() is, False when the time ran out first."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class StartFailed(Exception):
    pass


class CvnServer:
    """One cvnsrvr process. settings (a dict) is written as the INI's [Server] section unless ini_text is given;
    args are further command-line arguments; wait_start=False leaves reading the banner to the caller."""

    def __init__(self, folder, settings=None, args=(), env=None, ini_name="cvnsrvr.ini", ini_text=None, port=0,
                 use_ini_switch=True, wait_start=True):
        self.folder = folder
        self.ini = os.path.join(folder, ini_name)
        if ini_text is not None:
            with open(self.ini, "w", encoding="utf-8") as f:
                f.write(ini_text)
        elif settings is not None:
            write_ini(self.ini, settings)
        command = [PROGRAM]
        if use_ini_switch:
            command.append("-ini=" + self.ini)
        if port is not None:
            command.append("-port=%d" % port)
        command += list(args)
        environment = dict(os.environ if env is None else env)
        environment.pop("CVNSRVR_INI", None)
        self.process = subprocess.Popen(command, cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment)
        self.lines = []
        self._buffer = b""
        self.port = self.secure_port = None
        if wait_start:
            self.wait_banner()

    def read_line(self, timeout=WAIT):
        """One line of the server's output (without the line break); None at its end."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no output from cvnsrvr; so far: %r" % self.lines)
            ready, _, _ = select.select([self.process.stdout], [], [], remaining)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    if not self._buffer:
                        return None
                    self._buffer += b"\n"
                self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        text = line.decode("utf-8").rstrip("\r")
        self.lines.append(text)
        return text

    def wait_banner(self):
        """Reads the output up to "Press <Enter> to exit"; raises StartFailed when the start failed."""
        while True:
            line = self.read_line()
            if line is None:
                raise StartFailed("cvnsrvr ended: %r %r" % (self.lines, self.process.stderr.read()))
            match = re.match(r"Listening on port (\d+) and secure port (\d+)$", line)
            if match:
                self.port, self.secure_port = int(match.group(1)), int(match.group(2))
            if line == "Press <Enter> to exit":
                if self.port is None:
                    raise StartFailed("\n".join(self.lines))
                return

    def stop(self):
        """Enter, then waits for the end: (exit code, all output lines, standard error)."""
        try:
            if self.process.poll() is None:
                self.process.stdin.write(b"\n")
                self.process.stdin.flush()
        except BrokenPipeError:
            pass
        try:
            self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        rest = (self._buffer + self.process.stdout.read()).decode("utf-8")
        self._buffer = b""
        self.lines += rest.splitlines()
        err = self.process.stderr.read().decode("utf-8", errors="replace")
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()
        return self.process.returncode, self.lines, err

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()

    def connection(self, timeout=30):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, cookie=None, connection=None):
        """(status, reason, headers with lower-case names, body bytes); a JSON-looking str body is sent as
        application/json."""
        own = connection is None
        connection = connection or self.connection()
        headers = dict(headers or {})
        if cookie:
            headers["Cookie"] = "CVNSessionID=" + cookie
        if isinstance(body, str):
            body = body.encode("utf-8")
            headers.setdefault("Content-Type", "application/json")
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            data = response.read()
            return response.status, response.reason, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            if own:
                connection.close()

    def authenticate(self, user, password, connection=None):
        """(status, JSON text or message, session cookie value)."""
        import json
        status, _, headers, body = self.request(
            "POST", "/authentication?method=authenticate", json.dumps({"User": user, "Password": password}),
            connection=connection)
        return status, body.decode("utf-8"), session_cookie(headers)

    def administer(self, method, body, cookie, http="POST"):
        """(status, body text) of an administration operation."""
        import json
        status, _, _, data = self.request(http, "/administration?method=" + method,
                                          json.dumps(body) if body is not None else None, cookie=cookie)
        return status, data.decode("utf-8")

    def upload_file(self, data, name, cookie, chunk=64 * 1024):
        """Uploads the bytes to the server path name (for example "/Modules/x.so") through the administration
        interface, in chunks; raises AssertionError when a chunk is refused."""
        import json
        import time
        boundary = "cvn-e2e-upload-boundary"
        for offset in range(0, max(len(data), 1), chunk):
            arguments = {"Name": name, "Size": len(data), "LastModified": int(time.time() * 1000), "Offset": offset}
            body = b"".join(b"--%s\r\nContent-Type: %s\r\n\r\n%s\r\n" % (boundary.encode(), kind, part)
                            for kind, part in ((b"application/json", json.dumps(arguments).encode()),
                                               (b"application/octet-stream", data[offset:offset + chunk])))
            body += b"--%s--\r\n" % boundary.encode()
            status, _, _, answer = self.request(
                "POST", "/administration?method=uploadfile", body,
                headers={"Content-Type": "multipart/mixed; boundary=" + boundary}, cookie=cookie)
            assert status == 200, answer


ADMIN_PASSWORD = "e2e-admin-secret"


class SharedServer:
    """Mixin for a test class whose tests share one server (cls.server, in cls.dir) started with the
    administrator's password ADMIN_PASSWORD and logged in as cls.admin."""

    @classmethod
    def tearDownClass(cls):
        code, _, errors = cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)
        assert code == 0, errors

    @classmethod
    def login(cls, user="Administrator", password=ADMIN_PASSWORD):
        status, body, cookie = cls.server.authenticate(user, password)
        assert status == 200, body
        return cookie

    @classmethod
    def administer(cls, method, body=None, http="POST", cookie=None):
        """(status, body text) of an administration operation."""
        return cls.server.administer(method, body, cookie or cls.admin, http)



class RecordedServer:
    """Mixin for the dataset end-to-end tests: one server (cls.server, in cls.dir) whose every answer is kept in
    cls.answers, so that the class can show at its end that no secret went out in an answer, a log or the output.
    A class that keeps this setUpClass sets up its server in set_up, in a new folder named with DIR_PREFIX."""

    DIR_PREFIX = "cvnsrvr-e2e."

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.DIR_PREFIX)
        cls.answers = []
        cls.server = None
        try:
            cls.set_up()
        except BaseException:
            # tearDownClass does not run after a failed setUpClass.
            if cls.server is not None:
                cls.server.kill()
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def request(cls, method, path, body=None, cookie=None):
        status, reason, headers, data = cls.server.request(method, path, body, cookie=cookie)
        cls.answers.append([str(headers).encode(), data])
        return status, reason, headers, data

    @classmethod
    def login_as(cls, user, password):
        status, _, headers, body = cls.request("POST", "/authentication?method=authenticate",
                                               json.dumps({"User": user, "Password": password}))
        assert status == 200, body
        return session_cookie(headers)

    @classmethod
    def call(cls, method, body=None, http="POST", cookie=None, status=200):
        """An administration operation; its JSON answer (None for an empty one), or the message of a failure."""
        text = json.dumps(body) if body is not None else ("" if http == "POST" else None)
        code, _, headers, data = cls.request(http, "/administration?method=" + method, text, cookie or cls.cookie)
        assert code == status, (method, code, data)
        if code != 200:
            return data.decode()
        assert headers["content-type"] == "application/json; charset=utf-8"
        return json.loads(data) if data else None

    @classmethod
    def stop_and_check_secrets(cls, secrets, patterns=("logs/*/*",)):
        """Stops the server and asserts that none of the secrets is in an answer, the output or a file matching
        one of the patterns (relative to cls.dir); answers the texts searched."""
        code, output, errors = cls.server.stop()
        assert code == 0, errors
        texts = [b"".join(answer) for answer in cls.answers] + ["\n".join(output).encode(), errors.encode()]
        for pattern in patterns:
            for name in filter(os.path.isfile, glob.glob(os.path.join(cls.dir, pattern))):
                with open(name, "rb") as f:
                    texts.append(f.read())
        for text in texts:
            for secret in secrets:
                assert secret.encode() not in text, "%s found in %r" % (secret, text[:300])
        return texts

    def get(self, path, cookie=None):
        """(status, headers, body) of a GET on the databases resource."""
        status, _, headers, body = self.request("GET", "/databases/" + path, cookie=cookie or self.cookie)
        return status, headers, body


class WorkloadCase:
    """Mixin for tests of heavy requests on a database named Big of a server of their own (self.server, started in
    setUp through start_server, killed in tearDown if still running): a static page is served all the while, memory
    is the server's peak resident size (VmHWM, reset first) over its resident size before the step, in MB, and the
    server stops within a bound after the step."""

    PASSWORD = "e2e-admin-workload"
    # A 10 MB statement text of many tokens fails at the parse's bounds far below this growth of the peak.
    HUGE_STATEMENT_GROWTH = 640

    def start_server(self, folder):
        """Starts self.server in a new folder below the given one, with a static page keep.txt, and logs the
        administrator in (self.cookie)."""
        work = tempfile.mkdtemp(dir=folder)
        os.mkdir(os.path.join(work, "www"))
        with open(os.path.join(work, "www", "keep.txt"), "wb") as f:
            f.write(b"keep")
        # A small quarantine of freed memory, so that the sanitizer build's resident size follows what it holds.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16").lstrip(":")
        self.server = CvnServer(work, {"Database Directory": "db", "Content Directory": "www",
                                       "IP Address": "127.0.0.1", "Default Administrator Password": self.PASSWORD},
                                env=env)
        status, body, self.cookie = self.server.authenticate("Administrator", self.PASSWORD)
        self.assertEqual(status, 200, body)

    def tearDown(self):
        if self.server.process.poll() is None:
            self.server.kill()

    def call(self, method, body):
        status, text = self.server.administer(method, body, self.cookie)
        self.assertEqual(status, 200, text)

    def dataset(self, name, sql):
        self.call("adddataset", {"Database": "Big", "Name": name, "Description": "", "LocalizeDateTimes": False})
        self.call("adddatasetcommand", {"Database": "Big", "DataSet": name, "Name": "Select", "Description": "",
                                        "SQL": sql, "Logged": False})

    def assertServes(self):
        self.assertEqual(self.server.request("GET", "/keep.txt")[::3], (200, b"keep"))

    def status(self, field):
        with open("/proc/%d/status" % self.server.process.pid) as f:
            return next(int(line.split()[1]) // 1024 for line in f if line.startswith(field + ":"))

    def reset_peak(self):
        with open("/proc/%d/clear_refs" % self.server.process.pid, "w") as f:
            f.write("5")
        return self.status("VmRSS")

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.server.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def assertStopsWithin(self, seconds):
        started = time.monotonic()
        code, _, errors = self.server.stop()
        self.assertEqual(code, 0, errors)
        self.assertLess(time.monotonic() - started, seconds)

    def assertHugeStatementsFail(self, table, messages):
        """A 10 MB sum and a 10 MB IN list of 5 million items over the table, each the Select of a dataset, fail
        with a 500 whose body matches messages["Sum"] or messages["List"] (regular expressions), within a bounded
        growth of memory while a static page is served; the server then stops within 10 s."""
        size = 10 * 1024 * 1024
        cases = [("Sum", '"ID"' + " + 1" * (size // 4) + ' FROM "%s"' % table),
                 ("List", '"ID" FROM "%s" WHERE "ID" IN (' % table + ",".join(["1"] * (size // 2)) + ")")]
        for name, sql in cases:
            with self.subTest(name=name):
                self.dataset(name, "SELECT " + sql)
                before = self.reset_peak()
                answers = []
                request = threading.Thread(target=lambda: answers.append(
                    self.server.request("GET", "/databases/Big/%s/data" % name, cookie=self.cookie)))
                request.start()
                self.assertServes()
                request.join(120)
                status, _, _, body = answers[0]
                self.assertEqual(status, 500)
                self.assertRegex(body, messages[name])
                self.assertLess(self.status("VmHWM") - before, self.HUGE_STATEMENT_GROWTH)
        self.assertStopsWithin(10)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
