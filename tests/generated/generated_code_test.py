#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The code `tslv gen cpp` writes, on samples/sample.schema.json and on random schemas from
fuzz/random_schema.py: for each, `tslv encode --schema` writes a stream from values that follow the
schema, the generated header is compiled with generated_driver.cpp under g++ and clang++ (C++17,
-Wall -Wextra -Werror), and the driver checks native decode and encode, save and load through the
object against that stream. The round-trip example is built and run on the samples, and
every_kind_values.cpp checks each member the decoder fills against bytes spelled out by hand.

    generated_code_test.py TOOL SOURCE_DIR LIBRARY_DIR WORK_DIR [SEEDS]
"""
import concurrent.futures
import json
import os
import pathlib
import shutil
import subprocess
import sys

tool, source, library, work = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], pathlib.Path(sys.argv[4])
seeds = int(sys.argv[5]) if len(sys.argv) > 5 else 40
sys.path.insert(0, str(source / "fuzz"))
import random_schema  # noqa: E402

compilers = [c for c in ("g++", "clang++") if shutil.which(c)]
if os.environ.get("TSLV_DRIVER_COMPILER"):  # a sanitized library: its own compiler's runtime only
    compilers = [os.environ["TSLV_DRIVER_COMPILER"]]
flags = ["-std=c++17", "-Wall", "-Wextra", "-Werror", f"-I{source / 'include'}", f"-I{source}",
         *os.environ.get("TSLV_DRIVER_FLAGS", "").split()]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def is_flat(entry):
    """What gen cpp sizes from the values alone: no nested record, no group, no size named by a value."""
    return not any(v["kind"] in ("record", "group") or (v["kind"] == "block" and isinstance(v.get("size"), str) and
                                                        v["size"] != "rest") for v in entry["values"])


def nested_records(values):
    count = 0
    for value in values:
        if "record" in value:
            count += 1 + nested_records(value["record"].get("values", []))
        for repetition in value.get("group", []):
            count += nested_records(repetition)
    return count


def expected_sized(schema, records):
    """The lengths the encoder's sizing passes note for the records: each record that is not flat, and
    every record nested in it."""
    total = 0
    for record in records:
        entries = [e for e in schema["records"] if e["type"] == record["type"]]
        entry = next((e for e in entries if e.get("schema") == record["schema"]), None) or \
            next((e for e in entries if "schema" not in e), None)
        if entry is not None and not is_flat(entry):
            total += 1 + nested_records(record.get("values", []))
    return total


def shapes(schema):
    """Which of nested records, groups, variants and named counts the schema's entries hold."""
    found = set()

    def walk(items):
        for item in items:
            if item["kind"] == "record":
                found.add("nested records")
                if "types" not in item or len(item["types"]) > 1:
                    found.add("variants")
            elif item["kind"] == "group":
                found.add("groups")
                walk(item["values"])
            if isinstance(item.get("size", item.get("count")), str) and item.get("size", item.get("count")) != "rest":
                found.add("named counts")
    for entry in schema["records"]:
        walk(entry["values"])
    return found


def check_case(name, schema_path, stream_path, compiler, sized=None):
    folder = schema_path.parent
    generated = run([tool, "gen", "cpp", "--schema", str(schema_path), "--out", str(folder), "--namespace", "generated_test"])
    if generated.returncode != 0:
        return f"{name}: gen cpp failed: {generated.stderr}"
    header = folder / (schema_path.name.split(".")[0] + ".tslv.h")
    program = folder / f"driver-{pathlib.Path(compiler).name}"
    built = run([compiler, *flags, f"-DGENERATED_HEADER=\"{header}\"", str(source / "tests/generated/generated_driver.cpp"),
                 f"-L{library}", "-ltslv", f"-Wl,-rpath,{library}", "-o", str(program)])
    if built.returncode != 0:
        return f"{name}: {compiler} refused the generated code:\n{built.stderr[:4000]}"
    checked = run([str(program), str(stream_path)])
    if checked.returncode != 0:
        return f"{name} ({compiler}): {checked.stderr.strip()}"
    noted = int(checked.stdout.split()[-1])
    if sized is not None and noted != sized:
        return f"{name} ({compiler}): {noted} records sized first, expected {sized}"
    return None


def random_case(seed):
    folder = work / f"seed{seed}"
    folder.mkdir(parents=True, exist_ok=True)
    schema, records = random_schema.schema_and_records(seed)
    schema_path = folder / "random.schema.json"
    schema_path.write_text(json.dumps(schema, indent=1))
    (folder / "records.ndjson").write_text("".join(json.dumps(r) + "\n" for r in records))
    encoded = run([tool, "encode", "--schema", str(schema_path), str(folder / "records.ndjson"), str(folder / "records.tslv")])
    if encoded.returncode != 0:
        return [f"seed {seed}: tslv encode --schema refused the values: {encoded.stderr.strip()}"]
    # Every compiler on a few schemas, g++ on the rest: the compiles are what takes the time.
    chosen = compilers if seed % 8 == 0 else compilers[:1]
    sized = expected_sized(schema, records)
    sized_seeds.append((shapes(schema), sized))
    return [f for f in (check_case(f"seed {seed}", schema_path, folder / "records.tslv", c, sized) for c in chosen) if f]


def sample_case():
    folder = work / "sample"
    folder.mkdir(parents=True, exist_ok=True)
    schema_path = folder / "sample.schema.json"
    shutil.copy(source / "samples/sample.schema.json", schema_path)
    failures = [f for f in (check_case("sample", schema_path, source / "samples/written.tslv", c) for c in compilers) if f]
    generated = run([tool, "gen", "cpp", "--schema", str(schema_path), "--out", str(folder), "--example"])
    if generated.returncode != 0:
        return failures + [f"sample: gen cpp --example failed: {generated.stderr}"]
    program = folder / "sample_roundtrip"
    built = run([compilers[0], *flags, "-O1", str(folder / "sample_roundtrip.cpp"), "-o", str(program)])
    if built.returncode != 0:
        return failures + [f"sample: the round-trip example does not build:\n{built.stderr[:4000]}"]
    # written.tslv is the writer's own form; sample.tslv has headers and forms longer than needed.
    for stream, status in (("written.tslv", 0), ("sample.tslv", 4)):
        out = folder / (stream + ".out")
        ran = run([str(program), str(source / "samples" / stream), str(out)])
        if ran.returncode != status:
            failures.append(f"sample_roundtrip {stream}: exit {ran.returncode}, expected {status}: {ran.stderr.strip()}")
        elif status == 0 and out.read_bytes() != (source / "samples" / stream).read_bytes():
            failures.append(f"sample_roundtrip {stream}: exit 0 but other bytes")
    # What it wrote for sample.tslv reads back as the same values.
    again = run([str(program), str(folder / "sample.tslv.out"), str(folder / "again.out")])
    if again.returncode != 0:
        failures.append(f"sample_roundtrip on its own output: exit {again.returncode}")
    dumps = [run([tool, "dump", "--json", "--schema", str(schema_path), str(p)]).stdout for p in
             (source / "samples/sample.tslv", folder / "sample.tslv.out")]
    values = [[{k: v for k, v in json.loads(line).items() if k in ("type", "schema", "values", "hex")}
               for line in dump.splitlines()] for dump in dumps]
    if strip(values[0]) != strip(values[1]):
        failures.append("sample_roundtrip: the values of its output differ from the input's")
    return failures


def values_case():
    """The decoder's members against bytes spelled out by hand (every_kind_values.cpp)."""
    folder = work / "every_kind"
    folder.mkdir(parents=True, exist_ok=True)
    schema_path = folder / "every_kind.schema.json"
    shutil.copy(source / "tests/generated/every_kind.schema.json", schema_path)
    generated = run([tool, "gen", "cpp", "--schema", str(schema_path), "--out", str(folder)])
    if generated.returncode != 0:
        return [f"every_kind: gen cpp failed: {generated.stderr}"]
    failures = []
    for compiler in compilers:
        program = folder / f"values-{pathlib.Path(compiler).name}"
        built = run([compiler, *flags, f"-I{folder}", str(source / "tests/generated/every_kind_values.cpp"),
                     f"-L{library}", "-ltslv", f"-Wl,-rpath,{library}", "-o", str(program)])
        if built.returncode != 0:
            failures.append(f"every_kind ({compiler}): does not build:\n{built.stderr[:4000]}")
            continue
        checked = run([str(program)])
        if checked.returncode != 0:
            failures.append(f"every_kind ({compiler}): {checked.stderr.strip()}")
    return failures


def strip(value):
    """Values without what only says how they were stored: offsets, header sizes, long forms."""
    if isinstance(value, dict):
        return {k: strip(v) for k, v in value.items() if k not in ("offset", "length", "hdr", "wide", "strings", "lengthField")}
    if isinstance(value, list):
        return [strip(v) for v in value]
    return value


if not compilers:
    print("no C++ compiler")
    sys.exit(1)
work.mkdir(parents=True, exist_ok=True)
sized_seeds = []
with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
    jobs = [pool.submit(sample_case), pool.submit(values_case)] + [pool.submit(random_case, seed) for seed in range(1, seeds + 1)]
    failures = [f for job in jobs for f in job.result()]
for failure in failures:
    print(failure)
# How much of the sized path of nested records the random schemas reach.
for shape in ("nested records", "groups", "variants", "named counts"):
    print(f"{sum(shape in found for found, _ in sized_seeds)} of {seeds} random schemas hold {shape}")
print(f"{sum(n > 0 for _, n in sized_seeds)} of {seeds} random streams have records sized first "
      f"({sum(n for _, n in sized_seeds)} records in all, nested ones included)")
print(f"{seeds} random schemas and the sample: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
