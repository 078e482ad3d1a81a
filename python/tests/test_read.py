# SPDX-License-Identifier: MIT
"""tslv.read against `tslv dump --json`: the same objects, record for record, on the samples, the
fuzz corpora and every cut of them, from every kind of source."""

import io
import json
import pathlib
import struct

import pytest

import tslv
from conftest import SAMPLE_SCHEMA, SOURCE, dump_json, tool


def read_all(source, schema=None, **options):
    """The dicts read, and the FormatError that ended them (or None)."""
    records = []
    try:
        for record in tslv.read(source, schema, **options):
            records.append(record)
    except tslv.FormatError as error:
        return records, error
    return records, None


def streams():
    """(name, bytes, schema path or None, max_depth, guess) of every stored stream."""
    samples = SOURCE / "samples"
    for name in ("sample.tslv", "written.tslv"):
        data = (samples / name).read_bytes()
        yield name, data, None, 256, False
        yield name + " by schema", data, str(SAMPLE_SCHEMA), 256, False
        yield name + " guessed", data, None, 256, True
        yield name + " to depth 1", data, str(SAMPLE_SCHEMA), 1, True
    for path in sorted((SOURCE / "fuzz" / "corpus" / "fuzz_reader").iterdir()):
        yield "reader/" + path.name, path.read_bytes(), None, 256, True


def schema_corpus(tmp_path_factory):
    """The tool's schema fuzz corpus: a schema, options and a stream in each file (fuzz_tool_schema.cpp)."""
    folder = tmp_path_factory.mktemp("schemas")
    for path in sorted((SOURCE / "fuzz" / "corpus" / "fuzz_tool_schema").iterdir()):
        data = path.read_bytes()
        if len(data) < 3:
            continue
        size = min(struct.unpack(">H", data[:2])[0], len(data) - 3)
        schema_file = folder / (path.name + ".json")
        schema_file.write_bytes(data[2:2 + size])
        options = data[2 + size]
        depth = (options >> 1) & 7
        yield path.name, data[3 + size:], str(schema_file), 256 if depth == 7 else depth, bool(options & 1)


def same_as_tool(data, schema, max_depth, guess):
    expected, status, stderr = dump_json(data, schema, max_depth, guess)
    if schema is not None and status != 0 and not expected and "schema" in stderr:
        with pytest.raises(tslv.SchemaError):
            tslv.Schema(schema)
        return
    records, error = read_all(data, schema, max_depth=max_depth, guess=guess)
    assert records == expected
    # The tool ends a damaged stream with status 1 and the offset and text on standard error.
    assert (error is not None) == (status == 1)
    if error is not None:
        assert f"offset {error.offset}: " in stderr and error.message in stderr


@pytest.mark.parametrize("name,data,schema,max_depth,guess", list(streams()), ids=lambda v: v if isinstance(v, str) else None)
def test_stored_streams_read_as_the_tool_dumps_them(name, data, schema, max_depth, guess):
    same_as_tool(data, schema, max_depth, guess)


def test_schema_corpus_reads_as_the_tool_dumps_it(tmp_path_factory):
    cases = list(schema_corpus(tmp_path_factory))
    assert cases
    for name, data, schema, max_depth, guess in cases:
        same_as_tool(data, schema, max_depth, guess)


@pytest.mark.parametrize("schema", [None, str(SAMPLE_SCHEMA)])
def test_every_cut_of_the_sample_reads_as_the_tool_dumps_it(schema):
    data = (SOURCE / "samples" / "sample.tslv").read_bytes()
    for end in range(len(data) + 1):
        same_as_tool(data[:end], schema, 256, True)


class ReadOnly:
    """A binary file with read() only (no readinto), handing out a few bytes at a time."""

    def __init__(self, data, piece):
        self._data, self._at, self._piece = data, 0, piece

    def read(self, size=-1):
        size = min(self._piece, size if size >= 0 else self._piece)
        chunk = self._data[self._at:self._at + size]
        self._at += len(chunk)
        return chunk


def test_every_kind_of_source_gives_the_same_records(tmp_path):
    data = (SOURCE / "samples" / "sample.tslv").read_bytes()
    path = tmp_path / "sample.tslv"
    path.write_bytes(data)
    expected, _, _ = dump_json(data, str(SAMPLE_SCHEMA))
    sources = [str(path), path, data, bytearray(data), memoryview(data), io.BytesIO(data),
               open(path, "rb"), open(path, "rb", buffering=0), ReadOnly(data, 7)]
    for source in sources:
        assert list(tslv.read(source, str(SAMPLE_SCHEMA))) == expected, type(source)
    # A schema as a Schema, a path or the dict of the file.
    schema_dict = __import__("json").loads(SAMPLE_SCHEMA.read_text())
    for schema in (tslv.Schema(SAMPLE_SCHEMA), SAMPLE_SCHEMA, schema_dict, tslv.Schema(schema_dict)):
        assert list(tslv.read(data, schema)) == expected


@pytest.mark.parametrize("types", [[1, 40], [291], [5000, 5], [7]])
def test_types_are_the_tools_type_filter(types):
    # Nested records of a chosen type come out as records of their own, as `dump --type` shows them.
    data = (SOURCE / "samples" / "sample.tslv").read_bytes() + (SOURCE / "samples" / "written.tslv").read_bytes()
    done = tool("dump", "--json", "--guess", "--schema", str(SAMPLE_SCHEMA), "--type", ",".join(map(str, types)), "-",
                data=data)
    expected = [json.loads(line) for line in done.stdout.splitlines()]
    assert expected
    assert list(tslv.read(data, SAMPLE_SCHEMA, types=types, guess=True)) == expected
    with pytest.raises(ValueError):
        tslv.read(data, types=[])


def test_reading_is_lazy_and_a_source_is_read_once():
    # The first record is there before the input is read to its end.
    data = (SOURCE / "samples" / "sample.tslv").read_bytes()
    source = ReadOnly(data * 20000, 1 << 16)
    first = next(tslv.read(source))
    assert first["offset"] == 0 and source._at < len(data) * 20000


def test_a_missing_file_and_a_wrong_source_raise():
    with pytest.raises(FileNotFoundError):
        next(tslv.read("/nonexistent/x.tslv"))
    with pytest.raises(TypeError):
        tslv.read(12)
    with pytest.raises(ValueError):
        tslv.read(b"", max_depth=1001)
