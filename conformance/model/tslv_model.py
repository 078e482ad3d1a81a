# SPDX-License-Identifier: MIT
"""A model of the TSLV format in plain Python, written from docs/format.md and docs/schema.md.

It is the oracle of the conformance suite: `load_schema` applies the rules of a schema file,
`read_stream` gives the report of conformance/README.md for a stream read by a schema, and
`write_records` gives the bytes the writer makes of records given as values. Standard library only.

    schema = load_schema({"records": [{"type": 5, "values": [{"name": "v", "kind": "long"}]}]})
    read_stream(schema, bytes.fromhex("40050400000007"))["records"][0]["values"]
    # [{"name": "v", "kind": "long", "value": 7}]
"""

from __future__ import annotations

import json
import math
import struct

DEFAULT_SCHEMA = 1360

# Kinds of a fixed number of bytes, with their struct layout (big-endian).
FIXED = {
    "byte": ">B", "char": ">B", "signedChar": ">b", "short": ">h", "unsignedShort": ">H",
    "long": ">i", "unsignedLong": ">I",
}
VARIABLE = {"form8_16": 8, "enum": 8, "form16_32": 16, "twip": 16}
TWIP_GROUPS = {"twipPoint": ("x", "y"), "twipSize": ("cx", "cy"),
               "twipRect": ("left", "top", "right", "bottom")}
INTEGER_KINDS = frozenset(FIXED) | frozenset(VARIABLE)
SCALAR_KINDS = INTEGER_KINDS | frozenset(TWIP_GROUPS) | {"double", "date", "time", "dateTime", "string"}
KINDS = SCALAR_KINDS | {"block", "record", "group"}

MAX_GROUP_DEPTH = 100
MAX_JSON_DEPTH = 256
UINT32_MAX = 0xFFFFFFFF

# The day numbers that have a civil date (-4715-03-02 to +32767-12-31).
CIVIL_DAYS = (-1036, 13689324)


class SchemaError(ValueError):
    """A schema file that must be refused; the message names the place."""


class WriteRefused(ValueError):
    """A record or value that a writer must refuse."""


# ---------------------------------------------------------------------------------------------
# Schema loading


class DuplicateKeys(dict):
    """A JSON object that named a key twice; `duplicate` is the first such key."""

    duplicate: str = ""


def _pairs_hook(pairs):
    obj = DuplicateKeys() if len({k for k, _ in pairs}) != len(pairs) else {}
    for key, value in pairs:
        if key in obj and isinstance(obj, DuplicateKeys) and not obj.duplicate:
            obj.duplicate = key
        obj[key] = value
    return obj


def parse_json(text):
    """Parse JSON keeping a mark on objects with a key twice (load_schema refuses them)."""
    return json.loads(text, object_pairs_hook=_pairs_hook)


class ValueDef:
    """One value of an entry: its kind and the members its kind takes."""

    __slots__ = ("kind", "name", "optional", "size", "count", "values", "types")

    def __init__(self, kind, name, optional=False, size=None, count=None, values=None, types=None):
        self.kind, self.name, self.optional = kind, name, optional
        self.size, self.count, self.values, self.types = size, count, values, types

    def always_takes_a_byte(self):
        if self.optional or self.kind == "group":
            return False
        if self.kind == "block":
            return isinstance(self.size, int) and self.size >= 1
        return True


class Entry:
    __slots__ = ("type", "schema", "name", "values")

    def __init__(self, type_, schema, name, values):
        self.type, self.schema, self.name, self.values = type_, schema, name, values


class Schema:
    """A loaded schema: `closed` and the entries by (type, schema or None)."""

    def __init__(self, closed, entries):
        self.closed = closed
        self.entries = entries
        self.types = {t for t, _ in entries}

    def entry_for(self, type_, schema):
        """The entry of this type and schema wins over the entry of the type alone."""
        return self.entries.get((type_, schema)) or self.entries.get((type_, None))


def _whole(value, where, lo, hi):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise SchemaError(f"{where}: not a number")
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            raise SchemaError(f"{where}: out of range")
        if value != int(value) or value < 0:
            raise SchemaError(f"{where}: not a whole number of 0 or more")
        if not lo <= value <= hi:
            raise SchemaError(f"{where}: out of range")
        return int(value)
    if value < 0:
        raise SchemaError(f"{where}: not a whole number of 0 or more")
    if not lo <= value <= hi:
        raise SchemaError(f"{where}: out of range")
    return value


def _members(obj, where, allowed):
    if not isinstance(obj, dict):
        raise SchemaError(f"{where}: not an object")
    if isinstance(obj, DuplicateKeys):
        raise SchemaError(f"{where}: member '{obj.duplicate}' given twice")
    for key in obj:
        if key not in allowed:
            raise SchemaError(f"{where}: unknown member '{key}'")


def _json_depth(value):
    depth, level = 0, [(value, 1)]
    while level:
        item, d = level.pop()
        if isinstance(item, (dict, list)):
            depth = max(depth, d)
            children = item.values() if isinstance(item, dict) else item
            level.extend((c, d + 1) for c in children)
    return depth


_KIND_MEMBERS = {"block": {"size"}, "group": {"count", "values"}, "record": {"types"}}


def _load_values(items, where, scopes, group_depth):
    """Load a list of values; `scopes` are the enclosing lists' values before this one."""
    if not isinstance(items, list):
        raise SchemaError(f"{where}: not a list")
    defs = []
    for i, item in enumerate(items):
        at = f"{where}[{i}]"
        kind = item.get("kind") if isinstance(item, dict) else None
        extra = _KIND_MEMBERS.get(kind, set()) if isinstance(kind, str) else set()
        _members(item, at, {"kind", "name", "optional"} | extra)
        if not isinstance(kind, str) or kind not in KINDS:
            raise SchemaError(f"{at}.kind: not a kind: {kind!r}")
        name = item.get("name")
        if not isinstance(name, str):
            raise SchemaError(f"{at}.name: required, a string")
        optional = item.get("optional", False)
        if not isinstance(optional, bool):
            raise SchemaError(f"{at}.optional: not true or false")
        if defs and defs[-1].optional and not optional:
            raise SchemaError(f"{at}: follows an optional value; only trailing values may be optional")
        vdef = ValueDef(kind, name, optional)
        visible = scopes + [defs]
        if kind == "block":
            if "size" not in item:
                raise SchemaError(f"{at}.size: required")
            vdef.size = _size_or_count(item["size"], f"{at}.size", visible)
        elif kind == "group":
            if "count" not in item or "values" not in item:
                raise SchemaError(f"{at}: a group needs count and values")
            if group_depth + 1 > MAX_GROUP_DEPTH:
                raise SchemaError(f"{at}: groups nested deeper than {MAX_GROUP_DEPTH} levels")
            vdef.count = _size_or_count(item["count"], f"{at}.count", visible)
            vdef.values = _load_values(item["values"], f"{at}.values", visible, group_depth + 1)
            once = isinstance(vdef.count, int) and vdef.count <= 1
            if not once and not any(v.always_takes_a_byte() for v in vdef.values):
                raise SchemaError(f"{at}: a group that repeats must hold a value of at least one byte")
        elif kind == "record" and "types" in item:
            types = item["types"]
            if not isinstance(types, list):
                raise SchemaError(f"{at}.types: not a list")
            vdef.types = frozenset(_whole(t, f"{at}.types[{j}]", 0, 65535) for j, t in enumerate(types))
        defs.append(vdef)
    return defs


def _size_or_count(value, where, visible):
    if value == "rest":
        return "rest"
    if isinstance(value, str):
        for level in reversed(visible):
            for vdef in reversed(level):
                if vdef.name == value:
                    if vdef.kind not in INTEGER_KINDS:
                        raise SchemaError(f"{where}: '{value}' is a {vdef.kind}, not an integer")
                    return ("name", value)
        raise SchemaError(f"{where}: no earlier value named '{value}'")
    return _whole(value, where, 0, UINT32_MAX)


def load_schema(obj):
    """Load a parsed schema file (use parse_json to keep duplicate keys seen); raise SchemaError."""
    if _json_depth(obj) > MAX_JSON_DEPTH:
        raise SchemaError(f"nested deeper than {MAX_JSON_DEPTH} levels of JSON")
    _members(obj, "schema", {"records", "closed"})
    closed = obj.get("closed", False)
    if not isinstance(closed, bool):
        raise SchemaError("closed: not true or false")
    if "records" not in obj or not isinstance(obj["records"], list):
        raise SchemaError("records: required, a list")
    entries = {}
    for i, item in enumerate(obj["records"]):
        at = f"records[{i}]"
        _members(item, at, {"type", "schema", "name", "values"})
        if "type" not in item or "values" not in item:
            raise SchemaError(f"{at}: type and values are required")
        type_ = _whole(item["type"], f"{at}.type", 0, 65535)
        schema = _whole(item["schema"], f"{at}.schema", 0, 65535) if "schema" in item else None
        if "name" in item and not isinstance(item["name"], str):
            raise SchemaError(f"{at}.name: not a string")
        if (type_, schema) in entries:
            raise SchemaError(f"{at}: a second entry for type {type_}" +
                              ("" if schema is None else f" and schema {schema}"))
        entries[(type_, schema)] = Entry(type_, schema, item.get("name"),
                                         _load_values(item["values"], f"{at}.values", [], 0))
    _refuse_self_containing(entries)
    return Schema(closed, entries)


def _required_records(defs):
    """The nested record values that every record of these values holds: not optional, and in
    no group that may repeat 0 times."""
    for vdef in defs:
        if vdef.optional:
            continue
        if vdef.kind == "record":
            yield vdef
        elif vdef.kind == "group" and isinstance(vdef.count, int) and vdef.count >= 1:
            yield from _required_records(vdef.values)


def _refuse_self_containing(entries):
    """An entry every record of which must hold a nested record, all of whose allowed types must
    in turn hold one, has no finite record. A type is a way out when it has no entry for every
    schema (another schema's record is shown as bytes) or one of its entries is a way out."""
    required = {key: list(_required_records(e.values)) for key, e in entries.items()}
    finite = set()
    changed = True
    while changed:
        changed = False
        finite_types = {t for t, _ in entries if (t, None) not in entries} | {t for t, _ in finite}
        for key, needs in required.items():
            if key in finite:
                continue
            # No types: any type, of which most have no entry. An empty list allows none, and a
            # record held there is shown all the same (typeNotAllowed): no loop either.
            if all(not n.types or n.types - set(t for t, _ in entries) or n.types & finite_types
                   for n in needs):
                finite.add(key)
                changed = True
    for key, entry in entries.items():
        if key not in finite:
            raise SchemaError(f"record type {entry.type}: must contain itself, with no way out")


# ---------------------------------------------------------------------------------------------
# Dates


def _trunc(x):
    """A double cut toward zero, as the format's day formulas cut."""
    return int(math.trunc(x))


def _quotient(a, b):
    """Integer division cutting toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def civil_of_day(day_number):
    """(year, month, day) of a day number by the format's own formulas (docs/format.md, "Dates and
    times"): Gregorian from 1582-10-15, Julian before; the year counted without a year 0 (-1 is 1 BC)."""
    z = day_number + 1
    if z >= 2299161:
        alpha = _trunc((z - 1867216.25) / 36524.25)
        a = z + 1 + alpha - _quotient(alpha, 4)
    else:
        a = z
    b = a + 1524 if a > 1721423 else a + 1158
    c = _trunc((b - 122.1) / 365.25)
    d = _trunc(365.25 * c)
    e = _trunc((b - d) / 30.6001)
    day = b - d - _trunc(30.6001 * e)
    month = e - 1 if e < 13.5 else e - 13
    year = c - 4716 if month > 2.5 else c - 4715
    return year, month, day


def civil_text(day_number):
    """The ISO text of a day number, years numbered astronomically (1 BC is 0000), or None outside
    the range where the formulas have a calendar meaning."""
    if not CIVIL_DAYS[0] <= day_number <= CIVIL_DAYS[1]:
        return None
    year, month, day = civil_of_day(day_number)
    if year < 0:
        year += 1
    if year > 9999:
        text = f"+{year}"
    elif year < 0:
        text = f"-{-year:04d}"
    else:
        text = f"{year:04d}"
    return f"{text}-{month:02d}-{day:02d}"


# ---------------------------------------------------------------------------------------------
# Strings


def decode_text(data):
    """The text a reader takes from stored bytes: UTF-8 in which an encoded surrogate stands for
    itself, ending at the first 0 byte or the first illegal or incomplete sequence. Encoded
    surrogates that pair up make one character, as they do in UTF-16."""
    units = []
    i, n = 0, len(data)
    while i < n:
        b = data[i]
        if b == 0:
            break
        if b < 0x80:
            cp, size = b, 1
        elif 0xC2 <= b <= 0xDF:
            cp, size, low = b & 0x1F, 2, 0x80
        elif 0xE0 <= b <= 0xEF:
            cp, size, low = b & 0x0F, 3, 0x800
        elif 0xF0 <= b <= 0xF4:
            cp, size, low = b & 0x07, 4, 0x10000
        else:
            break
        if size > 1:
            if i + size > n or any(c & 0xC0 != 0x80 for c in data[i + 1:i + size]):
                break
            for c in data[i + 1:i + size]:
                cp = (cp << 6) | (c & 0x3F)
            if cp < low or cp > 0x10FFFF:
                break
        units.append(cp)
        i += size
    text = "".join(map(chr, units))
    return text.encode("utf-16-be", "surrogatepass").decode("utf-16-be", "surrogatepass")


def is_plain_text(text, stored):
    """Whether the text a reader takes is the whole of the bytes and goes through UTF-16 and
    back unchanged: no illegal sequence, no encoded surrogate (docs/tool.md, plain text)."""
    return text.encode("utf-8", "surrogatepass") == stored and not any(
        0xD800 <= ord(c) <= 0xDFFF for c in text)


def encode_text(text):
    """The UTF-8 of a text, an unpaired surrogate as the three bytes of its own value."""
    return text.encode("utf-8", "surrogatepass")


# ---------------------------------------------------------------------------------------------
# Reading


class Header:
    __slots__ = ("type", "schema", "length", "size", "prefixed", "writer_form")

    def __init__(self, type_, schema, length, size, prefixed, writer_form):
        self.type, self.schema, self.length, self.size = type_, schema, length, size
        self.prefixed, self.writer_form = prefixed, writer_form


def length_field_size(length):
    """The length field the writer chooses: the smallest that holds the length."""
    return 0 if length == 0 else 1 if length <= 0xFF else 2 if length <= 0xFFFF else 4


def parse_header(data, pos, end):
    """The header at pos, or None when it does not fit before end."""
    if end - pos < 2:
        return None
    flag = data[pos]
    word = (flag << 8) | data[pos + 1]
    extended = word & 0x0FFF == 0x0400
    p = pos + 2
    if extended:
        if end - p < 2:
            return None
        type_ = (data[p] << 8) | data[p + 1]
        p += 2
    else:
        type_ = word & 0x0FFF
    has_schema = bool(flag & 0x20)
    schema = DEFAULT_SCHEMA
    if has_schema:
        if end - p < 2:
            return None
        schema = (data[p] << 8) | data[p + 1]
        p += 2
    lf = (0, 1, 2, 4)[flag >> 6]
    if end - p < lf:
        return None
    length = int.from_bytes(data[p:p + lf], "big")
    p += lf
    prefixed = bool(flag & 0x10)
    writer_form = (lf == length_field_size(length) and has_schema == (schema != DEFAULT_SCHEMA)
                   and not prefixed and extended == (type_ > 1023))
    return Header(type_, schema, length, p - pos, prefixed, writer_form)


def header_size_needed(data, pos, end):
    """The size of the header at pos as far as the bytes before end tell it (at least 2)."""
    if end - pos < 1:
        return 2
    flag = data[pos]
    size = 2 + (2 if flag & 0x20 else 0) + (0, 1, 2, 4)[flag >> 6]
    if end - pos >= 2 and ((flag << 8) | data[pos + 1]) & 0x0FFF == 0x0400:
        size += 2
    return size


class _Stop(Exception):
    """Reading by the entry stopped at a mismatch."""


class _Scope:
    """The values of one list read so far, for counts and sizes that name them."""

    def __init__(self, parent=None):
        self.parent, self.names = parent, {}

    def lookup(self, name):
        scope = self
        while scope is not None:
            if name in scope.names:
                return scope.names[name]
            scope = scope.parent
        raise KeyError(name)


class Reader:
    """Reads a stream by a schema; `canonical` stays true while everything read is in the
    writer's own form: its headers, the short forms, legacy strings of plain text, and no
    mismatch but an outermost record no entry describes (its contents are given back as bytes)."""

    def __init__(self, schema, data):
        self.schema, self.data = schema, bytes(data)
        self.canonical = True

    def read_stream(self):
        data, pos, end = self.data, 0, len(self.data)
        records, report = [], {}
        report["records"] = records
        while pos < end:
            header = parse_header(data, pos, end)
            if header is None:
                report["trailing"] = data[pos:].hex().upper()
                report["damage"] = {"offset": pos}
                self.canonical = False
                break
            record = self.read_record(pos, header, end)
            records.append(record)
            if record.get("cut"):
                report["damage"] = {"offset": pos}
                self.canonical = False
                break
            pos += header.size + header.length
        return report

    def read_record(self, pos, header, end):
        start = pos + header.size
        stop = start + header.length
        record = {"offset": pos, "type": header.type, "schema": header.schema,
                  "strings": "length-prefixed" if header.prefixed else "legacy",
                  "length": header.length}
        if not header.writer_form:
            self.canonical = False
        if stop > end:
            record["cut"] = True
            stop = end
        entry = self.schema.entry_for(header.type, header.schema)
        if entry is None:
            record["hex"] = self.data[start:stop].hex().upper()
            # Closed: a record that no entry applies to, whether its type has no entry or only
            # entries of other schema numbers.
            if self.schema.closed:
                record["mismatch"] = [{"offset": start, "reason": "notInSchema"}]
            return record
        contents = _Contents(self, start, stop, header.prefixed, start + header.length)
        values = []
        record["values"] = values
        rest_at = None
        try:
            contents.read_list(entry.values, values, _Scope())
            # Bytes left over by the header's length: in a cut record too, where the input may end
            # right after the values.
            if contents.pos < contents.limit:
                contents.mismatch("leftover")
                rest_at = contents.pos
        except _Stop:
            rest_at = contents.pos
        if contents.mismatches:
            record["mismatch"] = contents.mismatches
            self.canonical = False  # values read short of the bytes, or bytes no value holds
        if rest_at is not None and rest_at < stop:
            record["rest"] = self.data[rest_at:stop].hex().upper()
        return record


class _Contents:
    """A cursor over one record's contents, read by the record's entry."""

    def __init__(self, reader, pos, end, prefixed, limit):
        self.reader, self.data = reader, reader.data
        self.pos, self.end, self.prefixed = pos, end, prefixed
        self.limit = limit  # where the header says the record ends: beyond end in a cut record
        self.mismatches = []
        self.exhausted = False  # a value was given with what the input holds of it: stop after it

    def mismatch(self, reason, offset=None):
        self.mismatches.append({"offset": self.pos if offset is None else offset, "reason": reason})

    def stop(self, reason):
        self.mismatch(reason)
        raise _Stop()

    def short_of(self, n, reason):
        """Stop when fewer than n bytes are left: with a mismatch when the record's length has no
        room for them, silently when only the end of the input cuts them (the damage says it)."""
        if self.end - self.pos < n:
            if self.limit - self.pos < n:
                self.stop(reason)
            raise _Stop()

    def take(self, n):
        self.short_of(n, "cut")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def read_list(self, defs, out, scope):
        for vdef in defs:
            # Optional values are there while the header's length has room; in a cut record the
            # input's end then stops the reading.
            if vdef.optional and self.pos >= self.limit:
                return
            if vdef.kind == "group":
                count = self.resolve(vdef.count, scope)
                reps = []
                out.append({"name": vdef.name, "kind": "group", "value": reps})
                self.read_group(vdef, count, reps, scope)
                continue
            value = self.read_value(vdef, scope)
            scope.names[vdef.name] = value
            out.append({"name": vdef.name, "kind": vdef.kind, "value": value})
            if self.exhausted:
                raise _Stop()

    def resolve(self, ref, scope):
        if isinstance(ref, tuple):
            n = scope.lookup(ref[1])
            if n < 0:
                self.stop("negative")
            return n
        return ref

    def read_group(self, vdef, count, reps, scope):
        done = 0
        while (self.pos < self.limit) if count == "rest" else (done < count):
            rep = []
            reps.append(rep)
            self.read_list(vdef.values, rep, _Scope(scope))
            done += 1

    def read_variable(self, bits):
        short = bits // 8
        first = self.data[self.pos] if self.pos < self.end else 0
        if first & 0x80:
            raw = int.from_bytes(self.take(2 * short), "big")
            value = raw & ((1 << (16 * short - 1)) - 1)
            if value < (1 << (8 * short - 1)):
                self.reader.canonical = False  # a long form holding what the short one holds
            return value
        return int.from_bytes(self.take(short), "big")

    def read_value(self, vdef, scope):
        kind, start, found = vdef.kind, self.pos, len(self.mismatches)
        try:
            return self._read_value(vdef, scope)
        except _Stop:
            # A value read in parts (the twip groups, a date-time) is cut at its first byte.
            if kind in _COMPOSITE:
                self.pos = start
                if len(self.mismatches) > found:
                    self.mismatches[-1]["offset"] = start
            raise

    def _read_value(self, vdef, scope):
        kind = vdef.kind
        if kind in FIXED:
            return struct.unpack(FIXED[kind], self.take(struct.calcsize(FIXED[kind])))[0]
        if kind in VARIABLE:
            return self.read_variable(VARIABLE[kind])
        if kind in TWIP_GROUPS:
            return {k: self.read_variable(16) for k in TWIP_GROUPS[kind]}
        if kind == "double":
            return self.take(8).hex().upper()
        if kind == "date":
            return self.read_date()
        if kind == "time":
            return {"seconds": self.read_time()}
        if kind == "dateTime":
            value = self.read_date()
            value["seconds"] = self.read_time()
            return value
        if kind == "string":
            return self.read_string()
        if kind == "block":
            size = self.resolve(vdef.size, scope)
            if size == "rest":
                size = self.limit - self.pos
            if self.end - self.pos < size <= self.limit - self.pos:
                # Cut by the input's end alone: the block holds the bytes there.
                chunk = self.data[self.pos:self.end]
                self.pos, self.exhausted = self.end, True
                return chunk.hex().upper()
            return self.take(size).hex().upper()
        if kind == "record":
            return self.read_nested(vdef)
        raise AssertionError(kind)

    def read_date(self):
        day = struct.unpack(">i", self.take(4))[0]
        return {"day": day, "civil": civil_text(day)}

    def read_time(self):
        return struct.unpack(">i", self.take(4))[0]

    def read_string(self):
        if self.prefixed:
            self.short_of(4, "cut")
            count = int.from_bytes(self.data[self.pos:self.pos + 4], "big")
            self.short_of(4 + count, "stringCut")
            stored = self.data[self.pos + 4:self.pos + 4 + count]
            self.pos += 4 + count
            # A count of 1 is the empty text, its byte skipped unread; 0 is no text at all.
            text = None if count == 0 else "" if count == 1 else decode_text(stored)
            return {"bytes": stored.hex().upper(), "text": text}
        zero = self.data.find(b"\x00", self.pos, self.end)
        if zero < 0:
            if self.end < self.limit:
                raise _Stop()  # the terminator may stand beyond the end of the input
            self.stop("noTerminator")
        stored = self.data[self.pos:zero]
        self.pos = zero + 1
        text = decode_text(stored)
        if not is_plain_text(text, stored):
            self.reader.canonical = False  # no text a writer is given stores these bytes
        return {"bytes": stored.hex().upper(), "text": text}

    def read_nested(self, vdef):
        header = parse_header(self.data, self.pos, self.end)
        if header is None:
            self.short_of(header_size_needed(self.data, self.pos, self.end), "noHeader")
        if self.limit - self.pos < header.size + header.length:
            self.stop("tooLong")
        if vdef.types is not None and header.type not in vdef.types:
            self.mismatch("typeNotAllowed")
            self.reader.canonical = False
        record = self.reader.read_record(self.pos, header, self.end)
        if "hex" in record:
            self.reader.canonical = False  # a value of bytes no entry describes: no writer's value
        if record.get("cut"):
            # Its header is whole but the input ends inside it: it is given as far as it goes.
            self.pos, self.exhausted = self.end, True
            return record
        self.pos += header.size + header.length
        return record


_COMPOSITE = frozenset(TWIP_GROUPS) | {"dateTime"}


def read_stream(schema, data):
    """The report of conformance/README.md for a stream read by a loaded schema."""
    return Reader(schema, data).read_stream()


def read_stream_canonical(schema, data):
    """(report, canonical): canonical is true when the bytes are in the writer's own form."""
    reader = Reader(schema, data)
    report = reader.read_stream()
    return report, reader.canonical


# ---------------------------------------------------------------------------------------------
# Writing

_RANGES = {"byte": (0, 255), "char": (0, 255), "signedChar": (-128, 127), "short": (-32768, 32767),
           "unsignedShort": (0, 65535), "long": (-2**31, 2**31 - 1), "unsignedLong": (0, 2**32 - 1)}


def _int(value, where):
    if isinstance(value, bool) or not isinstance(value, int):
        raise WriteRefused(f"{where}: not an integer")
    return value


def write_header(type_, schema, length):
    """The header the writer makes (docs/format.md, "What the writer chooses")."""
    if not 0 <= type_ <= 65535 or not 0 <= schema <= 65535:
        raise WriteRefused("type or schema out of range")
    if length > UINT32_MAX:
        raise WriteRefused("contents longer than 4,294,967,295 bytes")
    return encode_header(type_, schema, length, length_field_size(length), schema != DEFAULT_SCHEMA, type_ > 1023)


def encode_header(type_, schema, length, length_field, schema_field, extended, prefixed=False):
    """A header of any shape a reader takes (docs/format.md, "Headers"): a length field of 0, 1, 2 or 4
    bytes, the schema field or not, the compact or the extended form, the string-mode bit."""
    flag = {0: 0x00, 1: 0x40, 2: 0x80, 4: 0xC0}[length_field]
    flag |= (0x20 if schema_field else 0) | (0x10 if prefixed else 0)
    if extended:
        out = bytes([flag | 0x04, 0x00]) + type_.to_bytes(2, "big")
    else:
        out = bytes([flag | (type_ >> 8), type_ & 0xFF])
    if schema_field:
        out += schema.to_bytes(2, "big")
    return out + length.to_bytes(length_field, "big")


def write_variable(value, bits):
    """The 8/16 or 16/32 form: the short form when the value fits. A negative value is refused: the
    object's saves store one as 0, but a writer given a value by kind has no number it could mean."""
    if value < 0:
        raise WriteRefused(f"{value} is negative: the {bits}/{2 * bits} form holds none")
    short = bits // 8
    if value < (1 << (8 * short - 1)):
        return value.to_bytes(short, "big")
    if value >= (1 << (16 * short - 1)):
        raise WriteRefused(f"{value} does not fit the {bits}/{2 * bits} form")
    return (value | (1 << (16 * short - 1))).to_bytes(2 * short, "big")


def _i32(value, where):
    value = _int(value, where)
    if not -2**31 <= value < 2**31:
        raise WriteRefused(f"{where}: {value} does not fit 4 bytes")
    return struct.pack(">i", value)


def write_value(item):
    """The bytes the writer makes of one value in the answers' form."""
    kind, value, where = item.get("kind"), item.get("value"), f"value {item.get('name')!r}"
    if kind in FIXED:
        lo, hi = _RANGES[kind]
        if not lo <= _int(value, where) <= hi:
            raise WriteRefused(f"{where}: {value} out of the range of {kind}")
        return struct.pack(FIXED[kind], value)
    if kind in VARIABLE:
        return write_variable(_int(value, where), VARIABLE[kind])
    if kind in TWIP_GROUPS:
        return b"".join(write_variable(_int(value[k], where), 16) for k in TWIP_GROUPS[kind])
    if kind == "double":
        raw = bytes.fromhex(value)
        if len(raw) != 8:
            raise WriteRefused(f"{where}: a double is 16 hex digits")
        return raw
    if kind == "date":
        return _i32(value["day"], where)
    if kind == "time":
        return _write_time(value, where)
    if kind == "dateTime":
        return _i32(value["day"], where) + _write_time(value, where)
    if kind == "string":
        # The stored bytes are what is written; a value given by its text alone is its UTF-8.
        stored = bytes.fromhex(value["bytes"]) if "bytes" in value else encode_text(value["text"])
        if b"\x00" in stored:
            raise WriteRefused(f"{where}: a legacy string cannot hold U+0000")
        return stored + b"\x00"
    if kind == "block":
        return bytes.fromhex(value)
    if kind == "record":
        return write_record(value)
    if kind == "group":
        return b"".join(write_value(v) for rep in value for v in rep)
    raise WriteRefused(f"{where}: not a kind: {kind!r}")


def _write_time(value, where):
    # A second count outside one day is written as given (docs/tool.md, encode).
    return _i32(value["seconds"], where)


def write_record(record):
    """A record given as {type, schema, values}: its header and contents as the writer makes them."""
    if "hex" in record:
        contents = bytes.fromhex(record["hex"])
    else:
        contents = b"".join(write_value(v) for v in record.get("values", []))
    return write_header(record["type"], record.get("schema", DEFAULT_SCHEMA), len(contents)) + contents


def write_records(records):
    """The writer's bytes of outermost records; raises WriteRefused for what it must refuse."""
    return b"".join(write_record(r) for r in records)
