# SPDX-License-Identifier: MIT
"""What the package's tests share: the tool, which is the oracle of reading and writing.

TSLV_TOOL names the tslv executable and TSLV_SOURCE_DIR the repository (ctest sets both); without
them the tool is looked for on the PATH and the repository above this directory.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
from typing import Any, List, Optional

import pytest

SOURCE = pathlib.Path(os.environ.get("TSLV_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
TOOL = os.environ.get("TSLV_TOOL") or shutil.which("tslv")
SAMPLE_SCHEMA = SOURCE / "samples" / "sample.schema.json"

# Deep records nest three JSON levels per record level, deeper than json.loads goes by default.
sys.setrecursionlimit(20000)


def tool(*args: str, data: Optional[bytes] = None, check: bool = True) -> subprocess.CompletedProcess:
    if TOOL is None:
        pytest.skip("no tslv tool: set TSLV_TOOL")
    return subprocess.run([TOOL, *args], input=data, capture_output=True, check=check)


def dump_json(data: bytes, schema: Optional[str] = None, max_depth: int = 256, guess: bool = False) -> List[Any]:
    """The objects of `tslv dump --json`'s lines for a stream, and its exit status."""
    args = ["dump", "--json", "--max-depth", str(max_depth)]
    if schema is not None:
        args += ["--schema", schema]
    if guess:
        args.append("--guess")
    done = tool(*args, "-", data=data, check=False)
    return [json.loads(line) for line in done.stdout.splitlines()], done.returncode, done.stderr.decode()


def encode(lines: List[Any]) -> subprocess.CompletedProcess:
    """What `tslv encode` does with these objects as JSON lines."""
    text = "".join(json.dumps(line) + "\n" for line in lines).encode()
    return tool("encode", "-", "-", data=text, check=False)
