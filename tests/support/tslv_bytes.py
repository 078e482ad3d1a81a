# SPDX-License-Identifier: MIT
"""Record headers of TSLV streams, spelled out from the format's flag byte alone.

The tests, the fuzz corpora, the samples and the tool's benchmark make their inputs with these
functions. They are written from the byte format and share nothing with the C++ code, so that what
they build checks the C++ code rather than repeats it.

The first word of a header is the flag byte and the low byte of the record type (compact form), or
the flag byte with 0x04 set and a 0 byte, then the type in a word of its own (extended form). The flag
byte holds the length field's size in its top two bits (0, 1, 2 or 4 bytes), 0x20 for a schema field
and 0x10 for length-prefixed strings; a compact type takes the low two bits of the flag byte too. The
schema field (2 bytes) and the length field follow, big-endian.
"""
from typing import Optional

DEFAULT_SCHEMA = 1360
"""The schema a header without a schema field stands for."""
LARGEST_COMPACT_TYPE = 1023

_SIZE_CODES = {0: 0, 1: 1, 2: 2, 4: 3}


def smallest_length_field(length: int) -> int:
    """The size of the smallest length field that holds length: 0, 1, 2 or 4 bytes."""
    return 0 if length == 0 else 1 if length < 0x100 else 2 if length < 0x10000 else 4


def header(record_type: int, length: int, schema: int = DEFAULT_SCHEMA, length_field: Optional[int] = None,
           schema_field: Optional[bool] = None, extended: Optional[bool] = None, strings: bool = False) -> bytes:
    """A header of any shape.

    By default the shape is the one a writer chooses: the smallest length field, a schema field only
    for a schema other than DEFAULT_SCHEMA, the extended form only for a type above
    LARGEST_COMPACT_TYPE. length_field (0, 1, 2 or 4), schema_field and extended state a shape of their
    own; strings marks the record's strings as length-prefixed.
    """
    size = smallest_length_field(length) if length_field is None else length_field
    with_schema = schema != DEFAULT_SCHEMA if schema_field is None else schema_field
    wide = record_type > LARGEST_COMPACT_TYPE if extended is None else extended
    flags = _SIZE_CODES[size] << 6 | (0x20 if with_schema else 0) | (0x10 if strings else 0)
    if wide:
        out = bytes([flags | 0x04, 0]) + record_type.to_bytes(2, "big")
    else:
        out = ((flags << 8) | record_type).to_bytes(2, "big")
    if with_schema:
        out += schema.to_bytes(2, "big")
    return out + (length.to_bytes(size, "big") if size else b"")


def record(record_type: int, contents: bytes, schema: int = DEFAULT_SCHEMA, **shape) -> bytes:
    """A whole record: its header (of the shape header() takes from shape) and its contents."""
    return header(record_type, len(contents), schema, **shape) + contents
