#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The seeded vector generator: random schemas, random values, header shapes and damage.

    generate.py --seed S [--count N] [--vectors M] --out DIR

Writes N vector files (conformance/README.md) into DIR, each one schema with about M vectors, whose
expectations are the model's report of the bytes. The same seed gives the same files, byte for byte;
the ids are gen/<seed>/<file>/<n>. About one file in eight holds a schema that must be refused.
"""

import argparse
import json
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "model"))
import tslv_model as model  # noqa: E402

MAX_GROUP_DEPTH = 3  # groups in groups in groups: what a generated C++ struct nests
DEEP = 3  # records this deep get no repetitions of groups that may be empty, no optional records
NESTED_BUDGET = 12  # nested records in one outermost record before the same holds at every depth
SIGNED = ("signedChar", "short", "long")
SCALARS = sorted(model.SCALAR_KINDS)
TEXTS = ["", "A", "ABC", "hello", "\u00e9t\u00e9", "\u65e5\u672c", "\U0001F600", "a b\tc", "~\u007f",
         "\u0394x", "\uffff", "\U0010FFFF"]
ODD_TEXT = [b"\xC0\x80", b"\xFF", b"\xED\xA0\x80", b"\xED\xB0\x80\xED\xA0\x80", b"\xED\xA0\x80\xED\xB0\x80",
            b"\xE2\x82", b"\xF4\x90\x80\x80", b"\x80"]
ODD_DOUBLES = ["7FF8000000000000", "FFF0000000000000", "8000000000000000", "7FF0000000000001",
               "0000000000000001", "3FF8000000000000"]
DATE_DAYS = (2415018 - 657434, 2415018 + 2958465)  # what an OLE Automation DATE holds: 0100 to 9999
CIVIL_EDGES = [-1037, -1036, -1, 0, 1721423, 1721117, 1721116, 2299159, 2299160, 13689324, 13689325,
               -2**31, 2**31 - 1]


# ---------------------------------------------------------------------------------------------
# Schemas


class SchemaGen:
    """A random schema as JSON, and what the value generator needs to know of it."""

    def __init__(self, rng):
        self.rng = rng
        self.serial = 0
        self.sources = set()  # names of integer values that counts or sizes name

    def name(self, kind):
        self.serial += 1
        return f"{kind[:4].lower()}{self.serial}"

    def schema(self):
        rng = self.rng
        n_types = rng.randint(1, 6)
        pool = rng.sample(range(1, 1024), 4) + rng.sample(range(1024, 4096), 2) + rng.sample(range(4096, 65536), 2)
        pool.append(0)
        self.types = rng.sample(pool, n_types)
        keys = []
        for t in self.types:
            if rng.random() < 0.85 or len(keys) == 0:
                keys.append((t, None))
            for _ in range(rng.choice((0, 0, 0, 1, 2))):
                s = rng.choice((0, 7, 300, 65535, 1360))
                if (t, s) not in keys and len(keys) < 11:
                    keys.append((t, s))
        if not any(s is None for t, s in keys if t == self.types[-1]):
            keys.append((self.types[-1], None))
        self.keys = keys
        self.closed = rng.random() < 0.4
        records = []
        # Entries are made last type first: a nested record that must be there holds a later type
        # only, so that no schema made here must contain itself by chance.
        self.order = {t: i for i, t in enumerate(self.types)}
        for t, s in sorted(keys, key=lambda k: -self.order[k[0]]):
            entry = {"type": t}
            if s is not None:
                entry["schema"] = s
            if rng.random() < 0.7:
                entry["name"] = f"rec{t}" + ("" if s is None else f"s{s}")
            self.current = t
            entry["values"] = self.values(0, [], top=True, required=True)
            records.append(entry)
        rng.shuffle(records)
        doc = {"records": records}
        if self.closed or rng.random() < 0.3:
            doc["closed"] = self.closed
        return doc

    def values(self, group_depth, visible, top=False, required=True):
        rng = self.rng
        n = rng.choice((0, 1, 2, 2, 3, 3, 4, 5)) if top else rng.randint(1, 3)
        out, seen = [], list(visible)
        for i in range(n):
            if self.rng.random() < 0.12:
                # A signed count of its own, so that a stream can make it negative.
                signed = self.rng.choice(SIGNED)
                out.append({"name": self.name(signed), "kind": signed})
                self.sources.add(out[-1]["name"])
                if self.rng.random() < 0.5 and group_depth < MAX_GROUP_DEPTH:
                    out.append(self.group(group_depth, seen + [out[-1]["name"]], required, count=out[-1]["name"]))
                else:
                    out.append({"name": self.name("block"), "kind": "block", "size": out[-1]["name"]})
                seen.append(out[-2]["name"])
                continue
            value = self.value(group_depth, seen, required)
            out.append(value)
            if value["kind"] in model.INTEGER_KINDS:
                seen.append(value["name"])
        if top:
            tail = rng.random()
            if tail < 0.2:
                out.append({"name": self.name("rest"), "kind": "block", "size": "rest"})
            elif tail < 0.3:
                out.append(self.group(group_depth, seen, required, count="rest"))
            elif tail < 0.55:
                for _ in range(rng.randint(1, 3)):
                    out.append(self.optional_value())
        return out

    def optional_value(self):
        rng = self.rng
        if rng.random() < 0.2:
            # An optional nested record may be of any type, its own included.
            value = self.record_value(self.types if rng.random() < 0.5 else None)
        else:
            value = {"name": "", "kind": rng.choice([k for k in SCALARS])}
            value["name"] = self.name(value["kind"])
        value["optional"] = True
        return value

    def value(self, group_depth, seen, required):
        rng = self.rng
        roll = rng.random()
        if roll < 0.12 and group_depth < MAX_GROUP_DEPTH:
            return self.group(group_depth, seen, required)
        if roll < 0.22:
            return self.block(seen)
        if roll < 0.34:
            later = [t for t in self.types if self.order[t] > self.order[self.current]]
            if not required:
                return self.record_value(rng.sample(self.types, rng.randint(1, len(self.types)))
                                         if rng.random() < 0.7 else None)
            if later:
                return self.record_value(rng.sample(later, rng.randint(1, len(later))))
        kind = rng.choice(SCALARS)
        return {"name": self.name(kind), "kind": kind}

    def record_value(self, types):
        value = {"name": self.name("record"), "kind": "record"}
        if types is not None:
            value["types"] = sorted(types)
        return value

    def reference(self, seen):
        if seen and self.rng.random() < 0.5:
            name = self.rng.choice(seen)
            self.sources.add(name)
            return name
        return None

    def block(self, seen):
        size = self.reference(seen)
        if size is None:
            size = self.rng.choice((0, 1, 2, 3, 4, 8))
        return {"name": self.name("block"), "kind": "block", "size": size}

    def group(self, group_depth, seen, required, count=None):
        rng = self.rng
        if count is None:
            count = self.reference(seen)
        if count is None:
            count = rng.choice((0, 1, 2, 3))
        inner_required = required and isinstance(count, int) and count >= 1
        values = self.values(group_depth + 1, seen, required=inner_required)
        repeats = not (isinstance(count, int) and count <= 1)
        if repeats and not any(model.ValueDef(v["kind"], v["name"], size=v.get("size")).always_takes_a_byte()
                               for v in values):
            values.insert(0, {"name": self.name("byte"), "kind": "byte"})
        return {"name": self.name("group"), "kind": "group", "count": count, "values": values}


def refused_variant(rng, doc):
    """The schema made refusable in one of the ways docs/schema.md names; (doc, what is wrong)."""
    records = doc["records"]
    target = rng.choice(records)
    way = rng.randrange(12)
    if way == 0:
        target["values"].insert(0, {"name": "self", "kind": "record", "types": [target["type"]]})
        target.pop("schema", None)  # and no other entry of its type, each a way out
        records[:] = [r for r in records if r is target or r["type"] != target["type"]]
        return doc, "a record that must contain itself"
    if way == 1:
        a, b = 60001, 60002
        records.append({"type": a, "values": [{"name": "toB", "kind": "record", "types": [b]}]})
        records.append({"type": b, "values": [{"name": "b0", "kind": "byte"},
                                               {"name": "toA", "kind": "record", "types": [a]}]})
        return doc, "two records that must contain each other"
    if way == 2:
        records.append({"type": 60003, "values": [{"name": "g", "kind": "group", "count": 2, "values": [
            {"name": "x", "kind": "byte"}, {"name": "me", "kind": "record", "types": [60003]}]}]})
        return doc, "a record that must contain itself in a group of 2"
    if way == 3:
        target["valeus"] = []
        return doc, "an unknown member"
    if way == 4:
        target["values"].append({"name": "b", "kind": "byte", "size": 2})
        return doc, "size on a byte"
    if way == 5:
        target["values"] += [{"name": "d", "kind": "double"}, {"name": "k", "kind": "block", "size": "d"}]
        return doc, "a size that names a double"
    if way == 6:
        target["values"] += [{"name": "o", "kind": "byte", "optional": True}, {"name": "p", "kind": "byte"}]
        return doc, "an optional value before one that is not"
    if way == 7:
        target["values"].append({"name": "g", "kind": "group", "count": "rest",
                                 "values": [{"name": "z", "kind": "block", "size": 0}]})
        return doc, "a group that repeats with no value of a byte"
    if way == 8:
        records.append(json.loads(json.dumps(target)))
        return doc, "two entries for one type and schema"
    if way == 9:
        target["type"] = 65536
        return doc, "a type out of range"
    if way == 10:
        target["values"] += [{"name": "k", "kind": "block", "size": "later"}, {"name": "later", "kind": "byte"}]
        return doc, "a size that names a later value"
    target["values"] += [{"name": "g", "kind": "group", "count": 1, "values": [{"name": "inner", "kind": "byte"}]},
                         {"name": "k", "kind": "block", "size": "inner"}]
    return doc, "a size that names a value inside a group"


# ---------------------------------------------------------------------------------------------
# Values and bytes


class Shape:
    """How one record's header is written, and whether its values take long forms."""

    def __init__(self, extended, schema_field, wider, prefixed, wide):
        self.extended, self.schema_field, self.wider = extended, schema_field, wider
        self.prefixed, self.wide = prefixed, wide


WRITER = Shape(None, None, 0, False, 0.0)


class ValueGen:
    """Random values of a loaded schema, and their bytes in chosen header shapes."""

    def __init__(self, rng, schema, sources, odd=True):
        self.rng, self.schema, self.sources = rng, schema, sources
        self.odd = odd  # shapes other than the writer's, text that is not plain, odd dates
        self.negative = False  # make the next signed count source negative
        self.wrong_type = False  # give the next nested record with types a type outside them
        self.budget = NESTED_BUDGET

    def deep(self, depth):
        """Whether values that may be left out are: deep down, or once a record is large."""
        return depth >= DEEP or self.budget <= 0

    def shape(self, type_):
        rng = self.rng
        if not self.odd or rng.random() < 0.4:
            return WRITER
        extended = None
        if type_ <= 1023 and rng.random() < 0.3:
            extended = True
        elif 1024 < type_ <= 4095 and rng.random() < 0.5:
            extended = False
        return Shape(extended, rng.random() < 0.3 or None, rng.choice((0, 0, 1, 2, 3)),
                     rng.random() < 0.4, rng.choice((0.0, 0.0, 0.3, 1.0)))

    def pick_key(self, types=None):
        """A (type, schema) of an entry, often of an allowed type."""
        keys = [k for k in self.schema.entries if types is None or k[0] in types]
        if not keys:
            return None
        t, s = self.rng.choice(keys)
        if s is None:
            taken = {k[1] for k in self.schema.entries if k[0] == t}
            s = self.rng.choice([1360, 1360, 0, 9, 4660])
            if s in taken:
                s = 1360 if 1360 not in taken else next(x for x in range(2, 99) if x not in taken)
        return t, s

    def record(self, key, depth, shape=None):
        """(record as the report gives it, less offsets and lengths; its contents' bytes; shape)."""
        t, s = key
        shape = shape or self.shape(t)
        entry = self.schema.entry_for(t, s)
        rec = {"type": t, "schema": s, "strings": "length-prefixed" if shape.prefixed else "legacy"}
        if entry is None:
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randint(0, 6)))
            rec["hex"] = data.hex().upper()
            return rec, data, shape
        values, out = [], bytearray()
        rec["values"] = values
        try:
            self.fill(entry.values, values, out, {}, depth, shape, top=True)
        except _Negative:
            # The contents stop at the negative count: a few stray bytes follow, shown as rest.
            rec["damaged"] = True
            out += bytes(self.rng.randrange(256) for _ in range(self.rng.randint(0, 3)))
        return rec, bytes(out), shape

    def fill(self, defs, values, out, scope, depth, shape, top=False):
        rng = self.rng
        for i, vdef in enumerate(defs):
            if vdef.optional and (rng.random() < 0.35 or (self.deep(depth) and vdef.kind == "record")):
                return  # this optional value and all after it absent: the record ends here
            if vdef.kind == "group":
                count = scope[vdef.count[1]] if isinstance(vdef.count, tuple) else vdef.count
                if count == "rest":
                    count = 0 if self.deep(depth) else rng.randint(0, 3)
                if count < 0:
                    raise _Negative()
                reps = []
                values.append({"name": vdef.name, "kind": "group", "value": reps})
                for _ in range(count):
                    rep = []
                    reps.append(rep)
                    self.fill(vdef.values, rep, out, scope, depth, shape)
                continue
            value = self.value(vdef, scope, depth, shape, out)
            scope[vdef.name] = value
            values.append({"name": vdef.name, "kind": vdef.kind, "value": value})

    def number(self, kind, vdef, depth):
        rng = self.rng
        if vdef.name in self.sources:
            if self.negative and kind in SIGNED and depth == 0:
                self.negative = False
                return -rng.randint(1, 3)
            return 0 if self.deep(depth) else rng.randint(0, 3)
        if kind in model.FIXED:
            lo, hi = model._RANGES[kind]
        else:
            lo, hi = 0, 32767 if model.VARIABLE[kind] == 8 else 2**31 - 1
        roll = rng.random()
        if roll < 0.3:
            edges = [v for v in (lo, hi, 0, 1, 127, 128, 255, 32767, 32768, -1) if lo <= v <= hi]
            return rng.choice(edges if roll < 0.15 else (lo, hi))
        if roll < 0.5:
            return rng.randint(lo, min(hi, 300))
        return max(lo, min(hi, rng.randint(lo, hi)))

    def put_variable(self, value, bits, shape, out):
        short = bits // 8
        if value >= (1 << (8 * short - 1)) or rng_bool(self.rng, shape.wide):
            out += (value | (1 << (16 * short - 1))).to_bytes(2 * short, "big")
        else:
            out += value.to_bytes(short, "big")

    def value(self, vdef, scope, depth, shape, out):
        rng, kind = self.rng, vdef.kind
        if kind in model.FIXED:
            v = self.number(kind, vdef, depth)
            out += struct.pack(model.FIXED[kind], v)
            return v
        if kind in model.VARIABLE:
            v = self.number(kind, vdef, depth)
            self.put_variable(v, model.VARIABLE[kind], shape, out)
            return v
        if kind in model.TWIP_GROUPS:
            v = {k: self.number("twip", vdef, 0) for k in model.TWIP_GROUPS[kind]}
            for k in model.TWIP_GROUPS[kind]:
                self.put_variable(v[k], 16, shape, out)
            return v
        if kind == "double":
            bits = (rng.choice(ODD_DOUBLES) if rng.random() < 0.3 else
                    struct.pack(">d", rng.uniform(-1e6, 1e6)).hex().upper())
            out += bytes.fromhex(bits)
            return bits
        if kind in ("date", "dateTime"):
            day = (rng.choice(CIVIL_EDGES) if self.odd and rng.random() < 0.2 else
                   rng.randint(*DATE_DAYS))
            out += struct.pack(">i", day)
            v = {"day": day, "civil": model.civil_text(day)}
            if kind == "dateTime":
                v["seconds"] = self.seconds(out)
            return v
        if kind == "time":
            return {"seconds": self.seconds(out)}
        if kind == "string":
            return self.string(shape, out)
        if kind == "block":
            size = scope[vdef.size[1]] if isinstance(vdef.size, tuple) else vdef.size
            if size == "rest":
                size = rng.randint(0, 5)
            if size < 0:
                raise _Negative()
            data = bytes(rng.randrange(256) for _ in range(size))
            if vdef.size == "rest" and rng.random() < 0.08:
                data = bytes(rng.randrange(256) for _ in range(rng.randint(250, 300)))
            out += data
            return data.hex().upper()
        if kind == "record":
            return self.nested(vdef, depth, out)
        raise AssertionError(kind)

    def seconds(self, out):
        rng = self.rng
        s = rng.choice((0, 86399, 43200)) if rng.random() < 0.3 else rng.randint(0, 86399)
        if self.odd and self.rng.random() < 0.05:
            s = self.rng.choice((-1, 86400, 2**31 - 1))
        out += struct.pack(">i", s)
        return s

    def string(self, shape, out):
        rng = self.rng
        stored = model.encode_text(rng.choice(TEXTS))
        if self.odd and rng.random() < 0.15:
            stored += rng.choice(ODD_TEXT) + b"z"
        if shape.prefixed:
            roll = rng.random()
            if roll < 0.1:
                stored = b""
            elif roll < 0.2:
                stored = bytes([rng.randrange(256)])
            elif roll < 0.4:
                stored += b"\x00" + bytes(rng.randrange(256) for _ in range(rng.randint(0, 3)))
            out += struct.pack(">I", len(stored)) + stored
            text = None if not stored else "" if len(stored) == 1 else model.decode_text(stored)
        else:
            out += stored + b"\x00"
            text = model.decode_text(stored)
        return {"bytes": stored.hex().upper(), "text": text}

    def nested(self, vdef, depth, out):
        types = vdef.types
        if self.wrong_type and types is not None:
            self.wrong_type = False
            other = [t for t in list(self.schema.types) + [3999, 70] if t not in types]
            key = self.pick_key(set(other)) or (other[-1], 1360)
        else:
            key = self.pick_key(types) if types is None or self.rng.random() < 0.95 else None
            if key is None:
                key = (self.rng.choice(sorted(types)) if types else 3999, 1360)
        self.budget -= 1
        rec, data, shape = self.record(key, depth + 1)
        out += header_bytes(key[0], key[1], len(data), shape) + data
        return rec


class _Negative(Exception):
    """A count source came out negative: the record's values end there."""


def rng_bool(rng, p):
    return p > 0 and rng.random() < p


def header_bytes(type_, schema, length, shape):
    """A header of the given shape; the writer's own where the shape leaves a field to it."""
    extended = type_ > 1023 if shape.extended is None else shape.extended
    if type_ > 4095 or type_ == 1024:
        extended = True
    schema_field = schema != model.DEFAULT_SCHEMA or bool(shape.schema_field)
    sizes = (0, 1, 2, 4)
    lf = model.length_field_size(length)
    lf = sizes[min(3, sizes.index(lf) + shape.wider)]
    return model.encode_header(type_, schema, length, lf, schema_field, extended, shape.prefixed)


# ---------------------------------------------------------------------------------------------
# Files


def strip_record(rec):
    """A reported record as the generator made it: no offsets, lengths or mismatches."""
    out = {k: v for k, v in rec.items() if k in ("type", "schema", "strings", "values", "hex")}
    if "values" in out:
        out["values"] = [strip_value(v) for v in out["values"]]
    return out


def strip_value(value):
    if value["kind"] == "record":
        return dict(value, value=strip_record(value["value"]))
    if value["kind"] == "group":
        return dict(value, value=[[strip_value(v) for v in rep] for rep in value["value"]])
    return value


def make_file(seed, index, per_file=60):
    """One vector file: (document, intended) where intended maps the ids of the undamaged read
    vectors and of the write vectors to the records their bytes were made of."""
    rng = random.Random(seed * 1_000_003 + index)
    file_name = f"s{index:03d}"
    base = f"gen/{seed}/{file_name}"
    gen = SchemaGen(rng)
    doc = gen.schema()
    if index % 8 == 7:
        doc, why = refused_variant(rng, doc)
        try:
            model.load_schema(model.parse_json(json.dumps(doc)))
        except model.SchemaError:
            return {"id": base, "schema": doc, "refused": why}, {}
        raise AssertionError(f"{base}: the model loads a schema meant to be refused ({why})")
    schema = model.load_schema(model.parse_json(json.dumps(doc)))
    vectors, intended = [], {}
    plan = (["writer"] * 10 + ["shaped"] * 12 + ["cut"] * 6 + ["trailing"] * 4 + ["flip"] * 5 +
            ["wrongType"] * 3 + ["leftover"] * 4 + ["negative"] * 3 + ["unknown"] * 2 + ["short"] * 5 +
            ["write"] * 6)
    plan = plan[:per_file]
    for n, how in enumerate(plan):
        vid = f"{base}/{n}"
        if how == "write":
            vector, records = write_vector(rng, schema, gen.sources, vid)
            vectors.append(vector)
            if records is not None:
                intended[vid] = records
            continue
        values = ValueGen(rng, schema, gen.sources, odd=how != "writer")
        data, records = stream(rng, values, how)
        report, canonical = model.read_stream_canonical(schema, data)
        vector = {"id": vid, "hex": data.hex().upper(), "expect": report}
        if canonical:
            vector["canonical"] = True
        vectors.append(vector)
        if how in ("writer", "shaped", "unknown"):
            intended[vid] = records
    return {"schema": doc, "vectors": vectors}, intended


def stream(rng, values, how):
    """The bytes of one read vector, and the records made (before any damage)."""
    out, records = bytearray(), []
    n = rng.randint(1, 3)
    for i in range(n):
        key = values.pick_key()
        if how == "unknown" and i == n - 1:
            unnamed = [t for t in (77, 4000, 5000, 65535) if t not in values.schema.types]
            key = (rng.choice(unnamed), rng.choice((1360, 3)))
        if how == "wrongType" and i == 0:
            values.wrong_type = True
        if how == "negative" and i == 0:
            values.negative = True
        values.budget = NESTED_BUDGET
        rec, data, shape = values.record(key, 0)
        if how == "short" and i == 0 and data:
            data = data[:-rng.randint(1, min(3, len(data)))]  # the last values cut short
        if how == "leftover" and i == 0:
            data += bytes(rng.randrange(1, 256) for _ in range(rng.randint(1, 4)))
        out += header_bytes(key[0], key[1], len(data), shape) + data
        records.append(rec)
    data = bytes(out)
    if how == "cut" and len(data) > 1:
        data = data[:rng.randrange(1, len(data))]
    elif how == "trailing":
        data += bytes(rng.randrange(256) for _ in range(rng.choice((1, 1, 2, 3))))
    elif how == "flip" and data:
        pos = rng.randrange(len(data))
        data = data[:pos] + bytes([data[pos] ^ rng.randrange(1, 256)]) + data[pos + 1:]
    return data, records


def write_vector(rng, schema, sources, vid):
    """A write vector of the writer's values, now and then with one a writer must refuse."""
    values = ValueGen(rng, schema, sources, odd=False)
    records = []
    for _ in range(rng.randint(1, 2)):
        key = values.pick_key()
        values.budget = NESTED_BUDGET
        rec, _, _ = values.record(key, 0, shape=WRITER)
        records.append(rec)
    write = json.loads(json.dumps(records))
    for rec in write:
        strip_for_write(rec)
    if rng.random() < 0.3 and refuse_one(rng, write):
        return {"id": vid, "write": write, "refused": True}, None
    if rng.random() < 0.2:
        negative_form(rng, write, records, sources)
    try:
        hex_ = model.write_records(write).hex().upper()
    except model.WriteRefused:
        return {"id": vid, "write": write, "refused": True}, None
    return {"id": vid, "write": write, "hex": hex_}, records


def strip_for_write(rec):
    """A record as a writer is given it: type, schema and values (no text, no civil dates)."""
    rec.pop("strings", None)
    for value in walk_values(rec.get("values", [])):
        if value["kind"] == "string":
            value["value"].pop("text", None)
        elif value["kind"] in ("date", "dateTime"):
            value["value"].pop("civil", None)
        elif value["kind"] == "record":
            strip_for_write(value["value"])


def walk_values(values):
    for value in values:
        yield value
        if value["kind"] == "group":
            for rep in value["value"]:
                yield from walk_values(rep)


def all_values(records):
    for rec in records:
        for value in walk_values(rec.get("values", [])):
            yield value
            if value["kind"] == "record":
                yield from all_values([value["value"]])


REFUSE = {"byte": 256, "char": -1, "signedChar": 128, "short": -32769, "unsignedShort": 65536,
          "long": 2**31, "unsignedLong": -1, "form8_16": 32768, "enum": 40000, "form16_32": 2**31,
          "twip": 2**31}


def refuse_one(rng, write):
    """Put one value a writer must refuse into the records; False when none can take one."""
    candidates = [v for v in all_values(write)
                  if v["kind"] in REFUSE or v["kind"] == "string"]
    if not candidates:
        return False
    value = rng.choice(candidates)
    if value["kind"] == "string":
        value["value"]["bytes"] = "41004200"  # a legacy string cannot hold U+0000
    else:
        value["value"] = REFUSE[value["kind"]]
    return True


def negative_form(rng, write, records, sources):
    """A negative variable-width value, which the writer stores as 0 (and reads back as 0)."""
    pairs = [(w, r) for w, r in zip(all_values(write), all_values(records))
             if w["kind"] in model.VARIABLE and w["name"] not in sources]
    if pairs:
        w, r = rng.choice(pairs)
        w["value"] = -rng.randint(1, 1000)
        r["value"] = 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--count", type=int, default=40, help="vector files (default 40)")
    parser.add_argument("--vectors", type=int, default=60, help="vectors per file at most (default 60)")
    parser.add_argument("--out", required=True, help="the folder the files are written to")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    for index in range(args.count):
        document, _ = make_file(args.seed, index, args.vectors)
        path = os.path.join(args.out, f"s{index:03d}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(document, f, separators=(",", ":"), sort_keys=False)
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
