# SPDX-License-Identifier: MIT
"""Runs retitle.py (CI runs it through ctest) on two copies of the sample, one of them narrowed,
and checks what it wrote with the tool's own dump."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import tslv

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
SCHEMA = SOURCE / "samples" / "sample.schema.json"


def test_retitle_changes_the_wide_documents_and_nothing_else(tmp_path):
    sample = list(tslv.read(SOURCE / "samples" / "written.tslv", SCHEMA))
    narrow = json.loads(json.dumps(sample))
    narrow[0]["values"][3]["value"] = 20000  # the width: this copy stays as it is
    source = tmp_path / "in.tslv"
    tslv.write(sample + narrow, source)
    target = tmp_path / "out.tslv"
    done = subprocess.run([sys.executable, str(HERE / "retitle.py"), str(source), str(SCHEMA), str(target)],
                          capture_output=True, text=True, check=True)
    assert "1 of 2 document(s)" in done.stdout

    tool = os.environ.get("TSLV_TOOL") or shutil.which("tslv")
    dumped = subprocess.run([tool, "dump", "--json", "--schema", str(SCHEMA), str(target)], capture_output=True,
                            check=True).stdout.decode().splitlines()
    after = [json.loads(line) for line in dumped]
    documents = [record for record in after if record["type"] == 1]
    titles = [next(v["value"] for v in d["values"] if v["name"] == "title") for d in documents]
    versions = [next(v["value"] for v in d["values"] if v["name"] == "version") for d in documents]
    assert titles == ["TSLV SAMPLE", "TSLV sample"] and versions == [2, 1]
    # Everything else is as it was: the records after the first document, byte for byte.
    before = source.read_bytes()
    assert len(target.read_bytes()) == len(before)
    others = [r for r in after if r["type"] != 1]
    assert [r.get("values", r.get("hex")) for r in others] == [
        r.get("values", r.get("hex")) for r in tslv.read(source, SCHEMA) if r["type"] != 1]
