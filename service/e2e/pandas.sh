#!/usr/bin/env bash
# pandas -> tickora_server: the CSV form of /api/v1/history read with read_csv(url, parse_dates=...)
# holds exactly the days of the source file; the JSON form holds the same exact decimals.
# Skipped without a python3 that has pandas (Debian: python3-pandas).
#   pandas.sh SERVER DATA_DIR
set -euo pipefail
server=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

python=
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import pandas' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [[ -z $python ]]; then
  echo "SKIP: no python3 with pandas (python3-pandas)"
  exit 77
fi

start_server --data "$data" --quiet
timeout 60 "$python" - "http://127.0.0.1:$port" "$data" <<'PY' || fail "pandas comparison"
import decimal, json, sys, urllib.parse, urllib.request
import pandas as pd

base, data = sys.argv[1], sys.argv[2]
symbols = json.load(urllib.request.urlopen(base + "/api/v1/symbols", timeout=10))
assert [s["symbol"] for s in symbols] == sorted(s["symbol"] for s in symbols), symbols
assert symbols, "no symbols"

for entry in symbols:
    symbol = entry["symbol"]
    source = pd.read_csv(f"{data}/{symbol}.csv", parse_dates=["Date"]).sort_values("Date", ignore_index=True)
    if "Adj Close" not in source:
        source["Adj Close"] = source["Close"]
    quoted = urllib.parse.quote(symbol, safe="")
    served = pd.read_csv(f"{base}/api/v1/history/{quoted}?format=csv", parse_dates=["date"])
    assert list(served.columns) == ["date", "open", "high", "low", "close", "adj_close", "volume"], served.columns
    assert str(served["date"].dtype) == "datetime64[ns]", served.dtypes
    assert str(served["volume"].dtype) == "int64", served.dtypes
    expected = source[["Date", "Open", "High", "Low", "Close", "Adj Close", "Volume"]].copy()
    expected.columns = served.columns
    pd.testing.assert_frame_equal(served, expected, check_exact=True)
    assert entry["first"] == served["date"].iloc[0].strftime("%Y-%m-%d"), entry
    assert entry["last"] == served["date"].iloc[-1].strftime("%Y-%m-%d"), entry

    # A range: from and to are both included.
    first, last = served["date"].iloc[10], served["date"].iloc[20]
    ranged = pd.read_csv(f"{base}/api/v1/history/{quoted}?from={first:%Y-%m-%d}&to={last:%Y-%m-%d}&format=csv",
                         parse_dates=["date"])
    pd.testing.assert_frame_equal(ranged, served.iloc[10:21].reset_index(drop=True), check_exact=True)

    # JSON: the same days, with prices as exact two-place decimals.
    raw = urllib.request.urlopen(f"{base}/api/v1/history/{quoted}", timeout=10).read().decode()
    days = json.loads(raw, parse_float=decimal.Decimal)
    assert len(days) == len(served), (len(days), len(served))
    for day, row in zip(days, served.itertuples(index=False)):
        assert day["date"] == f"{row.date:%Y-%m-%d}", (day, row)
        for field in ("open", "high", "low", "close", "adj_close"):
            value = day[field]
            assert isinstance(value, decimal.Decimal) and value.as_tuple().exponent == -2, (field, day)
            assert float(value) == getattr(row, field), (field, day, row)
        assert day["volume"] == row.volume, (day, row)
    print(f"ok: {symbol}: {len(served)} days")
PY
echo "ok: pandas reads the CSV form as the source file"
