#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of fuzz_reader, fuzz_writer and fuzz_codec_reader into corpus/<target>/.

A fuzz_reader seed is that target's input layout: attachment byte, how the stream delivers its reads,
the call it fails from, a 2-byte split point, then the stream data and the operation script (see
reader_input.h). A fuzz_writer seed is its start byte and then its script (see fuzz_writer.cpp). A
fuzz_codec_reader seed is its control byte, its script of reads and then the data
(fuzz_codec_reader.cpp).
Headers are spelled out byte for byte.
"""
import pathlib
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
from tslv_bytes import record  # noqa: E402

# Attachments (byte 0).
COPY, BLOCK, STREAM = 0, 1, 2
MOVEABLE = 0x04         # initRead2 on a moveable block
SHORT_IS_FALSE = 0x08   # the stream answers short reads with S_FALSE
OVERSTATES = 0x10       # the stream reports full reads as 3 bytes longer

# How the stream delivers its reads (byte 1): whole, at most k bytes a Read, or a limit drawn for every
# Read from a seed.
WHOLE_READS = 0
READS_OF = {1: 1, 2: 2, 3: 3, 7: 4, 1000: 5}


def varied_reads(seed):
    return 6 | (seed << 3) & 0xFF

# Operations, as fuzz_reader numbers them.
LOAD_HEADER, READ_HEADER = 0, 4
LOAD_BYTE, LOAD_CHAR, LOAD_SCHAR, LOAD_SHORT, LOAD_USHORT = 6, 7, 8, 9, 10
LOAD_LONG, LOAD_ULONG, LOAD_DOUBLE, LOAD_8_16, LOAD_16_32 = 11, 12, 13, 14, 15
LOAD_ENUM, LOAD_TWIP, LOAD_TWIP_POINT, LOAD_TWIP_SIZE, LOAD_TWIP_RECT = 16, 17, 18, 19, 20
LOAD_BLOCK, SEEK, RESET, GET_SIZE, UNREAD, GET_WRITE_BUF, CLOSE, ATTACH, LOAD_FLOAT = 21, 23, 25, 26, 27, 28, 29, 30, 31
LOAD_STRING, LOAD_BSTR, LOAD_DATE, LOAD_TIME, LOAD_DATE_TIME, LOAD_VARIANT = 32, 35, 37, 38, 39, 40

# The sink of loadString answers, by its argument byte: 0 S_OK, 2 S_FALSE, 3 a failure.
SINK_OK, SINK_S_FALSE, SINK_FAILS = 0, 2, 3
# load(VARIANT) types by their place in fuzz_reader's table.
(VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_EMPTY, VT_NULL, VT_CY, VT_BOOL,
 VT_I8, VT_BYREF_I4, VT_ARRAY_UI1, VT_FFFF) = range(18)


def h(text):
    return bytes.fromhex(text)


def block(size):
    return [LOAD_BLOCK, size]


def seek(distance):
    """seek by a small signed distance."""
    return [SEEK, 0] + list(struct.pack(">h", distance))


SEEK_LARGEST, SEEK_SMALLEST, SEEK_SIZE, SEEK_MINUS_SIZE = [SEEK, 4], [SEEK, 5], [SEEK, 6], [SEEK, 7]


def string(sink=SINK_OK):
    return [LOAD_STRING, sink]


def variant(vt):
    return [LOAD_VARIANT, vt]


def legacy(record_type, contents):
    """A compact record with a one-byte length field and legacy strings."""
    return record(record_type, contents, length_field=1)


def length_prefixed(record_type, contents):
    """A compact record with a one-byte length field and length-prefixed strings."""
    return record(record_type, contents, length_field=1, strings=True)


def prefixed(value):
    return struct.pack(">I", len(value)) + value


def seed(data, script, attach=COPY, reads_of=None, reads=WHOLE_READS, fail_from=0):
    """reads_of: the stream delivers at most that many bytes a Read (1, 2, 3, 7 or 1000)."""
    ops = []
    for op in script:
        ops.extend(op if isinstance(op, list) else [op])
    if reads_of is not None:
        reads = READS_OF[reads_of]
    return bytes([attach, reads, fail_from]) + struct.pack(">H", len(data)) + data + bytes(ops)


# A short stream of the common shapes: empty, 3 bytes, schema and 2-byte length, and an extended
# header whose 70000 bytes are not there.
valid = (h("00 05")
         + h("40 05 03 AA BB CC")
         + h("A1 23 00 07 01 2C") + bytes(range(256)) + bytes(44)
         + h("C4 00 12 34 00 01 11 70"))
walk = [LOAD_HEADER] * 6

# A record of one value of each kind, in the order the script loads them.
values = (h("01") + h("FE") + h("80") + h("12 34") + h("FF FE") + h("00 01 11 70") + h("FF FF FF FF")
          + h("40 09 21 FB 54 44 2D 18")         # pi
          + h("7F") + h("81 00")                 # 8/16: 127, 256
          + h("7F FF") + h("80 01 00 00")        # 16/32: 32767, 65536
          + h("05") + h("00 10")                 # enum 5, twip 16
          + h("00 01 00 02") + h("00 03 80 00 00 04")  # point, size
          + h("00 0A 00 0B 00 0C 00 0D"))        # rectangle: left, top, right, bottom
values_record = h("40 05") + bytes([len(values)]) + values
value_loads = [LOAD_HEADER, LOAD_BYTE, LOAD_CHAR, LOAD_SCHAR, LOAD_SHORT, LOAD_USHORT, LOAD_LONG, LOAD_ULONG,
               LOAD_DOUBLE, LOAD_8_16, LOAD_8_16, LOAD_16_32, LOAD_16_32, LOAD_ENUM, LOAD_TWIP, LOAD_TWIP_POINT,
               LOAD_TWIP_SIZE, LOAD_TWIP_RECT, UNREAD, LOAD_FLOAT, LOAD_HEADER]

# A record holding two nested records and a trailing byte, then one more outermost record.
inner = h("40 28 03 01 02 03") + h("64 00 13 88 00 09 01 AA")
nested = h("60 05 00 07") + bytes([len(inner) + 1]) + inner + h("EE") + h("00 06")

seeds = {
    "valid_walk_copy": seed(valid, walk),
    "valid_walk_fixed_block": seed(valid, walk + [GET_SIZE, GET_WRITE_BUF], attach=BLOCK),
    "valid_walk_moveable_block": seed(valid, walk, attach=BLOCK | MOVEABLE),
    "valid_walk_stream_reads_of_3": seed(valid, walk + [GET_SIZE], attach=STREAM, reads_of=3),
    "valid_walk_stream_failing": seed(valid, walk + [RESET] + walk, attach=STREAM, fail_from=7),
    "valid_walk_stream_s_false_overstating": seed(valid, walk + [GET_WRITE_BUF],
                                                  attach=STREAM | SHORT_IS_FALSE | OVERSTATES, reads_of=7),
    "value_loads_copy": seed(values_record, value_loads),
    "value_loads_stream_reads_of_1": seed(values_record, value_loads, attach=STREAM | SHORT_IS_FALSE, reads_of=1),
    "value_loads_past_record_end": seed(values_record + h("00 07"),
                                        [LOAD_HEADER, block(60), LOAD_DOUBLE, LOAD_HEADER, LOAD_HEADER]),
    "nested_records": seed(nested, [LOAD_HEADER, READ_HEADER, block(3), READ_HEADER, LOAD_BYTE, LOAD_HEADER,
                                    LOAD_HEADER]),
    "nested_records_stream": seed(nested, [LOAD_HEADER, READ_HEADER, LOAD_HEADER, LOAD_HEADER], attach=STREAM),
    "extended_headers": seed(h("44 00 04 00 02 CA FE") + h("C4 00 12 34 00 00 00 04 DE AD BE EF")
                             + h("04 00 04 00") + h("F4 00 FF FF FF FF 00 00 00 01 77"),
                             [LOAD_HEADER, LOAD_USHORT, LOAD_HEADER, LOAD_HEADER, LOAD_HEADER, LOAD_HEADER]),
    "compact_lookalikes": seed(h("04 01") + h("0C 00") + h("5C 01 09") + bytes(9), walk),
    "cut_type_word": seed(h("00 05 40"), walk),
    "cut_extension": seed(h("00 05 C4 00 12"), walk),
    "cut_schema": seed(h("A1 23 00"), [LOAD_HEADER, LOAD_HEADER, RESET, READ_HEADER]),
    "cut_length": seed(h("40 05 01 AA 80 28 01"), walk),
    "truncated_contents": seed(h("40 05 10 01 02 03"), [LOAD_HEADER, block(16), LOAD_HEADER]),
    "length_ffffffff": seed(h("C0 05 FF FF FF FF 00 05 00 05"), [LOAD_HEADER, LOAD_LONG, LOAD_HEADER, LOAD_HEADER,
                                                                 UNREAD]),
    "length_ffffffff_stream": seed(h("C0 05 FF FF FF FF 00 05"), [LOAD_HEADER, LOAD_HEADER, LOAD_BYTE],
                                   attach=STREAM),
    "length_80000000": seed(h("C0 05 80 00 00 00 00 05"), [LOAD_HEADER, LOAD_HEADER, LOAD_HEADER, RESET,
                                                           LOAD_HEADER]),
    "length_ffffffff_bare": h("C0 00 FF FF FF FF"),
    # getWriteBuf once a skip has left the position beyond 2^31 and 2^32: it must come back there.
    "write_buf_beyond_2_31": seed(h("C0 05 80 00 00 00"), [LOAD_HEADER, LOAD_HEADER, GET_WRITE_BUF, LOAD_HEADER]),
    "write_buf_beyond_2_32": seed(h("C0 05 FF FF FF FF 00 05"), [LOAD_HEADER, LOAD_HEADER, GET_WRITE_BUF,
                                                                 LOAD_HEADER]),
    "write_buf_beyond_2_32_stream": seed(h("C0 05 FF FF FF FF 00 05"), [LOAD_HEADER, LOAD_HEADER, GET_WRITE_BUF,
                                                                        LOAD_HEADER], attach=STREAM),
    "stray_bytes": seed(h("00 05 40 05 03 AA BB CC 7F"), walk),
    "seeks": seed(valid, [LOAD_HEADER, seek(3), LOAD_HEADER, seek(-5), LOAD_HEADER, SEEK_LARGEST, LOAD_BYTE,
                          SEEK_SMALLEST, SEEK_MINUS_SIZE, RESET, SEEK_SIZE, LOAD_LONG, RESET, LOAD_HEADER,
                          GET_SIZE]),
    "seeks_stream": seed(valid, [LOAD_HEADER, seek(3), LOAD_HEADER, seek(-100), SEEK_LARGEST, LOAD_HEADER, RESET,
                                 LOAD_HEADER], attach=STREAM),
    "close_and_attach_again": seed(valid, [LOAD_HEADER, CLOSE, LOAD_HEADER, LOAD_LONG, UNREAD, GET_SIZE, SEEK_SIZE,
                                           RESET, GET_WRITE_BUF, ATTACH, LOAD_HEADER, LOAD_HEADER]),
    "close_and_attach_again_stream": seed(valid, [LOAD_HEADER, CLOSE, LOAD_BYTE, ATTACH, LOAD_HEADER],
                                          attach=STREAM),
}

# Strings in both layouts: the string mode is bit 4 of the flag byte of the last header read.
legacy_values = (h("41 42 43 00") + h("C3 A9 E2 82 AC 00") + h("00") + h("ED A0 80 41 00") + h("C0 80 42 00")
                 + h("F0 9F 98 80 00") + h("41 F5 42 00"))
legacy_record = legacy(7, legacy_values) + h("00 05")
legacy_script = [LOAD_HEADER, string(), LOAD_BSTR, string(SINK_S_FALSE), LOAD_BSTR, string(SINK_FAILS), LOAD_BSTR,
                 string(), UNREAD, LOAD_HEADER, string()]
prefixed_values = (prefixed(h("41 42 43")) + prefixed(b"") + h("00 00 00 01 FF") + prefixed(h("41 00 42 43"))
                   + prefixed(h("ED A0 80 ED BF BF")) + prefixed(h("C0 80")) + prefixed(h("F4 8F BF BF"))
                   + prefixed(h("F4 90 80 80")) + prefixed(h("E2 82")))
prefixed_record = length_prefixed(8, prefixed_values) + h("00 05")
prefixed_script = [LOAD_HEADER, string(), LOAD_BSTR, string(SINK_S_FALSE), string(), LOAD_BSTR, string(), LOAD_BSTR,
                   string(SINK_FAILS), string(), UNREAD, LOAD_HEADER]
# A record in each mode, and a nested header that changes the mode inside the outer record.
mixed = (legacy(1, h("41 00")) + length_prefixed(2, prefixed(h("42")))
         + legacy(3, length_prefixed(4, prefixed(h("43 44"))) + h("45 46 00")))
mixed_script = [LOAD_HEADER, string(), LOAD_HEADER, string(), LOAD_HEADER, READ_HEADER, string(), string(), LOAD_HEADER]

# Dates: 2000-01-01, 13:45:30, both, 1582-10-10 (a Julian-calendar date), day 0, -1, and values cut short.
date_values = (h("00 25 68 58") + h("00 00 C1 7A") + h("00 25 68 58 00 00 C1 7A") + h("00 23 15 1D")
               + h("00 00 00 00") + h("FF FF FF FF") + h("00 01 51 80") + h("00 51 FE 2B 00 01 51 7F"))
date_record = legacy(9, date_values) + h("00 25")
date_script = [LOAD_HEADER, LOAD_DATE, LOAD_TIME, LOAD_DATE_TIME, LOAD_DATE, LOAD_DATE, LOAD_TIME, LOAD_TIME,
               LOAD_DATE_TIME, LOAD_HEADER, LOAD_DATE_TIME, LOAD_DATE]

# One value of each variant type the load takes, in the script's order, then types it does not take.
variant_values = (h("80 01") + h("12 34 56 78") + h("40 09 21 FB 54 44 2D 18") + h("00 25 68 58") + h("41 42 00")
                  + h("FE") + h("7F") + h("FF FE") + h("FF FF FF FF"))
variant_record = legacy(10, variant_values)
variant_script = [LOAD_HEADER] + [variant(vt) for vt in (VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_I1, VT_UI1,
                                                         VT_UI2, VT_UI4, VT_EMPTY, VT_NULL, VT_CY, VT_BOOL, VT_I8,
                                                         VT_BYREF_I4, VT_ARRAY_UI1, VT_FFFF, VT_BSTR, VT_DATE)]

seeds.update({
    "strings_legacy": seed(legacy_record, legacy_script),
    "strings_legacy_stream_reads_of_3": seed(legacy_record, legacy_script, attach=STREAM, reads_of=3),
    "strings_legacy_stream_failing": seed(legacy_record, legacy_script, attach=STREAM, fail_from=6),
    "strings_legacy_cut_utf8": seed(legacy(7, h("41 E2 82")), [LOAD_HEADER, string(), RESET, LOAD_HEADER,
                                                               LOAD_BSTR, LOAD_BSTR]),
    "strings_prefixed": seed(prefixed_record, prefixed_script),
    "strings_prefixed_block": seed(prefixed_record, prefixed_script, attach=BLOCK),
    "strings_prefixed_stream": seed(prefixed_record, prefixed_script, attach=STREAM | SHORT_IS_FALSE),
    "strings_prefixed_stream_failing": seed(prefixed_record, prefixed_script, attach=STREAM, fail_from=9),
    "strings_prefixed_cut": seed(h("50 07 08") + h("00 00 00 06 41 E2 82"), [LOAD_HEADER, string(), LOAD_HEADER,
                                                                          string(), string()]),
    # A count of 4 GiB on a value of 5 bytes: read as what is there, no more allocated.
    "strings_count_ffffffff": seed(h("10 07 FF FF FF FF 41 42 43 44 45"), [LOAD_HEADER, string(), RESET,
                                                                          LOAD_HEADER, LOAD_BSTR]),
    "strings_count_ffffffff_stream": seed(h("10 07 FF FF FF FF 41 42 43 44 45"), [LOAD_HEADER, string(), RESET,
                                                                                 LOAD_HEADER, LOAD_BSTR],
                                          attach=STREAM),
    "strings_count_1_at_the_end": seed(h("10 07 00 00 00 01"), [LOAD_HEADER, string(), LOAD_HEADER, LOAD_BSTR],
                                       attach=STREAM),
    # F4 takes a second byte of 80 to 8F only: F4 29 and F4 00 end the text there, and the 0 byte of
    # F4 00 80 80 ends it in any case.
    "strings_prefixed_f4_second_byte_below_80": seed(length_prefixed(7, prefixed(h("F4 29 BF BF"))
                                                                     + prefixed(h("F4 00 80 80 41"))),
                                                     [LOAD_HEADER, LOAD_BSTR, string()]),
    "strings_modes_mixed": seed(mixed, mixed_script),
    "strings_modes_mixed_stream": seed(mixed, mixed_script, attach=STREAM, reads_of=2),
    "dates": seed(date_record, date_script),
    "dates_stream_reads_of_3": seed(date_record, date_script, attach=STREAM, reads_of=3),
    "variants": seed(variant_record, variant_script),
    "variants_stream_failing": seed(variant_record, variant_script, attach=STREAM, fail_from=12),
})

# Caller's streams that deliver fewer bytes a Read than asked. A legacy value is scanned a byte at a
# time, so a short Read is not its end; it is then read again in Reads until all its bytes came.
# A fixed-width value, a header field and a length prefix take one Read each, which a short one cuts.
short_text = h("00 07 41 42 43 44 45 46 47 48 00 49 4A 00")
long_text = h("00 07") + bytes(0x41 + i % 26 for i in range(2000)) + h("00 42 43 00")
mixed_text = h("00 07") + "Grüße, €, 😀 and A".encode() * 20 + h("00") + h("C3 A9 00")
legacy_reads = [LOAD_HEADER, LOAD_BSTR, string(), LOAD_BSTR, UNREAD, LOAD_BSTR, string(), UNREAD]
fails_in = [string(), UNREAD, LOAD_BSTR]
seeds.update({
    "short_reads_legacy_of_3": seed(short_text, legacy_reads, attach=STREAM, reads_of=3),
    "short_reads_legacy_of_1": seed(short_text, legacy_reads, attach=STREAM | SHORT_IS_FALSE, reads_of=1),
    "short_reads_legacy_2000_bytes_of_1000": seed(long_text, legacy_reads, attach=STREAM, reads_of=1000),
    "short_reads_legacy_2000_bytes_of_7": seed(long_text, legacy_reads, attach=STREAM | OVERSTATES, reads_of=7),
    "short_reads_legacy_utf8_varied": seed(mixed_text, legacy_reads, attach=STREAM, reads=varied_reads(1)),
    "short_reads_legacy_values_of_2": seed(legacy_record, legacy_script, attach=STREAM, reads_of=2),
    "short_reads_legacy_values_varied": seed(legacy_record, legacy_script, attach=STREAM, reads=varied_reads(5)),
    # A stream that fails in the scan, at the Seek back, and in the second Read of the value again: init's
# Seek is call 1, then the first byte, four scanned bytes, the Seek back, and Reads of 2, 2 and 1.
    "short_reads_legacy_fails_in_the_scan": seed(h("41 42 43 44 00"), fails_in, attach=STREAM, reads_of=2,
                                                 fail_from=4),
    "short_reads_legacy_fails_at_the_seek_back": seed(h("41 42 43 44 00"), fails_in, attach=STREAM, reads_of=2,
                                                      fail_from=7),
    "short_reads_legacy_fails_reading_again": seed(h("41 42 43 44 00"), fails_in, attach=STREAM, reads_of=2,
                                                   fail_from=9),
    "short_reads_prefixed_of_7": seed(prefixed_record, prefixed_script, attach=STREAM, reads_of=7),
    "short_reads_prefixed_of_3": seed(prefixed_record, prefixed_script, attach=STREAM, reads_of=3),
    "short_reads_prefixed_2000_bytes_of_1000": seed(h("10 07") + prefixed(long_text[2:2002]) + h("00 00 00 02 43 44"),
                                                    [LOAD_HEADER, LOAD_BSTR, UNREAD, LOAD_BSTR, string()],
                                                    attach=STREAM, reads_of=1000),
    "short_reads_prefixed_varied": seed(prefixed_record, prefixed_script, attach=STREAM, reads=varied_reads(9)),
    "short_reads_modes_mixed_varied": seed(mixed, mixed_script, attach=STREAM, reads=varied_reads(3)),
    "short_reads_values_of_3": seed(values_record, value_loads + [GET_WRITE_BUF], attach=STREAM, reads_of=3),
    "short_reads_values_of_7": seed(values_record, value_loads, attach=STREAM | SHORT_IS_FALSE, reads_of=7),
    "short_reads_walk_varied": seed(valid, walk + [GET_SIZE, GET_WRITE_BUF, RESET] + walk, attach=STREAM,
                                    reads=varied_reads(17)),
    "short_reads_dates_of_2": seed(date_record, date_script, attach=STREAM, reads_of=2),
})

# ---- fuzz_writer ----------------------------------------------------------------------------------------

INIT_FIRST = 1
START, END, INIT_WRITE, GET_BUF, CLOSE_WRITER = 0, 3, 6, 7, 8
(SAVE_BYTE, SAVE_CHAR, SAVE_SCHAR, SAVE_SHORT, SAVE_USHORT, SAVE_LONG, SAVE_ULONG, SAVE_DOUBLE, SAVE_16_8,
 SAVE_32_16, SAVE_ENUM, SAVE_TWIP, SAVE_TWIP_POINT, SAVE_TWIP_SIZE, SAVE_TWIP_RECT) = range(9, 24)
SAVE_BLOCK, SAVE_BSTR, SAVE_DATE, SAVE_TIME, SAVE_DATE_TIME = 24, 26, 28, 29, 30

# Boundaries by their place in fuzz_writer's tables.
TYPES = [0, 1, 5, 0x3FF, 0x400, 0x401, 0xFFF, 0x1000, 0x1234, 0xFFFF]
SCHEMAS = [1360, 1360, 1360, 0, 1359, 1361, 0xFFFF]
VALUES = [0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
          0xFFFFFF80, 0xFFFF8000, 0xFFFF7FFF]
BLOCK_SIZES = [255, 256, 257, 300, 1000, 4096, 65535, 65536, 70000, 0, 1, 2, 3, 10, 100]
UNITS = [0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFE,
         0xFFFF, 0x00E9, 0x20AC]
DATES = [0.0, -1.5, -0.5, 0.99999999, 2958465.999995, 2958465.0, 2958466.0, -657434.0, -657435.0, -115863.0,
         -115860.0, 36526.5, 1e10, "nan", "inf", "-inf"]


def value16(v, table):
    return [0x80 + table.index(v)] if v in table else [0x00] + list(struct.pack(">H", v))


def start(record_type=5, schema=1360):
    return [START] + value16(record_type, TYPES) + value16(schema, SCHEMAS)


def value32(v):
    v &= 0xFFFFFFFF
    return [0xC0 + VALUES.index(v)] if v in VALUES else [0x00] + list(struct.pack(">I", v))


def save(op, *values):
    out = [op]
    for v in values:
        out += value32(v)
    return out


def save_double(x):
    return [SAVE_DOUBLE] + list(struct.pack(">d", x))


def save_block(contents):
    assert len(contents) < 0xF0
    return [SAVE_BLOCK, len(contents)] + list(contents)


def save_sized_block(size, seed_byte=0x11):
    return [SAVE_BLOCK, 0xF0 + BLOCK_SIZES.index(size), seed_byte]


def save_bstr(units):
    """units: a list of UTF-16 units, or None for a null BSTR."""
    if units is None:
        return [SAVE_BSTR, 0xFF]
    out = [SAVE_BSTR, len(units)]
    for u in units:
        if u < 0x80:
            out.append(u)
        elif u in UNITS:
            out.append(0x80 + UNITS.index(u))
        else:
            assert u >= 0x9000
            out += [u >> 8, u & 0xFF]
    return out


def save_date(op, special):
    return [op, 3, DATES.index(special)]


def save_days(op, days, seconds=None):
    """A day within the range the platform splits, as an offset from -657434 (in steps of 4 days), and a time."""
    assert (days + 657434) % 4 == 0
    code = (days + 657434) // 4
    if seconds is None:
        return [op, 2] + list(code.to_bytes(3, "big"))
    return [op, 1] + list(code.to_bytes(3, "big")) + list(seconds.to_bytes(3, "big"))


def writer_seed(script, init_first=True):
    ops = []
    for op in script:
        ops.extend(op if isinstance(op, list) else [op])
    return bytes([INIT_FIRST if init_first else 0]) + bytes(ops)


every_value = [start(5), save(SAVE_BYTE, 0xAB), save(SAVE_CHAR, 0x41), save(SAVE_SCHAR, 0x80), save(SAVE_SHORT, 0x8000),
               save(SAVE_USHORT, 0xFFFF), save(SAVE_LONG, 0x80000000), save(SAVE_ULONG, 0xFFFFFFFF),
               save_double(3.141592653589793), save(SAVE_16_8, 0x7F), save(SAVE_16_8, 0x80), save(SAVE_32_16, 0x7FFF),
               save(SAVE_32_16, 0x8000), save(SAVE_ENUM, 0x10000), save(SAVE_TWIP, 0xFFFFFFFF),
               save(SAVE_TWIP_POINT, 1, 0x7FFFFFFF), save(SAVE_TWIP_SIZE, 0x8000, 0xFFFF),
               save(SAVE_TWIP_RECT, 10, 11, 12, 13), save_block(b""), save_bstr([0x41, 0xE9, 0x20AC]),
               save_date(SAVE_DATE, 0.0), save_date(SAVE_TIME, 36526.5), save_date(SAVE_DATE_TIME, 36526.5), END,
               GET_BUF]

writer_seeds = {
    "every_value_kind": writer_seed(every_value),
    "nested_between_values": writer_seed([start(1), save(SAVE_BYTE, 0xAA), start(2), save(SAVE_BYTE, 0xBB), END,
                                          save(SAVE_BYTE, 0xCC), GET_BUF, END, GET_BUF]),
    "header_shapes": writer_seed([start(5), END, start(5, 0), END, start(0x3FF), END, start(0x400), END,
                                  start(0xFFFF, 0xFFFF), END, start(40), save_sized_block(255), END, start(40),
                                  save_sized_block(256), END, start(40), save_sized_block(65535), END, start(40),
                                  save_sized_block(65536), END, start(0x1234), save_sized_block(70000), END, GET_BUF]),
    "headers_nested": writer_seed([start(9), start(5000, 9), save(SAVE_BYTE, 1), END, start(0xFFF, 0), start(0x400),
                                   save_sized_block(300), END, END, start(0, 0xFFFF), END, END, GET_BUF]),
    "init_write_inside_nested": writer_seed([start(1), save(SAVE_BYTE, 0xA1), start(2), save(SAVE_BYTE, 0xA2),
                                             start(3), save(SAVE_BYTE, 0xA3), INIT_WRITE, GET_BUF, start(4),
                                             save(SAVE_BYTE, 0xA4), END, save(SAVE_BYTE, 0xB2), END, END, GET_BUF]),
    "init_write_then_end_brings_back_the_enclosing": writer_seed([start(1), start(2), save(SAVE_BYTE, 0xEE),
                                                                  INIT_WRITE, save(SAVE_BYTE, 0xEF), END,
                                                                  save(SAVE_BYTE, 0xC1), END, GET_BUF]),
    "values_with_no_record_open": writer_seed([save(SAVE_LONG, 0x11111111), END, start(5), save(SAVE_BYTE, 1), END,
                                               save(SAVE_LONG, 0x22222222), END, start(6), END, GET_BUF]),
    "no_main_stream": writer_seed([GET_BUF, start(5), save(SAVE_BYTE, 7), END, END, GET_BUF, INIT_WRITE, END, GET_BUF,
                                   start(6), END, GET_BUF], init_first=False),
    "close_and_init_write_again": writer_seed([start(5), END, GET_BUF, CLOSE_WRITER, start(6), save(SAVE_BYTE, 9),
                                               END, GET_BUF, INIT_WRITE, start(7), END, GET_BUF]),
    "bstrs": writer_seed([start(1), save_bstr([0x41, 0x42, 0x43]), save_bstr([0xD800]), save_bstr([0xDC00, 0x41]),
                          save_bstr([0xD83D, 0xDE00]), save_bstr([0xDBFF, 0xDFFF, 0xDFFF]), save_bstr([0x41, 0, 0x42]),
                          save_bstr([0x7F, 0x80, 0x7FF, 0x800, 0xFFFF]), save_bstr([]), save_bstr(None), END, GET_BUF]),
    "dates": writer_seed([start(1)] + [save_date(op, d) for op in (SAVE_DATE, SAVE_TIME, SAVE_DATE_TIME) for d in DATES]
                         + [save_days(SAVE_DATE_TIME, 36526, 49530), save_days(SAVE_DATE, -115862),
                            save_days(SAVE_DATE_TIME, -2, 43200), END, GET_BUF]),
    "variable_forms_at_their_boundaries": writer_seed(
        [start(1)] + [save(op, v) for op in (SAVE_16_8, SAVE_32_16, SAVE_ENUM, SAVE_TWIP) for v in VALUES]
        + [save(SAVE_TWIP_RECT, 0xFFFFFFFF, 0x8000, 0x7FFF, 0x80000000), END, GET_BUF]),
    "deep_nesting": writer_seed([start(t % 4096 + 1) for t in range(60)] + [save(SAVE_BYTE, 0x5A)] + [END] * 61
                                + [GET_BUF]),
    "big_block_nested": writer_seed([start(0x1000, 0), save_block(b"\x01"), start(2), save_sized_block(70000),
                                     END, save_sized_block(65536, 0x22), END, GET_BUF]),
    "get_write_buf_between_records": writer_seed([GET_BUF, start(5), save(SAVE_BYTE, 1), END, GET_BUF, start(6), END,
                                                  GET_BUF, start(7), start(8), GET_BUF, END, END, GET_BUF]),
}


# ---- fuzz_codec_reader ----------------------------------------------------------------------------------
# The reads by their place in codec_agreement.h's Read.
(C_BYTE, C_SCHAR, C_SHORT, C_USHORT, C_LONG, C_ULONG, C_DOUBLE, C_8_16, C_16_32, C_DATE, C_STRING, C_BLOCK,
 C_HEADER) = range(13)


def codec_seed(script, data, length_prefixed=False):
    assert 1 <= len(script) <= 16
    return bytes([((len(script) - 1) << 4) | int(length_prefixed)] + script) + data


codec_seeds = {
    "every_fixed_width": codec_seed([C_BYTE, C_SCHAR, C_SHORT, C_USHORT, C_LONG, C_ULONG, C_DOUBLE, C_DATE],
                                    h("FF 80 FF FE FF FE 80 00 00 00 DE AD BE EF 3F F0 00 00 00 00 00 00 00 25 68 58")),
    "forms_short_and_long": codec_seed([C_8_16, C_8_16, C_16_32, C_16_32],
                                       h("7F 80 80 7F FF 80 00 80 00 81")),
    "legacy_strings": codec_seed([C_STRING], h("41 42 43 00 00 41 C3 A9 00 41 C0 80 42 00 41 42")),
    "length_prefixed_strings": codec_seed([C_STRING], h("00 00 00 00 00 00 00 01 41 00 00 00 04 41 42 43 00"
                                                        " 00 00 00 05 41 00 42 43 00 00 00 00 09 41"), True),
    "nested_header_changes_the_mode": codec_seed([C_HEADER, C_STRING, C_HEADER, C_STRING],
                                                 h("50 02 05 00 00 00 01 58 40 03 04 41 42 00")),
    "blocks": codec_seed([C_BLOCK, 0x03, C_BLOCK, 0x0F], h("01 02 03 04 05")),
    "header_walk": codec_seed([C_HEADER], h("00 05 40 05 03 01 02 03 20 05 00 00 A1 23 00 07 01 2C")
                              + bytes(300) + h("64 00 13 88 00 09 01 AA C4 00 12 34 00 00 00 02 BB CC E4 00")),
    "cut_header": codec_seed([C_HEADER], h("E0 05 00 09 00 00 01")),
    # Twenty three-byte headers, which the reader then tests for first, and other shapes after them:
    # a compact type above 1023 in three bytes, an extended header with a one-byte length, a cut one.
    "three_byte_run": codec_seed([C_HEADER], b"".join(bytes([0x40 | (i % 2) << 4 | i % 4, i, i % 3]) + bytes(i % 3)
                                                      for i in range(20))
                                 + h("48 01 01 AA 44 00 04 00 01 BB 40 05 02 01 02 50 07 00 40 09 05 01")),
}


def write_corpus(target, corpus):
    out = pathlib.Path(__file__).with_name("corpus") / target
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    for name, content in corpus.items():
        (out / name).write_bytes(content)
    print(f"{out}: {len(corpus)} seeds")


write_corpus("fuzz_reader", seeds)
write_corpus("fuzz_writer", writer_seeds)
write_corpus("fuzz_codec_reader", codec_seeds)

