#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The code `tslv gen cpp` writes for schemas at the edges of what the loader accepts: each schema of
CASES must give a header that compiles warning-free (-Wall -Wextra -Werror, C++17) under g++ and
clang++ with instantiate.cpp, which instantiates every decoder and encoder; under mingw-w64 too,
after <windows.h>, where the names meet the platform's macros. A record that must contain itself is
refused by the generator. edge_checks.cpp then checks, on edges.schema.json, what decode does at
its edges (replacing the struct, its error reports, self-containing records, forEachValue).

    schema_edges_test.py TOOL SOURCE_DIR LIBRARY_DIR WORK_DIR

Compile times are printed for the largest schemas (a figure to watch, not a limit tested here).
"""
import concurrent.futures
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

tool, source, library, work = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], pathlib.Path(sys.argv[4])
compilers = [c for c in ("g++", "clang++") if shutil.which(c)]
if os.environ.get("TSLV_DRIVER_COMPILER"):  # a sanitized library: its own compiler's runtime only
    compilers = [os.environ["TSLV_DRIVER_COMPILER"]]
mingw = shutil.which("x86_64-w64-mingw32-g++-posix")
flags = ["-std=c++17", "-Wall", "-Wextra", "-Werror", f"-I{source / 'include'}", f"-I{source}"]
driver_flags = os.environ.get("TSLV_DRIVER_FLAGS", "").split()


def record(type_, name, values):
    return {"type": type_, "name": name, "values": values}


def byte(name, **more):
    return {"name": name, "kind": "byte", **more}


def nested_groups(depth, single):
    """Groups nested depth deep: of one value each (count 1), or counted, with optional values."""
    if single:
        value = byte("x")
        for level in range(depth):
            value = {"name": f"g{level}", "kind": "group", "count": 1, "values": [value]}
        return {"records": [record(5, "a", [value])]}
    values = [byte("x"), {"name": "s", "kind": "string", "optional": True}]
    for level in range(depth - 1):
        values = [byte(f"c{level}"), {"name": f"g{level}", "kind": "group", "count": f"c{level}", "values": values},
                  {"name": "t", "kind": "short", "optional": True}]
    return {"records": [record(5, "a", values)]}


def many_entries(count):
    """count entries; every 50th holds an optional record of any type (an AnyRecord member)."""
    return {"records": [record(i + 1, f"e{i}", [{"name": "a", "kind": "long"}] +
                               ([{"name": "r", "kind": "record", "optional": True}] if i % 50 == 0 else []))
                        for i in range(count)]}


# (name, schema, what else: "mingw" also under mingw-w64 after <windows.h>, "syntax" front end only,
# "timed" prints the compile time at -O1)
CASES = [
    ("empty group of count 1", {"records": [record(5, "a", [{"name": "g", "kind": "group", "count": 1,
                                                              "values": []}])]}, ""),
    ("optional group of count 0", {"records": [record(5, "a", [byte("b"), {
        "name": "g", "kind": "group", "count": 0, "optional": True, "values": [byte("x")]}])]}, ""),
    ("group of count 0 sized by a value", {"records": [record(5, "a", [byte("n"), {
        "name": "g", "kind": "group", "count": 0, "values": [{"name": "k", "kind": "block", "size": "n"}]}])]}, ""),
    ("records named like the code's own names", {"records": [
        record(1, "r", [byte("r"), byte("v_"), byte("k_")]), record(2, "w", [byte("w")]),
        record(3, "p", [{"name": "x", "kind": "record", "types": [1, 2]}]), record(4, "t", [byte("f_")]),
        record(9, "rd", [byte("Rd"), byte("detail")])]}, "mingw"),
    ("the platform's macros and types", {"records": [
        record(1, "HRESULT", [byte("S_OK"), byte("E_FAIL"), byte("STDMETHODCALLTYPE"), byte("FAILED"),
                              byte("NULL"), byte("interface"), byte("near"), byte("far"), byte("pascal"),
                              byte("errno"), byte("linux"), byte("min"), byte("max"), byte("small")]),
        record(2, "ISTSLV3", [byte("BSTR"), byte("IUnknown")]),
        record(3, "IUnknown", [{"name": "x", "kind": "record", "types": [1]}]),
        record(4, "node", [byte("Node"), byte("Node")])]}, "mingw"),
    ("a record value of every entry", {"records": [record(i, f"e{i}", [{"name": "any", "kind": "record",
                                                                         "optional": True}]) for i in range(12)]},
     ""),
    ("300 entries", many_entries(300), "syntax"),
    ("2,000 entries", many_entries(2000), "syntax"),
    ("5,000 entries", many_entries(5000), "syntax"),
    ("groups of one value 24 deep", nested_groups(24, True), "timed"),
    ("100 nested counted groups", nested_groups(100, False), "timed"),
]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def generate(folder, schema):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "edge.schema.json"
    path.write_text(json.dumps(schema))
    return run([tool, "gen", "cpp", "--schema", str(path), "--out", str(folder), "--namespace", "edge"]), \
        folder / "edge.tslv.h"


def compile_case(index, name, schema, more):
    folder = work / f"case{index}"
    generated, header = generate(folder, schema)
    if generated.returncode != 0:
        return [f"{name}: gen cpp failed: {generated.stderr.strip()}"], []
    failures, times = [], []
    for compiler in compilers:
        command = [compiler, *flags, f"-DGENERATED_HEADER=\"{header}\"", str(source / "tests/generated/instantiate.cpp")]
        if "syntax" in more:
            command += ["-fsyntax-only"]
        else:
            command += ["-O1", *driver_flags, f"-L{library}", "-ltslv", f"-Wl,-rpath,{library}", "-o",
                        str(folder / f"run-{pathlib.Path(compiler).name}")]
        started = time.monotonic()
        built = run(command)
        seconds = time.monotonic() - started
        if built.returncode != 0:
            failures.append(f"{name} ({compiler}): does not build:\n{built.stderr[:3000]}")
            continue
        if "syntax" in more or "timed" in more:
            times.append(f"{name} ({compiler}, {'front end' if 'syntax' in more else '-O1'}): {seconds:.1f} s")
        if "syntax" not in more:
            ran = run([str(folder / f"run-{pathlib.Path(compiler).name}")])
            if ran.returncode != 0:
                failures.append(f"{name} ({compiler}): the program failed")
    if "mingw" in more and mingw:
        # The interface part under the platform's own headers, <windows.h> first.
        unit = folder / "windows.cpp"
        unit.write_text(f"#include <windows.h>\n#define GENERATED_HEADER \"{header}\"\n"
                        f"#include \"{source / 'tests/generated/instantiate.cpp'}\"\n")
        built = run([mingw, *flags, "-fsyntax-only", str(unit)])
        if built.returncode != 0:
            failures.append(f"{name} (mingw-w64): does not build:\n{built.stderr[:3000]}")
    return failures, times


def refused_case():
    """A record that must contain itself: no stream holds one, so no code is written for it."""
    failures = []
    for index, values in enumerate([
            [{"name": "b", "kind": "record", "types": [6]}],
            [{"name": "g", "kind": "group", "count": 2, "values": [{"name": "b", "kind": "record", "types": [6]}]}]]):
        generated, header = generate(work / f"refused{index}", {"records": [record(6, "node", values)]})
        # The loader refuses it (tools/schema.cpp), and the generator would too.
        if generated.returncode != 1 or header.exists():
            failures.append(f"a record that must contain itself ({index}): exit {generated.returncode}, "
                            f"{generated.stderr.strip()!r}")
    return failures, []


def checks_case():
    folder = work / "edges"
    folder.mkdir(parents=True, exist_ok=True)
    schema = folder / "edges.schema.json"
    shutil.copy(source / "tests/generated/edges.schema.json", schema)
    generated = run([tool, "gen", "cpp", "--schema", str(schema), "--out", str(folder)])
    if generated.returncode != 0:
        return [f"edges: gen cpp failed: {generated.stderr.strip()}"], []
    failures = []
    for compiler in compilers:
        program = folder / f"checks-{pathlib.Path(compiler).name}"
        built = run([compiler, *flags, *driver_flags, f"-I{folder}", str(source / "tests/generated/edge_checks.cpp"),
                     "-o", str(program)])
        if built.returncode != 0:
            failures.append(f"edge_checks ({compiler}): does not build:\n{built.stderr[:3000]}")
            continue
        checked = run([str(program)])
        if checked.returncode != 0:
            failures.append(f"edge_checks ({compiler}):\n{checked.stderr.strip()}")
    return failures, []


if not compilers:
    print("no C++ compiler")
    sys.exit(1)
work.mkdir(parents=True, exist_ok=True)
with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
    jobs = [pool.submit(checks_case), pool.submit(refused_case)] + \
        [pool.submit(compile_case, i, *case) for i, case in enumerate(CASES)]
    results = [job.result() for job in jobs]
failures = [f for found, _ in results for f in found]
for failure in failures:
    print(failure)
for _, times in results:
    for line in times:
        print(line)
print(f"{len(CASES)} schemas at the edges, the refused ones and the edge checks: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
