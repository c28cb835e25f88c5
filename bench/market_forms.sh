#!/usr/bin/env bash
# Start-up of tickora_server on one market written in each form of price file that it reads, next
# to the same market in Yahoo's form, timed in the same rounds taking turns: FILES symbols of DAYS
# days, the same prices in every form (yfinance's as the single-precision floats it writes). Prints
# one line per form: the medians of both start-ups, their ratio, and the ratio of the folders'
# sizes (a form that spells each day out in more bytes has more to read).
#   bench/market_forms.sh [--files N] [--days N] [--rounds N] [--forms "yahoo nasdaq ..."] [--server BIN]
# Defaults: 2000 files of 2500 days (5 million rows), 3 rounds, every form.
set -euo pipefail
cd "$(dirname "$0")/.."
files=2000
days=2500
rounds=3
forms="nasdaq plain yf_history yf_download yf_single investing stooq_bulk alpha_vantage semicolon tab"
server=build/service/tickora_server
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --forms) forms=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--days N] [--rounds N] [--forms LIST] [--server BIN]" >&2; exit 2 ;;
  esac
done
[[ -x $server ]] || { echo "no server at $server (build it first)" >&2; exit 1; }

work=$(mktemp -d /tmp/tickora-forms-XXXXXX)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Twenty distinct series in every form, SYMBOL standing for the symbol where a form repeats it.
python3 - "$work/templates" "$days" $forms yahoo <<'EOF'
import datetime, os, random, struct, sys
out, days, forms = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def f32(x):  # how yfinance writes a price: the double of its single-precision value
    return repr(struct.unpack("f", struct.pack("f", x))[0])
def grouped(x):
    return f"{x:,.2f}"
def comma(x):
    return f"{x:,.2f}".replace(",", " ").replace(".", ",").replace(" ", ".")
def short_volume(v):
    return f"{v / 1e6:.2f}M" if v >= 1e6 else f"{v / 1e3:.2f}K"
for t in range(20):
    rng = random.Random(t)
    price = rng.uniform(5, 500)
    day = datetime.date(1980, 1, 1)
    rows = []
    while len(rows) < days:
        day += datetime.timedelta(days=1)
        if day.weekday() >= 5:
            continue
        price = max(1.0, price * (1 + rng.gauss(0, 0.02)))
        o, c = price * (1 + rng.gauss(0, 0.005)), price
        rows.append((day, round(o, 2), round(max(o, c) * 1.01, 2), round(min(o, c) * 0.99, 2), round(c, 2),
                     round(c * 0.98, 2), rng.randrange(10**5, 10**8)))
    for form in forms:
        os.makedirs(os.path.join(out, form), exist_ok=True)
        if form == "yahoo":
            lines = ["Date,Open,High,Low,Close,Adj Close,Volume"] + [
                f"{d.isoformat()},{o:.2f},{h:.2f},{l:.2f},{c:.2f},{a:.2f},{v}" for d, o, h, l, c, a, v in rows]
        elif form == "nasdaq":
            lines = ["Date,Close/Last,Volume,Open,High,Low"] + [
                f"{d:%m/%d/%Y},${c:.2f},{v},${o:.2f},${h:.2f},${l:.2f}" for d, o, h, l, c, a, v in reversed(rows)]
        elif form == "plain":
            lines = ["Date,Open,High,Low,Close,Volume"] + [
                f"{d.isoformat()},{o:.2f},{h:.2f},{l:.2f},{c:.2f},{v}" for d, o, h, l, c, a, v in rows]
        elif form == "yf_history":
            lines = ["Date,Open,High,Low,Close,Volume,Dividends,Stock Splits"] + [
                f"{d.isoformat()} 00:00:00-05:00,{f32(o)},{f32(h)},{f32(l)},{f32(c)},{v},0.0,0.0"
                for d, o, h, l, c, a, v in rows]
        elif form == "yf_download":
            lines = ["Price,Adj Close,Close,High,Low,Open,Volume", "Ticker" + ",SYMBOL" * 6, "Date,,,,,,"] + [
                f"{d.isoformat()},{f32(a)},{f32(c)},{f32(h)},{f32(l)},{f32(o)},{v}" for d, o, h, l, c, a, v in rows]
        elif form == "yf_single":
            lines = ["Date,Close,High,Low,Open,Volume"] + [
                f"{d.isoformat()},{f32(c)},{f32(h)},{f32(l)},{f32(o)},{v}" for d, o, h, l, c, a, v in rows]
        elif form == "investing":
            lines = ['"Date","Price","Open","High","Low","Vol.","Change %"'] + [
                f'"{d:%m/%d/%Y}","{grouped(c)}","{grouped(o)}","{grouped(h)}","{grouped(l)}","{short_volume(v)}","0.12%"'
                for d, o, h, l, c, a, v in reversed(rows)]
        elif form == "stooq_bulk":
            lines = ["<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>"] + [
                f"SYMBOL,D,{d:%Y%m%d},000000,{o:.2f},{h:.2f},{l:.2f},{c:.2f},{v},0" for d, o, h, l, c, a, v in rows]
        elif form == "alpha_vantage":
            lines = ["timestamp,open,high,low,close,adjusted_close,volume,dividend_amount,split_coefficient"] + [
                f"{d.isoformat()},{o:.4f},{h:.4f},{l:.4f},{c:.4f},{a:.4f},{v},0.0000,1.0"
                for d, o, h, l, c, a, v in reversed(rows)]
        elif form == "semicolon":
            lines = ["Datum;Eröffnung;Hoch;Tief;Schluss;Volumen"] + [
                f"{d:%d.%m.%Y};{comma(o)};{comma(h)};{comma(l)};{comma(c)};{v}" for d, o, h, l, c, a, v in rows]
        elif form == "tab":
            lines = ["Date\tOpen\tHigh\tLow\tClose\tVolume"] + [
                f"{d.isoformat()}\t{o:.2f}\t{h:.2f}\t{l:.2f}\t{c:.2f}\t{v}" for d, o, h, l, c, a, v in rows]
        else:
            sys.exit(f"unknown form {form}")
        with open(os.path.join(out, form, f"{t}"), "w") as f:
            f.write("\n".join(lines) + "\n")
EOF

# FORM DIR: the market in that form; a symbol of its own in each file where the form names it.
make_folder() {
  local form=$1 dir=$2 i name symbol
  mkdir -p "$dir"
  for ((i = 0; i < files; i++)); do
    name=S$i.csv symbol=S$i
    [[ $form == stooq_bulk ]] && name=s$i.us.txt symbol=S$i.US
    if [[ $form == stooq_bulk || $form == yf_download ]]; then
      sed "s/SYMBOL/$symbol/g" "$work/templates/$form/$((i % 20))" >"$dir/$name"
    else
      cp "$work/templates/$form/$((i % 20))" "$dir/$name"
    fi
  done
}

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# BIN DIR: the time from start to the ready line, in ms; every file must be served.
start_ms() {
  local t0 ready ms
  t0=$(now_ns)
  coproc SERVER { exec "$server" --port 0 --quiet --reload-interval 0 --data "$1" 2>"$work/server.err"; }
  server_pid=$SERVER_PID
  read -r ready <&"${SERVER[0]}"
  ms=$((($(now_ns) - t0) / 1000000))
  [[ $ready == "tickora_server listening on "* ]] || { echo "no ready line: $ready" >&2; exit 1; }
  grep -qx "tickora_server: $files symbols from $1" "$work/server.err" ||
    { echo "not every file was loaded from $1: $(head -3 "$work/server.err")" >&2; exit 1; }
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  echo "$ms"
}

make_folder yahoo "$work/yahoo"
echo "market: $files files x $days days in each form; medians of $rounds rounds, each form timed in turn with Yahoo's"
yahoo_bytes=$(du -sb "$work/yahoo" | cut -f1)
printf '| %-14s | %10s | %10s | %6s | %6s |\n' "form" "form ms" "Yahoo ms" "ratio" "bytes"
printf '| %-14s | %10s | %10s | %6s | %6s |\n' "----" "-------" "--------" "-----" "-----"
for form in $forms; do
  make_folder "$form" "$work/$form"
  form_runs=() yahoo_runs=()
  for ((r = 0; r < rounds; r++)); do
    yahoo_runs+=("$(start_ms "$work/yahoo")")
    form_runs+=("$(start_ms "$work/$form")")
  done
  form_bytes=$(du -sb "$work/$form" | cut -f1)
  [[ $form == yahoo ]] || rm -rf "${work:?}/$form"  # Yahoo's folder is timed with every form
  f=$(printf '%s\n' "${form_runs[@]}" | median)
  y=$(printf '%s\n' "${yahoo_runs[@]}" | median)
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
  printf '| %-14s | %10s | %10s | %6s | %6s |\n' "$form" "$f" "$y" "$(ratio "$f" "$y")" "$(ratio "$form_bytes" "$yahoo_bytes")"
done
