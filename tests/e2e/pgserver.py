"""A throw-away PostgreSQL server for end-to-end tests and benchmarks: initdb in a temporary folder, the server
listening only on a Unix socket in that folder, stopped and the folder removed at the end. When started by root it
runs as the "postgres" user (the server refuses root).

    server = PostgresServer()                  # raises PostgresUnavailable when that is not possible here
    server.psql('CREATE TABLE "T" ("ID" integer)')
    server.connection_string()                 # the psqlodbc connection string of the "postgres" database
    server.stop()
"""

import atexit
import glob
import os
import pwd
import re
import shutil
import subprocess
import tempfile

# The driver's library, wherever the machine's architecture puts it.
ODBC_DRIVER = (glob.glob("/usr/lib/*/odbc/psqlodbcw.so") or ["/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"])[0]
# The server listens on a socket in its own folder only, so the port number (part of the socket's name) cannot clash
# with another server's.
PORT = 5432
SUPERUSER = "cvn"


class PostgresUnavailable(Exception):
    pass


def _version(path):
    return [int(n) for n in re.findall(r"\d+", path)]


class PostgresServer:
    """hba: lines of pg_hba.conf to use instead of trusting every local connection."""

    def __init__(self, hba=None):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=_version)
        if not found or not os.access(os.path.join(found[-1], "initdb"), os.X_OK):
            raise PostgresUnavailable("PostgreSQL server programs (initdb, pg_ctl) are not installed")
        self.bin = found[-1]
        self.psql_program = shutil.which("psql") or os.path.join(self.bin, "psql")
        self.folder = tempfile.mkdtemp(prefix="cvnpg.")
        self.data = os.path.join(self.folder, "data")
        self.run_as = []
        self.running = False
        try:
            if os.geteuid() == 0:
                try:
                    pwd.getpwnam("postgres")
                except KeyError:
                    raise PostgresUnavailable("running as root and there is no postgres user to run the server as")
                os.chmod(self.folder, 0o700)
                shutil.chown(self.folder, "postgres")
                self.run_as = ["runuser", "-u", "postgres", "--"]
            self._run([os.path.join(self.bin, "initdb"), "-D", self.data, "-A", "trust", "-U", SUPERUSER, "-E", "UTF8",
                       "--locale=C", "--no-sync"], "initdb failed")
            if hba is not None:
                # The file belongs to the server's user; writing it in place keeps its owner.
                with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
                    f.write("\n".join(hba) + "\n")
            # Generous waits: a loaded machine with two cores may take long to start a server.
            self.running = True
            atexit.register(self.stop)
            self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-o",
                       "-k '%s' -c listen_addresses='' -p %d -c fsync=off" % (self.folder, PORT),
                       "-l", os.path.join(self.folder, "log"), "-w", "-t", "300", "start"], "the server did not start")
        except BaseException:
            self.stop()
            raise

    def _run(self, command, what):
        result = subprocess.run(self.run_as + command, capture_output=True, text=True, timeout=330)
        if result.returncode != 0:
            raise PostgresUnavailable("%s: %s%s" % (what, result.stdout, result.stderr))

    def psql(self, sql, user=SUPERUSER, args=()):
        """Runs the SQL (several statements allowed) and answers psql's unaligned output without headers. The SQL goes
        through standard input: a statement may be longer than one command-line argument can be."""
        result = subprocess.run(
            [self.psql_program, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.folder, "-p", str(PORT),
             "-U", user, "-d", "postgres"] + list(args) + ["-f", "-"],
            input=sql, capture_output=True, text=True, timeout=600)
        if result.returncode != 0:
            raise RuntimeError("psql failed: %s" % result.stderr)
        return result.stdout

    def psql_command(self, user=SUPERUSER):
        """The psql command line (without the SQL) for callers that run it themselves."""
        return [self.psql_program, "-X", "-q", "-A", "-t", "-h", self.folder, "-p", str(PORT), "-U", user,
                "-d", "postgres"]

    def connection_string(self, user=SUPERUSER, password=None):
        text = "DRIVER=%s;Servername=%s;Port=%d;Database=postgres;Username=%s" % (ODBC_DRIVER, self.folder, PORT, user)
        if password is not None:
            text += ";Password=" + password
        return text

    def stop(self):
        if self.running:
            self.running = False
            subprocess.run(self.run_as + [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "fast", "-w",
                                          "-t", "300", "stop"], capture_output=True, timeout=330)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
