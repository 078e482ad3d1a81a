#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes sample.tslv: a small stream of outermost records, some holding nested records.

Each header is spelled out byte for byte, so the file doubles as a fixture for the header shapes.
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
from tslv_bytes import record  # noqa: E402


def h(text):
    return bytes.fromhex(text)

records = [
    h("00 05"),                                   # type 5, no contents
    h("40 05 03") + h("01 02 03"),                # type 5, 3 bytes
    h("20 05 00 00"),                             # type 5, schema 0, no contents
    # type 291, schema 8, 300 bytes of contents: three nested records
    h("A1 23 00 08 01 2C")
    + h("40 28 FF") + bytes(range(255))           #   type 40, 255 bytes
    + h("64 00 13 88 00 09 01") + h("AA")         #   extended: type 5000, schema 9, 1 byte
    + h("40 05 1F") + b"a nested record of 31 bytes...."[:31],  # type 5, 31 bytes
    h("03 FF"),                                   # type 1023, the last compact type
    h("80 28 01 00") + bytes([0xA5] * 256),       # type 40, 256 bytes in a 2-byte length field
    h("44 00 04 00 03") + b"hi\0",               # extended: type 1024, 3 bytes: a legacy string
    h("50 07 07") + h("00 00 00 03") + b"abc",    # type 7, length-prefixed strings: "abc"
    h("C4 00 12 34 00 00 00 04") + h("DE AD BE EF"),  # extended: type 4660, 4-byte length field
]
data = b"".join(records)
assert len(records[3]) == 6 + 300
out = pathlib.Path(__file__).with_name("sample.tslv")
out.write_bytes(data)
print(f"{out}: {len(data)} bytes, {len(records)} records")

# written.tslv: what `tslv sample` writes through the serializer, spelled out here independently,
# with headers of the shape a writer chooses.
def legacy_string(text):
    return text.encode("utf-8", "surrogatepass") + b"\0"

innermost = record(5000, h("AA"), schema=9)
rect = h("00 05 00 0A 80 00 9C 40 00 C8")       # twip rect left 5, top 10, right 40000, bottom 200
middle = record(291, rect + innermost, schema=7)
first = record(1,
               h("00 00 00 01")                  # long 1
               + legacy_string("TSLV sample")
               + h("3F F0 00 00 00 00 00 00")    # double 1.0
               + h("80 00 9C 40")                # 16/32 form of 40000
               + h("91 70")                      # enum 70000, stored as 4464
               + middle)
second = record(1024, legacy_string("\u20ac \u00fcn\u00efc\u00f6d\u00e9 \U0001F600"))
third = record(40, bytes(range(256)), schema=0)
written = first + second + third
out = pathlib.Path(__file__).with_name("written.tslv")
out.write_bytes(written)
print(f"{out}: {len(written)} bytes")
