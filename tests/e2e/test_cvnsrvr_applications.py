#!/usr/bin/env python3
"""End-to-end tests of server applications in the running cvnsrvr: Object Pascal applications packed into application
files as a user packs them, with cvnapp (a program that does not compile, which cvnapp refuses, by the fixture program
cvn_test_appwriter), uploaded through the files interface and installed through the administration interface; requests
to /applications/name answer what the same logic prints when compiled with fpc (also a program with two units of
classes, exceptions and dynamic arrays); the server's classes and native objects used from programs, native errors, and
runaway recursion answering "Stack overflow"; a replaced file serves the next request while a running one finishes on
the old version; a program that does not compile answers the compile failure and logs it; a guarded application looks
absent; the administration operations and their events; parallel clients; and the debugger over HTTP (context,
breakpoints, a debugged request, monitor, steps into and out of a routine, continue, reset, the error answers, and a
stop while a monitor waits)."""

import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from cvnserver import ADMIN_PASSWORD, BUILD_DIR, CvnServer, SharedServer, wait_for

PASSWORD = ADMIN_PASSWORD
CVNAPP = os.path.join(BUILD_DIR, "cvnapp")
APPWRITER = os.path.join(BUILD_DIR, "cvn_test_appwriter")
# The unit that gives fpc the dialect's names (the language tests' fpc twins use it too).
SHIM_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "language", "data")
UPLOAD_CHUNK = 64 * 1024

# The logic every run computes, written once: the server's program reads n from the request and answers the text;
# fpc's program reads n from its command line and prints the text.
LOGIC = """
  total := 0;
  text := '';
  for i := 1 to n do
  begin
    total := total + i * i - (i div 3) * 2 + (i mod 7);
    if i mod 4 = 0 then
      text := text + IntToStr(i) + ','
    else if i mod 5 = 0 then
      text := text + '.';
  end;
  s := 'n=' + IntToStr(n) + ' total=' + IntToStr(total) + ' len=' + IntToStr(Length(text)) + ' text=' + text;
"""

SERVER_PROGRAM = """project Demo;

uses
   ServerClasses;

var
   n, i, total: Integer;
   text, s: String;

begin
   n := StrToInt(RequestManager.Request.RequestParameters.Values['n']);
%s
   RequestManager.Request.SendContent(s + '%s', 200, 'OK');
end.
"""

FPC_PROGRAM = """program Demo;
{$mode objfpc}{$H+}
uses
   SysUtils;

var
   n, i, total: Int64;
   text, s: String;

begin
   n := StrToInt(ParamStr(1));
%s
   Write(s);
end.
"""

# A run that takes a while (its loop count comes from the request) and answers which version ran.
SLOW_PROGRAM = """project Demo;

uses
   ServerClasses;

var
   n, i, total: Integer;

begin
   n := StrToInt(RequestManager.Request.RequestParameters.Values['n']);
   total := 0;
   for i := 1 to n do
      total := total + (i mod 3);
   RequestManager.Request.SendContent('%s ' + IntToStr(total), 200, 'OK');
end.
"""

BROKEN_PROGRAM = """project Broken;

var
   x: TNoSuchType;

begin
end.
"""

# Lines of the debugged program: a breakpoint goes on the line of "b := a + 2"; the next line calls Twice, whose body
# is on TWICE_LINE.
DEBUG_PROGRAM = """project Debugged;

uses
   ServerClasses;

var
   a, b, c: Integer;

function Twice(x: Integer): Integer;
begin
   Result := x * 2;
end;

begin
   a := 40;
   b := a + 2;
   c := Twice(b);
   RequestManager.Request.SendContent('c=' + IntToStr(c), 200, 'OK');
end.
"""
DEBUG_LINE = 16
TWICE_LINE = 11

SILENT_PROGRAM = """project Silent;

var
   a: Integer;

begin
   a := 1;
end.
"""


# A two-unit application: classes with virtual methods, exceptions, dynamic arrays, string and integer arithmetic.
# The same units build the fpc twin (with the unit that gives fpc the dialect's names, Integer = Int64 among them).
SHAPES_UNIT = """unit Shapes;

interface

type
   EShape = class(Exception)
   end;

   TShape = class
      FName: String;
      function Area: Integer; virtual; abstract;
      function Describe: String; virtual;
   end;

   TRect = class(TShape)
      FW, FH: Integer;
      constructor MakeRect(AW, AH: Integer);
      function Area: Integer; override;
   end;

   TSquare = class(TRect)
      constructor MakeSquare(ASide: Integer);
      function Describe: String; override;
   end;

function BuildShapes(n: Integer): String;

implementation

function TShape.Describe: String;
begin
   Result := FName + '=' + IntToStr(Area);
end;

constructor TRect.MakeRect(AW, AH: Integer);
begin
   FName := 'rect';
   FW := AW;
   FH := AH;
end;

function TRect.Area: Integer;
begin
   Result := FW * FH;
end;

constructor TSquare.MakeSquare(ASide: Integer);
begin
   FName := 'square';
   FW := ASide;
   FH := ASide;
end;

function TSquare.Describe: String;
begin
   Result := 'sq(' + inherited Describe + ')';
end;

function NewShape(i: Integer): TShape;
begin
   if i mod 5 = 0 then
      raise EShape.Create('no shape ' + IntToStr(i));
   if i mod 2 = 0 then
      Result := TSquare.MakeSquare(i)
   else
      Result := TRect.MakeRect(i, i + 3);
end;

function BuildShapes(n: Integer): String;
var
   shapes: array of TShape;
   i, count, total: Integer;
begin
   SetLength(shapes, n);
   count := 0;
   Result := '';
   for i := 1 to n do
      try
         shapes[count] := NewShape(i);
         count := count + 1;
      except
         on E: EShape do
            Result := Result + '[' + E.Message + ']';
      end;
   total := 0;
   for i := 0 to count - 1 do
   begin
      total := total + shapes[i].Area;
      if i < 4 then
         Result := Result + ' ' + shapes[i].Describe;
   end;
   for i := 0 to count - 1 do
      shapes[i].Free;
   Result := Result + ' count=' + IntToStr(count) + ' total=' + IntToStr(total);
end;

end.
"""

TEXTS_UNIT = """unit Texts;

interface

function Checksum(const AText: String): Integer;
function Reverse(const AText: String): String;

implementation

function Checksum(const AText: String): Integer;
var
   i: Integer;
begin
   Result := 0;
   for i := 1 to Length(AText) do
      Result := (Result * 31 + Ord(AText[i])) mod 1000003;
end;

function Reverse(const AText: String): String;
var
   i: Integer;
begin
   Result := '';
   for i := Length(AText) downto 1 do
      Result := Result + AText[i];
end;

end.
"""

# What both programs compute from n.
UNITS_LOGIC = """   s := BuildShapes(n);
   s := s + ' sum=' + IntToStr(Checksum(s)) + ' rev=' + Copy(Reverse(s), 1, 12);
"""

UNITS_PROGRAM = """project Units;

uses
   ServerClasses, Shapes, Texts;

var
   n: Integer;
   s: String;

begin
   n := StrToInt(RequestManager.Request.RequestParameters.Values['n']);
""" + UNITS_LOGIC + """   RequestManager.Request.SendContent(s, 200, 'OK');
end.
"""

FPC_TWIN_MODES = "{$mode objfpc}{$H+}{$modeswitch unicodestrings}{$Q-}{$R-}\n"

FPC_UNITS_PROGRAM = FPC_TWIN_MODES + """program Units;

uses
   SysUtils, cvnshim, Shapes, Texts;

var
   n: Integer;
   s: String;

begin
   n := StrToInt(ParamStr(1));
""" + UNITS_LOGIC + """   Write(s);
end.
"""


def fpc_unit(source):
    """The fpc twin of a unit of the dialect: the modes and the units that give fpc the dialect's names."""
    return FPC_TWIN_MODES + source.replace("interface\n", "interface\n\nuses\n   SysUtils, cvnshim;\n", 1)


# Unbounded recursion: the run ends with "Stack overflow" and the server goes on.
RECURSIVE_PROGRAM = """project Recursive;

uses
   ServerClasses;

var
   s: String;

function Down(x: Integer): Integer;
begin
   Result := Down(x + 1) + 1;
end;

begin
   s := IntToStr(Down(0));
   RequestManager.Request.SendContent(s, 200, 'OK');
end.
"""

# A native error inside a program: unhandled, it is the run's error; handled, the program reads its message.
ERRORS_PROGRAM = """project Errors;

uses
   ServerClasses;

var
   s: String;

begin
   try
      s := RequestManager.DecodeURL('%zz');
   except
      on E: Exception do
         s := 'caught: ' + E.Message;
   end;
   if RequestManager.Request.RequestParameters.Values['raise'] = '1' then
      s := RequestManager.DecodeURL('%zz');
   RequestManager.Request.SendContent(s, 200, 'OK');
end.
"""


# The request manager's operations and native objects used from a program.
CLASSES_PROGRAM = """project Classes;

uses
   ServerClasses;

var
   s, e: String;
   manager: TWebServerRequestManager;
   stream: TMemoryStream;
   parameters: THTTPParameters;

begin
   manager := RequestManager;
   s := manager.ComputeHash(htMD5, 'abc');
   e := manager.EncryptStr('hello', 'pw', etAES128);
   s := s + '|' + manager.DecryptStr(e, 'pw', etAES128);
   e := manager.EncryptStr('hello', 'pw', etAES192);
   s := s + '|' + manager.DecryptStr(e, 'pw', etAES192);
   e := manager.EncryptStr('hello', 'pw', etAES256);
   s := s + '|' + manager.DecryptStr(e, 'pw', etAES256);
   s := s + '|' + manager.DecryptStr('not hex', 'pw', etAES256) + '|' + manager.GenerateRandom(16);
   s := s + '|' + IntToStr(manager.FileSize(manager.TempDirectory));
   stream := TMemoryStream.Create;
   stream.WriteUTF8Chars('abc');
   s := s + '|' + IntToStr(stream.Size);
   stream.Free;
   parameters := THTTPParameters.Create;
   parameters.Add('k', RequestManager.Request.RequestParameters.Values['k']);
   s := s + '|' + parameters.Values['k'];
   parameters.Free;
   RequestManager.Request.SendContent(s, 200, 'OK');
end.
"""


class ApplicationsTest(SharedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-applications-e2e.")
        cls.sources = os.path.join(cls.dir, "sources")
        cls.applications = os.path.join(cls.dir, "apps")
        for folder in ("www", "apps", "sources"):
            os.makedirs(os.path.join(cls.dir, folder))
        cls.server = CvnServer(cls.dir, {
            "Content Directory": "www", "Application Directory": "apps", "Database Directory": "db",
            "Log Directory": "logs", "Logging": 1, "Request Logging": 0, "IP Address": "127.0.0.1",
            "Default Administrator Password": PASSWORD,
        })
        cls.admin = cls.login()
        cls.install("Demo", "demo.kxa", SERVER_PROGRAM % (LOGIC, ""))

    # ---- Helpers -------------------------------------------------------------------------------------------------

    @classmethod
    def pack(cls, file_name, program, name="Demo", units=(), compiles=True):
        """The application file of the program and its units, written into the sources folder from a project folder
        (the program NAME.dpr, each unit UNIT.pas) by cvnapp; a program that does not compile, which cvnapp refuses
        to pack, by the fixture program instead."""
        folder = tempfile.mkdtemp(prefix="project.", dir=cls.sources)
        source = os.path.join(folder, name + ".dpr")
        program = re.sub(r"^project \w+;", "project %s;" % name, program)  # the program is named as its file
        with open(source, "w", encoding="utf-8") as f:
            f.write(program.replace("\n", "\r\n"))
        unit_files = []
        for unit in units:
            unit_file = os.path.join(folder, re.match(r"unit (\w+);", unit).group(1) + ".pas")
            with open(unit_file, "w", encoding="utf-8") as f:
                f.write(unit.replace("\n", "\r\n"))
            unit_files.append(unit_file)
        target = os.path.join(cls.sources, file_name)
        if compiles:
            command = [CVNAPP, "pack", folder, "-o", target]
        else:
            command = [APPWRITER, target, name, source] + unit_files
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        with open(target, "rb") as f:
            return f.read()

    @classmethod
    def upload(cls, data, file_name):
        """Uploads the bytes into the application folder through the administration interface."""
        cls.server.upload_file(data, "/Applications/" + file_name, cls.admin, UPLOAD_CHUNK)

    @classmethod
    def install(cls, name, file_name, program, units=(), compiles=True):
        cls.upload(cls.pack(file_name, program, name, units, compiles), file_name)
        # A third property after "FileName" is not examined.
        status, body = cls.administer("installapplication", {"Name": name, "FileName": "/Applications/" + file_name,
                                                             "Comment": "not read"})
        assert status == 200, body

    def run_app(self, name, query="", cookie=None):
        status, _, _, data = self.server.request("GET", "/applications/%s%s" % (name, query),
                                                 cookie=cookie or self.admin)
        return status, data.decode("utf-8")

    def events(self, event_id):
        entries = []
        for name in sorted(glob.glob(os.path.join(self.dir, "logs", "System", "*.elog"))):
            with open(name, encoding="utf-8") as f:
                entries += [json.loads(line) for line in f if line.strip()]
        return [entry for entry in entries if entry["ID"] == event_id]

    def debugger(self, method, body=None, http="POST", cookie=None, query=""):
        status, _, headers, data = self.server.request(http, "/debugger?method=%s%s" % (method, query),
                                                       body if body is None or isinstance(body, str)
                                                       else json.dumps(body),
                                                       cookie=cookie or self.admin)
        return status, headers, data.decode("utf-8")

    # ---- Runs ----------------------------------------------------------------------------------------------------

    def test_answers_equal_what_fpc_prints(self):
        folder = tempfile.mkdtemp(prefix="fpc.", dir=self.dir)
        source = os.path.join(folder, "demo.pas")
        with open(source, "w") as f:
            f.write(FPC_PROGRAM % LOGIC)
        built = subprocess.run(["fpc", "-O1", "-o" + os.path.join(folder, "demo"), source], capture_output=True,
                               text=True, timeout=120)
        self.assertEqual(built.returncode, 0, built.stdout)
        for n in (0, 1, 4, 5, 20, 37, 100, 1000):
            expected = subprocess.run([os.path.join(folder, "demo"), str(n)], capture_output=True, text=True,
                                      timeout=30).stdout
            self.assertEqual(self.run_app("Demo", "?n=%d" % n), (200, expected), n)

    def test_a_two_unit_application_answers_what_fpc_prints(self):
        self.install("Units", "units.kxa", UNITS_PROGRAM, (SHAPES_UNIT, TEXTS_UNIT))
        folder = tempfile.mkdtemp(prefix="fpc.", dir=self.dir)
        shutil.copy(os.path.join(SHIM_DIR, "cvnshim.pas"), folder)
        for unit, name in ((SHAPES_UNIT, "shapes.pas"), (TEXTS_UNIT, "texts.pas")):
            with open(os.path.join(folder, name), "w") as f:
                f.write(fpc_unit(unit))
        source = os.path.join(folder, "units.pas")
        with open(source, "w") as f:
            f.write(FPC_UNITS_PROGRAM)
        built = subprocess.run(["fpc", "-O1", "-FU" + folder, "-o" + os.path.join(folder, "units"), source],
                               capture_output=True, text=True, timeout=120, cwd=folder)
        self.assertEqual(built.returncode, 0, built.stdout)
        for n in (0, 1, 4, 5, 9, 23, 60):
            expected = subprocess.run([os.path.join(folder, "units"), str(n)], capture_output=True, text=True,
                                      timeout=30).stdout
            self.assertEqual(self.run_app("Units", "?n=%d" % n), (200, expected), n)

    def test_runaway_recursion_answers_stack_overflow_and_the_server_goes_on(self):
        self.install("Recursive", "recursive.kxa", RECURSIVE_PROGRAM)
        for _ in range(2):
            status, body = self.run_app("Recursive")
            self.assertEqual(status, 500, body)
            self.assertIn("Stack overflow", body)
            self.assertEqual(self.run_app("Demo", "?n=4")[0], 200)

    def test_parallel_clients_all_get_their_own_answers(self):
        expected = {}
        for n in range(1, 33):
            status, body = self.run_app("Demo", "?n=%d" % n)
            self.assertEqual(status, 200, body)
            expected[n] = body
        answers = {}
        errors = []

        def client(n):
            try:
                cookie = self.login()  # one session each: a session runs one application request at a time
                for _ in range(3):
                    answers.setdefault(n, []).append(self.run_app("Demo", "?n=%d" % n, cookie=cookie))
            except Exception as e:  # reported below
                errors.append(repr(e))
        threads = [threading.Thread(target=client, args=(n,)) for n in range(1, 33)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        self.assertEqual(errors, [])
        for n in range(1, 33):
            self.assertEqual(answers[n], [(200, expected[n])] * 3, n)

    def test_a_replaced_file_serves_the_next_request_while_the_running_one_finishes(self):
        self.install("Slow", "slow.kxa", SLOW_PROGRAM % "v1")
        self.assertEqual(self.run_app("Slow", "?n=3"), (200, "v1 3"))
        # Find a loop count that keeps a run busy for a while on this machine.
        n = 200000
        while True:
            started = time.monotonic()
            self.assertEqual(self.run_app("Slow", "?n=%d" % n)[0], 200)
            if time.monotonic() - started > 1.5 or n > 50000000:
                break
            n *= 4
        result = {}
        slow = threading.Thread(target=lambda: result.update(answer=self.run_app("Slow", "?n=%d" % n)))
        slow.start()
        time.sleep(0.3)
        self.upload(self.pack("slow.kxa", SLOW_PROGRAM % "v2", "Slow"), "slow.kxa")
        self.assertEqual(self.run_app("Slow", "?n=3"), (200, "v2 3"))
        slow.join(120)
        self.assertEqual(result["answer"], (200, "v1 %d" % ((n // 3) * 3 + (1 if n % 3 == 1 else 0) + (n % 3 == 2) * 3)))

    def test_a_program_that_does_not_compile_answers_the_failure_and_logs_it(self):
        self.install("Broken", "broken.kxa", BROKEN_PROGRAM, compiles=False)
        for _ in range(2):
            self.assertEqual(self.run_app("Broken"),
                             (500, "Cannot start execution environment, compilation failed (Broken)"))
        self.assertTrue(wait_for(lambda: self.events("CompileApplication")), "no compile event")
        entry = self.events("CompileApplication")[0]
        self.assertEqual(entry["Category"], "Error")
        self.assertEqual(entry["Details"]["Name"], "Broken")
        self.assertEqual(entry["Details"]["Messages"],
                         "Expected a type reference, instead found TNoSuchType (Broken, line 4, column 7)")
        self.assertEqual(len(self.events("CompileApplication")), 1, "compiled once per version")

    def test_an_application_that_answers_nothing_gets_an_empty_json_answer(self):
        self.install("Silent", "silent.kxa", SILENT_PROGRAM)
        status, _, headers, data = self.server.request("GET", "/applications/Silent", cookie=self.admin)
        self.assertEqual((status, data), (200, b""))
        self.assertIn("application/json", headers.get("content-type", ""))

    def test_a_guarded_application_looks_absent(self):
        self.install("Guarded", "guarded.kxa", SERVER_PROGRAM % (LOGIC, ""))
        status, body = self.administer("setapplicationprivileges", {"Name": "Guarded", "Privilege": "GetUsers"})
        self.assertEqual(status, 200, body)
        anonymous = self.login("Anonymous", "")
        self.assertEqual(self.run_app("Guarded", "?n=1", cookie=anonymous),
                         (500, "The server application Guarded does not exist"))
        self.assertEqual(self.run_app("Nothing", cookie=anonymous),
                         (500, "The server application Nothing does not exist"))
        self.assertEqual(self.run_app("Guarded", "?n=4")[0], 200)

        def logged():
            return [e for e in self.events("ExecuteApplication") if e["Details"].get("Name") == "Guarded"]
        self.assertTrue(wait_for(lambda: len(logged()) == 1), self.events("ExecuteApplication"))
        self.assertEqual(logged()[0]["Category"], "Error")
        self.assertEqual(logged()[0]["Details"]["Error"], "The server application Guarded does not exist")

    # ---- Run-time classes ------------------------------------------------------------------------------------------

    def test_programs_use_the_request_manager_and_native_classes(self):
        self.install("Classes", "classes.kxa", CLASSES_PROGRAM)
        status, body = self.run_app("Classes", "?k=v%20w")
        self.assertEqual(status, 200, body)
        parts = body.split("|")
        self.assertEqual(parts[0], hashlib.md5("abc".encode("utf-16-le")).hexdigest().upper())
        self.assertEqual(parts[1:4], ["hello"] * 3)
        self.assertEqual(parts[4], "")
        self.assertRegex(parts[5], "^[0-9A-F]{32}$")
        self.assertEqual(parts[6], "0")  # the size of a directory
        self.assertEqual(parts[7:], ["3", "v w"])  # a stream and a parameter list the program made

    def test_a_native_error_inside_a_program(self):
        self.install("Errors", "errors.kxa", ERRORS_PROGRAM)
        self.assertEqual(self.run_app("Errors"), (200, "caught: Error decoding URL  - %zz"))
        status, body = self.run_app("Errors", "?raise=1")
        self.assertEqual(status, 500, body)
        self.assertIn("Error decoding URL  - %zz", body)

    # ---- Administration --------------------------------------------------------------------------------------------

    def test_application_administration(self):
        self.upload(self.pack("admin.kxa", SILENT_PROGRAM, "Admin"), "admin.kxa")
        status, body = self.administer("installapplication", {"Name": "Admin", "FileName": "/Applications/admin.kxa"})
        self.assertEqual(status, 200, body)
        status, body = self.administer("installapplication", {"Name": "Other", "FileName": "/Applications/none.kxa"})
        self.assertEqual((status, body), (500, "The /Applications/none.kxa file does not exist"))
        status, body = self.administer("getapplications", http="GET")
        self.assertEqual(status, 200, body)
        listed = {a["Name"]: a for a in json.loads(body)["Applications"]}
        self.assertEqual(listed["Admin"], {"Name": "Admin", "FileName": "/Applications/admin.kxa", "Privilege": ""})
        self.assertNotIn("Other", listed)
        # Renaming reads the whole object: a third property is refused.
        status, body = self.administer("renameapplication", {"Name": "Admin", "NewName": "X", "More": 1})
        self.assertEqual(status, 500, body)
        status, body = self.administer("renameapplication", {"Name": "Admin", "NewName": "Renamed"})
        self.assertEqual(status, 200, body)
        self.assertEqual(self.run_app("Renamed"), (200, ""))
        status, body = self.administer("getapplicationprivileges", {"Name": "RENAMED"}, http="GET")
        self.assertEqual((status, json.loads(body)), (200, {"Privilege": ""}))
        status, body = self.administer("setapplicationprivileges", {"Name": "Renamed", "Privilege": "GetUsers"})
        self.assertEqual(status, 200, body)
        status, body = self.administer("getapplicationprivileges", {"Name": "Renamed"}, http="GET")
        self.assertEqual((status, json.loads(body)), (200, {"Privilege": "GetUsers"}))
        # The event keeps its historical spelling; the privilege that guards the operation does not.
        def renamed():
            return [e for e in self.events("SetApplicatinPrivileges") if e["Details"].get("Name") == "Renamed"]
        self.assertTrue(wait_for(renamed), self.events("SetApplicatinPrivileges"))
        entry = renamed()[0]
        self.assertEqual(entry["Category"], "Info")
        self.assertEqual(entry["Details"]["Name"], "Renamed")
        self.assertEqual(entry["Details"]["Privilege"], "GetUsers")
        self.assertEqual(self.events("SetApplicationPrivileges"), [])
        status, body = self.administer("uninstallapplication", {"Name": "Renamed"})
        self.assertEqual(status, 200, body)
        status, body = self.administer("uninstallapplication", {"Name": "Renamed"})
        self.assertEqual((status, body), (500, "The server application Renamed does not exist"))
        self.assertEqual(self.run_app("Renamed"), (500, "The server application Renamed does not exist"))

    # ---- Debugger ------------------------------------------------------------------------------------------------

    def test_debugging_over_http(self):
        self.install("Debugged", "debugged.kxa", DEBUG_PROGRAM)
        cookie = self.login()
        # Without a context.
        status, _, body = self.debugger("continue", cookie=cookie)
        self.assertEqual((status, body), (500, "There is no active debug context for this session"))
        self.assertEqual(self.run_app("Debugged", "?mode=DEBUG", cookie=cookie),
                         (500, "There is no active debug context for this session"))
        status, headers, _ = self.debugger("monitor", cookie=cookie)
        self.assertEqual(status, 405)
        self.assertEqual(headers.get("allow"), "GET")
        status, _, body = self.debugger("getcontext", cookie=cookie)
        self.assertEqual(status, 400)
        self.assertIn("Required parameter application not specified", body)
        anonymous = self.login("Anonymous", "")
        status, _, body = self.debugger("getcontext", cookie=anonymous, query="&application=Debugged")
        self.assertEqual((status, body),
                         (500, "Only users that have been granted the DebugApplication privilege may perform this "
                               "operation"))

        status, _, body = self.debugger("getcontext", cookie=cookie, query="&application=Debugged")
        self.assertEqual(status, 200, body)
        breakpoints = {"Units": [{"UnitName": "Debugged",
                                  "Breakpoints": [{"UnitLine": DEBUG_LINE, "Enabled": True}]}]}
        status, _, body = self.debugger("setbreakpoints", breakpoints, cookie=cookie)
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["Units"][0]["Breakpoints"][0]["UnitLine"], DEBUG_LINE)
        # Breakpoint bodies are read strictly, and name units of the application only.
        status, _, body = self.debugger("setbreakpoint", '{"UnitLine": 3, "UnitName": "Debugged"}', cookie=cookie)
        self.assertEqual(status, 500, body)
        status, _, body = self.debugger("setbreakpoint", {"UnitName": "../../etc/passwd", "UnitLine": 1},
                                        cookie=cookie)
        self.assertEqual(status, 500, body)

        result = {}
        run = threading.Thread(target=lambda: result.update(answer=self.run_app("Debugged", "?mode=debug",
                                                                                  cookie=cookie)))
        run.start()
        state = self.monitor_until_stopped(cookie)
        self.assertEqual((state["UnitName"], state["UnitLine"]), ("Debugged", DEBUG_LINE), state)
        self.assertEqual(self.debugger("stepover", cookie=cookie)[0], 200)
        state = self.monitor_until_stopped(cookie)
        self.assertEqual(state["UnitLine"], DEBUG_LINE + 1, state)
        # Into the callee: its frame is on top with its parameter; out again: back in the program.
        self.assertEqual(self.debugger("stepinto", cookie=cookie)[0], 200)
        state = self.monitor_until_stopped(cookie)
        self.assertEqual(state["UnitLine"], TWICE_LINE, state)
        self.assertEqual([frame["Call"] for frame in state["CallStack"]], ["Twice", "Debugged"], state)
        values = {value["Name"]: value["Value"] for value in state["CallStack"][0]["Values"]}
        self.assertIn("x", values, state)
        self.assertIn("42", json.dumps(values["x"]), state)
        self.assertEqual(self.debugger("stepout", cookie=cookie)[0], 200)
        state = self.monitor_until_stopped(cookie)
        self.assertEqual(len(state["CallStack"]), 1, state)
        self.assertGreater(state["UnitLine"], DEBUG_LINE, state)
        self.assertEqual(self.debugger("continue", cookie=cookie)[0], 200)
        run.join(60)
        self.assertEqual(result.get("answer"), (200, "c=84"))

        # A reset in the middle of a run ends it; the waiting request gets an empty answer.
        result.clear()
        run = threading.Thread(target=lambda: result.update(answer=self.run_app("Debugged", "?mode=debug",
                                                                                  cookie=cookie)))
        run.start()
        self.monitor_until_stopped(cookie)
        self.assertEqual(self.debugger("reset", cookie=cookie)[0], 200)
        run.join(60)
        self.assertFalse(run.is_alive())
        self.assertEqual(result["answer"][0], 200, result)
        # Choosing another application's context ends the paused run and wakes a waiting monitor.
        result.clear()
        run = threading.Thread(target=lambda: result.update(answer=self.run_app("Debugged", "?mode=debug",
                                                                                  cookie=cookie)))
        run.start()
        self.monitor_until_stopped(cookie)
        monitored = {}
        monitor = threading.Thread(target=lambda: monitored.update(answer=self.debugger("monitor", http="GET",
                                                                                        cookie=cookie)))
        monitor.start()
        time.sleep(0.3)
        self.assertTrue(monitor.is_alive(), monitored)  # a paused run gives the monitor nothing new
        status, _, body = self.debugger("getcontext", cookie=cookie, query="&application=Demo")
        self.assertEqual(status, 200, body)
        for thread in (run, monitor):
            thread.join(60)
            self.assertFalse(thread.is_alive())
        self.assertEqual(result["answer"][0], 200, result)
        self.assertEqual(monitored["answer"][0], 200, monitored)
        # The normal route still runs the application to its end.
        self.assertEqual(self.run_app("Debugged", cookie=cookie), (200, "c=84"))

    def monitor_until_stopped(self, cookie):
        """The state of the debugged run once it stands at a stop (a monitor may first report the run's start)."""
        for _ in range(10):
            status, _, body = self.debugger("monitor", http="GET", cookie=cookie)
            self.assertEqual(status, 200, body)
            state = json.loads(body)
            if state.get("State") == 2 and state.get("UnitLine"):
                return state
        self.fail("the run never stopped: %s" % body)


class DebuggerStopTest(unittest.TestCase):
    """A server stopped while a debugged run waits at a breakpoint and a monitor waits ends promptly."""

    def test_stop_with_a_waiting_monitor_and_a_paused_run(self):
        folder = tempfile.mkdtemp(prefix="cvnsrvr-debugstop-e2e.")
        try:
            for sub in ("www", "apps", "sources"):
                os.makedirs(os.path.join(folder, sub))
            server = CvnServer(folder, {
                "Content Directory": "www", "Application Directory": "apps", "Database Directory": "db",
                "Log Directory": "logs", "Logging": 0, "Request Logging": 0, "IP Address": "127.0.0.1",
                "Default Administrator Password": PASSWORD,
            })
            with open(os.path.join(folder, "sources", "Debugged.dpr"), "w") as f:
                f.write(DEBUG_PROGRAM.replace("\n", "\r\n"))
            target = os.path.join(folder, "apps", "debugged.kxa")
            done = subprocess.run([CVNAPP, "pack", os.path.join(folder, "sources"), "-o", target],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            status, _, cookie = server.authenticate("Administrator", PASSWORD)
            self.assertEqual(status, 200)
            status, _, _, body = server.request("POST", "/administration?method=installapplication",
                                                json.dumps({"Name": "Debugged",
                                                            "FileName": "/Applications/debugged.kxa"}),
                                                cookie=cookie)
            self.assertEqual(status, 200, body)
            for method, body in (("getcontext&application=Debugged", None),
                                 ("setbreakpoints", json.dumps({"Units": [{"UnitName": "Debugged", "Breakpoints": [
                                     {"UnitLine": DEBUG_LINE, "Enabled": True}]}]}))):
                status, _, _, answer = server.request("POST", "/debugger?method=" + method, body, cookie=cookie)
                self.assertEqual(status, 200, answer)
            waiting = []

            def waiter(path, method):
                try:
                    waiting.append(server.request(method, path, cookie=cookie)[0])
                except Exception as e:  # a connection closed by the stop also counts as ended
                    waiting.append(repr(e))
            run = threading.Thread(target=waiter, args=("/applications/Debugged?mode=debug", "GET"))
            run.start()
            time.sleep(0.5)
            monitors = [threading.Thread(target=waiter, args=("/debugger?method=monitor", "GET")) for _ in range(2)]
            for monitor in monitors:
                monitor.start()
            time.sleep(0.5)
            started = time.monotonic()
            code, _, errors = server.stop()
            self.assertEqual(code, 0, errors)
            self.assertLess(time.monotonic() - started, 30)
            for thread in [run] + monitors:
                thread.join(30)
                self.assertFalse(thread.is_alive())
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
