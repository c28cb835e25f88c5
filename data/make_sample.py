#!/usr/bin/env python3
"""Writes the synthetic sample market that tickora_server serves by default.

The prices are invented: a random walk around a hand-drawn trend for each symbol, with a fixed
seed, so that running this script again gives the same files byte for byte. They only look like a
market of 1999-2001; they are no record of one.

    python3 data/make_sample.py [--out DIR]     (default: data/sample next to this script)

Writes DIR/SYMBOL.csv (Date,Open,High,Low,Close,Adj Close,Volume; oldest day first) and
DIR/names.csv. Standard library only.
"""

import argparse
import datetime
import math
import pathlib
import random

FIRST_DAY = datetime.date(1999, 1, 4)
LAST_DAY = datetime.date(2001, 12, 31)

# Days without trading, as (month, day), on top of the weekends.
US_HOLIDAYS = {(1, 1), (7, 4), (12, 25)}
PARIS_HOLIDAYS = {(1, 1), (5, 1), (12, 25), (12, 26)}

# symbol, name (at most 20 characters), seed, holidays, daily volume range, trend anchors
# (date, level) between which the log of the price is interpolated.
SYMBOLS = [
    ("^IXIC", "SAMPLE COMPOSITE", 1999, US_HOLIDAYS, (900_000_000, 1_900_000_000),
     [("1999-01-04", 2200.0), ("1999-10-15", 2800.0), ("2000-03-10", 4950.0), ("2000-05-23", 3200.0),
      ("2000-09-01", 4200.0), ("2000-12-29", 2470.0), ("2001-04-04", 1640.0), ("2001-09-21", 1420.0),
      ("2001-12-31", 1950.0)]),
    ("BOBJ", "SAMPLE HOLDINGS", 2000, US_HOLIDAYS, (400_000, 2_500_000),
     [("1999-01-04", 18.0), ("1999-12-31", 52.0), ("2000-03-15", 71.0), ("2000-08-01", 45.0),
      ("2000-12-29", 34.0), ("2001-06-29", 29.0), ("2001-12-31", 33.0)]),
    ("35000.PA", "SAMPLE PARIS SA", 2001, PARIS_HOLIDAYS, (50_000, 600_000),
     [("1999-01-04", 41.0), ("1999-12-31", 58.0), ("2000-09-04", 66.0), ("2001-03-22", 48.0),
      ("2001-12-31", 52.0)]),
]


def trading_days(holidays):
    day = FIRST_DAY
    while day <= LAST_DAY:
        if day.weekday() < 5 and (day.month, day.day) not in holidays:
            yield day
        day += datetime.timedelta(days=1)


def trend(anchors, day):
    points = [(datetime.date.fromisoformat(d), math.log(level)) for d, level in anchors]
    for (d0, l0), (d1, l1) in zip(points, points[1:]):
        if d0 <= day <= d1:
            share = (day - d0).days / max((d1 - d0).days, 1)
            return l0 + share * (l1 - l0)
    return points[-1][1]


def cents(value):
    return max(1, int(round(value * 100)))


def text(cents_value):
    return f"{cents_value // 100}.{cents_value % 100:02d}"


def series(seed, holidays, volumes, anchors):
    rng = random.Random(seed)
    deviation = 0.0  # log distance from the trend, pulled back a little every day
    previous_close = None
    rows = []
    for day in trading_days(holidays):
        deviation = 0.9 * deviation + rng.gauss(0.0, 0.018)
        close = cents(math.exp(trend(anchors, day) + deviation))
        if previous_close is None:
            previous_close = close
        open_ = cents(previous_close / 100 * (1 + rng.gauss(0.0, 0.006)))
        high = max(open_, close) + cents(max(open_, close) / 100 * abs(rng.gauss(0.0, 0.008)))
        low = max(1, min(open_, close) - cents(min(open_, close) / 100 * abs(rng.gauss(0.0, 0.008))))
        volume = rng.randint(*volumes)
        rows.append((day, open_, high, low, close, volume))
        previous_close = close
    return rows


def main():
    default_out = pathlib.Path(__file__).resolve().parent / "sample"
    parser = argparse.ArgumentParser(description="Writes the synthetic sample market.")
    parser.add_argument("--out", type=pathlib.Path, default=default_out, help="folder to write (default: %(default)s)")
    out = parser.parse_args().out
    out.mkdir(parents=True, exist_ok=True)
    for symbol, _, seed, holidays, volumes, anchors in SYMBOLS:
        lines = ["Date,Open,High,Low,Close,Adj Close,Volume"]
        for day, open_, high, low, close, volume in series(seed, holidays, volumes, anchors):
            assert low <= min(open_, close) and high >= max(open_, close) and volume < 2**31
            lines.append(f"{day.isoformat()},{text(open_)},{text(high)},{text(low)},{text(close)},{text(close)},{volume}")
        (out / f"{symbol}.csv").write_text("\n".join(lines) + "\n", encoding="ascii")
    names = ["# Synthetic sample market written by data/make_sample.py: invented prices, not market data.",
             "Symbol,Name"]
    for symbol, name, *_ in SYMBOLS:
        assert len(name) <= 20 and "N/A" not in name
        names.append(f"{symbol},{name}")
    (out / "names.csv").write_text("\n".join(names) + "\n", encoding="ascii")


if __name__ == "__main__":
    main()
