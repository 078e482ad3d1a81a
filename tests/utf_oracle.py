#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes test vectors for the lenient UTF-16 <-> UTF-8 conversions, computed by Python's own codecs.

Python's "surrogatepass" error handler is the lenient form: an unpaired surrogate passes through as the
three-byte sequence of its own value, and such a sequence decodes back to it. Everything else that is
not well-formed UTF-8 is refused, and the vectors record how far a conversion gets before that.

Lines:
  U16 <units> : <bytes>            the UTF-8 of a UTF-16 sequence
  U8 <bytes> : <consumed> <units>  how many bytes convert before the first illegal or incomplete
                                   sequence, and the UTF-16 units they give

Random sequences first, then ASCII runs of every length up to 70 ended at every offset by a
non-ASCII unit or byte sequence, which the block copies of ASCII runs must stop at.
"""
import random
import sys


def units_to_str(units):
    raw = b"".join(u.to_bytes(2, "little") for u in units)
    return raw.decode("utf-16-le", "surrogatepass")


def str_to_units(text):
    raw = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(raw[i:i + 2], "little") for i in range(0, len(raw), 2)]


def convertible_prefix(data):
    try:
        return len(data), data.decode("utf-8", "surrogatepass")
    except UnicodeDecodeError as error:
        return error.start, data[:error.start].decode("utf-8", "surrogatepass")


def random_unit(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return rng.randrange(0x80)
    if kind == 1:
        return rng.randrange(0x80, 0x800)
    if kind in (2, 3):
        return rng.randrange(0xD800, 0xDC00)  # high surrogates, paired or not
    if kind in (4, 5):
        return rng.randrange(0xDC00, 0xE000)  # low surrogates
    return rng.randrange(0x10000)


def random_bytes(rng):
    pieces = []
    for _ in range(rng.randrange(1, 8)):
        kind = rng.randrange(6)
        if kind == 0:
            pieces.append(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4))))
        elif kind == 1:
            # a well-formed character, maybe cut short
            c = rng.choice([rng.randrange(0x80), rng.randrange(0x80, 0x800), rng.randrange(0x800, 0x10000),
                            rng.randrange(0x10000, 0x110000)])
            encoded = chr(c).encode("utf-8", "surrogatepass")
            pieces.append(encoded[:rng.randrange(1, len(encoded) + 1)])
        elif kind == 2:
            pieces.append(bytes([0xED, rng.randrange(0x80, 0xC0), rng.randrange(0x80, 0xC0)]))  # encoded surrogate
        elif kind == 3:
            lead = rng.choice([0xC0, 0xC1, 0xC2, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFC, 0xFF, 0x80, 0xBF])
            # any second byte: the bounds after E0, ED, F0 and F4 differ from the others'
            tail = [rng.randrange(256)] + [rng.randrange(0x80, 0xC0) for _ in range(rng.randrange(0, 4))]
            pieces.append(bytes([lead] + tail[:rng.randrange(0, len(tail) + 1)]))
        else:
            pieces.append(bytes(rng.randrange(0x20, 0x7F) for _ in range(rng.randrange(1, 5))))
    return b"".join(pieces)


# What ends an ASCII run: units of every kind that is not ASCII, and byte sequences well-formed,
# illegal and cut short.
RUN_ENDING_UNITS = [[0x80], [0xFF], [0x100], [0x7FF], [0x800], [0xD800], [0xDC00], [0xFFFF], [0xD83D, 0xDE00],
                    [0xFF80]]
RUN_ENDING_BYTES = [b"\xC3\xA9", b"\xE2\x82\xAC", b"\xF0\x9F\x98\x80", b"\x80", b"\xFF", b"\xC3",
                    b"\xED\xA0\x80", b"\xE0\x80\x80", b"\xF4\x90\x80\x80"]
LONGEST_RUN = 70  # more than two blocks of the widest copy (32 elements)


def ascii_run(rng, length):
    return [rng.randrange(0x80) for _ in range(length)]


def run_vectors(rng):
    """ASCII runs of every length up to LONGEST_RUN, alone and ended by a non-ASCII element at every
    offset, with ASCII behind it."""
    for length in range(LONGEST_RUN + 1):
        yield ascii_run(rng, length), None
        for position in range(length):
            yield ascii_run(rng, position), length - position


def write_run_vectors(out, rng):
    for kind, (run, rest) in enumerate(run_vectors(rng)):
        tail = [] if rest is None else RUN_ENDING_UNITS[kind % len(RUN_ENDING_UNITS)] + ascii_run(rng, rest)
        units = run + tail
        encoded = units_to_str(units).encode("utf-8", "surrogatepass")
        out.write("U16 %s : %s\n" % (" ".join("%04X" % u for u in units), encoded.hex(" ").upper()))
    for kind, (run, rest) in enumerate(run_vectors(rng)):
        tail = b"" if rest is None else RUN_ENDING_BYTES[kind % len(RUN_ENDING_BYTES)] + bytes(ascii_run(rng, rest))
        data = bytes(run) + tail
        consumed, text = convertible_prefix(data)
        out.write("U8 %s : %d %s\n" % (data.hex(" ").upper(), consumed,
                                        " ".join("%04X" % u for u in str_to_units(text))))


def main(path, count):
    rng = random.Random(20261222)
    with open(path, "w", newline="\n") as out:
        for _ in range(count):
            units = [random_unit(rng) for _ in range(rng.randrange(0, 12))]
            encoded = units_to_str(units).encode("utf-8", "surrogatepass")
            out.write("U16 %s : %s\n" % (" ".join("%04X" % u for u in units), encoded.hex(" ").upper()))
        for _ in range(count):
            data = random_bytes(rng)
            consumed, text = convertible_prefix(data)
            out.write("U8 %s : %d %s\n" % (data.hex(" ").upper(), consumed,
                                            " ".join("%04X" % u for u in str_to_units(text))))
        write_run_vectors(out, rng)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5000)
