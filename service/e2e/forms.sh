#!/usr/bin/env bash
# A data folder of one price file of each form that is read, plus three that are refused, against
# the real server: --check, /api/v1/problems, /table.csv and the market page.
#   forms.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

data=$work/data
mkdir -p "$data"
# Each source's form, two days of 2024 each (stooq's bulk file and Alpha Vantage newest first).
cat >"$data/YHOO.csv" <<'EOF'
Date,Open,High,Low,Close,Adj Close,Volume
2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700
2024-01-03,184.22,185.88,183.43,184.25,183.55,58414500
EOF
cat >"$data/NSDQ.csv" <<'EOF'
Date,Close/Last,Volume,Open,High,Low
01/03/2024,$184.25,58414460,$184.22,$185.88,$183.43
01/02/2024,$185.64,82488670,$187.15,$188.44,$183.885
EOF
cat >"$data/STQ.csv" <<'EOF'
Date,Open,High,Low,Close,Volume
2024-01-02,187.15,188.44,183.885,185.64,82488674
2024-01-03,184.22,185.88,183.43,184.25,58414460
EOF
cat >"$data/YFH.csv" <<'EOF'
Date,Open,High,Low,Close,Volume,Dividends,Stock Splits
2024-01-02 00:00:00-05:00,186.03,187.32,182.81,131.52999877929688,82488700,0.0,0.0
2024-01-03 00:00:00-05:00,183.12,184.76,182.33,183.15,58414500,0.24,0.0
EOF
cat >"$data/YFD.csv" <<'EOF'
Price,Adj Close,Close,High,Low,Open,Volume
Ticker,YFD,YFD,YFD,YFD,YFD,YFD
Date,,,,,,
2024-01-02,184.94,185.64,188.44,183.89,187.15,82488700
2024-01-03,183.55,184.25,185.88,183.43,184.22,58414500
EOF
cat >"$data/YFX.csv" <<'EOF'
Date,Close,High,Low,Open,Volume
2024-01-02,185.64,188.44,183.89,187.15,82488700
2024-01-03,184.25,185.88,183.43,184.22,58414500
EOF
cat >"$data/INV.csv" <<'EOF'
"Date","Price","Open","High","Low","Vol.","Change %"
"01/03/2024","4,704.81","4,725.07","4,729.29","4,699.71","3.95B","-0.80%"
"01/02/2024","4,742.83","4,745.20","4,754.33","4,722.67","230.50K","-0.57%"
EOF
cat >"$data/aapl.us.txt" <<'EOF'
<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>
AAPL.US,D,20240103,000000,184.22,185.88,183.43,184.25,58414460,0
AAPL.US,D,20240102,000000,187.15,188.44,183.885,185.64,82488674,0
EOF
cat >"$data/AV.csv" <<'EOF'
timestamp,open,high,low,close,adjusted_close,volume,dividend_amount,split_coefficient
2024-01-03,161.0,161.73,160.08,160.1,155.0873,4086086,0.0000,1.0
2024-01-02,161.0,163.29,160.5,162.78,157.6843,3293434,0.0000,1.0
EOF
cat >"$data/DAX.csv" <<'EOF'
Datum;Eröffnung;Hoch;Tief;Schluss;Volumen
03.01.2024;16.952,33;16.981,05;16.662,55;16538,39;84.123.456
02.01.2024;16.756,04;16.969,17;16.733,51;16.769,36;1.234
EOF
printf 'Date\tOpen\tHigh\tLow\tClose\tVolume\n2024-01-02\t187.15\t188.44\t183.89\t185.64\t8.25e7\n2024-01-03\t184.22\t185.88\t183.43\t184.25\t1.5E6\n' \
  >"$data/TAB.csv"
printf '\xEF\xBB\xBFDate,Open,High,Low,Close,Adj Close,Volume,,\r\n2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700,,\r\nDate,Open,High,Low,Close,Adj Close,Volume,,\r\n2024-01-02,187.15,188.44,183.89,185.64,184.94,82488700,,\r\n2024-01-03,184.22,185.88,183.43,184.25,183.55,58414500\r\n' \
  >"$data/PASTE.csv"
# Three refused: a yfinance download of two tickers, weekly stooq data, a decimal comma in a comma file.
cat >"$data/PAIR.csv" <<'EOF'
Price,Close,Close,Volume,Volume
Ticker,AAPL,MSFT,AAPL,MSFT
Date,,,,
2024-01-02,185.64,370.87,82488700,25258600
EOF
cat >"$data/wk.us.txt" <<'EOF'
<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>
WK.US,W,20240105,000000,187.15,188.44,183.885,185.64,82488674,0
EOF
cat >"$data/COMMA.csv" <<'EOF'
Date,Open,High,Low,Close,Volume
2024-01-02,1.50,1.60,1.40,1.55,100
2024-01-03,1.50,"12,5",1.40,1.55,100
EOF

# --- --check: one line per file, then the count; status 1 for the refused ones
status=0
"$server" --check --data "$data" >"$work/check.txt" || status=$?
[[ $status == 1 ]] || fail "--check: status $status with refused files: $(cat "$work/check.txt")"
cat >"$work/check.expected" <<EOF
$data/AV.csv: AV, Alpha Vantage adjusted, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/COMMA.csv:3: High "12,5" is not a price (this file uses "," as field separator and "." as decimal point)
$data/DAX.csv: DAX, semicolon-separated, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/INV.csv: INV, investing.com, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/NSDQ.csv: NSDQ, Nasdaq, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/PAIR.csv:2: a yfinance download of 2 tickers ("AAPL", "MSFT"); a file holds one symbol: save each ticker to its own file, as with df.xs("AAPL", axis=1, level=1).to_csv(...)
$data/PASTE.csv: PASTE, Yahoo, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped, 1 day given twice with the same values, kept once
$data/STQ.csv: STQ, plain CSV, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/TAB.csv: TAB, tab-separated, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/YFD.csv: YFD, yfinance download, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/YFH.csv: YFH, yfinance history, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/YFX.csv: YFX, plain CSV, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/YHOO.csv: YHOO, Yahoo, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/aapl.us.txt: AAPL.US, stooq bulk, 2 days from 2024-01-02 to 2024-01-03, 0 rows skipped
$data/wk.us.txt:2: <PER> "W" is not D: only daily data is served
12 files served, 3 refused, 1 note
EOF
diff -u "$work/check.expected" "$work/check.txt" >&2 || fail "--check on one file of each form"
echo "ok: --check names each file's form or its refusal, and counts them"

# --- served: the days of each form, the problems and the page
start_server --data "$data"
history() { c "$base/table.csv?s=$1"; }
head='Date,Open,High,Low,Close,Volume,Adj Close'
expect_history() {
  local symbol=$1 want=$2
  [[ $(history "$symbol") == "$head"$'\n'"$want" ]] || fail "$symbol: $(history "$symbol")"
}
expect_history YHOO $'3-Jan-24,184.22,185.88,183.43,184.25,58414500,183.55\n2-Jan-24,187.15,188.44,183.89,185.64,82488700,184.94'
expect_history YFH $'3-Jan-24,183.12,184.76,182.33,183.15,58414500,183.15\n2-Jan-24,186.03,187.32,182.81,131.53,82488700,131.53'
expect_history YFD $'3-Jan-24,184.22,185.88,183.43,184.25,58414500,183.55\n2-Jan-24,187.15,188.44,183.89,185.64,82488700,184.94'
expect_history INV $'3-Jan-24,4725.07,4729.29,4699.71,4704.81,3950000000,4704.81\n2-Jan-24,4745.20,4754.33,4722.67,4742.83,230500,4742.83'
expect_history AAPL.US $'3-Jan-24,184.22,185.88,183.43,184.25,58414460,184.25\n2-Jan-24,187.15,188.44,183.885,185.64,82488674,185.64'
expect_history AV $'3-Jan-24,161.00,161.73,160.08,160.10,4086086,155.0873\n2-Jan-24,161.00,163.29,160.50,162.78,3293434,157.6843'
expect_history DAX $'3-Jan-24,16952.33,16981.05,16662.55,16538.39,84123456,16538.39\n2-Jan-24,16756.04,16969.17,16733.51,16769.36,1234,16769.36'
expect_history TAB $'3-Jan-24,184.22,185.88,183.43,184.25,1500000,184.25\n2-Jan-24,187.15,188.44,183.89,185.64,82500000,185.64'
expect_history PASTE $'3-Jan-24,184.22,185.88,183.43,184.25,58414500,183.55\n2-Jan-24,187.15,188.44,183.89,185.64,82488700,184.94'
echo "ok: /table.csv serves the days of each form"

problems=$(c "$base/api/v1/problems")
python3 - "$problems" <<'PY' || fail "/api/v1/problems: $problems"
import json, sys
problems = json.loads(sys.argv[1])
refused = {p["file"]: p for p in problems if p["kind"] == "refused"}
assert sorted(refused) == ["COMMA.csv", "PAIR.csv", "wk.us.txt"], refused
assert refused["COMMA.csv"]["line"] == 3 and refused["COMMA.csv"]["column"] == "High", refused
assert refused["wk.us.txt"]["column"] == "<PER>", refused
assert "df.xs(\"AAPL\", axis=1, level=1).to_csv(...)" in refused["PAIR.csv"]["message"], refused
notes = [p for p in problems if p["kind"] == "note"]
assert [n["file"] for n in notes] == ["PASTE.csv"], notes
PY
echo "ok: /api/v1/problems lists the refused files and the note"

page=$(c "$base/")
grep -qF '<a href="#problems">3 files not served</a>' <<<"$page" || fail "market page: no link to the panel"
grep -qF '<span class="file">wk.us.txt</span> line 2, column &lt;PER&gt;: &lt;PER&gt; &quot;W&quot; is not D' <<<"$page" ||
  fail "market page: no line for wk.us.txt"
echo "ok: the market page links to its panel of the files not served"
