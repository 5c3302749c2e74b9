#!/usr/bin/env python3
"""Scheduled jobs on hlvsrvr, the SQL engine's server, over the protocol client of hlvclient.py. One configuration
folder goes through four starts of the server:

1. --no-jobs: jobs created by SQL never run (RunJobs is honoured).
2. --job-category NIGHT --job-retries 2: the job due at server start runs once; a job of another category never
   runs; a job runs as its run user; a failing job is disabled after two retries; a job whose run user was dropped
   is disabled and logged, never run; a job created while the server runs is picked up; ENABLE and DISABLE JOB
   reach the server's job session; the process is then killed while a slow job runs.
3. jobs on again: the slow job's stale in-progress mark does not hold it back; the server is stopped while the job
   runs, and the stop waits for it. (The job runs its last seconds only after the test's go-ahead row, so that a
   slow start or login on a loaded machine cannot let it end before the stop.)
4. --no-jobs: the slow job finished and its last run was recorded."""

import os
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hlvclient import Client, Server, Writer  # noqa: E402

ADMIN = "admin-secret"
WINDOW = "FROM DATE '2020-01-01' TO DATE '2099-12-31' %s BETWEEN TIME '00:00' AND TIME '23:59:59'"
# Seconds the slow job runs after the test's go-ahead: long enough to stop the server while it runs.
SLOW_SECONDS = 4
# Seconds the slow job waits at most for the go-ahead (a bound for a test that never gives it).
GO_AHEAD_BOUND = 180


def insert_job(name, schedule, user="Administrator", category="night", after="", declare=""):
    """A job that inserts the row 'name:user' into T, then runs `after` (with the declarations `declare`)."""
    return ("CREATE JOB \"%s\" RUN AS \"%s\" %s CATEGORY '%s'\n"
            "BEGIN %s USE Sales; EXECUTE IMMEDIATE 'INSERT INTO T VALUES (?)' USING '%s:' || CURRENT_USER; %s END"
            % (name, user, WINDOW % schedule, category, declare, name, after))


class Session:
    def __init__(self, server):
        self.client = Client(server.port)
        self.client.connect()
        self.client.login("Administrator", ADMIN)
        self.databases = {}

    def close(self):
        self.client.close()

    def run(self, database, sql):
        if database not in self.databases:
            self.databases[database] = self.client.open_database(database)
        return self.client.execute(self.client.prepare(self.databases[database], sql))

    def count(self, database, sql):
        cursor = self.run(database, sql)["cursor"]
        state = self.client.rows(210, cursor, 1)[0]
        self.client.request(184, Writer().int32(cursor).data)
        return state["count"]

    def rows_of(self, name):
        return self.count("Sales", "SELECT * FROM T WHERE Name = '%s'" % name)

    def jobs(self, where):
        return self.count("Configuration", "SELECT * FROM Jobs WHERE " + where)

    def wait(self, condition, seconds=20):
        until = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > until:
                return False
            time.sleep(0.1)
        return True


class HlvsrvrJobsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.server = None

    def tearDown(self):
        if self.server is not None:
            self.server.stop()
        self.folder.cleanup()

    def start(self, *args):
        self.server = Server(self.folder.name, list(args), admin_password=ADMIN)
        return Session(self.server)

    def stop(self):
        code = self.server.stop()
        self.server = None
        return code

    def test_jobs_across_server_starts(self):
        # 1. Set up with jobs off: nothing runs, however due.
        s = self.start("--no-jobs")
        s.run("Configuration", "CREATE DATABASE Sales PATH '%s'" % os.path.join(self.folder.name, "sales"))
        s.run("Sales", "CREATE TABLE T (Name VARCHAR(60))")
        s.run("Configuration", "CREATE USER Clerk PASSWORD 'clerk-pw'")
        s.run("Configuration", "CREATE USER Temp PASSWORD 'temp-pw'")
        s.run("Configuration", insert_job("Boot", "AT SERVER START"))
        s.run("Configuration", insert_job("Once", "ONCE", user="Clerk"))
        s.run("Configuration", insert_job("Day", "ONCE", category="day"))
        s.run("Configuration", insert_job("Fail", "ONCE", after="RAISE ERROR CODE 10000 MESSAGE 'fails';"))
        s.run("Configuration", insert_job("Orphan", "ONCE", user="Temp"))
        s.run("Configuration", "DROP USER Temp")
        time.sleep(2.5)
        self.assertEqual(s.count("Sales", "SELECT * FROM T"), 0)
        s.close()
        self.assertEqual(self.stop(), 0)

        # 2. Jobs of the category NIGHT (the jobs say 'night'), two retries.
        s = self.start("--job-category", "NIGHT", "--job-retries", "2")
        self.assertTrue(s.wait(lambda: s.jobs("Name = 'Fail' AND Enabled = FALSE") == 1))
        self.assertTrue(s.wait(lambda: s.rows_of("Once:Clerk") == 1 and s.rows_of("Boot:Administrator") == 1))
        self.assertTrue(s.wait(lambda: s.jobs("Name = 'Orphan' AND Enabled = FALSE") == 1))
        # Nothing more runs in the next checks: the start-up job ran once, ONCE jobs do not run again, the failing
        # job ran three times, the other category and the orphaned job never.
        time.sleep(2.5)
        self.assertEqual(s.rows_of("Boot:Administrator"), 1)
        self.assertEqual(s.rows_of("Once:Clerk"), 1)
        self.assertEqual(s.rows_of("Fail:Administrator"), 3)
        self.assertEqual(s.count("Sales", "SELECT * FROM T WHERE Name LIKE 'Day:%' OR Name LIKE 'Orphan:%'"), 0)
        self.assertEqual(s.jobs("Name = 'Once' AND LastRun IS NOT NULL AND Enabled = TRUE"), 1)
        self.assertEqual(s.jobs("Name = 'Fail' AND LastRun IS NULL"), 1)
        # The orphaned job was logged, with its run user's name.
        self.assertGreaterEqual(
            s.count("Configuration", "SELECT * FROM LogEvents WHERE Category = 'Warning' AND "
                                     "Description LIKE '%Orphan%Temp%'"), 1)
        # (Enabled is not stored: at the next start the failing job would be enabled again.)
        s.run("Configuration", "DROP JOB Fail")
        # ENABLE and DISABLE JOB reach the server's job session, which the Jobs table shows.
        s.run("Configuration", "DISABLE JOB Once")
        self.assertEqual(s.jobs("Name = 'Once' AND Enabled = FALSE"), 1)
        s.run("Configuration", "ENABLE JOB Once")
        self.assertEqual(s.jobs("Name = 'Once' AND Enabled = TRUE"), 1)
        # A job created while the server runs is picked up at a following check.
        s.run("Configuration", insert_job("Late", "ONCE"))
        self.assertTrue(s.wait(lambda: s.rows_of("Late:Administrator") == 1))
        # A slow job: it waits for the row 'Slow:go', then runs SLOW_SECONDS more. Kill the server while it waits.
        s.run("Configuration", insert_job(
            "Slow", "ONCE",
            declare="DECLARE I INTEGER DEFAULT 0; DECLARE Go INTEGER DEFAULT 0; DECLARE Until TIMESTAMP; "
                    "DECLARE C INSENSITIVE CURSOR FOR S;",
            after="SET Until = CURRENT_TIMESTAMP + INTERVAL '%d' SECOND; "
                  "PREPARE S FROM 'SELECT COUNT(*) FROM T WHERE Name = ''Slow:go'''; "
                  "WHILE Go = 0 AND CURRENT_TIMESTAMP < Until DO OPEN C; FETCH FIRST FROM C INTO Go; CLOSE C; "
                  "END WHILE; "
                  "SET Until = CURRENT_TIMESTAMP + INTERVAL '%d' SECOND; "
                  "WHILE CURRENT_TIMESTAMP < Until DO SET I = I + 1; END WHILE; "
                  "EXECUTE IMMEDIATE 'INSERT INTO T VALUES (''Slow:done'')';" % (GO_AHEAD_BOUND, SLOW_SECONDS)))
        self.assertTrue(s.wait(lambda: s.rows_of("Slow:Administrator") == 1))
        s.close()
        self.server.process.send_signal(signal.SIGKILL)
        self.server.stop()
        self.server = None

        # 3. The killed run left no mark that holds the job back: it runs again; the stop waits for it.
        s = self.start("--job-category", "night")
        self.assertTrue(s.wait(lambda: s.rows_of("Slow:Administrator") == 2))
        self.assertEqual(s.rows_of("Slow:done"), 0, "the job ended before its go-ahead")
        s.run("Sales", "INSERT INTO T VALUES ('Slow:go')")
        s.close()
        started = time.monotonic()
        self.assertEqual(self.stop(), 0)
        waited = time.monotonic() - started

        # 4. The run finished and was recorded; the start-up job ran once at each start with jobs.
        s = self.start("--no-jobs")
        self.assertEqual(s.rows_of("Slow:done"), 1, "the stop took %.1f s" % waited)
        # Never started twice while it ran (a run takes longer than a check interval).
        self.assertEqual(s.rows_of("Slow:Administrator"), 2)
        self.assertEqual(s.jobs("Name = 'Slow' AND LastRun IS NOT NULL"), 1)
        self.assertEqual(s.rows_of("Boot:Administrator"), 2)
        self.assertEqual(s.rows_of("Once:Clerk"), 1)
        s.close()
        self.assertEqual(self.stop(), 0)


if __name__ == "__main__":
    unittest.main()
