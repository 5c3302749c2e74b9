#!/usr/bin/env python3
"""Crash safety through SQL statements: an hlvsql process runs a stream of statements on one table (INSERTs of one to
five rows of a group, and DELETEs of an earlier group) and is killed at random moments. After each kill a second
hlvsql process reads the table: every statement that had finished is there (its group whole, or gone when it was
deleted), the statement in flight left its group whole or untouched, keys are unique, and the rows read through the
primary key agree with the groups counted. The writer goes on from the next group; the loop is bounded in runs and
time."""

import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
HLVSQL = os.path.join(BUILD_DIR, "hlvsql")
SEED = int(os.environ.get("HLV_CRASH_SEED", "6402"))


def run_script(config, lines, timeout=60):
    """hlvsql --run over the lines; its standard output."""
    done = subprocess.run([HLVSQL, "--run", "--config", config], input="\n".join(lines) + "\n", text=True,
                          capture_output=True, timeout=timeout)
    return done.stdout


def group_size(group):
    return 1 + group % 5


def statements(first, count):
    """(group, kind, text) from group `first` on: each group is inserted; every fourth one also deletes the group
    three before it."""
    out = []
    for group in range(first, first + count):
        rows = ", ".join(f"({group * 10 + j}, {group}, 'g{group}-{j}')" for j in range(group_size(group)))
        out.append((group, "insert", f"INSERT INTO T (ID, Grp, Note) VALUES {rows};"))
        if group % 4 == 0 and group >= 3:
            out.append((group - 3, "delete", f"DELETE FROM T WHERE Grp = {group - 3};"))
    return out


class HLVSQLCrashTest(unittest.TestCase):

    def test_killed_writer_leaves_whole_statements(self):
        rng = random.Random(SEED)
        with tempfile.TemporaryDirectory() as folder:
            config = os.path.join(folder, "cfg")
            os.mkdir(config)
            setup = run_script(config, ["CREATE DATABASE Crash PATH 'crash';", ".database Crash",
                                        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, Grp INTEGER NOT NULL, "
                                        "Note VARCHAR(20));"])
            self.assertNotIn("ERROR", setup)
            # What the table must hold: groups whose insert finished and whose delete did not.
            present = set()
            next_group, runs, kills = 1, 0, 0
            started = time.monotonic()
            while (runs < 8 or time.monotonic() - started < 6) and time.monotonic() - started < 90:
                runs += 1
                stream = statements(next_group, 400)
                script = os.path.join(folder, "writer.sql")
                with open(script, "w") as out:
                    out.write(".database Crash\n" + "\n".join(text for _, _, text in stream) + "\n")
                # Line-buffered output: each statement's echo reaches us as it starts.
                # (stdbuf preloads its library: a sanitized build is told not to mind.)
                env = dict(os.environ)
                env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
                writer = subprocess.Popen(["stdbuf", "-oL", HLVSQL, "--run", "--config", config, script],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
                kill_after = rng.randint(2, 60)
                finished, echoes = [], 0
                in_flight = None
                killed = False
                # After the kill the lines the writer wrote before it died are still read: statements may have
                # started (and finished) while it was being killed.
                for line in writer.stdout:
                    if line.startswith("ERROR"):
                        self.fail(f"the writer failed: {line.strip()}")
                    if not line.startswith("> "):
                        continue
                    # The echo of statement n: statement n - 1 has finished.
                    if echoes > 0:
                        finished.append(stream[echoes - 1])
                    in_flight = stream[echoes] if echoes < len(stream) else None
                    echoes += 1
                    if echoes >= kill_after and not killed:
                        time.sleep(rng.random() * 0.02)
                        writer.send_signal(signal.SIGKILL)
                        killed = True
                writer.stdout.close()
                status = writer.wait()
                errors = writer.stderr.read()
                writer.stderr.close()
                if status == -signal.SIGKILL:
                    kills += 1
                else:
                    self.assertEqual(status, 0, errors)
                    self.assertEqual(echoes, len(stream), "the writer ran every statement")
                    # The writer ran to its end: its last statement finished too.
                    finished += stream[len(finished):len(stream)]
                    in_flight = None
                for group, kind, _ in finished:
                    if kind == "insert":
                        present.add(group)
                    else:
                        present.discard(group)
                self.check_table(config, present, in_flight)
                # The statement in flight may or may not have happened: read which, and go on from there.
                if in_flight is not None:
                    group, kind, _ = in_flight
                    if kind == "insert" and group in self.groups:
                        present.add(group)
                    elif kind == "delete" and group not in self.groups:
                        present.discard(group)
                next_group = max([g for g, _, _ in finished] + [next_group - 1]) + 1
                if in_flight is not None and in_flight[1] == "insert":
                    next_group = max(next_group, in_flight[0] + 1)
            self.assertGreaterEqual(kills, 5)
            self.assertGreater(len(present), 20)

    def check_table(self, config, present, in_flight):
        out = run_script(config, [".database Crash", "SELECT Grp, COUNT(*) FROM T GROUP BY Grp;",
                                  "SELECT ID, Grp FROM T ORDER BY ID;"])
        self.assertNotIn("ERROR", out)
        blocks = [block for block in out.split("> ")[1:]]
        counts = {}
        for line in blocks[0].splitlines()[2:]:
            if line.startswith("-- "):
                break
            group, count = line.split("\t")
            counts[int(group)] = int(count)
        ids, by_group = [], {}
        for line in blocks[1].splitlines()[2:]:
            if line.startswith("-- "):
                break
            key, group = (int(field) for field in line.split("\t"))
            ids.append(key)
            by_group[group] = by_group.get(group, 0) + 1
            self.assertEqual(key // 10, group)
        self.assertEqual(ids, sorted(set(ids)), "keys are unique and in order")
        self.assertEqual(by_group, counts, "the rows read through the key are the rows grouped")
        # Every group there is whole; every finished statement shows.
        for group, count in counts.items():
            self.assertEqual(count, group_size(group), f"group {group} is whole")
        flight = in_flight[0] if in_flight is not None else None
        for group in present:
            if group != flight:
                self.assertIn(group, counts, f"the finished insert of group {group} is there")
        for group in counts:
            self.assertTrue(group in present or group == flight, f"group {group} was deleted or never inserted")
        self.groups = set(counts)


if __name__ == "__main__":
    unittest.main()
