#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The conformance runner of the tool: `tool_runner.py --tool TSLV --out ANSWERS.jsonl FILE...`.

A read vector is answered with what `tslv dump --json --schema` prints (damage from its message and
status); `tslv check` must report the same mismatches at the same offsets, and `tslv encode` must give
back the stream's bytes from the dump (the tool promises both for every input), or the answer is an
error saying which. A write vector is answered with the bytes `tslv encode` makes of its records, or a
refusal when it exits 1. A schema the tool refuses is answered with a refusal."""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dump_form  # noqa: E402

DAMAGE = re.compile(r"offset (\d+): ")
CHECK_LINE = re.compile(r"^(\d+): record type \d+ at \d+: (.*)$")


def flat_mismatches(records):
    for record in records:
        for m in record.get("mismatch", []):
            yield (m["offset"], m["reason"])
        for value in record.get("values", []):
            yield from flat_value_mismatches(value)


def flat_value_mismatches(value):
    if value["kind"] == "record":
        yield from flat_mismatches([value["value"]])
    elif value["kind"] == "group":
        for repetition in value["value"]:
            for item in repetition:
                yield from flat_value_mismatches(item)


def read_vector(tool, schema, vector, folder):
    path = os.path.join(folder, re.sub(r"[^A-Za-z0-9]", "_", vector["id"]) + ".tslv")
    data = bytes.fromhex(vector["hex"])
    with open(path, "wb") as f:
        f.write(data)
    dump = subprocess.run([tool, "dump", "--json", "--schema", schema, path], capture_output=True)
    if dump.returncode not in (0, 1):
        return {"id": vector["id"], "error": f"dump exited {dump.returncode}: {dump.stderr.decode(errors='replace')}"}
    lines = [json.loads(line) for line in dump.stdout.splitlines() if line.strip()]
    damage = None
    if dump.returncode == 1:
        match = DAMAGE.search(dump.stderr.decode(errors="replace"))
        if not match:
            return {"id": vector["id"], "error": "dump exited 1 without an offset: " + dump.stderr.decode(errors="replace")}
        damage = int(match.group(1))
    report = dump_form.report_of(lines, damage)

    check = subprocess.run([tool, "check", "--schema", schema, path], capture_output=True)
    checked = []
    for line in check.stdout.decode(errors="replace").splitlines():
        match = CHECK_LINE.match(line)
        if match:
            checked.append((int(match.group(1)), dump_form.reason_of(match.group(2))))
    if sorted(checked) != sorted(flat_mismatches(report["records"])):
        return {"id": vector["id"], "error": f"check reports {checked}, dump {list(flat_mismatches(report['records']))}"}

    encode = subprocess.run([tool, "encode", "-", "-"], input=dump.stdout, capture_output=True)
    if encode.returncode != 0 or encode.stdout != data:
        return {"id": vector["id"], "error": f"encode of the dump gives {encode.stdout.hex().upper()}, "
                f"status {encode.returncode}: {encode.stderr.decode(errors='replace')}"}
    return {"id": vector["id"], "report": report}


def write_vector(tool, vector):
    lines = "".join(json.dumps(dump_form.write_record(r)) + "\n" for r in vector["write"])
    encode = subprocess.run([tool, "encode", "-", "-"], input=lines.encode(), capture_output=True)
    if encode.returncode == 1:
        return {"id": vector["id"], "refused": True}
    if encode.returncode != 0:
        return {"id": vector["id"], "error": f"encode exited {encode.returncode}"}
    return {"id": vector["id"], "hex": encode.stdout.hex().upper()}


def answer_file(tool, path, folder, pool):
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    schema = os.path.join(folder, os.path.basename(path) + ".schema.json")
    with open(schema, "w", encoding="utf-8") as f:
        json.dump(document["schema"], f)
    loaded = subprocess.run([tool, "check", "--schema", schema, os.devnull], capture_output=True)
    if loaded.returncode != 0:
        ids = [document.get("id") or os.path.splitext(os.path.basename(path))[0]] if "refused" in document \
            else [v["id"] for v in document["vectors"]]
        return [pool.submit(lambda i=i: {"id": i, "refused": True}) for i in ids]
    if "refused" in document:
        return [pool.submit(lambda: {"id": document.get("id") or os.path.splitext(os.path.basename(path))[0],
                                     "error": "schema accepted"})]
    return [pool.submit(write_vector, tool, v) if "write" in v else pool.submit(read_vector, tool, schema, v, folder)
            for v in document["vectors"]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder, \
            concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        futures = []
        for path in args.files:
            sub = os.path.join(folder, str(len(futures)) + "_" + os.path.basename(path))
            os.mkdir(sub)
            futures.extend(answer_file(args.tool, path, sub, pool))
        with open(args.out, "w", encoding="utf-8") as out:
            for future in futures:
                out.write(json.dumps(future.result()) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
