# SPDX-License-Identifier: MIT
"""tslv.write against `tslv encode`: random records by schema, written both ways, must be the same
bytes; random objects that are not records must fail both ways, and never crash."""

import io
import json
import math
import struct

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tslv
from conftest import SAMPLE_SCHEMA, SOURCE, dump_json, encode, tool

# Integer kinds and their ranges.
INTEGERS = {
    "byte": (0, 255), "char": (0, 255), "signedChar": (-128, 127), "short": (-32768, 32767),
    "unsignedShort": (0, 65535), "long": (-2**31, 2**31 - 1), "unsignedLong": (0, 2**32 - 1),
    "form8_16": (0, 32767), "enum": (0, 32767), "form16_32": (0, 2**31 - 1), "twip": (0, 2**31 - 1),
}
VARIABLE = {"form8_16": 0x7F, "enum": 0x7F, "form16_32": 0x7FFF, "twip": 0x7FFF}
TWIPS = {"twipPoint": ("x", "y"), "twipSize": ("cx", "cy"), "twipRect": ("left", "top", "right", "bottom")}
twip = st.integers(0, 2**31 - 1)


def value(name, kind, shown, **more):
    """One entry of a record's values, in the form the dump prints."""
    return {"name": name, "kind": kind, "value": shown, **more}


def iso_date(draw):
    # Years 1 to 9999 of the proleptic Gregorian calendar, as Python's own calendar gives them.
    import datetime
    day = draw(st.dates(datetime.date(1, 1, 1), datetime.date(9999, 12, 31)))
    return day.isoformat()


SCALARS = sorted(INTEGERS) + sorted(TWIPS) + ["double", "date", "time", "dateTime", "string", "block"]


@st.composite
def scalar(draw, name, string_mode, kind=None, size=None):
    kind = kind or draw(st.sampled_from(SCALARS))
    if kind in INTEGERS:
        low, high = INTEGERS[kind]
        number = draw(st.integers(low, high))
        more = {}
        if kind in VARIABLE and number <= VARIABLE[kind] and draw(st.booleans()):
            more["wide"] = True  # the long form of a short value
        return value(name, kind, number, **more)
    if kind in TWIPS:
        members = TWIPS[kind]
        shown = {member: draw(twip) for member in members}
        wide = [member for member in members if shown[member] <= 0x7FFF and draw(st.booleans())]
        return value(name, kind, shown, **({"wide": wide} if wide else {}))
    if kind == "double":
        number = draw(st.floats(allow_nan=True, allow_infinity=True))
        if math.isfinite(number):
            return value(name, kind, number)
        return value(name, kind, None, bits=struct.pack(">d", number).hex().upper())
    if kind == "date":
        if draw(st.booleans()):
            return value(name, kind, iso_date(draw))
        return value(name, kind, None, day=draw(st.integers(-2**31, 2**31 - 1)))
    if kind == "time":
        if draw(st.booleans()):
            return value(name, kind, draw(st.times()).strftime("%H:%M:%S"))
        return value(name, kind, None, seconds=draw(st.integers(-2**31, 2**31 - 1)))
    if kind == "dateTime":
        return value(name, kind, iso_date(draw) + "T" + draw(st.times()).strftime("%H:%M:%S"))
    if kind == "string":
        alphabet = st.characters(blacklist_categories=("Cs",), blacklist_characters="\x00")
        if string_mode and draw(st.booleans()):
            return value(name, kind, None)
        return value(name, kind, draw(st.text(alphabet, max_size=20)))
    if size is not None:
        return value(name, "block", draw(st.binary(min_size=size, max_size=size)).hex().upper())
    return value(name, "block", draw(st.binary(max_size=20)).hex().upper())


@st.composite
def record(draw, depth=0):
    string_mode = draw(st.booleans())
    values = []
    for index in range(draw(st.integers(0, 5))):
        name = f"v{index}"
        choice = draw(st.integers(0, 9)) if depth < 2 else 9
        if choice == 0:
            values.append(value(name, "record", draw(record(depth + 1))))
        elif choice == 1:
            kinds = draw(st.lists(st.sampled_from(SCALARS), min_size=1, max_size=2))
            size = draw(st.integers(0, 4))  # the blocks of a group have one size, as its schema says
            one = st.tuples(*(scalar(f"{name}i{i}", string_mode, kind, size) for i, kind in enumerate(kinds)))
            repetitions = [list(values) for values in draw(st.lists(one, max_size=3))]
            values.append(value(name, "group", repetitions))
        else:
            values.append(draw(scalar(name, string_mode)))
    line = {"type": draw(st.integers(0, 65535)), "schema": draw(st.sampled_from([1360, 0, 7, 65535])),
            "values": values}
    if string_mode:
        line["strings"] = "length-prefixed"
    return line


def items_of(values, entries):
    """The schema's items for values, and the entries of the nested records into entries."""
    items = []
    for value in values:
        kind = value["kind"]
        item = {"name": value["name"], "kind": kind}
        if kind == "block":
            item["size"] = len(value["value"]) // 2
        elif kind == "record":
            inner = value["value"]
            item["types"] = [inner["type"]]
            entries.append({"type": inner["type"], "schema": inner["schema"], "values": items_of(inner["values"], entries)})
        elif kind == "group":
            item["count"] = len(value["value"])
            item["values"] = items_of(value["value"][0], entries) if value["value"] else []
        items.append(item)
    return items


def schema_of(records):
    """A schema that describes exactly these records, or None when two records of one type and
    schema number hold different kinds."""
    entries = []
    for record in records:
        entries.append({"type": record["type"], "schema": record["schema"], "values": items_of(record["values"], entries)})
    seen = {}
    for entry in entries:
        key = (entry["type"], entry["schema"])
        if seen.setdefault(key, entry) != entry:
            return None
    return {"closed": True, "records": list({(e["type"], e["schema"]): e for e in entries}.values())}


def written(records, schema=None):
    out = io.BytesIO()
    count = tslv.write(records, out, schema)
    assert count == len(out.getvalue())
    return out.getvalue()


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(record(), min_size=1, max_size=4))
def test_random_records_are_the_bytes_that_tslv_encode_writes(records):
    done = encode(records)
    if done.returncode != 0:
        # What the tool cannot write (a date the calendar cannot place) the package refuses as well.
        with pytest.raises(tslv.FormatError) as caught:
            written(records)
        assert caught.value.message.split(": ", 1)[1] in done.stderr.decode()
        return
    data = written(records)
    assert data == done.stdout
    # A schema made from the values describes the bytes exactly: written with it, nothing mismatches;
    # read with it, the values come back as they were given, in the dump's fuller form.
    schema = schema_of(records)
    try:
        schema = schema and tslv.Schema(schema)
    except tslv.SchemaError as error:
        assert "may take no bytes" in error.message  # a group of empty blocks, which no schema may repeat
        schema = None
    if schema is not None:
        assert written(records, schema) == data
        back = list(tslv.read(data, schema))
        assert [record["type"] for record in back] == [record["type"] for record in records]
        assert all("mismatch" not in record and "rest" not in record for record in back)
        assert written(back) == data


def test_dumped_records_write_back_byte_for_byte(tmp_path):
    # Every stored stream, read by schema (or none) and written again, is the same bytes: the cut
    # ones included, whose damage read() raises only after their dicts.
    paths = [SOURCE / "samples" / "sample.tslv", SOURCE / "samples" / "written.tslv"]
    paths += sorted((SOURCE / "fuzz" / "corpus" / "fuzz_reader").iterdir())
    for path in paths:
        data = path.read_bytes()
        for schema in (None, str(SAMPLE_SCHEMA)):
            records, _, _ = dump_json(data, schema, guess=True)
            assert written(records) == data, path.name
            target = tmp_path / "again.tslv"
            tslv.write(records, target)
            assert target.read_bytes() == data


def test_the_encoder_corpus_is_written_as_the_tool_writes_it():
    # The tool's fuzz corpus of JSON lines: what tslv encode writes of each file, or refuses.
    cases = 0
    for path in sorted((SOURCE / "fuzz" / "corpus" / "fuzz_tool_encode").iterdir()):
        try:
            records = [json.loads(line) for line in path.read_text().splitlines() if line.strip()]
        except ValueError:
            continue  # not JSON to Python either: nothing to hand to write()
        cases += 1
        done = tool("encode", str(path), "-", check=False)
        if done.returncode == 0:
            assert written(records) == done.stdout, path.name
        else:
            with pytest.raises((tslv.FormatError, ValueError)):
                written(records)
    assert cases


def test_hand_written_records_take_values_as_a_user_writes_them():
    # No offsets, lengths, day numbers or second counts; values by kind and value, or keyed by the
    # kind's name, as the tool takes them.
    records = [
        {"type": 1, "values": [{"name": "version", "kind": "long", "value": 1},
                               {"name": "title", "kind": "string", "value": "TSLV sample"},
                               {"name": "when", "kind": "dateTime", "value": "2000-01-01T13:45:30"}]},
        {"type": 1024, "values": [{"name": "text", "string": "\u20ac \U0001F600"}]},
    ]
    data = written(records)
    assert data == encode(records).stdout
    back = list(tslv.read(data))
    assert [record["type"] for record in back] == [1, 1024]


def test_a_record_that_cannot_be_written_names_its_place_and_keeps_what_came_before():
    good = {"type": 5, "values": [value("a", "byte", 1)]}
    bad = {"type": 5, "values": [value("a", "byte", 256)]}
    out = io.BytesIO()
    records = [good, good, bad, good]
    with pytest.raises(tslv.FormatError) as caught:
        tslv.write(records, out)
    assert caught.value.line == 3
    # The tool's own words, for its line 3.
    done = encode(records)
    assert caught.value.message.startswith("record 3: ")
    assert "line 3: " + caught.value.message[len("record 3: "):] in done.stderr.decode()
    assert out.getvalue() == written([good, good]) == done.stdout


def test_with_a_schema_mismatches_raise_after_everything_is_written(tmp_path):
    schema_file = tmp_path / "schema.json"
    schema_file.write_text(json.dumps({"records": [{"type": 5, "values": [{"name": "a", "kind": "long"}]}]}))
    good = {"type": 5, "values": [value("a", "long", 7)]}
    short = {"type": 5, "values": [value("a", "short", 7)]}
    assert written([good], schema_file) == written([good])
    records = [good, short, good, short]
    out = io.BytesIO()
    with pytest.raises(tslv.SchemaError) as caught:
        tslv.write(records, out, schema_file)
    # The mismatches are those `tslv encode --schema` reports, offsets and all.
    text = "".join(json.dumps(record) + "\n" for record in records).encode()
    done = tool("encode", "--schema", str(schema_file), "-", "-", data=text, check=False)
    assert done.returncode == 1
    assert caught.value.message.splitlines() == done.stderr.decode().splitlines()
    assert out.getvalue() == written(records)


# Objects that are no records, or records with wrong members: JSON that the tool refuses too.
junk_json = st.recursive(
    st.none() | st.booleans() | st.integers(-2**70, 2**70) | st.floats(allow_nan=False) | st.text(max_size=8),
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(
        st.sampled_from(["type", "schema", "values", "hex", "records", "rest", "trailing", "strings", "cut", "length",
                         "lengthField", "form", "schemaField", "name", "kind", "value", "long", "string", "block",
                         "group", "record", "wide", "double", "bits", "date", "day", "twipRect", "x", "stringBytes",
                         "file"]), inner, max_size=5),
    max_leaves=12)


@settings(max_examples=400, deadline=None)
@given(st.lists(junk_json, min_size=1, max_size=3))
def test_any_json_is_written_as_the_tool_writes_it_or_refused_as_it_refuses_it(records):
    try:
        text = "".join(json.dumps(record) + "\n" for record in records)
    except ValueError:
        return
    done = encode(records)
    try:
        data = written(records)
    except (tslv.FormatError, ValueError):
        # An integer beyond 64 bits is refused before the tool's encoder sees it; the tool, which
        # reads it as a double, refuses it as well.
        assert done.returncode != 0, text
        return
    assert done.returncode == 0 and data == done.stdout, text


@pytest.mark.parametrize("records,error", [
    ([object()], TypeError),
    ([{"type": 5, "values": [{"name": "a", "kind": "block", "value": b"\x01"}]}], TypeError),
    ([{1: 2}], TypeError),
    ([5], tslv.FormatError),
    (None, TypeError),
])
def test_python_objects_that_are_no_json_raise(records, error):
    with pytest.raises(error):
        tslv.write(records, io.BytesIO())


def test_a_record_that_holds_itself_raises_instead_of_recursing_forever():
    loop = {"type": 1, "values": []}
    loop["values"].append(value("a", "record", loop))
    with pytest.raises(ValueError, match="deeper"):
        tslv.write([loop], io.BytesIO())


def test_a_wrong_target_raises():
    with pytest.raises(TypeError):
        tslv.write([], 5)
    with pytest.raises(FileNotFoundError):
        tslv.write([], "/nonexistent/dir/x.tslv")
