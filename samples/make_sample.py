#!/usr/bin/env python3
"""Writes sample.tslv: a small stream of outermost records, some holding nested records.

Each header is spelled out byte for byte, so the file doubles as a fixture for the header shapes.
"""
import pathlib

def h(text):
    return bytes.fromhex(text)

records = [
    h("00 05"),                                   # type 5, no contents
    h("40 05 03") + h("01 02 03"),                # type 5, 3 bytes
    h("20 05 00 00"),                             # type 5, schema 0, no contents
    # type 291, schema 7, 300 bytes of contents: three nested records
    h("A1 23 00 07 01 2C")
    + h("40 28 FF") + bytes(range(255))           #   type 40, 255 bytes
    + h("64 00 13 88 00 09 01") + h("AA")         #   extended: type 5000, schema 9, 1 byte
    + h("40 05 1F") + b"a nested record of 31 bytes...."[:31],  # type 5, 31 bytes
    h("03 FF"),                                   # type 1023, the last compact type
    h("80 28 01 00") + bytes(256),                # type 40, 256 bytes in a 2-byte length field
    h("44 00 04 00 02") + h("CA FE"),             # extended: type 1024, 2 bytes
    h("50 07 05") + h("00 03") + b"abc",          # type 7, length-prefixed strings
    h("C4 00 12 34 00 00 00 04") + h("DE AD BE EF"),  # extended: type 4660, 4-byte length field
]
data = b"".join(records)
assert len(records[3]) == 6 + 300
out = pathlib.Path(__file__).with_name("sample.tslv")
out.write_bytes(data)
print(f"{out}: {len(data)} bytes, {len(records)} records")
