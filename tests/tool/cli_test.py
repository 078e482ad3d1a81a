#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tslv tool as a user meets it: exit codes, standard streams, round trips of whole files, and the
memory a dump takes on inputs far larger than that. Inputs are made here from the header format alone.

usage: cli_test.py TSLV SOURCE_DIR WORK_DIR [behaviour|memory]
(both parts without the last argument; ctest runs them apart, at the same time).
"""
import os
import pathlib
import random
import resource
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from tslv_bytes import header  # noqa: E402

tool, source, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
parts = sys.argv[4:] or ["behaviour", "memory"]
work.mkdir(parents=True, exist_ok=True)
failures = []


def run(*args, stdin=None, stdout=subprocess.PIPE):
    return subprocess.run([tool, *map(str, args)], input=stdin, stdout=stdout, stderr=subprocess.PIPE)


def expect(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}")


def random_records(rng, size):
    """Mixed small records of every header shape the reader accepts, some nested."""
    chunks, total = [], 0
    while total < size:
        contents = rng.randbytes(rng.randrange(40))
        if rng.random() < 0.2:
            inner = header(rng.randrange(1024), len(contents)) + contents
            contents = inner + rng.randbytes(rng.randrange(4))
        record_type = rng.choice([rng.randrange(1024), rng.randrange(1024, 4096) if rng.random() < 0.5 else rng.randrange(1025, 65536)])
        shape = {}
        if rng.random() < 0.1:
            shape["length_field"] = 4
        if rng.random() < 0.1:
            shape["schema_field"] = True
        if rng.random() < 0.1:
            shape["strings"] = True
        if record_type > 1023 and record_type < 4096 and (record_type & 0xFFF) != 0x400 and rng.random() < 0.5:
            shape["extended"] = False
        chunk = header(record_type, len(contents), rng.choice([1360, 1360, 0, 7]), **shape) + contents
        chunks.append(chunk)
        total += len(chunk)
    return b"".join(chunks)


def round_trip(name, data, *dump_args):
    dumped = run("dump", "--json", *dump_args, "-", stdin=data)
    encoded = run("encode", "-", "-", stdin=dumped.stdout)
    expect(f"{name}: encode exit", encoded.returncode == 0, encoded.stderr.decode(errors="replace")[:300])
    expect(f"{name}: round trip", encoded.stdout == data, f"{len(data)} bytes in, {len(encoded.stdout)} out")


def peak_kib(args, data_path):
    with open(data_path, "rb") as data:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", tool, *args, str(data_path)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, stdin=data)
    return int(result.stderr.decode().strip().splitlines()[-1])


def behaviour():
    # ---- conventions ---------------------------------------------------------------------------------
    help_ = run("--help")
    expect("--help exit 0", help_.returncode == 0, help_.returncode)
    expect("--help on stdout", b"dump" in help_.stdout and not help_.stderr, help_.stderr)
    version = run("--version")
    expect("--version", version.returncode == 0 and version.stdout.startswith(b"tslv "), version.stdout)
    for args in (["dump"], ["dump", "--flat"], ["dump", "--max-depth", "x", "f"], ["frobnicate"], [], ["check", "f"]):
        result = run(*args)
        expect(f"usage error {args} exits 2", result.returncode == 2, (result.returncode, result.stderr[:200]))
    missing = run("dump", work / "no-such-file")
    expect("missing file exits 1", missing.returncode == 1 and b"cannot read" in missing.stderr, missing.stderr)

    # A damaged stream: everything that could be read is printed, then the damage, then exit 1.
    for name, data in (("cut record", header(5, 10) + b"abc"), ("stray bytes", header(5, 0) + b"\x40"),
                       ("cut header", b"\x60\x05\x00")):
        for form in ([], ["--json"]):
            result = run("dump", *form, "-", stdin=data)
            expect(f"{name} {form}: exit 1", result.returncode == 1, result.returncode)
            expect(f"{name} {form}: offset on stderr", b"offset" in result.stderr, result.stderr)
            expect(f"{name} {form}: printed", len(result.stdout) > 0)

    # A full disk is an error; a closed pipe is not worth a word.
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            result = run("dump", source / "samples/sample.tslv", stdout=full)
        expect("/dev/full exits 1", result.returncode == 1 and b"cannot write" in result.stderr, result.stderr)
        with open("/dev/full", "wb") as full:
            result = run("encode", "-", "-", stdin=b'{"type":5,"hex":"00"}\n', stdout=full)
        expect("encode to /dev/full exits 1", result.returncode == 1 and b"cannot write" in result.stderr, result.stderr)
    big = work / "pipe.tslv"
    big.write_bytes(random_records(random.Random(3), 4 << 20))
    pipe = subprocess.Popen([tool, "dump", str(big)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    pipe.stdout.readline()
    pipe.stdout.close()
    _, errors = pipe.communicate()
    expect("closed pipe is quiet", errors == b"", errors)

    # ---- round trips --------------------------------------------------------------------------------
    schema = source / "samples/sample.schema.json"
    for sample in sorted((source / "samples").glob("*.tslv")):
        checked = run("check", "--schema", schema, sample)
        expect(f"{sample.name}: no mismatch", checked.returncode == 0 and checked.stdout == b"", checked.stdout)
        round_trip(sample.name, sample.read_bytes(), "--schema", schema)
        round_trip(sample.name + " raw", sample.read_bytes())
    for corpus in sorted((source / "fuzz/corpus/fuzz_reader").iterdir()):
        round_trip(corpus.name, corpus.read_bytes())
        round_trip(corpus.name + " guessed", corpus.read_bytes(), "--guess")
    rng = random.Random(10)
    for i in range(20):
        data = random_records(rng, rng.randrange(1, 3000))
        cut = rng.randrange(len(data) + 1)
        round_trip(f"random {i}", data[:cut], "--guess" if i % 2 else "--max-depth=0")

    checked = run("check", "--schema", schema, "-", stdin=header(5000, 2, 9) + b"\x01\x02")
    expect("check: mismatch exits 1", checked.returncode == 1 and b"left over" in checked.stdout, checked.stdout)
    # encode --schema reads back what it writes: the same report, the output written all the same.
    mismatched = b'{"type":5000,"schema":9,"hex":"0102"}\n'
    encoded = run("encode", "--schema", schema, "-", "-", stdin=mismatched)
    expect("encode --schema: mismatch exits 1", encoded.returncode == 1 and b"left over" in encoded.stderr, encoded.stderr)
    expect("encode --schema: written anyway", encoded.stdout == header(5000, 2, 9) + b"\x01\x02", encoded.stdout)


def memory():
    # ---- memory: bounded by depth and the largest value, not by the input ---------------------------
    def chain(depth, payload):
        data = payload
        for i in range(depth):
            data = header(1 + i % 1000, len(data)) + data
        return data


    inputs = {
        "small records": lambda n: random_records(random.Random(1), n),
        "zero bytes": lambda n: bytes(n),
        "deep chain": lambda n: chain(256, bytes(n)),
    }
    for name, make in inputs.items():
        peaks = []
        for size in (1 << 20, 12 << 20):
            path = work / f"memory-{size}.tslv"
            path.write_bytes(make(size))
            peaks.append(peak_kib(["dump", "--json", "--guess"], path))
            path.unlink()
        # Under the sanitizers the baseline is large but it does not move with the input.
        expect(f"memory of {name}", peaks[1] - peaks[0] < 6 * 1024, f"{peaks} KiB for 1 and 12 MiB")
        print(f"peak RSS of dump --json --guess on {name}: {peaks[0]} KiB for 1 MiB, {peaks[1]} KiB for 12 MiB")


def lengths_from_the_input():
    # A record of 4 GiB holding a length-prefixed string of 3.75 GiB, in 13 bytes: nothing is allocated
    # for bytes that are not there.
    schema = work / "string.schema.json"
    schema.write_text('{"records": [{"type": 4, "values": [{"name": "n", "kind": "byte"}, {"name": "s", "kind": "string"}]}]}')
    path = work / "huge-string.tslv"
    path.write_bytes(bytes.fromhex("D0 04 FF FF FF FF 01 F0 00 00 00 41 42"))
    peak = peak_kib(["dump", "--json", "--schema", str(schema)], path)
    expect("a huge length allocates nothing", peak < 64 * 1024, f"{peak} KiB")


for part in parts:
    {"behaviour": behaviour, "memory": memory}[part]()
    if part == "memory":
        lengths_from_the_input()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all tool checks passed")
