#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tslv_bytes against the headers docs/format.md spells out: those the writer makes, and shapes that
only a reader accepts."""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from tslv_bytes import header, record  # noqa: E402


class Headers(unittest.TestCase):
    def test_the_shapes_a_writer_chooses(self):
        rows = [  # record type, schema, length, header
            (5, 1360, 0, "00 05"),
            (5, 1360, 3, "40 05 03"),
            (5, 0, 0, "20 05 00 00"),
            (40, 1360, 255, "40 28 FF"),
            (40, 1360, 256, "80 28 01 00"),
            (40, 1360, 65536, "C0 28 00 01 00 00"),
            (291, 7, 300, "A1 23 00 07 01 2C"),
            (1023, 1360, 0, "03 FF"),
            (1024, 1360, 0, "04 00 04 00"),
            (5000, 9, 1, "64 00 13 88 00 09 01"),
            (4660, 1360, 70000, "C4 00 12 34 00 01 11 70"),
        ]
        for record_type, schema, length, expected in rows:
            with self.subTest(record_type=record_type, schema=schema, length=length):
                self.assertEqual(header(record_type, length, schema), bytes.fromhex(expected))

    def test_shapes_only_a_reader_accepts(self):
        rows = [  # arguments, header
            (dict(record_type=7, length=0, strings=True), "10 07"),
            (dict(record_type=3073, length=9, extended=False, strings=True), "5C 01 09"),
            (dict(record_type=4095, length=5, schema=4660, length_field=4, extended=False, strings=True),
             "FF FF 12 34 00 00 00 05"),
            (dict(record_type=5, length=0, length_field=1), "40 05 00"),
            (dict(record_type=5, length=3, schema_field=True), "60 05 05 50 03"),
            (dict(record_type=5, length=0, extended=True), "04 00 00 05"),
        ]
        for arguments, expected in rows:
            with self.subTest(**arguments):
                self.assertEqual(header(**arguments), bytes.fromhex(expected))

    def test_a_record_is_its_header_and_contents(self):
        self.assertEqual(record(40, b"\x01\x02", schema=0), bytes.fromhex("60 28 00 00 02 01 02"))


if __name__ == "__main__":
    unittest.main()
