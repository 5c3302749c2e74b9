#!/usr/bin/env python3
# ISO weeks and days of the year from Python's datetime. Input: one date per line as year month day; output: the
# ISO week and the day of the year per line.
import datetime
import sys

out = []
with open(sys.argv[1]) as dates:
    for line in dates:
        year, month, day = map(int, line.split())
        d = datetime.date(year, month, day)
        out.append("%d %d" % (d.isocalendar()[1], d.timetuple().tm_yday))
print("\n".join(out))
