#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed and memory of the tslv tool, against xxd on the same files, on a release build. Run by hand:
#   bench/tool_bench.sh [SIZE_MIB] [BIG_MIB]
# SIZE_MIB (100) sizes the timed inputs, BIG_MIB (1024) the inputs whose peak memory is measured.
# Goals: the text dump at most 1.0x xxd's time, --json at most 1.5x, encode of that JSON at most 1.5x,
# a chain 256 deep at most 1.2x the same bytes one level deep; on small records of three types by a
# schema, dump --schema, dump --json --schema and encode --schema at most 1.0x, check --schema at most
# 0.15x, stats with and without the schema at most 0.3x; peak RSS under 64 MB on the big inputs.
# Every figure is one run of /usr/bin/time (elapsed seconds, peak RSS).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
size_mib=${1:-100}
big_mib=${2:-1024}
build=build/tool-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTSLV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tslv >/dev/null
tool=$build/tools/tslv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs made from the header format alone: mixed small records (every header shape, some nested),
# one chain of records 256 deep around a block of bytes, and the same bytes one level deep.
PYTHONPATH=tests/support python3 - "$work" "$size_mib" "$big_mib" <<'PY'
import random, sys, pathlib
from tslv_bytes import header
work, size, big = pathlib.Path(sys.argv[1]), int(sys.argv[2]) << 20, int(sys.argv[3]) << 20
rng = random.Random(1)


def block(total):
    parts, n = [], 0
    while n < total:
        contents = rng.randbytes(rng.randrange(48))
        if rng.random() < 0.2:
            contents = header(rng.randrange(1024), len(contents)) + contents
        record_type = rng.choice([rng.randrange(1024), rng.randrange(1024, 65536)])
        schema = rng.choice([1360, 1360, 0, 7])
        wide_length = rng.random() < 0.05
        record = header(record_type, len(contents), schema, length_field=4 if wide_length else None,
                        strings=rng.random() < 0.1) + contents
        parts.append(record)
        n += len(record)
    return b"".join(parts)

def repeated(path, unit, total):
    with open(path, "wb") as f:
        for _ in range(max(1, total // len(unit))):
            f.write(unit)

def chain(payload_size, depth):
    headers, n = [], payload_size
    for i in range(depth):
        h = header(1 + i % 1000, n)
        headers.append(h)
        n += len(h)
    return b"".join(reversed(headers))

unit = block(4 << 20)
repeated(work / "mixed.tslv", unit, size)
payload = size - 2048
with open(work / "deep.tslv", "wb") as f:
    f.write(chain(payload, 256))
    f.write(bytes(payload))
deep_size = (work / "deep.tslv").stat().st_size
with open(work / "flat.tslv", "wb") as f:
    f.write(header(1, deep_size - 6))  # a 6-byte header: the length takes 4 bytes
    f.write(bytes(deep_size - 6))  # written out, as the chain's are: a hole in a file reads slower
# Records the serializer writes, with values that samples/sample.schema.json names.
repeated(work / "values.tslv", pathlib.Path("samples/written.tslv").read_bytes(), size)
# Small records by a schema: three types of 10 to 30 bytes each, with integers, a variable form, a
# double, a date, short texts in both layouts and a small block (schema.json, below).
def by_schema(total):
    import struct
    words = [b"a", b"id", b"tslv", b"record", b"value", b"x" * 9]
    parts, n = [], 0
    while n < total:
        kind = rng.randrange(3)
        if kind == 0:  # point: long, form8_16, double
            f = rng.randrange(300)
            contents = struct.pack(">i", rng.randrange(-2**31, 2**31)) + (bytes([f]) if f < 128 else struct.pack(">H", 0x8000 | f))
            contents += struct.pack(">d", rng.uniform(-1e6, 1e6))
            parts.append(header(10, len(contents)) + contents)
        elif kind == 1:  # event: date, unsignedShort, legacy text
            contents = struct.pack(">iH", rng.randrange(2400000, 2500000), rng.randrange(65536)) + rng.choice(words) + b"\0"
            parts.append(header(11, len(contents)) + contents)
        else:  # tagged, length-prefixed strings: byte k, text, block of k bytes
            k, text = rng.randrange(5), rng.choice(words)
            contents = bytes([k]) + struct.pack(">I", len(text)) + text + rng.randbytes(k)
            parts.append(header(12, len(contents), strings=True) + contents)
        n += len(parts[-1])
    return b"".join(parts)

repeated(work / "schema.tslv", by_schema(4 << 20), size)
(work / "schema.json").write_text("""{"records": [
  {"type": 10, "name": "point", "values": [{"name": "id", "kind": "long"}, {"name": "f", "kind": "form8_16"},
                                           {"name": "x", "kind": "double"}]},
  {"type": 11, "name": "event", "values": [{"name": "when", "kind": "date"}, {"name": "n", "kind": "unsignedShort"},
                                           {"name": "what", "kind": "string"}]},
  {"type": 12, "name": "tagged", "values": [{"name": "k", "kind": "byte"}, {"name": "tag", "kind": "string"},
                                            {"name": "bytes", "kind": "block", "size": "k"}]}]}""")
repeated(work / "big-mixed.tslv", unit, big)
with open(work / "big-zero.tslv", "wb") as f:
    f.truncate(big)
with open(work / "big-deep.tslv", "wb") as f:
    f.write(chain(big - 2048, 256))
    f.truncate(big - 2048 + len(chain(big - 2048, 256)))
PY

measure() {  # measure NAME COMMAND...: prints and remembers "seconds rss_kib"
  local name=$1
  shift
  local figures
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null 2>"$work/stderr" || echo "  ($name: exit $?: $(head -c 200 "$work/stderr"))"
  figures=$(tail -n 1 "$work/time")
  printf '  %-44s %8s s %9s KiB\n' "$name" ${figures}
  eval "${name//[^a-z]/_}='${figures}'"
}
seconds() { echo "${1%% *}"; }

ratio() {  # ratio NAME A B GOAL
  awk -v n="$1" -v a="$2" -v b="$3" -v g="$4" 'BEGIN {
    r = (b > 0) ? a / b : 0; printf "  %-44s %6.2fx  (goal <= %.2fx) %s\n", n, r, g, (r <= g) ? "ok" : "MISSED" }'
}

echo "inputs: $(du -h "$work/mixed.tslv" | cut -f1) mixed small records, a 256-deep chain and the same bytes flat"
echo "times (elapsed, peak RSS):"
measure xxd xxd "$work/mixed.tslv"
measure dump "$tool" dump "$work/mixed.tslv"
measure json "$tool" dump --json "$work/mixed.tslv"
"$tool" dump --json "$work/mixed.tslv" >"$work/mixed.json"
measure encode "$tool" encode "$work/mixed.json" -
measure deep "$tool" dump --guess "$work/deep.tslv"
measure flat "$tool" dump --guess "$work/flat.tslv"
"$tool" encode "$work/mixed.json" "$work/again.tslv"
cmp -s "$work/mixed.tslv" "$work/again.tslv" && echo "  round trip of the JSON: identical bytes" || echo "  round trip of the JSON: DIFFERS"
# Not a goal, for information: records by schema, written back value by value through the serializer.
schema=samples/sample.schema.json
measure xxd_values xxd "$work/values.tslv"
measure values_dump "$tool" dump --schema "$schema" "$work/values.tslv"
measure values_json "$tool" dump --json --schema "$schema" "$work/values.tslv"
"$tool" dump --json --schema "$schema" "$work/values.tslv" >"$work/values.json"
measure values_encode "$tool" encode "$work/values.json" -
"$tool" encode "$work/values.json" "$work/again.tslv"
cmp -s "$work/values.tslv" "$work/again.tslv" && echo "  round trip by schema: identical bytes" || echo "  round trip by schema: DIFFERS"
rm -f "$work/values.json" "$work/again.tslv"
# Small records by a schema, each figure beside xxd's of the same run.
schema=$work/schema.json
measure xxd_schema xxd "$work/schema.tslv"
measure schema_dump "$tool" dump --schema "$schema" "$work/schema.tslv"
measure schema_json "$tool" dump --json --schema "$schema" "$work/schema.tslv"
"$tool" dump --json --schema "$schema" "$work/schema.tslv" >"$work/schema.ndjson"
measure schema_check "$tool" check --schema "$schema" "$work/schema.tslv"
measure schema_stats "$tool" stats "$work/schema.tslv"
measure schema_stats_by "$tool" stats --schema "$schema" "$work/schema.tslv"
measure schema_encode "$tool" encode --schema "$schema" "$work/schema.ndjson" -
measure schema_encode_one "$tool" encode --schema "$schema" --threads 1 "$work/schema.ndjson" -
"$tool" encode "$work/schema.ndjson" "$work/again.tslv"
cmp -s "$work/schema.tslv" "$work/again.tslv" && echo "  round trip by the small schema: identical bytes" ||
  echo "  round trip by the small schema: DIFFERS"
rm -f "$work/schema.ndjson" "$work/again.tslv"
echo "ratios:"
ratio "text dump / xxd" "$(seconds "$dump")" "$(seconds "$xxd")" 1.0
ratio "dump --json / xxd" "$(seconds "$json")" "$(seconds "$xxd")" 1.5
ratio "encode / xxd" "$(seconds "$encode")" "$(seconds "$xxd")" 1.5
ratio "256-deep chain / flat" "$(seconds "$deep")" "$(seconds "$flat")" 1.2
ratio "dump --schema / xxd" "$(seconds "$schema_dump")" "$(seconds "$xxd_schema")" 1.0
ratio "dump --json --schema / xxd" "$(seconds "$schema_json")" "$(seconds "$xxd_schema")" 1.0
ratio "check --schema / xxd" "$(seconds "$schema_check")" "$(seconds "$xxd_schema")" 0.15
ratio "encode --schema / xxd" "$(seconds "$schema_encode")" "$(seconds "$xxd_schema")" 1.0
ratio "stats / xxd" "$(seconds "$schema_stats")" "$(seconds "$xxd_schema")" 0.3
ratio "stats --schema / xxd" "$(seconds "$schema_stats_by")" "$(seconds "$xxd_schema")" 0.3
echo "  (by the small schema: xxd $(seconds "$xxd_schema") s; peak RSS of dump --schema, --json, check, encode:" \
  "$(echo "$schema_dump" | cut -d' ' -f2), $(echo "$schema_json" | cut -d' ' -f2), $(echo "$schema_check" | cut -d' ' -f2)," \
  "$(echo "$schema_encode" | cut -d' ' -f2) KiB)"
echo "  (encode --schema on one thread, no goal: $(seconds "$schema_encode_one") s; by default on $(nproc) core(s), at most 8 threads)"
echo "  (by schema, no goal: dump $(seconds "$values_dump") s, --json $(seconds "$values_json") s, encode $(seconds "$values_encode") s; xxd $(seconds "$xxd_values") s)"
rm -f "$work/mixed.json" "$work/again.tslv"

echo "peak memory on ${big_mib} MiB inputs (goal < 65536 KiB):"
for input in big-mixed big-zero big-deep; do
  measure "$input dump" "$tool" dump "$work/$input.tslv"
  measure "$input json guess" "$tool" dump --json --guess "$work/$input.tslv"
done
