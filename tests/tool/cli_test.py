#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tslv tool as a user meets it: exit codes, standard streams, round trips of whole files, and the
memory a dump takes on inputs far larger than that. Inputs are made here from the header format alone.

usage: cli_test.py TSLV SOURCE_DIR WORK_DIR [behaviour|memory|threads]
(every part without the last argument; ctest runs them apart, at the same time; threads, encode's
pieces on several threads against one, also runs under ThreadSanitizer).
"""
import json
import os
import pty
import pathlib
import random
import re
import resource
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from tslv_bytes import header, record  # noqa: E402

tool, source, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
parts = sys.argv[4:] or ["behaviour", "memory", "threads"]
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
    # Lines are read back in runs, each line's records as they would be read alone: a cut record
    # does not take in the next line's record, nor trailing bytes the next header; and every run
    # of a long input is read, at the offsets its records have in the output.
    lines = [b'{"type":5000,"schema":9,"hex":"0102"}', b'{"type":5000,"schema":9,"length":9,"cut":true,"hex":"0102"}',
             b'{"type":5000,"schema":9,"hex":"0304"}', b'{"trailing":"05"}', b'{"type":5000,"schema":9,"hex":"0607"}']
    encoded = run("encode", "--schema", schema, "-", "-", stdin=b"\n".join(lines) + b"\n")
    reports = [line.split(b": ", 1)[1] for line in encoded.stderr.splitlines()]
    expect("encode --schema: each line read alone", reports == [
        b"record type 5000 at 0: 1 byte(s) left over after the values",
        b"record type 5000 at 9: 8 byte(s) left over after the values",
        b"record type 5000 at 18: 1 byte(s) left over after the values",
        b"record type 5000 at 28: 1 byte(s) left over after the values"], encoded.stderr)
    encoded = run("encode", "--schema", schema, "-", "-", stdin=mismatched * 20000)
    reports = encoded.stderr.splitlines()
    expect("encode --schema: every run read", len(reports) == 20000 and
           reports[-1].endswith(b"record type 5000 at %d: 1 byte(s) left over after the values" % (9 * 19999)),
           (len(reports), reports[-1:]))
    values_by_name()
    encode_answers()
    encode_long_lines()
    peers()
    stats()
    manual_and_completion()
    progress()

    # A record whose block is sized by a count read after a nested record: dump, check and encode
    # --schema each decode it with the count of its own record.
    counts = work / "counts.schema.json"
    counts.write_text('{"records":[{"type":5,"values":[{"name":"r","kind":"record"},{"name":"n","kind":"byte"},'
                      '{"name":"k","kind":"block","size":"n"}]},{"type":6,"values":[]}]}')
    nested = header(5, 5) + header(6, 0) + b"\x02\xaa\xbb"
    dumped = run("dump", "--json", "--schema", counts, "-", stdin=nested)
    expect("count beside a nested record: dump", dumped.returncode == 0 and b'"kind":"block","value":"AABB"' in dumped.stdout,
           (dumped.returncode, dumped.stdout, dumped.stderr[-300:]))
    checked = run("check", "--schema", counts, "-", stdin=nested)
    expect("count beside a nested record: check", checked.returncode == 0 and checked.stdout == b"",
           (checked.returncode, checked.stderr[-300:]))
    encoded = run("encode", "--schema", counts, "-", "-", stdin=dumped.stdout)
    expect("count beside a nested record: encode", encoded.returncode == 0 and encoded.stdout == nested,
           (encoded.returncode, encoded.stderr[-300:]))

    # gen cpp --out makes its folder, parents and all; one that cannot be made is an error.
    schema = source / "samples" / "sample.schema.json"
    fresh = work / "gen-out" / "a" / "b"
    if fresh.exists():
        for old in fresh.iterdir():
            old.unlink()
    made = run("gen", "cpp", "--schema", schema, "--out", fresh, "--example")
    expect("gen cpp --out makes its folder", made.returncode == 0 and (fresh / "sample.tslv.h").is_file() and
           (fresh / "sample_roundtrip.cpp").is_file(), (made.returncode, made.stderr))
    (work / "gen-out" / "file").write_text("")
    blocked = run("gen", "cpp", "--schema", schema, "--out", work / "gen-out" / "file" / "c")
    expect("gen cpp --out under a file exits 1", blocked.returncode == 1 and b"cannot make the folder" in blocked.stderr,
           (blocked.returncode, blocked.stderr))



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


def encode_threads():
    # Lines are encoded a piece at a time by several threads: the bytes, the check's reports (at
    # their offsets), the refused line's number and the output before it are one thread's. The input
    # spans many pieces, with cut records, trailing bytes, blank and CRLF lines, a line longer than a
    # piece (written by the reading thread) and no newline at the end.
    rng = random.Random(19)
    data = random_records(rng, 1 << 20)
    lines = run("dump", "--json", "-", stdin=data).stdout.splitlines(keepends=True)
    mismatched = b'{"type":5000,"schema":9,"hex":"0102"}\n'
    long_line = b'{"type":7,"values":[{"name":"s","kind":"string","value":"' + b"x" * (3 << 20) + b'"}]}\n'
    extra = [mismatched, b'{"type":5000,"schema":9,"length":9,"cut":true,"hex":"0102"}\n', b'{"trailing":"05"}\n',
             b"\n", b'{"type":5,"hex":"00"}\r\n']
    for at in sorted(rng.randrange(len(lines)) for _ in range(300)):
        lines.insert(at, rng.choice(extra))
    lines.insert(len(lines) // 2, long_line)
    text = b"".join(lines).rstrip(b"\n")
    schema = source / "samples/sample.schema.json"
    refused = b'{"type":5,"values":[{"name":"a","kind":"long","value":1e30}]}\n'
    cases = (("all lines", text),
             ("a line refused late", text + b"\n" + refused + mismatched),
             ("a line refused after the long one", b"".join(lines[:len(lines) // 2 + 1]) + refused + text))
    for name, stdin in cases:
        one = run("encode", "--schema", schema, "--threads", 1, "-", "-", stdin=stdin)
        expect(f"threads, {name}: reports", one.stderr.count(b"\n") > 250, one.stderr[-200:])
        for threads in (2, 7):
            many = run("encode", "--schema", schema, "--threads", threads, "-", "-", stdin=stdin)
            expect(f"threads, {name}, {threads}: bytes", many.stdout == one.stdout, (len(many.stdout), len(one.stdout)))
            expect(f"threads, {name}, {threads}: reports and error", many.stderr == one.stderr and
                   many.returncode == one.returncode, (many.stderr[-300:], one.stderr[-300:]))
    expect("threads: the refused line's number", b"line %d: " % (text.count(b"\n") + 2) in
           run("encode", "--threads", 3, "-", "-", stdin=cases[1][1]).stderr)
    expect("threads: the round trip",
           run("encode", "--threads", 5, "-", "-", stdin=run("dump", "--json", "-", stdin=data).stdout).stdout == data)


def encode_long_lines():
    # A long line's outermost record is written a run at a time, its large values from where they
    # stand in the line's text, never held whole; its bytes are those spelt out here, and those of
    # encode --schema, whose read-back takes each record whole.
    size = 3 << 20
    text, hexed = "t" * size, "AB" * size
    value = lambda kind, v, name="v": {"name": name, "kind": kind, "value": v}
    lines = [
        ({"type": 4, "values": [value("long", 5), value("string", text), value("short", -2)]},
         record(4, (5).to_bytes(4, "big") + text.encode() + b"\0" + b"\xff\xfe")),
        ({"type": 4, "strings": "length-prefixed", "values": [value("string", text), value("block", hexed),
                                                               value("string", ""), value("byte", 7)]},
         record(4, size.to_bytes(4, "big") + text.encode() + b"\xab" * size + bytes(4) + b"\x07", strings=True)),
        ({"type": 9, "lengthField": 4, "values": [value("group", [[value("block", hexed)], [value("byte", 1)]])],
          "rest": "CD" * (size // 2)},
         record(9, b"\xab" * size + b"\x01" + b"\xcd" * (size // 2), length_field=4)),
        ({"type": 6, "values": [value("byte", 2), value("record", {"type": 7, "values": [value("string", text)]}),
                                value("block", hexed), value("string", "")]},
         record(6, b"\x02" + record(7, text.encode() + b"\0") + b"\xab" * size + b"\0")),
        ({"type": 8, "cut": True, "length": 2 * size, "values": [value("block", hexed)]},
         header(8, 2 * size) + b"\xab" * size),
    ]
    schema = work / "none.schema.json"
    schema.write_text('{"records": []}')
    for i, (line, expected) in enumerate(lines):
        stdin = b'{"type":3,"hex":"01"}\n' + json.dumps(line).encode() + b'\n{"type":3,"hex":"02"}\n'
        expected = record(3, b"\x01") + expected + record(3, b"\x02")
        encoded = run("encode", "-", "-", stdin=stdin)
        expect(f"long line {i}: bytes", encoded.returncode == 0 and encoded.stdout == expected,
               (encoded.stderr, len(encoded.stdout), len(expected)))
        whole = run("encode", "--schema", schema, "-", "-", stdin=stdin)
        expect(f"long line {i}: as encode --schema writes it", whole.stdout == expected, len(whole.stdout))
    # A long line refused after a large value: nothing of its record is written.
    refused = {"type": 4, "values": [value("string", text), value("long", 1e30)]}
    encoded = run("encode", "-", "-", stdin=b'{"type":3,"hex":"01"}\n' + json.dumps(refused).encode() + b"\n")
    expect("long line refused", encoded.returncode == 1 and encoded.stdout == record(3, b"\x01") and
           b"line 2: " in encoded.stderr, (encoded.stderr, len(encoded.stdout)))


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
        ('{"type":4,"values":[{"name":"s","kind":"string","stringBytes":"410042"}]}', b"hold a 0 byte"),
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


def stats():
    # Records made here with known types, lengths and shapes; stats must count what was made.
    rng = random.Random(19)
    made, chunks = [], []
    for _ in range(300):
        record_type = rng.choice([5, 40, 1100, 4000])
        contents = rng.randbytes(rng.choice([0, 1, rng.randrange(300), rng.randrange(70000)]))
        shape = rng.choice([{}, {}, {"length_field": 4}, {"schema_field": True}, {"strings": True}])
        if record_type == 4000 and rng.random() < 0.5:
            shape = {"extended": False}  # compact, where the writer uses the extended form
        chunk = record(record_type, contents, **shape)
        made.append((record_type, len(contents), len(chunk), shape))
        chunks.append(chunk)
    data = b"".join(chunks) + b"\x40"
    schema = work / "stats.schema.json"
    schema.write_text('{"records": [{"type": 40, "name": "table", "values": []}]}')
    result = run("stats", "--json", "--schema", schema, stdin=data)
    report = json.loads(result.stdout) if result.returncode in (0, 1) and result.stdout else {}
    got = {entry["type"]: entry for entry in report.get("types", [])}
    for record_type in sorted({m[0] for m in made}):
        mine = [m for m in made if m[0] == record_type]
        lengths = [m[1] for m in mine]
        expected = {"count": len(mine), "bytes": sum(m[2] for m in mine), "smallest": min(lengths),
                    "largest": max(lengths), "depths": [0],
                    "strings": {"legacy": sum("strings" not in m[3] for m in mine),
                                "length-prefixed": sum("strings" in m[3] for m in mine)},
                    "lengthField": sum(m[3].get("length_field") == 4 and m[1] < 65536 for m in mine),
                    "schemaField": sum("schema_field" in m[3] for m in mine),
                    "form": sum("extended" in m[3] for m in mine)}
        entry = got.get(record_type, {})
        actual = {key: entry.get(key) for key in ("count", "bytes", "smallest", "largest", "depths", "strings")}
        actual.update({key: entry.get("shapes", {}).get(key) for key in ("lengthField", "schemaField", "form")})
        expect(f"stats of type {record_type}", actual == expected, (actual, expected))
        expect(f"stats: mean of {record_type}", abs(entry.get("mean", -1) - sum(lengths) / len(lengths)) < 1e-6)
    expect("stats: the schema's name", got.get(40, {}).get("name") == "table", got.get(40))
    expect("stats: mismatches", got.get(40, {}).get("mismatches") == sum(m[0] == 40 and m[1] > 0 for m in made),
           got.get(40))
    # Records that fit their entries are counted without their values being told; the nested records
    # of a record that fits are counted still, and the mismatches of one that does not.
    nested_schema = work / "stats-nested.schema.json"
    nested_schema.write_text('{"records": [{"type": 50, "values": [{"name": "n", "kind": "byte"}, '
                             '{"name": "r", "kind": "record"}]}, {"type": 51, "values": [{"name": "v", "kind": "long"}]}]}')
    fitting = record(50, b"\x01" + record(51, bytes(4)))
    stream = fitting * 3 + record(51, bytes(4)) * 2 + record(51, bytes(5)) + record(50, b"\x01" + record(51, bytes(3)))
    nested = json.loads(run("stats", "--json", "--schema", nested_schema, "-", stdin=stream).stdout or b"{}")
    counts = {entry["type"]: (entry["count"], entry["depths"], entry["mismatches"]) for entry in nested.get("types", [])}
    expect("stats: nested and fitting records", counts == {50: (4, [0], 0), 51: (7, [0, 1], 2)}, counts)
    expect("stats: totals", (report.get("records"), report.get("bytes"), report.get("trailing")) ==
           (len(made), len(data) - 1, 1), report)
    table = run("stats", "--schema", schema, "-", stdin=data).stdout.decode().splitlines()
    rows = {line.split()[0]: line.split() for line in table[1:-1]}
    expect("stats table", table[0].split()[:3] == ["type", "name", "count"] and rows.get("40", [])[1:3] ==
           ["table", str(got.get(40, {}).get("count"))] and table[-1].startswith("total: 300 record(s)"), table)


def manual_and_completion():
    # The manual page renders through man itself, with a section per command and every option that
    # each command's --help lists; bash completes the commands, each command's options, and files.
    share = (source / "tools/share").resolve()
    env = dict(os.environ, MANWIDTH="100", MANPAGER="cat", PAGER="cat")
    page = subprocess.run(["man", "-l", str(share / "tslv.1")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    text = page.stdout.decode()
    expect("man -l renders", page.returncode == 0 and "tslv - inspect" in text, page.stderr[:300])
    commands = ["dump", "encode", "check", "stats", "sample", "gen"]
    listed = run("--help").stdout.decode()
    expect("--help lists the commands", all(f"  {c} " in listed for c in commands), listed)

    def complete(*words):
        script = (f"source {share / 'tslv.bash'}; COMP_WORDS=({' '.join(repr(w) for w in words)}); "
                  f"COMP_CWORD={len(words) - 1}; _tslv; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
        done = subprocess.run(["bash", "--norc", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=work)
        return set(done.stdout.decode().split()), done.stderr

    got, errors = complete("tslv", "")
    expect("completes the commands", got == set(commands) | {"--help", "--version"}, (got, errors))
    for command in commands:
        expect(f"man: a section for {command}", f"\n{command.upper()}\n" in text, command)
        options = set(re.findall(r"--[a-z][a-z-]*", run(command, "--help").stdout.decode()))
        missing = sorted(o for o in options if o != "--help" and o not in text)
        expect(f"man: the options of {command}", not missing, missing)
        got, errors = complete("tslv", command, "--")
        expect(f"completes the options of {command}", got == options, (sorted(got), sorted(options), errors))
    got, _ = complete("tslv", "gen", "")
    expect("completes gen's subcommands", got == {"cpp", "ksy"}, got)
    for sub in ("cpp", "ksy"):
        options = set(re.findall(r"--[a-z][a-z-]*", run("gen", sub, "--help").stdout.decode()))
        got, errors = complete("tslv", "gen", sub, "--")
        expect(f"completes the options of gen {sub}", got == options, (sorted(got), sorted(options), errors))
        missing = sorted(o for o in options if o != "--help" and o not in text)
        expect(f"man: the options of gen {sub}", not missing, missing)
    (work / "complete-me.tslv").write_bytes(b"")
    got, _ = complete("tslv", "dump", "complete-")
    expect("completes files", got == {"complete-me.tslv"}, got)


def progress():
    # A progress line for inputs over 64 MB, only where standard error is a terminal (a pseudo-terminal
    # here) unless --progress says otherwise.
    big = work / "progress.tslv"
    big.write_bytes(record(5, bytes(65000)) * 1100)
    small = work / "small.tslv"
    small.write_bytes(record(5, bytes(65000)) * 10)

    def stderr_of(args, terminal):
        if not terminal:
            return run(*args).stderr
        leader, follower = pty.openpty()
        child = subprocess.Popen([tool, *map(str, args)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=follower)
        os.close(follower)
        seen = b""
        while True:
            try:
                piece = os.read(leader, 4096)
            except OSError:  # the terminal is gone once the child has ended
                break
            if not piece:
                break
            seen += piece
        child.wait()
        os.close(leader)
        return seen

    json_of_big = work / "progress.json"
    with open(json_of_big, "wb") as out:
        subprocess.run([tool, "dump", "--json", str(big)], stdout=out)
    for args, terminal, shown in (
            (["stats", big], True, True), (["dump", big], True, True), (["check", "--schema", work / "shape.schema.json", big], True, True),
            (["encode", json_of_big, os.devnull], True, True),
            (["stats", "--progress=never", big], True, False), (["stats", small], True, False),
            (["stats", big], False, False), (["stats", "--progress=always", big], False, True),
            (["stats", "--progress", "always", "-"], False, False)):
        seen = stderr_of(args, terminal)
        has = b"MB/s" in seen and (b"%)" in seen or args[-1] == "-")
        expect(f"progress {args} on a terminal={terminal}", has == shown, seen[-200:])
    big.unlink()
    json_of_big.unlink()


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

    # Schema files nested without bound are refused, in memory that does not grow with their depth.
    def groups(levels):
        return ('{"records": [{"type": 1, "values": ' + '[{"kind": "byte"}, {"kind": "group", "count": 1, "values": ' * levels
                + "[]" + "}]" * levels + "}]}")

    plain = work / "plain.schema.json"
    plain.write_text('{"records": []}')
    stream = work / "one.tslv"
    stream.write_bytes(header(1, 0))
    baseline = peak_kib(["check", "--schema", str(plain)], stream)
    for name, text in (("200 KB of [", "[" * 200000), ("20000 nested groups", groups(20000)),
                       ("10000 nested groups", groups(10000))):
        deep = work / "deep.schema.json"
        deep.write_text(text)
        for command in ("dump", "check"):
            result = run(command, "--schema", deep, stream)
            expect(f"{name}: {command} refuses it", result.returncode == 1 and b"deeper than 256 levels" in result.stderr,
                   (result.returncode, result.stderr[-300:]))
        peak = peak_kib(["check", "--schema", str(deep)], stream)
        expect(f"{name}: memory", peak - baseline < 16 * 1024, f"{peak} KiB, {baseline} KiB for an empty schema")


def lengths_from_the_input():
    # A record of 4 GiB holding a length-prefixed string of 3.75 GiB, in 13 bytes: nothing is allocated
    # for bytes that are not there.
    schema = work / "string.schema.json"
    schema.write_text('{"records": [{"type": 4, "values": [{"name": "n", "kind": "byte"}, {"name": "s", "kind": "string"}]}]}')
    path = work / "huge-string.tslv"
    path.write_bytes(bytes.fromhex("D0 04 FF FF FF FF 01 F0 00 00 00 41 42"))
    peak = peak_kib(["dump", "--json", "--schema", str(schema)], path)
    expect("a huge length allocates nothing", peak < 64 * 1024, f"{peak} KiB")


def encode_memory():
    # encode's memory follows the largest record, not its JSON: a 64 MiB record given as a string, as
    # the hex of a cut record and as a block, each against a one-line run. The line's own text is
    # held while its record is written (twice the record for hex); the record's large values are
    # written out from where they stand in it, so the record is never held beside it. Under the
    # sanitizers, whose allocators keep freed blocks and add shadow memory, only the figures are
    # printed.
    binary = pathlib.Path(tool).read_bytes()
    sanitized = b"__asan_init" in binary or b"__tsan_init" in binary
    size = 64 << 20
    tiny = work / "tiny.json"
    tiny.write_text('{"type":5,"hex":"00"}\n')
    def encode_peak(json_path, out_path):
        result = subprocess.run(["/usr/bin/time", "-f", "%M", tool, "encode", str(json_path), str(out_path)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return int(result.stderr.decode().strip().splitlines()[-1])

    base = encode_peak(tiny, os.devnull)
    cases = (
        ("a string value", {"type": 4, "values": [{"name": "s", "kind": "string", "value": "a" * size}]}, 1.2, size + 1),
        ("a cut record as hex", {"type": 4, "length": size + 9, "cut": True, "hex": "AB" * size}, 2.2, size),
        ("a block value", {"type": 4, "values": [{"name": "b", "kind": "block", "value": "AB" * size}]}, 2.2, size),
    )
    for name, line, bound, contents in cases:
        path = work / "big.json"
        path.write_text(json.dumps(line) + "\n")
        out = work / "big.tslv"
        peak = encode_peak(path, out)
        written = out.stat().st_size
        out.unlink()
        path.unlink()
        ratio = (peak - base) * 1024 / size
        print(f"peak RSS of encode on {name} of 64 MiB: {peak} KiB ({ratio:.2f} x the record over {base} KiB)")
        expect(f"encode of {name}: written", written == contents + len(header(4, contents)), written)
        if not sanitized:
            expect(f"encode memory of {name}", ratio <= bound, f"{ratio:.2f} x the record, bound {bound}")


for part in parts:
    {"behaviour": behaviour, "memory": memory, "threads": encode_threads}[part]()
    if part == "memory":
        lengths_from_the_input()
        encode_memory()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all tool checks passed")
