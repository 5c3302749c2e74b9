"""The commands of a README section, for the tests that run a walkthrough of README.md as written."""

import os
import re
import subprocess

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def section_text(heading):
    """The section that starts with the line heading, up to the next heading of level 2 or 3."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    start = text.index(heading)
    end = re.compile(r"^#{2,3} ", re.M).search(text, start + len(heading))
    return text[start:end.start() if end else len(text)]


def walkthrough(heading):
    """The commands of the code blocks of the section, in order; a here-document stays with its command."""
    commands = []
    for block in re.findall(r"^```\n(.*?)^```$", section_text(heading), re.M | re.S):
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


def substituted(commands, replacements):
    """The commands with each key of replacements replaced by its value wherever it stands; a key that no command
    holds fails the test (the README changed under it)."""
    text = "\n".join(commands)
    for old in replacements:
        assert old in text, "the README's commands no longer hold %r" % old
    pattern = re.compile("|".join(re.escape(old) for old in replacements))
    return [pattern.sub(lambda match: replacements[match.group(0)], command) for command in commands]


def run_command(command, folder):
    """Runs one command in bash in the folder, a pipeline failing with any of its commands, and curl silent but for
    errors and failing on an HTTP error with the answer's body shown; the completed process."""
    command = re.sub(r"(^|\| )curl ", r"\1curl -sS --fail-with-body ", command)
    return subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=folder, capture_output=True, text=True,
                          timeout=120)
