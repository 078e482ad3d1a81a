#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Seeds for the tool's fuzz targets: fuzz/corpus/fuzz_tool_schema/ (a schema, an options byte and a
stream) and fuzz/corpus/fuzz_tool_encode/ (JSON lines as `tslv dump --json` writes them, and some it
does not). Run from anywhere; it writes next to itself."""
import json
import pathlib

here = pathlib.Path(__file__).parent
samples = here.parent / "samples"
sample_schema = (samples / "sample.schema.json").read_text()


def schema_input(schema, options, stream):
    text = schema.encode() if isinstance(schema, str) else schema
    return len(text).to_bytes(3, "big") + text + bytes([options]) + stream


def nested_groups(levels):
    return ('{"records":[{"type":1,"values":' + '[{"kind":"group","count":1,"values":' * levels + "[]" + "}]" * levels
            + "}]}")


# A block sized by a count read after a nested record decoded by its own entry (5 holds a 6).
count_beside_nested = json.dumps({"records": [
    {"type": 5, "values": [{"name": "r", "kind": "record"}, {"name": "n", "kind": "byte"},
                           {"name": "k", "kind": "block", "size": "n"}]},
    {"type": 6, "values": []}]})


every_kind = json.dumps({"records": [
    {"type": 1, "values": [{"name": k, "kind": k} for k in (
        "byte", "char", "signedChar", "short", "unsignedShort", "long", "unsignedLong", "double", "form8_16",
        "form16_32", "enum", "twip", "twipPoint", "twipSize", "twipRect", "date", "time", "dateTime", "string")]},
    {"type": 2, "values": [{"name": "n", "kind": "byte"},
                           {"name": "g", "kind": "group", "count": "n", "values": [{"name": "s", "kind": "string"}]},
                           {"name": "b", "kind": "block", "size": "n", "optional": True},
                           {"name": "r", "kind": "record", "optional": True}]},
    {"type": 3, "values": [{"name": "kids", "kind": "group", "count": "rest", "values": [{"name": "k", "kind": "record"}]}]},
]})
schema_seeds = {
    "sample_by_schema": schema_input(sample_schema, 0x0E, (samples / "sample.tslv").read_bytes()),
    "written_by_schema": schema_input(sample_schema, 0x0E, (samples / "written.tslv").read_bytes()),
    "sample_guessed": schema_input("", 0x0F, (samples / "sample.tslv").read_bytes()),
    "every_kind": schema_input(every_kind, 0x0E, bytes.fromhex(
        "C0 01 00 00 00 40 01 02 03 00 04 00 05 00 00 00 06 00 00 00 07 3F F0 00 00 00 00 00 00 80 05"
        " 00 08 05 00 09 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 25 68 58 00 00 C1 7A 00 25 68 58"
        " 00 00 C1 7A 41 00")),
    "counted_group": schema_input(every_kind, 0x0E, bytes.fromhex("40 02 08 02 41 00 42 00 01 02 FF")),
    "tree_cut": schema_input(every_kind, 0x0E, bytes.fromhex("40 03 09 40 03 04 00 05 00 05 40 01")),
    "length_prefixed": schema_input(every_kind, 0x0E, bytes.fromhex("50 02 0C 01 00 00 00 04 41 42 00 43 00 00 00 00")),
    # Each of these crashed the tool once: the named count beside a nested record, as text and as the
    # generator's choices (type 5: a record, a byte, a block sized by the byte; type 6: no values);
    # the JSON parser's recursion on 200 KB of [; the schema reader's on 5,000 nested groups.
    "count_beside_nested": schema_input(count_beside_nested, 0x0E, bytes.fromhex("40 05 05 00 06 02 AA BB")),
    "generated_count_beside_nested": schema_input(bytes.fromhex("05 08 00 0A 20 FF 06 FF"), 0x1E,
                                                  bytes.fromhex("40 05 05 00 06 02 AA BB 40 05 05 00 06 01 CC")),
    "deep_brackets": schema_input("[" * 200000, 0x0E, bytes.fromhex("00 05")),
    "deep_groups": schema_input(nested_groups(5000), 0x0E, bytes.fromhex("40 01 00")),
}
out = here / "corpus" / "fuzz_tool_schema"
out.mkdir(parents=True, exist_ok=True)
for name, data in schema_seeds.items():
    (out / name).write_bytes(data)

encode_seeds = {
    "raw": '{"type":5,"schema":1360,"hex":"010203"}\n{"offset":5,"trailing":"40"}\n',
    "shaped": '{"type":1100,"schema":1360,"lengthField":4,"schemaField":true,"form":"compact","hex":"AA"}\n',
    "cut": '{"type":9,"length":100,"cut":true,"hex":"0102"}\n',
    "values": json.dumps({"type": 1, "values": [
        {"name": "a", "long": -5}, {"name": "b", "string": "h\u00e9llo"}, {"name": "c", "double": 0.1},
        {"name": "d", "form8_16": 5, "wide": True}, {"name": "e", "twipRect": {"left": 1, "top": 2, "right": 3, "bottom": 40000}},
        {"name": "f", "date": "2000-01-01", "day": 2451544}, {"name": "g", "time": None, "seconds": 90000},
        {"name": "h", "dateTime": "1582-10-10T00:00:01"}, {"name": "i", "double": None, "bits": "7FF8000000000001"},
        {"name": "j", "group": [[{"name": "k", "byte": 1}], [{"name": "k", "byte": 2}]]},
        {"name": "l", "record": {"type": 2, "strings": "length-prefixed", "values": [{"name": "m", "string": None},
                                                                                    {"name": "n", "stringBytes": "00"}]}}]}) + "\n",
    # The same values in the form dump writes now (name, kind, value), the record of the every_kind seed.
    "values_by_kind": json.dumps({"type": 1, "schema": 1360, "length": 64, "strings": "legacy", "lengthField": 4,
                                  "values": [{"name": k, "kind": k, "value": v} for k, v in (
        ("byte", 1), ("char", 2), ("signedChar", 3), ("short", 4), ("unsignedShort", 5), ("long", 6),
        ("unsignedLong", 7), ("double", 1.0))] + [
        {"name": "form8_16", "kind": "form8_16", "value": 5, "wide": True},
        {"name": "twipRect", "kind": "twipRect", "value": {"left": 5, "top": 6, "right": 7, "bottom": 8}},
        {"name": "date", "kind": "date", "value": "2000-01-01", "day": 2451544},
        {"name": "time", "kind": "time", "value": "13:45:30", "seconds": 49530},
        {"name": "dateTime", "kind": "dateTime", "value": "2000-01-01T13:45:30", "day": 2451544, "seconds": 49530},
        {"name": "string", "kind": "string", "value": "A"}]}) + "\n",
    "guessed": '{"type":3,"guess":true,"records":[{"type":0,"hex":""},{"type":7,"schema":0,"hex":"FF"}]}\n',
}
out = here / "corpus" / "fuzz_tool_encode"
out.mkdir(parents=True, exist_ok=True)
for name, text in encode_seeds.items():
    (out / name).write_text(text)
print("seeds written")
