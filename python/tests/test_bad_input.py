# SPDX-License-Identifier: MIT
"""Bad input raises and never crashes: random streams read as the tool dumps them, random schemas
either refused as the tool refuses them or read with, sources that misbehave."""

import io
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tslv
from conftest import SAMPLE_SCHEMA, SOURCE, dump_json, tool

# Streams near the format: header-like first bytes, lengths that overrun, nested records.
header_byte = st.sampled_from([0x00, 0x03, 0x20, 0x40, 0x44, 0x50, 0x64, 0x80, 0xA1, 0xC4, 0xE4, 0xFF])
stream = st.lists(st.one_of(st.binary(max_size=12), st.builds(lambda a, b: bytes([a, b]), header_byte,
                                                             st.integers(0, 255))), max_size=12).map(b"".join)


@settings(max_examples=300, deadline=None)
@given(stream, st.booleans(), st.sampled_from([0, 1, 2, 256]))
def test_random_streams_read_as_the_tool_dumps_them(data, with_schema, max_depth):
    schema = str(SAMPLE_SCHEMA) if with_schema else None
    expected, status, stderr = dump_json(data, schema, max_depth, guess=True)
    records = []
    error = None
    try:
        for record in tslv.read(data, schema, max_depth=max_depth, guess=True):
            records.append(record)
    except tslv.FormatError as caught:
        error = caught
    assert records == expected
    assert (error is not None) == (status == 1)
    if error is not None:
        assert error.message in stderr


schema_text = st.one_of(
    st.text(max_size=40),
    st.recursive(st.none() | st.booleans() | st.integers(-3, 70000) | st.sampled_from(
        ["long", "string", "group", "block", "record", "rest", "a", "twipRect", "byte"]),
        lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.sampled_from(
            ["records", "closed", "type", "schema", "name", "values", "kind", "size", "count", "types", "optional"]),
            inner, max_size=4), max_leaves=15).map(json.dumps))


@settings(max_examples=300, deadline=None)
@given(schema_text, stream)
def test_random_schemas_are_refused_as_the_tool_refuses_them(tmp_path_factory, text, data):
    path = tmp_path_factory.mktemp("schema") / "schema.json"
    path.write_text(text)
    done = tool("check", "--schema", str(path), "-", data=data, check=False)
    try:
        schema = tslv.Schema(path)
    except tslv.SchemaError as error:
        assert error.message in done.stderr.decode() and error.path == str(path)
        return
    expected, _, _ = dump_json(data, str(path))
    try:
        records = list(tslv.read(data, schema))
    except tslv.FormatError:
        return
    assert records == expected


NODE = {"type": 6, "name": "node", "values": [{"name": "b", "kind": "record", "types": [6]}]}


@pytest.mark.parametrize("way_out", [None, {"optional": True}, {"count": 0}, {"count": "rest"}, {"types": [6, 7]}])
def test_a_record_that_must_contain_itself_is_refused_as_the_tool_and_gen_refuse_it(tmp_path, way_out):
    """A record must hold one of its own type, without end, unless some way out is left; the package
    refuses the schema with the words `tslv check` and `tslv gen cpp` use, and reads by one that may."""
    node = json.loads(json.dumps(NODE))
    if way_out is not None and "count" in way_out:
        node["values"] = [{"name": "g", "kind": "group", "count": way_out["count"], "values": node["values"]}]
    elif way_out is not None:
        node["values"][0].update(way_out)
    path = tmp_path / "schema.json"
    path.write_text(json.dumps({"records": [node]}))
    if way_out is not None:
        schema = tslv.Schema(path)
        data = bytes.fromhex("00 06")  # a node that holds nothing, as only a way out lets it
        assert list(tslv.read(data, schema)) == dump_json(data, str(path))[0]
        return
    with pytest.raises(tslv.SchemaError) as caught:
        tslv.Schema(path)
    assert caught.value.message.startswith('records[0].values[0] nests without end: type 6 ("node") must hold "b"')
    for command in (["check", "--schema", str(path), "-"], ["gen", "cpp", "--schema", str(path), "--out",
                                                              str(tmp_path / "out")]):
        done = tool(*command, data=b"", check=False)
        assert done.returncode != 0 and caught.value.message in done.stderr.decode(), (command, done.stderr)


class Failing(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        raise OSError("the disk is gone")


class Lying(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        return len(buffer) + 10


def test_a_source_that_fails_or_lies_raises_its_error():
    with pytest.raises(OSError, match="the disk is gone"):
        list(tslv.read(Failing()))
    with pytest.raises(ValueError):
        list(tslv.read(Lying()))
    with pytest.raises(TypeError):
        list(tslv.read(io.StringIO("text")))


def test_a_reader_ends_after_its_error():
    reader = tslv.read(b"\x40\x05\x09\x01")
    assert next(reader)["cut"] is True
    with pytest.raises(tslv.FormatError) as caught:
        next(reader)
    assert caught.value.offset == 0
    with pytest.raises(StopIteration):
        next(reader)


def test_a_bytearray_cannot_be_resized_while_it_is_read():
    data = bytearray((SOURCE / "samples" / "sample.tslv").read_bytes())
    reader = tslv.read(data)
    next(reader)
    with pytest.raises(BufferError):
        data.extend(b"\0")
    assert len(list(reader)) > 0


def test_a_source_that_asks_its_reader_for_more_is_refused():
    data = (SOURCE / "samples" / "sample.tslv").read_bytes()

    class Meddling(io.RawIOBase):
        reader = None

        def readable(self):
            return True

        def readinto(self, buffer):
            next(self.reader)

    source = Meddling()
    source.reader = tslv.read(source)
    with pytest.raises(ValueError, match="already reading"):
        next(source.reader)


def test_a_read_that_fails_inside_a_record_leaves_no_half_record_behind():
    data = (SOURCE / "samples" / "sample.tslv").read_bytes()

    class FailsLate(io.RawIOBase):
        def __init__(self):
            self.given = False

        def readable(self):
            return True

        def readinto(self, buffer):
            if self.given:
                raise OSError("gone")
            self.given = True
            buffer[:4] = data[:4]  # a record of 3 content bytes, of which one arrives
            return 4

    reader = tslv.read(FailsLate())
    with pytest.raises(OSError):
        next(reader)
    with pytest.raises(StopIteration):
        next(reader)


def test_records_before_an_error_of_the_records_iterator_are_written():
    good = {"type": 5, "values": []}

    def records():
        yield good
        yield good
        raise KeyError("the caller's own error")

    out = io.BytesIO()
    with pytest.raises(KeyError):
        tslv.write(records(), out)
    assert out.getvalue() == b"\x00\x05" * 2
