#!/usr/bin/env python3
"""Writes a synthetic market for the benchmarks: FILES price files S0.csv ... of DAYS trading days
each, in Yahoo's form with an adjusted close, prices with DECIMALS decimals (default 2).

  bench/make_market.py OUT FILES DAYS [DECIMALS]

Twenty distinct series are made and copied round-robin, so that every file is parsed in full and
writing the folder takes seconds, not minutes.
"""
import datetime
import os
import random
import shutil
import sys


def series(seed, days, decimals):
    rng = random.Random(seed)
    price = rng.uniform(5, 500)
    day = datetime.date(1980, 1, 1)
    lines = ["Date,Open,High,Low,Close,Adj Close,Volume"]
    while len(lines) <= days:
        day += datetime.timedelta(days=1)
        if day.weekday() >= 5:
            continue
        price = max(1.0, price * (1 + rng.gauss(0, 0.02)))
        o, c = price * (1 + rng.gauss(0, 0.005)), price
        h, l = max(o, c) * 1.01, min(o, c) * 0.99
        prices = ",".join(f"{p:.{decimals}f}" for p in (o, h, l, c, c * 0.98))
        lines.append(f"{day.isoformat()},{prices},{rng.randrange(10**5, 10**8)}")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    out, files, days = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    decimals = int(sys.argv[4]) if len(sys.argv) == 5 else 2
    os.makedirs(out, exist_ok=True)
    for i in range(files):
        path = os.path.join(out, f"S{i}.csv")
        if i < 20:
            with open(path, "w") as f:
                f.write(series(i, days, decimals))
        else:
            shutil.copy(os.path.join(out, f"S{i % 20}.csv"), path)


main()
