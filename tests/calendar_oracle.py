#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes day numbers of Gregorian dates computed by Python's datetime: day number = ordinal + 1721424.

Lines: <year> <month> <day> <day number> <day of week, 0 for Sunday>
"""
import datetime
import random
import sys


def main(path):
    rng = random.Random(1582)
    first = datetime.date(1582, 10, 15).toordinal()
    last = datetime.date(9999, 12, 31).toordinal()
    ordinals = set(range(first, first + 400)) | set(range(last - 400, last + 1))
    for year in (1600, 1700, 1800, 1899, 1900, 1970, 2000, 2100, 2400, 9996):
        start = datetime.date(year, 2, 1).toordinal()
        ordinals |= set(range(start, start + 40))
    ordinals |= {rng.randrange(first, last + 1) for _ in range(20000)}
    with open(path, "w", newline="\n") as out:
        for ordinal in sorted(ordinals):
            date = datetime.date.fromordinal(ordinal)
            out.write("%d %d %d %d %d\n" % (date.year, date.month, date.day, ordinal + 1721424,
                                            date.isoweekday() % 7))


if __name__ == "__main__":
    main(sys.argv[1])
