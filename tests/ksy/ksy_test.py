#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Kaitai Struct description `tslv gen ksy` writes, read by Kaitai's own compiler and runtime
(from the npm registry, versions pinned by tests/ksy/package-lock.json) under node: for the sample
schema on both samples, and for random schemas from fuzz/random_schema.py on streams that
`tslv encode --schema` wrote, every record's type, schema number and values must agree with
`tslv dump --json --schema`. Exits 77 (skipped) when node or npm is missing.

    ksy_test.py TOOL SOURCE_DIR WORK_DIR [SEEDS]
"""
import json
import math
import pathlib
import shutil
import subprocess
import sys

tool, source, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
seeds = int(sys.argv[4]) if len(sys.argv) > 4 else 30
sys.path.insert(0, str(source / "fuzz"))
import random_schema  # noqa: E402

if not shutil.which("node") or not shutil.which("npm"):
    print("skipped: node or npm is not installed (scripts/setup-debian.sh installs nodejs and npm)")
    sys.exit(77)

work.mkdir(parents=True, exist_ok=True)
modules = work / "node_modules"
if not (modules / "kaitai-struct-compiler").exists():
    for name in ("package.json", "package-lock.json"):
        shutil.copy(source / "tests/ksy" / name, work / name)
    installed = subprocess.run(["npm", "ci", "--prefix", str(work), "--no-audit", "--no-fund"], capture_output=True, text=True)
    if installed.returncode != 0:
        print("npm ci failed:\n" + installed.stderr)
        sys.exit(1)

def same_value(dump, parsed, where, problems):
    # {"name", "kind", "value"} and what exactness adds: wide, bits, day and seconds, stringBytes.
    kind = dump["kind"]
    v = dump.get("value")
    if kind == "record":
        same_record(v, parsed, where + "." + dump["name"], problems)
        return
    if kind == "group":
        if not isinstance(parsed, list) or len(parsed) != len(v):
            problems.append(f"{where}: group {dump['name']}: {len(v)} repetitions, the description read {parsed!r:.200}")
            return
        for i, (rep, got) in enumerate(zip(v, parsed)):
            same_values(rep, got, f"{where}.{dump['name']}[{i}]", problems)
        return
    if kind in ("string", "block"):
        if "stringBytes" in dump:
            want = dump["stringBytes"].upper()
        else:
            want = v.encode("utf-8").hex().upper() if kind == "string" and v is not None else (v or "").upper()
        ok = isinstance(parsed, dict) and parsed.get("hex") == want
    elif kind == "double":
        want = v if v is not None else None
        ok = (parsed == want) or (isinstance(parsed, (int, float)) and isinstance(want, (int, float)) and
                                   (math.isclose(parsed, want, rel_tol=0, abs_tol=0) or parsed == want))
        if v is None:  # NaN and the infinities are shown by their bits
            ok = isinstance(parsed, str) or parsed is None
    elif kind == "date":
        ok = parsed == dump["day"]
    elif kind == "time":
        ok = parsed == dump["seconds"]
    elif kind == "dateTime":
        ok = parsed == {"day": dump["day"], "seconds": dump["seconds"]}
    else:
        ok = parsed == v
    if not ok:
        problems.append(f"{where}.{dump['name']} ({kind}): dump {v!r:.200}, description {parsed!r:.200}")


def same_values(dump_values, parsed, where, problems):
    if not isinstance(parsed, list) or len(parsed) != len(dump_values):
        problems.append(f"{where}: {len(dump_values)} values, the description read {parsed!r:.300}")
        return
    for dump, got in zip(dump_values, parsed):
        same_value(dump, got, where, problems)


def same_record(dump, parsed, where, problems):
    if not isinstance(parsed, dict) or parsed.get("type") != dump["type"] or parsed.get("schema") != dump["schema"]:
        problems.append(f"{where}: record {dump['type']}/{dump['schema']}, the description read {parsed!r:.200}")
        return
    if "rest" in dump or "mismatch" in dump:
        problems.append(f"{where}: the dump reports a mismatch: {json.dumps(dump)[:300]}")
    elif "values" in dump:
        same_values(dump["values"], parsed["values"], f"{where}({dump['type']})", problems)
    elif parsed.get("hex") != dump.get("hex", "").upper():
        problems.append(f"{where}: contents {dump.get('hex')!r:.100}, the description read {parsed.get('hex')!r:.100}")


def check(name, schema_path, streams):
    ksy = work / (name.replace(" ", "_") + ".ksy")
    made = subprocess.run([tool, "gen", "ksy", "--schema", str(schema_path), "--out", str(ksy)], capture_output=True, text=True)
    if made.returncode != 0:
        return [f"{name}: gen ksy failed: {made.stderr}"]
    parsed = subprocess.run(["node", str(source / "tests/ksy/ksy_check.js"), str(modules), str(ksy), *map(str, streams)],
                            capture_output=True, text=True)
    if parsed.returncode != 0:
        return [f"{name}: the description did not compile or parse: {parsed.stderr[:3000]}"]
    problems = []
    for stream, line in zip(streams, parsed.stdout.splitlines()):
        dump = subprocess.run([tool, "dump", "--json", "--schema", str(schema_path), str(stream)], capture_output=True, text=True)
        records = [json.loads(l) for l in dump.stdout.splitlines()]
        got = json.loads(line)
        if len(got) != len(records):
            problems.append(f"{name} {stream.name}: {len(records)} records, the description read {len(got)}")
            continue
        for i, (d, g) in enumerate(zip(records, got)):
            same_record(d, g, f"{name} {stream.name} record {i}", problems)
    return problems


failures = check("sample", source / "samples/sample.schema.json", [source / "samples/sample.tslv", source / "samples/written.tslv"])
for seed in range(1, seeds + 1):
    folder = work / f"seed{seed}"
    folder.mkdir(exist_ok=True)
    schema, records = random_schema.schema_and_records(seed)
    schema_path = folder / "random.schema.json"
    schema_path.write_text(json.dumps(schema, indent=1))
    (folder / "records.ndjson").write_text("".join(json.dumps(r) + "\n" for r in records))
    encoded = subprocess.run([tool, "encode", "--schema", str(schema_path), str(folder / "records.ndjson"),
                              str(folder / "records.tslv")], capture_output=True, text=True)
    if encoded.returncode != 0:
        failures.append(f"seed {seed}: tslv encode --schema refused the values: {encoded.stderr.strip()}")
        continue
    failures += check(f"seed {seed}", schema_path, [folder / "records.tslv"])
for failure in failures[:50]:
    print(failure)
print(f"the sample and {seeds} random schemas: {len(failures)} disagreement(s)")
sys.exit(1 if failures else 0)
