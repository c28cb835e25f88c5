#!/usr/bin/env bash
# What an idle tickora_server costs: the processor time it takes over SECONDS while nothing in
# its data folder changes and nobody asks anything, from /proc/PID/stat, as a share of one core.
# Its change scan runs at the default interval; the folder holds FILES price files.
#   bench/idle_scan.sh [--files N] [--seconds S] [--server BIN] [-- SERVER_OPTIONS...]
# Defaults: 2000 files of 250 days (bench/make_market.py), 60 s, build-release/service/tickora_server (else build/).
set -euo pipefail
cd "$(dirname "$0")/.."
files=2000
seconds=60
server=""
extra=()
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--files N] [--seconds S] [--server BIN] [-- SERVER_OPTIONS...]" >&2; exit 2 ;;
  esac
done
if [[ -z $server ]]; then
  server=build-release/service/tickora_server
  [[ -x $server ]] || server=build/service/tickora_server
fi
[[ -x $server ]] || { echo "no server at $server (build it first)" >&2; exit 1; }
source tools/serve.sh

work=$(mktemp -d /tmp/tickora-idle-XXXXXX)
serve_pid=""
trap '[[ -n $serve_pid ]] && serve_stop "$serve_pid"; rm -rf "$work"' EXIT
bench/make_market.py "$work/data" "$files" 250

serve_start "$work/out" "$work/err" "$server" --port 0 --quiet --data "$work/data" "${extra[@]}"
sleep 12  # past the settling of files just written, so that only the steady scan is measured
ticks() { awk "{ print \$14 + \$15 }" "/proc/$serve_pid/stat"; }
user_ticks() { awk "{ print \$14 }" "/proc/$serve_pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
user_before=$(user_ticks)
t0=$(date +%s%N)
sleep "$seconds"
after=$(ticks)
user_after=$(user_ticks)
t1=$(date +%s%N)
awk -v t="$((after - before))" -v u="$((user_after - user_before))" -v hz="$hz" -v ns="$((t1 - t0))" \
    -v files="$files" 'BEGIN {
  cpu = t / hz; wall = ns / 1e9
  printf "idle, %d files, default scan interval: %.2f s of processor time (%.2f s in the kernel) in %.1f s = %.2f%% of one core\n",
         files, cpu, (t - u) / hz, wall, 100 * cpu / wall }'
