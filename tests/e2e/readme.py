"""The commands of a walkthrough in README.md or a page of the user guide (docs/), and the terminals that run them, for
the tests that run those walkthroughs as written.

The commands are the lines of the code blocks without an info string (blocks marked ```text, ```ini, ```pascal and
so on are shown, not run); a here-document stays with its command. Commands run one by one in bash as a user would in
two terminals: a server (a program whose name ends in "srvr") and a command after the line
"# in a second terminal" run in the background, unless the server's input is "< /dev/null" (a start that is to fail:
its output and errors are the command's output, whatever its exit code); the line "# press Enter in the server's
terminal" stops the last server started; other comment lines do nothing."""

import os
import re
import select
import subprocess
import time

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
README = os.path.join(ROOT, "README.md")
SECOND_TERMINAL = "# in a second terminal"
PRESS_ENTER = "# press Enter in the server's terminal"
SERVER = re.compile(r"^(\w+=\S+ )*\S*srvr( |$)")
WAIT = 120  # seconds for one command, generous for a sanitizer build on a loaded 2-core machine


def section_text(heading, path=README):
    """The section of the file that starts with the line heading, up to the next heading of level 2 or 3; the whole
    file when heading is None."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if heading is None:
        return text
    start = text.index(heading)
    end = re.compile(r"^#{2,3} ", re.M).search(text, start + len(heading))
    return text[start:end.start() if end else len(text)]


def walkthrough(heading, path=README):
    """The commands of the code blocks of the section (of the whole file when heading is None), in order."""
    commands = []
    for block in untagged_blocks(section_text(heading, path)):
        lines = block.splitlines()
        while lines:
            command = lines.pop(0)
            here = re.search(r"<<'(\w+)'$", command)
            if here:
                body = []
                while lines and lines[0] != here.group(1):
                    body.append(lines.pop(0))
                command += "\n" + "\n".join(body + [lines.pop(0)])
            commands.append(command)
    return commands


def untagged_blocks(text):
    """The texts of the code blocks without an info string; a fence opens and closes a block in turn."""
    blocks, current = [], None
    for line in text.splitlines():
        if current is None and line.startswith("```"):
            current = [] if line == "```" else False
        elif current is not None and line == "```":
            if current is not False:
                blocks.append("\n".join(current) + "\n")
            current = None
        elif current:
            current.append(line)
        elif current == []:
            current = [line]
    return blocks


def substituted(commands, replacements):
    """The commands with each key of replacements replaced by its value wherever it stands; a key that no command
    holds fails the test (the walkthrough changed under it)."""
    text = "\n".join(commands)
    for old in replacements:
        assert old in text, "the walkthrough's commands no longer hold %r" % old
    pattern = re.compile("|".join(re.escape(old) for old in replacements))
    return [pattern.sub(lambda match: replacements[match.group(0)], command) for command in commands]


def run_command(command, folder, env=None):
    """Runs one command in bash in the folder, a pipeline failing with any of its commands, and curl silent but for
    errors and failing on an HTTP error with the answer's body shown; the completed process."""
    return subprocess.run(["bash", "-o", "pipefail", "-c", quiet_curl(command)], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=WAIT)


def quiet_curl(command):
    """curl silent but for errors and, unless it prints the status itself (%{http_code}), failing on an HTTP error
    with the answer's body shown."""
    switches = "-sS " if "%{http_code}" in command else "-sS --fail-with-body "
    return re.sub(r"(?<![\w/.-])curl ", "curl " + switches, command)


class Background:
    """A command of the second terminal: its process, and its output once it ended."""

    def __init__(self, command, folder, env):
        self.command = command
        self.process = subprocess.Popen(["bash", "-o", "pipefail", "-c", quiet_curl(command)], cwd=folder, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.banner = None
        self.stdout = self.stderr = None

    def wait_banner(self):
        """Reads the server's output up to its line that says it listens; that line. The output is read from the pipe
        itself (no buffered reader, whose buffer select cannot see)."""
        deadline = time.monotonic() + WAIT
        output = b""
        while time.monotonic() < deadline:
            for line in output.decode("utf-8", "replace").splitlines():
                if re.search(r"(?i)\blistening\b", line):
                    self.banner = line
                    return self.banner
            if select.select([self.process.stdout], [], [], 1)[0]:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    break
                output += chunk
        raise AssertionError("%s did not start: %r %r" % (self.command, output, self.stderr_so_far()))

    def stderr_so_far(self):
        if self.process.poll() is None:
            return ""
        return self.process.stderr.read().decode("utf-8", "replace")

    def finish(self, enter=False, signal=None):
        """Ends the command (Enter on its input, or a signal) or waits for its end; its exit code."""
        if self.stdout is None:
            if self.process.poll() is None and signal is not None:
                self.process.send_signal(signal)
            try:
                out, err = self.process.communicate(b"\n" if enter else None, timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                out, err = self.process.communicate()
            self.stdout, self.stderr = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        return self.process.returncode


class Terminals:
    """Runs the commands of a walkthrough in the folder as a user would in two terminals (see the module's text):
    run() answers each command's output (a Background for a command of the second terminal), and fails the test
    when a command of the first terminal fails; errors holds each command's standard error (empty for the second
    terminal's). close() ends what still runs in the second terminal."""

    def __init__(self, test, folder, env=None):
        self.test = test
        self.folder = folder
        self.env = env
        self.background = []
        self.second = False
        self.errors = []

    def run(self, command):
        self.errors.append("")
        if command == SECOND_TERMINAL:
            self.second = True
            return ""
        if command == PRESS_ENTER:
            server = [b for b in self.background if b.banner is not None and b.stdout is None][-1]
            self.test.assertEqual(server.finish(enter=True), 0, (server.command, server.stdout, server.stderr))
            return ""
        if command.startswith("#"):
            return ""
        if SERVER.match(command) and command.endswith("< /dev/null"):
            # Without a console a server that fails to start ends at once: its output is what the walkthrough shows.
            done = run_command(command, self.folder, self.env)
            self.errors[-1] = done.stderr
            return done.stdout + done.stderr
        if self.second or SERVER.match(command):
            self.second = False
            started = Background(command, self.folder, self.env)
            self.background.append(started)
            if SERVER.match(command):
                started.wait_banner()
            return started
        done = run_command(command, self.folder, self.env)
        self.test.assertEqual(done.returncode, 0, (command, done.stdout, done.stderr))
        self.errors[-1] = done.stderr
        return done.stdout

    def run_all(self, commands):
        return [self.run(command) for command in commands]

    def close(self):
        import signal
        for started in self.background:
            started.finish(signal=signal.SIGTERM)
