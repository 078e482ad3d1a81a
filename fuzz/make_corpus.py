#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_reader into corpus/fuzz_reader/.

Each seed is the target's input layout: attachment byte, the stream's largest read, the call it fails
from, a 2-byte split point, then the stream data and the operation script (see fuzz_reader.cpp).
Headers are spelled out byte for byte.
"""
import pathlib
import struct

# Attachments (byte 0).
COPY, BLOCK, STREAM = 0, 1, 2
MOVEABLE = 0x04         # initRead2 on a moveable block
SHORT_IS_FALSE = 0x08   # the stream answers short reads with S_FALSE
OVERSTATES = 0x10       # the stream reports full reads as 3 bytes longer

# Operations, as fuzz_reader numbers them.
LOAD_HEADER, READ_HEADER = 0, 4
LOAD_BYTE, LOAD_CHAR, LOAD_SCHAR, LOAD_SHORT, LOAD_USHORT = 6, 7, 8, 9, 10
LOAD_LONG, LOAD_ULONG, LOAD_DOUBLE, LOAD_8_16, LOAD_16_32 = 11, 12, 13, 14, 15
LOAD_ENUM, LOAD_TWIP, LOAD_TWIP_POINT, LOAD_TWIP_SIZE, LOAD_TWIP_RECT = 16, 17, 18, 19, 20
LOAD_BLOCK, SEEK, RESET, GET_SIZE, UNREAD, GET_WRITE_BUF, CLOSE, ATTACH, LOAD_FLOAT = 21, 23, 25, 26, 27, 28, 29, 30, 31


def h(text):
    return bytes.fromhex(text)


def block(size):
    return [LOAD_BLOCK, size]


def seek(distance):
    """seek by a small signed distance."""
    return [SEEK, 0] + list(struct.pack(">h", distance))


SEEK_LARGEST, SEEK_SMALLEST, SEEK_SIZE, SEEK_MINUS_SIZE = [SEEK, 4], [SEEK, 5], [SEEK, 6], [SEEK, 7]


def seed(data, script, attach=COPY, largest_read=0, fail_from=0):
    ops = []
    for op in script:
        ops.extend(op if isinstance(op, list) else [op])
    return bytes([attach, largest_read, fail_from]) + struct.pack(">H", len(data)) + data + bytes(ops)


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
    "valid_walk_stream_reads_of_3": seed(valid, walk + [GET_SIZE], attach=STREAM, largest_read=3),
    "valid_walk_stream_failing": seed(valid, walk + [RESET] + walk, attach=STREAM, fail_from=7),
    "valid_walk_stream_s_false_overstating": seed(valid, walk + [GET_WRITE_BUF],
                                                  attach=STREAM | SHORT_IS_FALSE | OVERSTATES, largest_read=5),
    "value_loads_copy": seed(values_record, value_loads),
    "value_loads_stream_reads_of_1": seed(values_record, value_loads, attach=STREAM | SHORT_IS_FALSE, largest_read=1),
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

out = pathlib.Path(__file__).with_name("corpus") / "fuzz_reader"
out.mkdir(parents=True, exist_ok=True)
for old in out.iterdir():
    old.unlink()
for name, content in seeds.items():
    (out / name).write_bytes(content)
print(f"{out}: {len(seeds)} seeds")
