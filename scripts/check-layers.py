#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a part of the tree includes a part above it.

The parts, from the bottom up, and what each may include besides itself and the standard library:

  memops        memory primitives                     nothing
  format        the byte format                       memops (its headers: nothing)
  include/tslv  the public headers                    format
  platform      the platform and its stand-in         include/tslv
  com           our COM-server layer                  include/tslv, platform
  serializer    the serializer object                 all of the above
  server        the COM face                          all of the above, serializer
  tools         the tslv tool                         all of the above, server
  python        the Python package's extension        all of the above, tools

The public codec (include/tslv/codec.h) is built on the format's headers, which are installed beside
it as include/tslv/format/: so a format header includes only other format headers, never memops or
the public headers above it. Tests, fuzz targets and benchmarks may include any part; examples only
the public headers. An include is named by its path from the top ("format/calendar.h"), as a public
header ("tslv/tslv.h"), or relative to the including file's own folder.
"""
import pathlib
import re
import subprocess
import sys

BELOW = {
    "include/tslv": {"format"},
    "memops": set(),
    "platform": {"include/tslv"},
    "format": {"memops"},
    "com": {"include/tslv", "platform"},
    "serializer": {"include/tslv", "platform", "memops", "format", "com"},
    "server": {"include/tslv", "platform", "memops", "format", "com", "serializer"},
    "tools": {"include/tslv", "platform", "memops", "format", "com", "serializer", "server"},
    "python": {"include/tslv", "platform", "memops", "format", "com", "serializer", "server", "tools"},
    "examples": {"include/tslv"},
}
ANYTHING = {"tests", "fuzz", "bench", "conformance"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def part_of(path: str):
    if path.startswith("include/tslv/"):
        return "include/tslv"
    return path.split("/", 1)[0] if "/" in path else None


def target_part(including: pathlib.PurePosixPath, name: str, top: pathlib.Path):
    if name.startswith("tslv/"):
        return "include/tslv"
    relative = including.parent / name
    if (top / relative).exists():
        return part_of(str(relative))
    first = name.split("/", 1)[0]
    if first in BELOW or first in ANYTHING:
        return first
    return None  # a generated header (the build's own) or a system one spelled with quotes


def main() -> int:
    top = pathlib.Path(__file__).resolve().parent.parent
    files = subprocess.run(["git", "ls-files", "*.h", "*.hpp", "*.c", "*.cpp"], cwd=top, check=True,
                           capture_output=True, text=True).stdout.split()
    faults = []
    for name in files:
        part = part_of(name)
        if part in ANYTHING or part not in BELOW:
            continue
        path = pathlib.PurePosixPath(name)
        for number, line in enumerate((top / name).read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = target_part(path, match.group(1), top)
            if part == "format" and name.endswith(".h") and target not in (None, "format"):
                faults.append(f"{name}:{number}: an installed format header includes {match.group(1)} ({target})")
                continue
            if target is None or target == part or target in BELOW[part]:
                continue
            faults.append(f"{name}:{number}: {part} includes {match.group(1)} ({target}), a part above it")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print(f"check-layers.py: {len(files)} files, every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
