#!/usr/bin/env python3
"""End-to-end tests of the running cvnsrvr against server applications that run away, and of its stop in the middle
of work: allocations past the run's memory budget (a huge array, a doubling string, a growing array, objects made in a
loop) and runs past the run-time limit (also inside try/except and try/finally) fail with a 500 while the server
answers static pages and the session's next request; a run whose client has gone ends; a stop (SIGTERM) with an
endless run in progress ends within seconds, answers the run and has written a change of the server database made
just before; and a stop (SIGINT) during a long dataset commit lets the commit answer before the connection closes."""

import http.client
import json
import os
import shutil
import signal
import socket
import sqlite3
import tempfile
import threading
import time
import unittest

from cvnserver import ADMIN_PASSWORD, CvnServer, SharedServer
from test_cvnsrvr_applications import ApplicationFiles
from test_cvnsrvr_databases import SQLITE_DRIVER

PASSWORD = ADMIN_PASSWORD
STOP_WITHIN = 10  # seconds from the stop signal to the end of the process

# Allocations that pass any sane budget; "churn" makes and drops far more than the budget, holding little at a time.
HOG_PROGRAM = """project Hog;

uses
   ServerClasses;

type
   TNode = class
      FNext: TNode;
      FText: String;
   end;

var
   kind, s, t: String;
   a: array of Integer;
   i: Integer;
   node, list: TNode;

begin
   kind := RequestManager.Request.RequestParameters.Values['kind'];
   s := '';
   t := '';
   i := 0;
   if kind = 'setlength' then
      SetLength(a, 2000000000)
   else if kind = 'doubling' then
   begin
      s := 'x';
      while True do
         s := s + s;
   end
   else if kind = 'growing' then
   begin
      while True do
      begin
         SetLength(a, i + 1);
         a[i] := i;
         i := i + 1;
      end;
   end
   else if kind = 'objects' then
   begin
      list := nil;
      while True do
      begin
         node := TNode.Create;
         node.FNext := list;
         node.FText := 'node ' + IntToStr(i);
         list := node;
         i := i + 1;
      end;
   end
   else if kind = 'caught' then
   begin
      s := 'x';
      while True do
         try
            s := s + s;
         except
            s := 'x';
         end;
   end
   else if kind = 'churn' then
   begin
      for i := 1 to 100 do
      begin
         s := 'y';
         while Length(s) < 1000000 do
            s := s + s;
         t := t + Copy(s, 1, 1);
      end;
      s := t;
   end;
   RequestManager.Request.SendContent(kind + ' ' + IntToStr(Length(s)), 200, 'OK');
end.
"""

# Endless runs, also where the program catches every error or has a finally part that would run on.
SPIN_PROGRAM = """project Spin;

uses
   ServerClasses;

var
   kind: String;
   i: Integer;

function Next(x: Integer): Integer;
begin
   Result := x + 1;
end;

begin
   kind := RequestManager.Request.RequestParameters.Values['kind'];
   i := 0;
   if kind = 'loop' then
      while True do
         i := i + 1
   else if kind = 'caught' then
      while True do
         try
            i := i + 1;
            raise Exception.Create('again');
         except
            i := i - 1;
         end
   else if kind = 'finally' then
      try
         while True do
            i := i + 1;
      finally
         while True do
            i := i - 1;
      end
   else if kind = 'calls' then
   begin
      repeat
         i := Next(i);
      until False;
   end;
   RequestManager.Request.SendContent('ready', 200, 'OK');
end.
"""


def tcp_queues():
    """{(local port, remote port): (send queue, receive queue)} of the loopback TCP connections."""
    queues = {}
    with open("/proc/net/tcp") as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            local, remote, (tx, rx) = fields[1], fields[2], fields[4].split(":")
            queues[(int(local.split(":")[1], 16), int(remote.split(":")[1], 16))] = (int(tx, 16), int(rx, 16))
    return queues


def wait_until_read(port, connection, timeout=60):
    """Waits until the server on the port has read every byte sent on the connection (nothing left in the client's
    send queue nor in the server's receive queue)."""
    mine = connection.getsockname()[1]
    deadline = time.monotonic() + timeout
    while True:
        queues = tcp_queues()
        if queues.get((mine, port), (1, 0))[0] == 0 and queues.get((port, mine), (0, 1))[1] == 0:
            return
        if time.monotonic() > deadline:
            raise AssertionError("the server did not read the request")
        time.sleep(0.01)


def raw_request(server, path, cookie, body=None):
    """A connection that has sent the request (read from it with read_answer)."""
    connection = socket.create_connection(("127.0.0.1", server.port), timeout=120)
    head = "%s %s HTTP/1.1\r\nHost: localhost\r\nCookie: CVNSessionID=%s\r\n" % (
        "POST" if body is not None else "GET", path, cookie)
    if body is not None:
        head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
    connection.sendall(head.encode() + b"\r\n" + (body or b""))
    return connection


def read_answer(connection):
    """(status, headers with lower-case names, body) of the answer on a raw connection."""
    answer = http.client.HTTPResponse(connection)
    answer.begin()
    return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()


class InBackground(threading.Thread):
    """A call on a thread of its own; its result (or exception) when joined."""

    def __init__(self, call):
        super().__init__(daemon=True)
        self.call, self.result, self.error = call, None, None
        self.start()

    def run(self):
        try:
            self.result = self.call()
        except BaseException as e:  # reported by the test
            self.error = e

    def answer(self, timeout=120):
        self.join(timeout)
        if self.is_alive():
            raise AssertionError("no answer within %d seconds" % timeout)
        if self.error:
            raise self.error
        return self.result


class LimitsCase(SharedServer, ApplicationFiles):
    """One server with the settings of the class (SETTINGS) and the application of the class (NAME, PROGRAM)."""

    SETTINGS = {}
    NAME = PROGRAM = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-runaway-e2e.")
        cls.sources = os.path.join(cls.dir, "sources")
        for folder in ("www", "apps", "sources"):
            os.makedirs(os.path.join(cls.dir, folder))
        with open(os.path.join(cls.dir, "www", "keep.txt"), "wb") as f:
            f.write(b"keep")
        cls.server = CvnServer(cls.dir, dict({
            "Content Directory": "www", "Application Directory": "apps", "Database Directory": "db",
            "Log Directory": "logs", "Logging": 1, "IP Address": "127.0.0.1", "Secure Port": 0,
            "Default Administrator Password": PASSWORD, "Warn Default Password": 0}, **cls.SETTINGS))
        try:
            cls.admin = cls.login()
            cls.install(cls.NAME, cls.NAME.lower() + ".kxa", cls.PROGRAM)
        except BaseException:
            # tearDownClass does not run after a failed setUpClass.
            cls.server.kill()
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        # After the runs past their limits the server still stops at once.
        started = time.monotonic()
        super().tearDownClass()
        stopped = time.monotonic() - started
        assert stopped < STOP_WITHIN, "the stop took %.1f seconds" % stopped

    def run_app(self, query, cookie=None):
        status, _, _, data = self.server.request("GET", "/applications/%s?%s" % (self.NAME, query),
                                                 cookie=cookie or self.admin)
        return status, data.decode("utf-8")

    def assertServes(self):
        """A static page is answered."""
        self.assertEqual(self.server.request("GET", "/keep.txt")[::3], (200, b"keep"))


class MemoryBudgetTest(LimitsCase, unittest.TestCase):
    SETTINGS = {"Max Application Memory": 16 * 1024 * 1024}
    NAME, PROGRAM = "Hog", HOG_PROGRAM

    def test_allocations_past_the_budget_fail_the_run_and_the_server_goes_on(self):
        failed = (500, "Memory budget of 16777216 bytes exceeded")
        for kind in ("setlength", "doubling", "growing", "objects", "caught", "setlength"):
            with self.subTest(kind=kind):
                self.assertEqual(self.run_app("kind=" + kind), failed)
                self.assertServes()
                # What a run made is freed with it: the next run has the whole budget.
                self.assertEqual(self.run_app("kind=churn"), (200, "churn 100"))


class RunTimeLimitTest(LimitsCase, unittest.TestCase):
    SETTINGS = {"Max Application Run Time": 2}
    NAME, PROGRAM = "Spin", SPIN_PROGRAM

    def test_a_runaway_run_ends_at_its_limit_whatever_it_catches(self):
        cookie = self.login()
        self.assertEqual(self.run_app("kind=none", cookie), (200, "ready"))
        for kind in ("loop", "caught", "finally", "calls"):
            with self.subTest(kind=kind):
                started = time.monotonic()
                run = InBackground(lambda: self.run_app("kind=" + kind, cookie))
                self.assertServes()
                self.assertTrue(run.is_alive())
                self.assertEqual(run.answer(), (500, "Run-time limit of 2 seconds exceeded"))
                self.assertGreaterEqual(time.monotonic() - started, 2)
                # The session's lock is free again: its next request runs at once.
                started = time.monotonic()
                self.assertEqual(self.run_app("kind=none", cookie), (200, "ready"))
                self.assertLess(time.monotonic() - started, 10)


class StopTest(ApplicationFiles, unittest.TestCase):
    """A server per test, without a run-time limit, that the test stops. The server, its folders and the
    administrator's session are the class's (the application helpers are class methods)."""

    def setUp(self):
        cls = type(self)
        self.dir = cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-runaway-e2e.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        cls.sources = os.path.join(self.dir, "sources")
        for folder in ("www", "apps", "sources"):
            os.makedirs(os.path.join(self.dir, folder))
        with open(os.path.join(self.dir, "www", "keep.txt"), "wb") as f:
            f.write(b"keep")
        self.settings = {
            "Content Directory": "www", "Application Directory": "apps", "Database Directory": "db",
            "Log Directory": "logs", "Logging": 1, "IP Address": "127.0.0.1", "Secure Port": 0,
            "Default Administrator Password": PASSWORD, "Warn Default Password": 0,
            "Max Application Run Time": 0, "Max Database Write Delay": 3600}
        self.start()
        self.install("Spin", "spin.kxa", SPIN_PROGRAM)
        self.assertEqual(self.spin("none"), (200, "ready"))

    def start(self):
        cls = type(self)
        cls.server = CvnServer(self.dir, self.settings)
        self.addCleanup(self.server.kill)
        status, _, cls.admin = self.server.authenticate("Administrator", PASSWORD)
        self.assertEqual(status, 200)

    @classmethod
    def administer(cls, method, body=None, http="POST"):
        return cls.server.administer(method, body, cls.admin, http)

    def spin(self, kind, cookie=None):
        status, _, _, data = self.server.request("GET", "/applications/Spin?kind=" + kind, cookie=cookie or self.admin)
        return status, data.decode("utf-8")

    def events(self):
        entries = []
        for folder, _, files in os.walk(os.path.join(self.dir, "logs", "System")):
            for name in sorted(files):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    entries += [json.loads(line) for line in f.read().split("\n")[:-1] if line.strip()]
        return entries

    def wait_until_ended(self, timeout=STOP_WITHIN):
        try:
            self.server.process.wait(timeout=timeout)
        except Exception:
            self.fail("cvnsrvr did not end within %d seconds of the stop" % timeout)

    def test_a_run_whose_client_has_gone_ends(self):
        connection = raw_request(self.server, "/applications/Spin?kind=loop", self.admin)
        wait_until_read(self.server.port, connection)
        connection.close()
        cancelled = "Run cancelled: the client closed the connection"
        deadline = time.monotonic() + 30
        while not [e for e in self.events() if e["ID"] == "ExecuteApplication" and cancelled in json.dumps(e)]:
            self.assertLess(time.monotonic(), deadline, "the run went on after its client left")
            time.sleep(0.1)
        # The session's lock is free again.
        self.assertEqual(self.spin("none"), (200, "ready"))
        self.server.process.send_signal(signal.SIGTERM)
        self.wait_until_ended()

    def test_a_stop_ends_endless_runs_after_writing_the_server_database(self):
        # The endless run holds its own session's lock: it runs in a session of its own.
        status, _, running = self.server.authenticate("Administrator", PASSWORD)
        self.assertEqual(status, 200)
        connection = raw_request(self.server, "/applications/Spin?kind=caught", running)
        self.addCleanup(connection.close)
        wait_until_read(self.server.port, connection)
        self.assertEqual(self.server.request("GET", "/keep.txt")[::3], (200, b"keep"))
        # A change whose deferred write would come only in an hour.
        self.assertEqual(self.administer("addrole", {"Name": "LateRole", "Description": "made at the end"}), (200, ""))
        self.server.process.send_signal(signal.SIGTERM)
        self.wait_until_ended()
        self.assertEqual(self.server.process.returncode, 0)
        connection.settimeout(5)
        status, headers, body = read_answer(connection)
        self.assertEqual((status, body), (500, b"Run cancelled: the server is stopping"))
        self.assertEqual(headers["connection"], "close")
        self.server.stop()

        self.start()
        status, text = self.administer("getroles", http="GET")
        self.assertEqual(status, 200, text)
        self.assertIn("LateRole", [role["Name"] for role in json.loads(text)["Roles"]])
        code, _, errors = self.server.stop()
        self.assertEqual(code, 0, errors)


class CommitStopTest(unittest.TestCase):
    """A stop (SIGINT) while a client transaction of 20,000 rows commits (seconds under the sanitizers, well within
    the 30 seconds that a stop gives requests in progress): the commit answers before its connection closes, so the
    client knows that its rows are in."""

    ROWS = 20000

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cvnsrvr-runaway-e2e.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.file = os.path.join(self.dir, "big.db")
        with sqlite3.connect(self.file) as connection:
            connection.execute('CREATE TABLE "Big" ("ID" integer PRIMARY KEY, "Text" varchar(80) NOT NULL)')
        connection.close()
        self.server = CvnServer(self.dir, {
            "Database Directory": "db", "IP Address": "127.0.0.1", "Secure Port": 0,
            "Default Administrator Password": PASSWORD, "Warn Default Password": 0, "Max Request Size": 64 << 20})
        self.addCleanup(self.server.kill)
        status, _, self.cookie = self.server.authenticate("Administrator", PASSWORD)
        self.assertEqual(status, 200)
        for method, body in (
                ("adddatabase", {"Name": "Store", "Description": "", "EngineType": 2,
                                 "Properties": {"ConnectionString": "DRIVER=%s;Database=%s" % (SQLITE_DRIVER,
                                                                                                self.file)}}),
                ("adddataset", {"Database": "Store", "Name": "Big", "Description": "", "LocalizeDateTimes": False}),
                ("generatedatasetcommands", {"Database": "Store", "Name": "Big", "BaseTableName": "Big",
                                             "SelectCommand": True, "InsertCommand": True, "UpdateCommand": True,
                                             "ConditionalUpdate": False, "DeleteCommand": True,
                                             "BlobSelectCommands": False, "BlobUpdateCommands": False})):
            self.assertEqual(self.server.administer(method, body, self.cookie), (200, ""), method)

    def test_a_stop_during_a_commit_answers_it_before_closing(self):
        operations = [{"DataSet": "Big", "RowSet": 1, "Operation": 1, "BeforeRow": None,
                       "AfterRow": {"CVNRowID": i, "ID": i, "Text": "row %d of a long client transaction" % i}}
                      for i in range(1, self.ROWS + 1)]
        body = json.dumps({"Operations": operations}).encode()
        connection = raw_request(self.server, "/databases/Store", self.cookie, body)
        self.addCleanup(connection.close)
        wait_until_read(self.server.port, connection)
        # The commit runs: nothing of its answer has come yet.
        mine = connection.getsockname()[1]
        self.assertEqual(tcp_queues()[(mine, self.server.port)][1], 0)
        self.server.process.send_signal(signal.SIGINT)
        connection.settimeout(120)
        status, headers, answer = read_answer(connection)
        self.assertEqual(status, 200, answer)
        self.assertEqual(len(json.loads(answer)["Rows"]), self.ROWS)
        self.assertEqual(headers["connection"], "close")
        self.server.process.wait(timeout=120)
        code, _, errors = self.server.stop()
        self.assertEqual(code, 0, errors)
        with sqlite3.connect(self.file) as check:
            self.assertEqual(check.execute('SELECT COUNT(*) FROM "Big"').fetchone()[0], self.ROWS)
        check.close()


if __name__ == "__main__":
    unittest.main()
