#!/usr/bin/env bash
# Starts the tickora_server installed under PREFIX without --data and fetches a quote of the first
# sample symbol: the server must find the sample data installed beside it, whatever the prefix.
# Usage: server_sample.sh PREFIX. Exits 77 (skipped) without curl or python3.
set -euo pipefail
prefix=$1
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done

mapfile -t samples < <(find "$prefix/share/tickora/sample" -maxdepth 1 -regextype posix-extended \
  -regex '.*/[A-Za-z0-9]+\.csv' ! -name names.csv -printf '%f\n' | sort)
((${#samples[@]})) || { echo "no sample price file under $prefix/share/tickora/sample" >&2; exit 1; }
symbol=${samples[0]%.csv}

scratch=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    for _ in $(seq 50); do
      state=$(ps -o stat= -p "$server" || true)
      [[ -z $state || $state == Z* ]] && break
      sleep 0.2
    done
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Started from another directory, so that only its own location can lead it to the data.
(cd "$scratch" && exec "$prefix/bin/tickora_server" --port "$port" --quiet) &
server=$!
url="http://127.0.0.1:$port/d/quotes.csv?s=$symbol&f=snl1d1t1c1ohgv&e=.csv"
for _ in $(seq 50); do
  curl -fsS --max-time 5 -o "$scratch/quote" "$url" 2>/dev/null && break
  sleep 0.2
done
[[ -f $scratch/quote ]] || { echo "no answer from $url" >&2; exit 1; }
cat "$scratch/quote"
# A server without the data still answers, with a quote of six or more N/A fields.
line=$(grep -m1 -F "$symbol" "$scratch/quote" || true)
[[ -n $line ]] || { echo "the answer has no quote of $symbol" >&2; exit 1; }
missing=$(grep -o 'N/A' <<<"$line" | wc -l || true)
((missing < 6)) || { echo "the server has no data for $symbol: it did not find its sample" >&2; exit 1; }
