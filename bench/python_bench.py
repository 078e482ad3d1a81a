#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python package against the json module, on a release build. Run by hand:

    /usr/bin/python3 bench/python_bench.py [SIZE_MIB] [BIG_MIB]

Inputs as bench/tool_bench.sh makes them (the same generator and seed): mixed small records
(every header shape, some nested), and the records of samples/written.tslv repeated, whose values
samples/sample.schema.json names. Goals, one run each:
  - tslv.read by schema into dicts: at most 0.5x the time of json.loads over each line of the
    equivalent NDJSON (the lines of `tslv dump --json` with the same schema), read from its file;
  - tslv.write of those dicts: at most 0.5x the time of json.dumps of each of them;
  - peak memory of reading the same: no larger on BIG_MIB (1024) than on SIZE_MIB (100).
Writing is timed over batches of records held in memory (100 000 at a time), so that the dicts of
100 MiB never need to be held at once; json.dumps is timed over the same batches.
"""

import json
import os
import pathlib
import random
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "python-bench"


def build():
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DTSLV_BUILD_TESTS=OFF", "-DTSLV_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "-j4", "--target", "tslv", "tslv_python"], check=True,
                   stdout=subprocess.DEVNULL)
    return BUILD / "tools" / "tslv"


# The generator of bench/tool_bench.sh, with its seed.
rng = random.Random(1)


def header(t, n, schema=1360, wide_length=False, schema_field=None, strings=False):
    size = 4 if wide_length else 0 if n == 0 else 1 if n < 256 else 2 if n < 65536 else 4
    code = {0: 0, 1: 1, 2: 2, 4: 3}[size]
    has_schema = schema != 1360 if schema_field is None else schema_field
    flags = code << 6 | (0x20 if has_schema else 0) | (0x10 if strings else 0)
    out = bytes([flags | 4, 0]) + t.to_bytes(2, "big") if t > 1023 else ((flags << 8) | t).to_bytes(2, "big")
    if has_schema:
        out += schema.to_bytes(2, "big")
    return out + (n.to_bytes(size, "big") if size else b"")


def block(total):
    parts, n = [], 0
    while n < total:
        contents = rng.randbytes(rng.randrange(48))
        if rng.random() < 0.2:
            contents = header(rng.randrange(1024), len(contents)) + contents
        record = header(rng.choice([rng.randrange(1024), rng.randrange(1024, 65536)]), len(contents),
                        rng.choice([1360, 1360, 0, 7]), rng.random() < 0.05, None, rng.random() < 0.1) + contents
        parts.append(record)
        n += len(record)
    return b"".join(parts)


def repeated(path, unit, total):
    with open(path, "wb") as f:
        for _ in range(max(1, total // len(unit))):
            f.write(unit)


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def batches(tslv, path, schema, size=100_000):
    batch = []
    for record in tslv.read(path, schema):
        batch.append(record)
        if len(batch) == size:
            yield batch
            batch = []
    if batch:
        yield batch


def compare(tslv, tool, work, name, path, schema):
    ndjson = work / (name + ".json")
    with open(ndjson, "wb") as out:
        subprocess.run([str(tool), "dump", "--json"] + (["--schema", schema] if schema else []) + [str(path)],
                       stdout=out, check=True)

    def loads():
        with open(ndjson, "rb") as f:
            for line in f:
                json.loads(line)

    def reads():
        for _ in tslv.read(path, schema):
            pass

    json_time = timed(loads)
    read_time = timed(reads)
    write_time = dumps_time = 0.0
    sink = work / "written.tslv"
    with open(sink, "wb") as f:
        for batch in batches(tslv, path, schema):
            write_time += timed(lambda: tslv.write(batch, f))
            dumps_time += timed(lambda: [json.dumps(record) for record in batch])
    same = sink.read_bytes() == path.read_bytes()
    print(f"{name} ({path.stat().st_size >> 20} MiB, schema {schema or 'none'}):")
    print(f"  json.loads per line {json_time:8.2f} s   tslv.read  {read_time:8.2f} s   "
          f"{read_time / json_time:5.2f}x (goal <= 0.5x) {'ok' if read_time <= 0.5 * json_time else 'MISSED'}")
    print(f"  json.dumps per dict {dumps_time:8.2f} s   tslv.write {write_time:8.2f} s   "
          f"{write_time / dumps_time:5.2f}x (goal <= 0.5x) {'ok' if write_time <= 0.5 * dumps_time else 'MISSED'}")
    print(f"  written back: {'identical bytes' if same else 'DIFFERENT BYTES'}")
    ndjson.unlink()
    sink.unlink()


def peak_kib(path, schema):
    """Peak RSS of a fresh interpreter that reads path through tslv.read, by /usr/bin/time."""
    code = "import sys, tslv\nfor _ in tslv.read(sys.argv[1], sys.argv[2] or None): pass\n"
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    done = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, "-c", code, str(path), schema or ""],
                          env=env, check=True, capture_output=True, text=True)
    return int(done.stderr.split()[-1])


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    big = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    tool = build()
    sys.path.insert(0, str(BUILD / "python"))
    import tslv

    schema = str(ROOT / "samples" / "sample.schema.json")
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        unit = block(4 << 20)
        repeated(work / "mixed.tslv", unit, size << 20)
        repeated(work / "values.tslv", (ROOT / "samples" / "written.tslv").read_bytes(), size << 20)
        compare(tslv, tool, work, "mixed small records", work / "mixed.tslv", schema)
        compare(tslv, tool, work, "mixed small records", work / "mixed.tslv", None)
        compare(tslv, tool, work, "records by schema", work / "values.tslv", schema)
        print("peak RSS of tslv.read, by schema:")
        for name, unit_bytes in (("mixed", unit), ("values", (ROOT / "samples" / "written.tslv").read_bytes())):
            figures = []
            for mib in (size, big):
                path = work / f"{name}-{mib}.tslv"
                repeated(path, unit_bytes, mib << 20)
                figures.append(peak_kib(path, schema))
                path.unlink()
            print(f"  {name}: {size} MiB {figures[0]} KiB, {big} MiB {figures[1]} KiB"
                  f" ({'the same' if abs(figures[1] - figures[0]) < 4096 else 'NOT BOUNDED'}: within 4 MiB)")


if __name__ == "__main__":
    main()
