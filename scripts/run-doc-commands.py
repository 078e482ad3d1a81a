#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the fenced shell commands of README.md, docs/ and examples/ as a reader would paste them.

Every ```sh (or bash, shell) block is one bash script, stopped by its first failing command, run
from the repository's top, in the order of the files below, so that a later block may use what an earlier one built. The
README's install into /usr/local is redirected into a scratch folder (`cmake --install` honours
DESTDIR, given to that block alone, since it would move a --prefix as well), and PATH,
LD_LIBRARY_PATH, PKG_CONFIG_PATH and CMAKE_PREFIX_PATH point into it for every block, so that the
install-then-run and the later pkg-config commands work as written. Builds use at most 4 jobs. A
block on the skip list below is reported, not run.

    run-doc-commands.py [--list]     --list: print the blocks and whether each would run
Exit status 1 if any block failed.
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FILES = ["README.md", *sorted(str(p.relative_to(ROOT)) for p in (ROOT / "docs").glob("*.md")), "examples/README.md"]
FENCE = re.compile(r"^```(sh|bash|shell)\s*\n(.*?)^```\s*$", re.M | re.S)

# Blocks not run here, each found by its file and a line of it, with the reason.
SKIP = [
    # The whole suite: it is what runs this script.
    ("README.md", "scripts/test.sh", "the suite that runs this script"),
    # Builds both benchmark presets and runs every benchmark, under callgrind too: tens of minutes.
    # scripts/test.sh builds both presets; the figures are taken by hand on a quiet machine.
    ("docs/performance.md", "bench/report.py", "runs every benchmark for tens of minutes"),
]


# Blocks that install without --prefix: run with DESTDIR set to the scratch folder.
DESTDIR_BLOCKS = [("README.md", "cmake --install build/linux-release &&")]


def blocks():
    for name in FILES:
        path = ROOT / name
        if not path.exists():
            continue
        text = path.read_text()
        for match in FENCE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            yield name, line, match.group(2)


def script(body):
    """The block as bash runs it: each command (continued lines joined) stops the block when it fails,
    also the first of an `a && b` list, which `bash -e` alone would let pass."""
    commands, current = [], ""
    for line in body.splitlines():
        current += line + "\n"
        if not line.endswith("\\"):
            if current.strip() and not current.strip().startswith("#"):
                commands.append(current)
            current = ""
    if current.strip():
        commands.append(current)
    return "".join(f"{{ {command}}} || exit $?\n" for command in commands)


def skipped(name, body):
    for file, marker, reason in SKIP:
        if file == name and marker in body:
            return reason
    return None


def main():
    listing = sys.argv[1:] == ["--list"]
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="tslv-doc-commands-"))
    installed = scratch / "usr" / "local"
    env = dict(os.environ)
    env.update({
        "PATH": f"{installed / 'bin'}:{env.get('PATH', '')}",
        "LD_LIBRARY_PATH": f"{installed / 'lib'}",
        "PKG_CONFIG_PATH": f"{installed / 'lib' / 'pkgconfig'}",
        "CMAKE_PREFIX_PATH": str(installed),
        "CMAKE_BUILD_PARALLEL_LEVEL": "4",
    })
    failures = 0
    for name, line, body in blocks():
        reason = skipped(name, body)
        where = f"{name}:{line}"
        if listing:
            print(f"{where}: {'skipped: ' + reason if reason else 'runs'}")
            continue
        if reason:
            print(f"=== {where}: skipped ({reason})")
            continue
        print(f"=== {where}", flush=True)
        print(body, end="", flush=True)
        block_env = dict(env)
        if any(file == name and marker in body for file, marker in DESTDIR_BLOCKS):
            block_env["DESTDIR"] = str(scratch)
        status = subprocess.run(["bash", "-o", "pipefail", "-c", script(body)], cwd=ROOT, env=block_env).returncode
        if status != 0:
            print(f"=== {where}: FAILED (exit {status})", flush=True)
            failures += 1
    if not listing:
        subprocess.run(["rm", "-rf", str(scratch)])
        print(f"doc commands: {failures} block(s) failed" if failures else "doc commands: all ran")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
