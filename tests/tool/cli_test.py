#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tslv tool as a user meets it: exit codes, standard streams, round trips of whole files, and the
memory a dump takes on inputs far larger than that. Inputs are made here from the header format alone.

usage: cli_test.py TSLV SOURCE_DIR WORK_DIR [behaviour|memory]
(both parts without the last argument; ctest runs them apart, at the same time).
"""
import json
import os
import pathlib
import random
import resource
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from tslv_bytes import header, record  # noqa: E402

tool, source, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
parts = sys.argv[4:] or ["behaviour", "memory"]
work.mkdir(parents=True, exist_ok=True)
failures = []


def run(*args, stdin=b"", stdout=subprocess.PIPE):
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
    for args in (["dump", "--flat"], ["dump", "--max-depth", "x", "f"], ["frobnicate"], [], ["check", "f"]):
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
    values_by_name()
    encode_answers()
    peers()


def values_by_name():
    # Each value is {"name", "kind", "value"}: jq (an oracle nobody here wrote) reads one by name.
    schema = work / "shape.schema.json"
    schema.write_text(json.dumps({"records": [{"type": 4, "values": [
        {"name": "id", "kind": "long"}, {"name": "at", "kind": "dateTime"}, {"name": "s", "kind": "string"},
        {"name": "f", "kind": "form8_16"}, {"name": "inner", "kind": "record"}]},
        {"type": 6, "values": [{"name": "b", "kind": "block", "size": "rest"}]}]}))
    inner = record(6, b"\xaa\xbb")
    legacy = record(4, (5).to_bytes(4, "big") + bytes(8) + b"hi\x00" + b"\x80\x05" + inner)
    # Length-prefixed "c" holding its terminator, then "ab" holding bytes after its terminator.
    prefixed = record(4, (7).to_bytes(4, "big") + bytes(8) + b"\x00\x00\x00\x02c\x00" + b"\x05" + inner, strings=True)
    odd = record(4, (8).to_bytes(4, "big") + bytes(8) + b"\x00\x00\x00\x04ab\x00z" + b"\x05" + inner, strings=True)
    data = legacy + prefixed + odd
    dumped = run("dump", "--json", "--schema", schema, "-", stdin=data)
    ids = subprocess.run(["jq", '.values[] | select(.name=="id") | .value'], input=dumped.stdout,
                         stdout=subprocess.PIPE).stdout.split()
    expect("jq reads values by name", ids == [b"5", b"7", b"8"], ids)
    lines = [json.loads(line) for line in dumped.stdout.splitlines()]
    strings = [next(v for v in line["values"] if v["name"] == "s") for line in lines]
    expect("text and its bytes", strings == [
        {"name": "s", "kind": "string", "value": "hi"},
        {"name": "s", "kind": "string", "value": "c", "stringBytes": "6300"},
        {"name": "s", "kind": "string", "value": "ab", "stringBytes": "6162007A"}], strings)
    forms = [next(v for v in line["values"] if v["name"] == "f") for line in lines]
    expect("the long form beside the value", forms[0] == {"name": "f", "kind": "form8_16", "value": 5, "wide": True}, forms)
    nested = lines[0]["values"][-1]
    expect("a nested record is a value", nested.get("kind") == "record" and nested.get("value", {}).get("type") == 6, nested)
    round_trip("values by name", data, "--schema", schema)
    # The form before "kind" is still read.
    old = b'{"type":4,"values":[{"name":"id","long":5},{"name":"s","string":"hi"}]}\n'
    encoded = run("encode", "-", "-", stdin=old)
    expect("the older form", encoded.stdout == record(4, (5).to_bytes(4, "big") + b"hi\x00"), encoded.stderr)


def encode_answers():
    # Lines encode writes, with the bytes they must give: a date-time with a signed year, as dump shows it.
    schema = work / "times.schema.json"
    schema.write_text('{"records": [{"type": 3, "values": [{"name": "t", "kind": "dateTime"}]}]}')
    for text in ("+10000-01-01T00:00:00", "-4715-03-01T00:00:00", "0000-12-31T23:59:59"):
        line = json.dumps({"type": 3, "values": [{"name": "t", "kind": "dateTime", "value": text}]}).encode()
        encoded = run("encode", "-", "-", stdin=line + b"\n")
        shown = run("dump", "--json", "--schema", schema, "-", stdin=encoded.stdout).stdout
        value = json.loads(shown)["values"][0]["value"] if encoded.returncode == 0 else None
        expect(f"date-time {text}", value == text, (encoded.stderr, shown))
    # Lines encode refuses, naming the line and what is wrong; the line before stays written.
    first = b'{"type":5,"hex":"00"}\n'
    refused = [
        (r'{"type":4,"values":[{"name":"s","kind":"string","value":"\ud800"}]}', b"stringBytes"),
        (r'{"type":4,"values":[{"name":"s","kind":"string","value":"\udc00"}]}', b"stringBytes"),
        (r'{"type":4,"strings":"length-prefixed","values":[{"name":"s","kind":"string","value":"\udc00"}]}', b"stringBytes"),
        (r'{"type":4,"strings":"length-prefixed","values":[{"name":"s","kind":"string","value":"a\u0000"}]}', b"stringBytes"),
        ('{"type":4,"valeus":[]}', b'unknown member "valeus"'),
        ('{"type":4,"type":5,"hex":""}', b'duplicate key "type"'),
        ('{"type":4,"values":[{"name":"n","kind":"byte","value":1,"value":2}]}', b'duplicate key "value"'),
        ('{"type":4,"values":[{"name":"n","kind":"byte","vaule":1}]}', b'unknown member "vaule"'),
        ('{"type":1e30,"hex":""}', b"out of range"),
        ('{"type":4,"values":[{"name":"n","kind":"byte","value":1e30}]}', b"out of range"),
        ('{"type":4,"values":[{"name":"n","kind":"byte","value":"1"}]}', b"is not a number"),
        ('{"type":4,"strings":"length-prefixed","values":[{"name":"s","kind":"string","value":"d","stringBytes":"6300"}]}',
         b"not the text of"),
    ]
    for line, message in refused:
        result = run("encode", "-", "-", stdin=first + line.encode() + b"\n")
        expect(f"refused {line}", result.returncode == 1 and b"line 2" in result.stderr and message in result.stderr,
               result.stderr)
        expect(f"refused {line}: the line before written", result.stdout == record(5, b"\x00"), result.stdout)


def peers():
    # The conventions of xxd, head and asn1parse.
    a = record(5, b"\x01\x02") + record(291, record(40, b"xyz") + record(5, b"")) + record(40, b"")
    b = record(7, b"\xff", strings=True) + b"\x40"
    pa, pb = work / "a.tslv", work / "b.tslv"
    pa.write_bytes(a)
    pb.write_bytes(b)
    single = {p: run("dump", p).stdout for p in (pa, pb)}
    # Standard input when no FILE is given, as with "-".
    expect("no FILE reads standard input", run("dump", stdin=a).stdout == run("dump", "-", stdin=a).stdout == single[pa])
    # Several files in order: a heading line each in text, a "file" member in JSON that encode takes.
    both = run("dump", pa, pb)
    expect("text: a heading per file", both.stdout == f"==> {pa} <==\n".encode() + single[pa] +
           f"==> {pb} <==\n".encode() + single[pb], both.stdout)
    expect("several: damage in one still exits 1", both.returncode == 1 and str(pb).encode() in both.stderr, both.stderr)
    lines = [json.loads(line) for line in run("dump", "--json", pa, pb).stdout.splitlines()]
    expect("JSON: a file member", [line["file"] for line in lines] == [str(pa)] * 3 + [str(pb)] * 2, lines)
    encoded = run("encode", stdin=run("dump", "--json", pa, pb).stdout)
    expect("encode takes the file member", encoded.stdout == a + b, encoded.stderr)

    # --type: the records of a type wherever they are decoded (here by --guess), each with its offset.
    picked = [json.loads(line) for line in run("dump", "--json", "--guess", "--type", "40,0x7", pa, pb).stdout.splitlines()]
    expect("--type", [(line["type"], line["offset"]) for line in picked] == [(40, 8), (40, 16), (7, 0)], picked)
    # --offset and --length: the slice, read as a stream of its own, at its offsets in the file.
    start = len(record(5, b"\x01\x02"))
    for args, begin, end in ((["--offset", start], start, len(a)), (["--offset", hex(start), "--length", 7], start, start + 7),
                             (["--length", "0x4"], 0, 4), (["--offset", 0, "--length", len(a)], 0, len(a))):
        sliced = run("dump", "--json", *args, pa)
        shifted = run("dump", "--json", "-", stdin=a[begin:end]).stdout
        lines = [json.loads(line) for line in sliced.stdout.splitlines()]
        expect(f"--offset/--length {args}", [line["offset"] - begin for line in lines] ==
               [json.loads(line)["offset"] for line in shifted.splitlines()], (lines, shifted))
        # A record the range cuts is shown cut and said so, but the stream is not damaged for it.
        expect(f"--offset/--length {args}: exit 0", sliced.returncode == 0, sliced.stderr)
    for offset, what in ((start + 1, b"inside the header at 5"), (start + 3, b"inside the record at 5 of 11 bytes")):
        inside = run("dump", "--offset", offset, pa)
        expect(f"--offset {offset}: not a boundary", b"not a record boundary" in inside.stderr and what in inside.stderr,
               inside.stderr)
    expect("--offset: a bad number", run("dump", "--offset", "0xZZ", pa).returncode == 2)
    # --hex-offsets: the offsets as xxd writes them.
    xxd = subprocess.run(["xxd", "-s", str(start), "-l", "1", str(pa)], stdout=subprocess.PIPE, text=True).stdout.split(":")[0]
    offsets = [line.split()[0] for line in run("dump", "--hex-offsets", pa).stdout.decode().splitlines()[1:]]
    expect("--hex-offsets", offsets[2] == xxd and offsets[0] == "00000000", (offsets, xxd))

    frob = run("frob")
    expect("an unknown command", frob.returncode == 2 and b"'frob'" in frob.stderr and b"dump, encode" in frob.stderr,
           frob.stderr)
    sample = run("sample", "-")
    expect("sample - writes to stdout", sample.returncode == 0 and sample.stdout == (source / "samples/written.tslv").read_bytes())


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
