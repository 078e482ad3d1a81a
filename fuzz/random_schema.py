#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Random schema files with records that match them, for the tests of generated code.

schema_and_records(seed) gives a schema (a dict in the form of docs/schema.md) and a list of records
in the JSON form that `tslv encode` reads, whose values follow the schema: named counts equal the
sizes they give, optional values are left out only at a record's end, nested records are of allowed
types. Run as a script, it writes SCHEMA.json and RECORDS.ndjson for one seed:
    random_schema.py SEED SCHEMA.json RECORDS.ndjson
"""
import json
import random
import sys

SCALARS = ["byte", "char", "signedChar", "short", "unsignedShort", "long", "unsignedLong", "double",
           "form8_16", "form16_32", "enum", "twip", "twipPoint", "twipSize", "twipRect", "date", "time",
           "dateTime", "string"]
COUNTERS = ["byte", "unsignedShort", "form8_16", "long", "twip"]
WORDS = ["id", "name", "count", "n", "class", "int", "value", "x-y", "2nd", "size", "new", "Items", "_tail"]


class Maker:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def name(self, used):
        base = self.rng.choice(WORDS)
        # Repeated and awkward names on purpose: the generator has to make C++ names of them.
        return base if self.rng.random() < 0.7 or not used else self.rng.choice(sorted(used))

    def items(self, level, entries_before, top):
        out, used = [], set()
        for _ in range(self.rng.randrange(0, 5)):
            roll = self.rng.random()
            name = self.name(used)
            used.add(name)
            if roll < 0.55:
                out.append({"name": name, "kind": self.rng.choice(SCALARS)})
            elif roll < 0.7 and level < 2:
                counter = {"name": name + "Count", "kind": self.rng.choice(COUNTERS)}
                out.append(counter)
                what = self.rng.random()
                if what < 0.5:
                    out.append({"name": name, "kind": "block", "size": counter["name"]})
                else:
                    out.append({"name": name, "kind": "group", "count": counter["name"],
                                "values": self.items(level + 1, entries_before, False) or
                                [{"name": "v", "kind": "byte"}]})
            elif roll < 0.8:
                out.append({"name": name, "kind": "block", "size": self.rng.randrange(0, 5)})
            elif roll < 0.9 and level < 2:
                values = self.items(level + 1, entries_before, False) or [{"name": "v", "kind": "long"}]
                out.append({"name": name, "kind": "group", "count": self.rng.randrange(0, 4), "values": values})
            else:
                item = {"name": name, "kind": "record"}
                if entries_before and self.rng.random() < 0.7:
                    item["types"] = sorted({self.rng.choice(entries_before)["type"]
                                            for _ in range(self.rng.randrange(1, 3))})
                out.append(item)
        for item in out:  # a fixed group of more than one repetition must take bytes each time
            if item["kind"] == "group" and not any(v["kind"] not in ("group", "block") for v in item["values"]):
                item["values"].append({"name": "b", "kind": "byte"})
        if top and self.rng.random() < 0.3:
            out.append({"name": "rest", "kind": self.rng.choice(["block", "group"])})
            if out[-1]["kind"] == "block":
                out[-1]["size"] = "rest"
            else:
                out[-1]["count"] = "rest"
                out[-1]["values"] = [{"name": "r", "kind": self.rng.choice(["byte", "string", "form16_32"])}]
        elif top and self.rng.random() < 0.4:
            for _ in range(self.rng.randrange(1, 3)):
                out.append({"name": self.name(used), "kind": self.rng.choice(SCALARS + ["record"]), "optional": True})
        return out

    def schema(self):
        entries, types = [], self.rng.sample(range(0, 3000), 6)
        for i in range(self.rng.randrange(1, 6)):
            entry = {"type": types[i], "name": self.rng.choice(["doc", "frame", "new", "", "a b", "Doc"]),
                     "values": self.items(0, entries, True)}
            if self.rng.random() < 0.3:
                entry["schema"] = self.rng.randrange(0, 2000)
            if not entry["name"]:
                del entry["name"]
            entries.append(entry)
        return {"records": entries}

    # ---- values ---------------------------------------------------------------------------------

    def scalar(self, kind, name):
        r = self.rng
        if kind in ("byte", "char"):
            return {kind: r.randrange(256)}
        if kind == "signedChar":
            return {kind: r.randrange(-128, 128)}
        if kind == "short":
            return {kind: r.randrange(-32768, 32768)}
        if kind == "unsignedShort":
            return {kind: r.randrange(65536)}
        if kind == "long":
            return {kind: r.randrange(-2**31, 2**31)}
        if kind == "unsignedLong":
            return {kind: r.randrange(2**32)}
        if kind == "double":
            return {kind: r.choice([0.0, -1.5, 1e300, r.uniform(-1e6, 1e6)])}
        if kind in ("form8_16", "enum"):
            return {kind: r.choice([0, 127, 128, r.randrange(32768)])}
        if kind in ("form16_32", "twip"):
            return {kind: r.choice([0, 32767, 32768, r.randrange(2**31)])}
        if kind in ("twipPoint", "twipSize", "twipRect"):
            keys = {"twipPoint": ["x", "y"], "twipSize": ["cx", "cy"], "twipRect": ["left", "top", "right", "bottom"]}
            return {kind: {k: r.choice([1, 40000, r.randrange(2**31)]) for k in keys[kind]}}
        if kind == "date":
            return {kind: None, "day": r.randrange(-2**31, 2**31)}
        if kind == "time":
            return {kind: None, "seconds": r.randrange(0, 2**31)}
        if kind == "dateTime":
            return {kind: None, "day": r.randrange(0, 5000000), "seconds": r.randrange(86400)}
        if kind == "string":
            return {kind: "".join(r.choice(["a", "Z", " ", "\u00e9", "\u20ac", "\U0001F600"]) for _ in range(r.randrange(6)))}
        raise ValueError(kind)

    def values(self, items, schema, depth, counts):
        out = []
        for item in items:
            if item.get("optional") and self.rng.random() < 0.4:
                break  # it and every value after it absent
            kind = item["kind"]
            value = {"name": item["name"]}
            if kind in SCALARS:
                value.update(self.scalar(kind, item["name"]))
                counts[item["name"]] = value
            elif kind == "block":
                size = item["size"]
                n = size if isinstance(size, int) else self.rng.randrange(4) if size == "rest" else None
                if n is None:
                    n = self.set_count(counts[size], 3)
                value["block"] = bytes(self.rng.randrange(256) for _ in range(n)).hex().upper()
            elif kind == "group":
                count = item["count"]
                n = count if isinstance(count, int) else self.rng.randrange(3) if count == "rest" else None
                if n is None:
                    n = self.set_count(counts[count], 2)
                value["group"] = [self.values(item["values"], schema, depth, dict(counts)) for _ in range(n)]
            else:
                value["record"] = self.record(schema, item.get("types"), depth + 1)
            out.append(value)
        return out

    def set_count(self, counter, most):
        n = self.rng.randrange(most + 1)
        kind = next(k for k in counter if k != "name")
        counter[kind] = n
        return n

    def record(self, schema, types, depth):
        entries = schema["records"]
        allowed = [e for e in entries if types is None or e["type"] in types]
        if depth > 3 or not allowed or self.rng.random() < 0.15:
            if types is None:
                named = {e["type"] for e in entries}
                unknown = next(t for t in range(3000, 4000) if t not in named)
                return {"type": unknown, "hex": bytes(self.rng.randrange(256) for _ in range(3)).hex()}
            if depth > 3:
                allowed = allowed[:1]
        entry = self.rng.choice(allowed)
        record = {"type": entry["type"], "schema": entry.get("schema", self.rng.choice([1360, 1360, 7]))}
        record["values"] = self.values(entry["values"], schema, depth, {})
        return record


def schema_and_records(seed):
    maker = Maker(seed)
    schema = maker.schema()
    records = [maker.record(schema, [e["type"] for e in schema["records"]], 0) for _ in range(maker.rng.randrange(1, 8))]
    return schema, records


if __name__ == "__main__":
    schema, records = schema_and_records(int(sys.argv[1]))
    with open(sys.argv[2], "w") as f:
        json.dump(schema, f, indent=1)
    with open(sys.argv[3], "w") as f:
        for record in records:
            f.write(json.dumps(record) + "\n")
