# SPDX-License-Identifier: MIT
"""Read and write TSLV record streams by schema.

``read`` yields one dict per outermost record, exactly the object of the line that
``tslv dump --json`` prints for it (docs/tool.md describes every key); ``write`` takes such dicts, or
dicts written by hand, and writes the bytes that ``tslv encode`` writes. Both work in C++ over the
tool's own decoder and encoder. docs/python.md is the guide.
"""

from __future__ import annotations

import json
import os
from typing import TYPE_CHECKING, Any, BinaryIO, Dict, Iterable, Iterator, Mapping, Optional, Union

from . import _tslv

if TYPE_CHECKING:
    import pandas

__all__ = ["FormatError", "Schema", "SchemaError", "Serializer", "SerializerError", "read", "to_pandas", "write"]

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]
Target = Union[str, "os.PathLike[str]", BinaryIO]
Record = Dict[str, Any]


class FormatError(ValueError):
    """A stream that is damaged at its end, or a record that cannot be written.

    ``offset`` is where in the stream the damage is (reading); ``line`` is the place of the record
    that could not be written, counted from 1 like the tool's line numbers (writing). The message is
    the tool's.
    """

    def __init__(self, message: str, offset: Optional[int] = None, line: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.offset = offset
        self.line = line

    def __reduce__(self) -> Any:
        return (type(self), (self.message, self.offset, self.line))


class SchemaError(ValueError):
    """A schema that is refused (the message names the place in it), or records that depart from
    the schema they were written with (the message holds the mismatches, one a line)."""

    def __init__(self, message: str, path: Optional[str] = None) -> None:
        super().__init__(message if path is None else f"{path}: {message}")
        self.message = message
        self.path = path


class SerializerError(OSError):
    """A method of the serializer object failed; ``hresult`` is its HRESULT (an unsigned 32-bit int)."""

    def __init__(self, message: str, hresult: int) -> None:
        super().__init__(message)
        self.hresult = hresult

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.hresult))


class Schema:
    """A schema (docs/schema.md): from a path to a schema file, or from the dict such a file holds."""

    def __init__(self, path_or_dict: Union[str, "os.PathLike[str]", Mapping[str, Any]]) -> None:
        if isinstance(path_or_dict, Mapping):
            self.path: Optional[str] = None
            text = json.dumps(path_or_dict).encode()
        else:
            self.path = os.fsdecode(path_or_dict)
            with open(path_or_dict, "rb") as file:
                text = file.read()
        self._native = _tslv._parse_schema(text, self.path)

    def __repr__(self) -> str:
        return f"tslv.Schema({self.path!r})" if self.path is not None else "tslv.Schema(<dict>)"


def _schema(schema: Union[Schema, str, "os.PathLike[str]", Mapping[str, Any], None]) -> Any:
    if schema is None:
        return None
    if not isinstance(schema, Schema):
        schema = Schema(schema)
    return schema._native


def read(source: Source, schema: Union[Schema, str, "os.PathLike[str]", Mapping[str, Any], None] = None, *,
         types: Optional[Iterable[int]] = None, max_depth: int = 256, guess: bool = False) -> Iterator[Record]:
    """Yields one dict per outermost record of source, as ``tslv dump --json`` prints it.

    source is a path, bytes, bytearray, memoryview or a binary file object (read with readinto, or
    read); it is read once, front to back, and memory is bounded by the largest record. schema is a
    Schema, or what Schema takes. types, max_depth and guess are the tool's --type, --max-depth and
    --guess: with types, only the records of those types, wherever they are decoded (outermost,
    nested by the schema, or guessed), each as an outermost record, and no trailing bytes. A stream
    that ends inside a header or a record raises FormatError after the dicts of everything that
    could be read, the cut record's included.
    """
    wanted = sorted(set(types)) if types is not None else []
    if types is not None and not wanted:
        raise ValueError("types is empty: no record would be read")
    return _tslv._read(source, _schema(schema), max_depth, guess, wanted)


def write(records: Iterable[Mapping[str, Any]], target: Target,
          schema: Union[Schema, str, "os.PathLike[str]", Mapping[str, Any], None] = None) -> int:
    """Writes records to target (a path, or a binary file object) and returns the bytes written.

    Each record is a dict as ``read`` gives it, or as written by hand (values by kind, without the
    members that only keep a value exact: day numbers, second counts, lengths, offsets). The bytes
    are those ``tslv encode`` writes of the same objects as JSON lines. A record that cannot be
    written raises FormatError with its place in ``line``; what came before it is written. With a
    schema, what is written is read back against it and any mismatch raises SchemaError once
    everything is written.
    """
    return _tslv._write(records, target, _schema(schema))


def to_pandas(source: Source, schema: Union[Schema, str, "os.PathLike[str]", Mapping[str, Any]],
              type: int) -> "pandas.DataFrame":
    """A DataFrame of the records of one type, wherever they are decoded (read's types): a row per
    record, a column per value by name.

    Each cell is the value's ``value`` as ``read`` gives it (twip groups and nested records as dicts,
    dates and times as their ISO text, groups as lists of repetitions), except that blocks, and
    strings shown only by their bytes, become bytes. A value that a record lacks (an optional one) is
    missing. pandas is imported here, not with the package.
    """
    import pandas

    rows = []
    for record in read(source, schema, types=[type]):
        rows.append({value["name"]: _cell(value) for value in record.get("values", ())})
    return pandas.DataFrame(rows)


def _cell(value: Mapping[str, Any]) -> Any:
    """The cell of one entry of a record's values."""
    shown = value.get("value")
    if value.get("kind") == "block":
        return bytes.fromhex(shown)
    if shown is None and "stringBytes" in value:
        return bytes.fromhex(value["stringBytes"])
    return shown


Serializer = _tslv.Serializer
_tslv._set_errors(FormatError, SchemaError, SerializerError)
