# SPDX-License-Identifier: MIT
"""What the Kaitai description parsed, in the conformance suite's canonical form.

A parse result is a tree of the description's types ({"_type": name, field: value}, bytes as hex,
inexact numbers as {"_f8": bits}), from ksy_parse.js or ksy_parse_python.py. Values are taken from
the fields the description gives them, in the order of its seq (skipping the checks of counts, which
hold no value), the schema's items saying only which kind each is. What the form adds: where each
nested record starts (the sizes of the values before it, from what was parsed) and a double's 64 bits.
The description gives a date as its day number only: the civil date is left out (its list omits it)."""

import re
import struct

import yaml

LENGTH_FIELD = (0, 1, 2, 4)
WIDTHS = {"byte": 1, "char": 1, "signedChar": 1, "short": 2, "unsignedShort": 2, "long": 4, "unsignedLong": 4}
SWITCHES = re.compile(r"^types?_")  # type_T by schema number, types_LO_to_HI a part of a long switch


class Unreadable(Exception):
    """A tree that does not fit the schema: the description read something else."""


def header_size(header):
    return 2 + (2 if header["extended"] else 0) + (2 if header["has_schema"] else 0) + LENGTH_FIELD[header["length_code"]]


def double_bits(raw):
    if isinstance(raw, dict):
        return raw["_f8"]
    return struct.pack(">d", float(raw)).hex().upper()


class Form:
    def __init__(self, schema, ksy_path):
        with open(ksy_path, encoding="utf-8") as f:
            self.types = yaml.load(f, Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader)).get("types", {})
        self.exact, self.any = {}, {}
        for entry in schema["records"]:
            if "schema" in entry:
                self.exact[(entry["type"], entry["schema"])] = entry
            else:
                self.any[entry["type"]] = entry

    def answer(self, data, result):
        """The answer's members for one stream: {"report": ...} or {"error": ...}."""
        if "tree" in result:
            records = result["tree"]["records"]
            offset, report = 0, {"records": []}
            for record in records:
                report["records"].append(self.record(record, offset))
                offset += header_size(record["header"]) + record["header"]["content_length"]
            return {"report": report}
        report, offset = {"records": []}, 0
        for record in result["records"]:
            report["records"].append(self.record(record, offset))
            offset += header_size(record["header"]) + record["header"]["content_length"]
        failed = result["failed"]
        header = failed["header"]
        if header is None and re.match(r"^EOFError", failed["error"]):
            report["trailing"] = data[failed["offset"]:].hex().upper()
            report["damage"] = {"offset": failed["offset"]}
            return {"report": report}
        if header is not None and failed["offset"] + header_size(header) + header["content_length"] > len(data):
            report["records"].append(dict(self.head(header, failed["offset"]), cut=True))
            report["damage"] = {"offset": failed["offset"]}
            return {"report": report}
        return {"error": f"the description stops at the record at {failed['offset']}: {failed['error']}"}

    @staticmethod
    def head(header, offset):
        return {"offset": offset, "type": int(header["record_type"]), "schema": header["schema"],
                "strings": "length-prefixed" if header["string_mode"] else "legacy", "length": header["content_length"]}

    def record(self, node, offset):
        header = node["header"]
        out = self.head(header, offset)
        contents = node.get("contents")
        while isinstance(contents, dict) and SWITCHES.match(contents["_type"]):
            contents = contents.get("contents")
        if contents is None or isinstance(contents, str):
            out["hex"] = contents or ""
            return out
        entry = self.exact.get((out["type"], out["schema"])) or self.any.get(out["type"])
        if entry is None:
            raise Unreadable(f"record type {out['type']} at {offset}: the description read {contents['_type']}, "
                             "an entry the schema does not give it")
        out["values"], _ = self.values(contents, entry["values"], offset + header_size(header))
        return out

    def values(self, node, items, position):
        """The values of a tree of one list of items, and where they end."""
        fields = [f for f in self.types[node["_type"]].get("seq", []) if "valid" not in f]
        if len(fields) != len(items):
            raise Unreadable(f"{node['_type']} has {len(fields)} fields for {len(items)} values")
        out = []
        for item, field in zip(items, fields):
            if field["id"] not in node:  # an optional value, absent
                break
            value, size = self.value(item, node[field["id"]], position)
            out.append({"name": item.get("name", ""), "kind": item["kind"], "value": value})
            position += size
        return out, position

    def value(self, item, raw, position):
        kind = item["kind"]
        if kind in WIDTHS:
            return int(raw), WIDTHS[kind]
        if kind == "double":
            return double_bits(raw), 8
        if kind in ("form8_16", "enum"):
            return raw["value"], 2 if raw["first"] >= 0x80 else 1
        if kind in ("form16_32", "twip"):
            return raw["value"], 4 if raw["first"] >= 0x8000 else 2
        if kind in ("twipPoint", "twipSize", "twipRect"):
            parts = {"twipPoint": ("x", "y"), "twipSize": ("cx", "cy"),
                     "twipRect": ("left", "top", "right", "bottom")}[kind]
            return ({p: raw[p]["value"] for p in parts},
                    sum(4 if raw[p]["first"] >= 0x8000 else 2 for p in parts))
        if kind == "date":
            return {"day": raw}, 4
        if kind == "time":
            return {"seconds": raw}, 4
        if kind == "dateTime":
            return {"day": raw["day"], "seconds": raw["seconds"]}, 8
        if kind == "string":
            if isinstance(raw.get("text"), dict):
                raise Unreadable(f"the text of a string at {position}: {raw['text']['_raised']}")
            size = 4 + raw["count"] if "count" in raw else len(raw["bytes"]) // 2 + 1
            return {"bytes": raw["bytes"], "text": raw.get("text")}, size
        if kind == "block":
            return raw, len(raw) // 2
        if kind == "record":
            record = self.record(raw, position)
            return record, header_size(raw["header"]) + raw["header"]["content_length"]
        if kind == "group":
            repetitions, end = [], position
            for element in raw:
                values, end = self.values(element, item["values"], end)
                repetitions.append(values)
            return repetitions, end - position
        raise Unreadable(f"no kind {kind}")
