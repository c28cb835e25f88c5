#!/usr/bin/env bash
# Starts the tickora_server installed under PREFIX without --data and fetches a quote of the first
# sample symbol: the server must find the sample data installed beside it, whatever the prefix.
# Usage: server_sample.sh PREFIX. Exits 77 (skipped) without curl.
set -euo pipefail
prefix=$1
command -v curl >/dev/null || { echo "no curl: skipped"; exit 77; }

mapfile -t samples < <(find "$prefix/share/tickora/sample" -maxdepth 1 -regextype posix-extended \
  -regex '.*/[A-Za-z0-9]+\.csv' ! -name names.csv -printf '%f\n' | sort)
((${#samples[@]})) || { echo "no sample price file under $prefix/share/tickora/sample" >&2; exit 1; }
symbol=${samples[0]%.csv}

source "$(dirname "$0")/../../tools/serve.sh"
scratch=$(mktemp -d)
serve_pid=""
trap 'serve_stop "$serve_pid" || true; rm -rf "$scratch"' EXIT

# Started from another directory, so that only its own location can lead it to the data.
serve_start "$scratch/out" "$scratch/err" bash -c 'cd "$1" && exec "$2" --port 0 --quiet' sh "$scratch" \
  "$prefix/bin/tickora_server"
url="http://127.0.0.1:$serve_port/d/quotes.csv?s=$symbol&f=snl1d1t1c1ohgv&e=.csv"
curl -fsS --max-time 10 -o "$scratch/quote" "$url" || { echo "no answer from $url" >&2; exit 1; }
cat "$scratch/quote"
# A server without the data still answers, with a quote of six or more N/A fields.
line=$(grep -m1 -F "$symbol" "$scratch/quote" || true)
[[ -n $line ]] || { echo "the answer has no quote of $symbol" >&2; exit 1; }
missing=$(grep -o 'N/A' <<<"$line" | wc -l || true)
((missing < 6)) || { echo "the server has no data for $symbol: it did not find its sample" >&2; exit 1; }
