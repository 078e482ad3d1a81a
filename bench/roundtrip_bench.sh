#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The round-trip program `tslv gen cpp --example` writes, on 100 MiB of small records, against xxd
# on the same file. Run by hand on a release build (the linux-bench preset):
#   bench/roundtrip_bench.sh [SIZE_MIB]
# The input is samples/written.tslv (records the serializer writes, which samples/sample.schema.json
# names, 82 bytes on average) repeated, as bench/tool_bench.sh makes its values.tslv; the program
# reads each record into its struct and writes it back, and must give the same bytes (exit 0).
# Goal: at most 0.2x xxd's time. Figures are one run of /usr/bin/time (elapsed seconds, peak RSS).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
size_mib=${1:-100}
build=build/linux-bench
cmake --preset linux-bench >/dev/null
cmake --build --preset linux-bench --target tslv >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/tslv" gen cpp --schema samples/sample.schema.json --out "$work" --example
g++ -std=c++17 -O2 -DNDEBUG -I include -I . -I "$work" "$work/sample_roundtrip.cpp" -o "$work/roundtrip"
python3 - "$work/values.tslv" "$size_mib" <<'PY'
import pathlib, sys
unit = pathlib.Path("samples/written.tslv").read_bytes()
with open(sys.argv[1], "wb") as f:
    for _ in range(max(1, (int(sys.argv[2]) << 20) // len(unit))):
        f.write(unit)
PY

measure() {  # measure NAME COMMAND...: prints "seconds rss_kib" and keeps the seconds in $seconds
  local name=$1
  shift
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >/dev/null
  read -r seconds rss <"$work/time"
  printf '  %-36s %8s s %9s KiB\n' "$name" "$seconds" "$rss"
}

echo "input: $(du -h "$work/values.tslv" | cut -f1) of small records"
measure "generated round trip" "$work/roundtrip" "$work/values.tslv" "$work/out.tslv"
ours=$seconds
cmp -s "$work/values.tslv" "$work/out.tslv" || { echo "the round trip changed the bytes" >&2; exit 1; }
measure "xxd" xxd "$work/values.tslv"
awk -v a="$ours" -v b="$seconds" 'BEGIN { r = a / b; printf "  %-36s %6.3fx  (goal <= 0.2x) %s\n", "round trip / xxd", r, (r <= 0.2) ? "ok" : "MISSED" }'
