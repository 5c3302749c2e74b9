#!/usr/bin/env python3
"""Crash safety through SQL statements: an hlvsql process runs a stream of statements on one table (INSERTs of one to
five rows of a group, and DELETEs of an earlier group) and is killed at random moments. After each kill a second
hlvsql process reads the table: every statement that had finished is there (its group whole, or gone when it was
deleted), the statement in flight left its group whole or untouched, keys are unique, and the rows read through the
primary key agree with the groups counted. Some of the statements run inside explicit transactions (START
TRANSACTION ... COMMIT, or ... ROLLBACK): a transaction shows whole once its COMMIT has finished and not at all before
(a killed one, a rolled back one). The writer goes on from the next group; the loop is bounded in runs and time."""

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


def units(first, count, rng):
    """Units of work from group `first` on, each a list of statements and the changes it makes when it happens: a
    list of (group, "insert" | "delete"). Each group is inserted; every fourth one also deletes the group three before
    it. About one unit in three is an explicit transaction of two such steps (one in four of those rolls back and so
    changes nothing)."""
    steps = []
    for group in range(first, first + count):
        rows = ", ".join(f"({group * 10 + j}, {group}, 'g{group}-{j}')" for j in range(group_size(group)))
        steps.append(([f"INSERT INTO T (ID, Grp, Note) VALUES {rows};"], [(group, "insert")]))
        if group % 4 == 0 and group >= 3:
            steps.append(([f"DELETE FROM T WHERE Grp = {group - 3};"], [(group - 3, "delete")]))
    out, i = [], 0
    while i < len(steps):
        if rng.random() < 0.33 and i + 1 < len(steps):
            texts = [text for step in steps[i:i + 2] for text in step[0]]
            changes = [change for step in steps[i:i + 2] for change in step[1]]
            if rng.random() < 0.25:
                out.append((["START TRANSACTION;"] + texts + ["ROLLBACK;"], []))
            else:
                out.append((["START TRANSACTION;"] + texts + ["COMMIT;"], changes))
            i += 2
        else:
            out.append(steps[i])
            i += 1
    return out


def apply(present, changes):
    after = set(present)
    for group, kind in changes:
        if kind == "insert":
            after.add(group)
        else:
            after.discard(group)
    return after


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
            # Eight runs (more while the first six seconds last), within 90 seconds; on a loaded machine, where a
            # run of two sanitized processes can take half a minute, on past that until five kills were checked,
            # within a bound that stays inside the test's time-out.
            while ((runs < 8 or time.monotonic() - started < 6)
                   and (time.monotonic() - started < 90 or kills < 5) and time.monotonic() - started < 420):
                runs += 1
                work = units(next_group, 400, rng)
                # Each statement of the script and the unit it belongs to.
                owner = [n for n, (texts, _) in enumerate(work) for _ in texts]
                script = os.path.join(folder, "writer.sql")
                with open(script, "w") as out:
                    out.write(".database Crash\n" + "\n".join(t for texts, _ in work for t in texts) + "\n")
                # Line-buffered output: each statement's echo reaches us as it starts.
                # (stdbuf preloads its library: a sanitized build is told not to mind.)
                env = dict(os.environ)
                env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
                writer = subprocess.Popen(["stdbuf", "-oL", HLVSQL, "--run", "--config", config, script],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
                kill_after = rng.randint(2, 60)
                echoes = 0
                killed = False
                # After the kill the lines the writer wrote before it died are still read: statements may have
                # started (and finished) while it was being killed.
                for line in writer.stdout:
                    if line.startswith("ERROR"):
                        self.fail(f"the writer failed: {line.strip()}")
                    if line.startswith("> "):
                        echoes += 1
                    if echoes >= kill_after and not killed:
                        time.sleep(rng.random() * 0.02)
                        writer.send_signal(signal.SIGKILL)
                        killed = True
                writer.stdout.close()
                status = writer.wait()
                errors = writer.stderr.read()
                writer.stderr.close()
                # The echo of statement n: statement n - 1 has finished, and so have the units before its own.
                if status == -signal.SIGKILL:
                    kills += 1
                    finished = owner[echoes - 1] if echoes > 0 else 0
                    in_flight = work[finished] if echoes > 0 else None
                else:
                    self.assertEqual(status, 0, errors)
                    self.assertEqual(echoes, len(owner), "the writer ran every statement")
                    finished, in_flight = len(work), None
                for _, changes in work[:finished]:
                    present = apply(present, changes)
                # The unit in flight happened whole or not at all: the table shows one of the two.
                possible = [present] if in_flight is None else [present, apply(present, in_flight[1])]
                groups = self.check_table(config)
                self.assertIn(groups, possible, f"unit in flight: {in_flight}")
                present = groups
                # The next run goes on past every group a started unit inserted (or rolled back).
                for texts, _ in work[:finished + (1 if in_flight is not None else 0)]:
                    for text in texts:
                        if text.startswith("INSERT"):
                            next_group = max(next_group, int(text.split("VALUES (")[1].split(",")[0]) // 10 + 1)
            self.assertGreaterEqual(kills, 5)
            self.assertGreater(len(present), 20)

    def check_table(self, config):
        """The groups in the table, after checking that each is whole and that the key and the groups agree."""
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
        for group, count in counts.items():
            self.assertEqual(count, group_size(group), f"group {group} is whole")
        return set(counts)


if __name__ == "__main__":
    unittest.main()
