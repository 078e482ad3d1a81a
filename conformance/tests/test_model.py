# SPDX-License-Identifier: MIT
"""Checks of the conformance model and the generator: the docs' byte tables (tests/data), the
calendar against independent arithmetic, text against Python's codecs, the schema rules, and
generated vectors that agree with themselves."""

import datetime
import glob
import json
import os
import random
import sys

import pytest
from hypothesis import given, settings, strategies as st

HERE = os.path.dirname(os.path.abspath(__file__))
CONFORMANCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(CONFORMANCE, "model"))
sys.path.insert(0, CONFORMANCE)

import generate  # noqa: E402
import run_model  # noqa: E402
import tslv_model as model  # noqa: E402

DATA_FILES = sorted(glob.glob(os.path.join(HERE, "data", "*.json")))


def expected_answer(vector):
    if "write" in vector:
        return {"id": vector["id"], "refused": True} if vector.get("refused") else {"id": vector["id"], "hex": vector["hex"]}
    return {"id": vector["id"], "report": vector["expect"]}


@pytest.mark.parametrize("path", DATA_FILES, ids=os.path.basename)
def test_docs_byte_tables(path):
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    answers = run_model.answer_file(path)
    for vector, answer in zip(document["vectors"], answers):
        assert answer == expected_answer(vector), vector["id"]
        if "hex" in vector and "write" not in vector:
            _, canonical = model.read_stream_canonical(model.load_schema(document["schema"]),
                                                       bytes.fromhex(vector["hex"]))
            assert canonical == bool(vector.get("canonical")), vector["id"]


# ---------------------------------------------------------------------------------------------
# Headers: docs/format.md, "What the writer chooses"

WRITER_HEADERS = [  # type, schema, length, header
    (5, 1360, 0, "0005"), (5, 1360, 3, "400503"), (5, 0, 0, "20050000"), (40, 1360, 255, "4028FF"),
    (40, 1360, 256, "80280100"), (40, 1360, 65536, "C02800010000"), (291, 7, 300, "A1230007012C"),
    (1023, 1360, 0, "03FF"), (1024, 1360, 0, "04000400"), (5000, 9, 1, "64001388000901"),
    (4660, 1360, 70000, "C400123400011170"),
]


@pytest.mark.parametrize("type_,schema,length,header", WRITER_HEADERS)
def test_writer_header_table(type_, schema, length, header):
    assert model.write_header(type_, schema, length).hex().upper() == header
    parsed = model.parse_header(bytes.fromhex(header), 0, len(header) // 2)
    assert (parsed.type, parsed.schema, parsed.length, parsed.size, parsed.writer_form) == \
        (type_, schema, length, len(header) // 2, True)


@pytest.mark.parametrize("header", ["", "40", "4005", "2005", "200500", "C40012", "C4001234000111"])
def test_header_that_does_not_fit(header):
    data = bytes.fromhex(header)
    assert model.parse_header(data, 0, len(data)) is None


# ---------------------------------------------------------------------------------------------
# Dates: the Julian Day Number formulas against independent arithmetic

GREGORIAN_ORDINAL_JDN = 1721425  # JDN of the proleptic Gregorian 0001-01-01 is 1721426


def test_gregorian_days_match_datetime():
    rng = random.Random(7)
    first = datetime.date(1582, 10, 15).toordinal() + GREGORIAN_ORDINAL_JDN
    days = list(range(first, first + 200_000)) + [rng.randint(first, 5373484) for _ in range(50_000)]
    for jdn in days:
        d = datetime.date.fromordinal(jdn - GREGORIAN_ORDINAL_JDN)
        assert model.civil_of_day(jdn - 1) == (d.year, d.month, d.day), jdn


def test_days_before_1582_are_consecutive_julian_dates():
    """Every day from the first civil one to 1582-10-04 is the day after the one before, by the
    Julian calendar's months, with the years counted as the formulas count them: no year 0 (1 BC, -1,
    comes before 1 AD), a leap day in every year divisible by 4 (4 BC, -4, is one; 1 BC is not)."""
    def next_day(y, m, d):
        length = [31, 29 if y % 4 == 0 else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]
        if d < length:
            return (y, m, d + 1)
        if m < 12:
            return (y, m + 1, 1)
        return (1 if y == -1 else y + 1, 1, 1)

    day, date = model.CIVIL_DAYS[0], model.civil_of_day(model.CIVIL_DAYS[0])
    assert date == (-4716, 3, 1)
    while day < 2299160:
        following = model.civil_of_day(day + 1)
        if day + 1 == 2299160:
            assert (date, following) == ((1582, 10, 4), (1582, 10, 15))
        else:
            assert following == next_day(*date), day + 1
        day, date = day + 1, following


@pytest.mark.parametrize("day,text", [
    # the worked conversions of docs/format.md
    (0, "-4712-01-01"), (1719962, "-0003-01-01"), (1720021, "-0003-02-29"), (1720327, "-0003-12-31"),
    (-1037, None), (-1036, "-4715-03-01"), (-1, "-4713-12-31"), (1721422, "0000-12-31"),
    (1721423, "0001-01-01"), (2451544, "2000-01-01"), (5373484, "+10000-01-01"),
    (13689324, "+32767-12-31"), (13689325, None),
])
def test_civil_text_forms(day, text):
    assert model.civil_text(day) == text


# ---------------------------------------------------------------------------------------------
# Text: what a reader takes, against Python's surrogatepass codec


def longest_text(data):
    """The longest prefix of data that Python's lenient UTF-8 decoder takes whole, decoded."""
    for end in range(len(data), -1, -1):
        try:
            text = data[:end].decode("utf-8", "surrogatepass")
        except UnicodeDecodeError:
            continue
        return text.encode("utf-16-be", "surrogatepass").decode("utf-16-be", "surrogatepass")


@settings(max_examples=400, deadline=None)
@given(st.binary(max_size=12).filter(lambda b: 0 not in b))
def test_text_of_any_bytes(data):
    assert model.decode_text(data) == longest_text(data)


@settings(max_examples=200, deadline=None)
@given(st.text(alphabet=st.characters(blacklist_characters="\x00"), max_size=10))
def test_text_round_trip(text):
    assert model.decode_text(model.encode_text(text)) == text


# ---------------------------------------------------------------------------------------------
# Schemas: what is refused and what is taken


def entry(type_, values, **more):
    return dict({"type": type_, "values": values}, **more)


def byte(name="b", **more):
    return dict({"name": name, "kind": "byte"}, **more)


def rec(name, types=None, **more):
    value = {"name": name, "kind": "record"}
    if types is not None:
        value["types"] = types
    return dict(value, **more)


REFUSED = {
    "self": [entry(1, [rec("me", [1])])],
    "cycle": [entry(1, [rec("b", [2])]), entry(2, [byte(), rec("a", [1])])],
    "self in a group of 2": [entry(1, [{"name": "g", "kind": "group", "count": 2, "values": [rec("me", [1])]}])],
    "self by a schema-specific entry too": [entry(1, [rec("me", [1])]), entry(1, [rec("me", [1])], schema=7)],
    "count of a double": [entry(1, [{"name": "d", "kind": "double"}, {"name": "k", "kind": "block", "size": "d"}])],
    "count of a later value": [entry(1, [{"name": "k", "kind": "block", "size": "n"}, byte("n")])],
    "count of a value in a group": [entry(1, [{"name": "g", "kind": "group", "count": 1, "values": [byte("n")]},
                                               {"name": "k", "kind": "block", "size": "n"}])],
    "optional not trailing": [entry(1, [byte("a", optional=True), byte("b")])],
    "group with no byte": [entry(1, [{"name": "g", "kind": "group", "count": "rest",
                                      "values": [{"name": "z", "kind": "block", "size": "rest"}]}])],
    "size on a byte": [entry(1, [byte(size=1)])],
    "no values": [{"type": 1}],
    "unknown kind": [entry(1, [{"name": "f", "kind": "float"}])],
    "type out of range": [entry(65536, [])],
    "whole number": [entry(1, [{"name": "k", "kind": "block", "size": 1.5}])],
    "negative": [entry(1, [{"name": "k", "kind": "block", "size": -1}])],
    "two entries": [entry(1, []), entry(1, [])],
    "groups 101 deep": [entry(1, [json.loads('{"name":"g","kind":"group","count":1,"values":[' * 101 +
                                             '{"name":"b","kind":"byte"}' + ']}' * 101)])],
}

TAKEN = {
    "optional self": [entry(1, [byte(), rec("me", [1], optional=True)])],
    "self in a group that may be empty": [entry(1, [byte("n"), {"name": "g", "kind": "group", "count": "n",
                                                                "values": [rec("me", [1])]}])],
    "self or a leaf": [entry(1, [rec("r", [1, 2])]), entry(2, [byte()])],
    "self, another schema shown as bytes": [entry(1, [rec("me", [1])], schema=7)],
    "any type": [entry(1, [rec("r")])],
    "no type allowed": [entry(1, [rec("r", [])])],
    "count of an enclosing value": [entry(1, [byte("n"), {"name": "g", "kind": "group", "count": 2, "values": [
        byte("x"), {"name": "k", "kind": "block", "size": "n"}]}])],
    "group of 1 with no byte": [entry(1, [{"name": "g", "kind": "group", "count": 1,
                                           "values": [{"name": "z", "kind": "block", "size": "rest"}]}])],
    "groups 100 deep": [entry(1, [json.loads('{"name":"g","kind":"group","count":1,"values":[' * 100 +
                                             '{"name":"b","kind":"byte"}' + ']}' * 100)])],
}


@pytest.mark.parametrize("why", sorted(REFUSED))
def test_schema_refused(why):
    with pytest.raises(model.SchemaError):
        model.load_schema({"records": REFUSED[why]})


@pytest.mark.parametrize("why", sorted(TAKEN))
def test_schema_taken(why):
    model.load_schema({"records": TAKEN[why]})


@pytest.mark.parametrize("text", [
    '{"records": [], "records": []}',
    '{"records": [{"type": 1, "valeus": []}]}',
    '{"records": [], "closed": 1}',
    '{"records": [{"type": 1, "values": []}]' + ', "x": ' + '[' * 300 + ']' * 300 + '}',
])
def test_schema_text_refused(text):
    with pytest.raises(model.SchemaError):
        model.load_schema(model.parse_json(text))


def test_schema_specific_entry_wins():
    schema = model.load_schema({"records": [entry(1, [byte("any")]), entry(1, [byte("seven")], schema=7)]})
    by_seven = model.read_stream(schema, bytes.fromhex("6001000701AA"))["records"][0]["values"]
    by_type = model.read_stream(schema, bytes.fromhex("400101AA"))["records"][0]["values"]
    assert (by_seven[0]["name"], by_type[0]["name"]) == ("seven", "any")


# ---------------------------------------------------------------------------------------------
# Generated vectors


def test_generator_is_deterministic(tmp_path):
    for out in ("a", "b"):
        assert generate.main(["--seed", "3", "--count", "6", "--out", str(tmp_path / out)]) == 0
    names = sorted(os.listdir(tmp_path / "a"))
    assert names == sorted(os.listdir(tmp_path / "b")) and len(names) == 6
    for name in names:
        assert (tmp_path / "a" / name).read_bytes() == (tmp_path / "b" / name).read_bytes()


def report_to_write(record):
    """A reported record as a writer is given it."""
    if "hex" in record:
        return {"type": record["type"], "schema": record["schema"], "hex": record["hex"]}
    return {"type": record["type"], "schema": record["schema"], "values": [value_to_write(v) for v in record["values"]]}


def value_to_write(value):
    if value["kind"] == "record":
        return dict(value, value=report_to_write(value["value"]))
    if value["kind"] == "group":
        return dict(value, value=[[value_to_write(v) for v in rep] for rep in value["value"]])
    return value


@pytest.mark.parametrize("seed", [1, 2])
def test_generated_vectors_agree_with_themselves(seed):
    counts = {"read": 0, "write": 0, "refused": 0, "canonical": 0}
    for index in range(40):
        document, intended = generate.make_file(seed, index)
        if "refused" in document:
            counts["refused"] += 1
            continue
        schema = model.load_schema(model.parse_json(json.dumps(document["schema"])))
        for vector in document["vectors"]:
            vid = vector["id"]
            assert vid.startswith(f"gen/{seed}/s{index:03d}/")
            if "write" in vector:
                counts["write"] += 1
                if vector.get("refused"):
                    with pytest.raises(model.WriteRefused):
                        model.write_records(vector["write"])
                    continue
                report, canonical = model.read_stream_canonical(schema, bytes.fromhex(vector["hex"]))
                assert [generate.strip_record(r) for r in report["records"]] == intended[vid], vid
                continue
            counts["read"] += 1
            data = bytes.fromhex(vector["hex"])
            report, canonical = model.read_stream_canonical(schema, data)
            assert report == vector["expect"] and canonical == bool(vector.get("canonical")), vid
            if vid in intended:
                made = [{k: v for k, v in r.items() if k != "damaged"} for r in intended[vid]]
                assert [generate.strip_record(r) for r in report["records"]] == made, vid
            if canonical:
                counts["canonical"] += 1
                written = model.write_records([report_to_write(r) for r in report["records"]])
                assert written == data, vid
    assert counts["read"] + counts["write"] + counts["refused"] >= 2000
