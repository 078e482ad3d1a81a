# SPDX-License-Identifier: MIT
"""The tool's JSON form (`tslv dump --json`, `tslv.read`) in the conformance suite's canonical form, and
canonical write records in the form `tslv encode` and `tslv.write` take.

Only the shape changes here: every number, text and byte comes from the surface, none is computed."""

import re
import struct

# The mismatch texts of docs/schema.md, most specific first.
REASONS = [
    (re.compile(r'^string "[^"]*" \(string\) of \d+ byte\(s\) cut short'), "stringCut"),
    (re.compile(r"cut short"), "cut"),
    (re.compile(r"left over after the values"), "leftover"),
    (re.compile(r"has no terminator"), "noTerminator"),
    (re.compile(r"no whole header"), "noHeader"),
    (re.compile(r"does not fit in the"), "tooLong"),
    (re.compile(r"which the schema does not allow there"), "typeNotAllowed"),
    (re.compile(r"is negative"), "negative"),
    (re.compile(r"is not in the schema"), "notInSchema"),
]
MISMATCH = re.compile(r"at (\d+): (.*)")


def reason_of(text):
    for pattern, reason in REASONS:
        if pattern.search(text):
            return reason
    return "unknown: " + text


def mismatches(text):
    found = []
    for part in re.split(r"; (?=at \d+: )", text):
        match = MISMATCH.match(part)
        if not match:
            found.append({"offset": -1, "reason": "unknown: " + part})
        else:
            found.append({"offset": int(match.group(1)), "reason": reason_of(match.group(2))})
    return found


def double_bits(value):
    if "bits" in value:
        return value["bits"].upper()
    return struct.pack(">d", float(value["value"])).hex().upper()


def value_of(value):
    kind = value["kind"]
    v = value.get("value")
    if kind == "double":
        out = double_bits(value)
    elif kind == "date":
        out = {"day": value["day"], "civil": v}
    elif kind == "time":
        out = {"seconds": value["seconds"]}
    elif kind == "dateTime":
        out = {"day": value["day"], "civil": v.split("T")[0] if isinstance(v, str) else None,
               "seconds": value["seconds"]}
    elif kind == "string":
        if "stringBytes" in value:
            data = value["stringBytes"].upper()
        else:
            data = (v or "").encode("utf-8", "surrogatepass").hex().upper()
        out = {"bytes": data, "text": v}
    elif kind == "block":
        out = v.upper()
    elif kind == "record":
        out = record_of(v)
    elif kind == "group":
        out = [[value_of(item) for item in repetition] for repetition in v]
    else:
        out = v
    return {"name": value["name"], "kind": kind, "value": out}


def record_of(line):
    record = {key: line[key] for key in ("offset", "type", "schema", "strings", "length")}
    if "values" in line:
        record["values"] = [value_of(v) for v in line["values"]]
    if "hex" in line:
        record["hex"] = line["hex"].upper()
    if "mismatch" in line:
        record["mismatch"] = mismatches(line["mismatch"])
    if line.get("rest"):
        record["rest"] = line["rest"].upper()
    if line.get("cut"):
        record["cut"] = True
    return record


def report_of(lines, damage_offset=None):
    """The report of a stream from the dicts of its lines, and the offset of its damage if any."""
    report = {"records": []}
    for line in lines:
        if "trailing" in line:
            report["trailing"] = line["trailing"].upper()
        else:
            report["records"].append(record_of(line))
    if damage_offset is not None:
        report["damage"] = {"offset": damage_offset}
    return report


def write_value(value):
    """A canonical value as `tslv encode` takes it."""
    kind, v = value["kind"], value["value"]
    out = {"name": value["name"], "kind": kind}
    if kind == "double":
        number = struct.unpack(">d", bytes.fromhex(v))[0]
        if number != number or number in (float("inf"), float("-inf")):
            out["value"] = None
            out["bits"] = v
        else:
            out["value"] = number
    elif kind == "date":
        out["value"], out["day"] = None, v["day"]
    elif kind == "time":
        out["value"], out["seconds"] = None, v["seconds"]
    elif kind == "dateTime":
        out["value"], out["day"], out["seconds"] = None, v["day"], v["seconds"]
    elif kind == "string":
        out["stringBytes"] = v["bytes"]
    elif kind == "record":
        out["value"] = write_record(v)
    elif kind == "group":
        out["value"] = [[write_value(item) for item in repetition] for repetition in v]
    else:
        out["value"] = v
    return out


def write_record(record):
    out = {"type": record["type"], "schema": record.get("schema", 1360), "strings": record.get("strings", "legacy")}
    if "values" in record:
        out["values"] = [write_value(v) for v in record["values"]]
    if "hex" in record:
        out["hex"] = record["hex"]
    return out
