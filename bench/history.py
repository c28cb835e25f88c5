"""The history report's lines from the history answer at URL, with urllib and csv.

Usage: history.py URL. Prints the date as YYMMDD, open, high, low and close as "%8.3f" and the
volume as "%d", one line per day, as a Python user would write it.
"""
import csv
import io
import sys
import urllib.request

MONTHS = {name: number for number, name in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"], 1)}


def main():
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(sys.argv[1]) as answer:
        text = answer.read().decode("latin-1")
    rows = csv.reader(io.StringIO(text))
    next(rows)
    lines = []
    for row in rows:
        day, month, year = row[0].split("-")
        lines.append("%02d%02d%02d,%8.3f,%8.3f,%8.3f,%8.3f,%d\n" % (
            int(year) % 100, MONTHS[month], int(day) % 100,
            float(row[1]), float(row[2]), float(row[3]), float(row[4]), int(row[5])))
    sys.stdout.write("".join(lines))


if __name__ == "__main__":
    main()
