#!/usr/bin/env bash
# A data folder on a FUSE mount (bindfs of a scratch folder), changed through the folder beneath
# it, as an NFS client or another mount of the same files changes it: inotify on the mount hears
# nothing, so only the scan every --reload-interval can see the change. It must be served within
# two intervals. Skips (77) without bindfs, or where FUSE cannot mount (no /dev/fuse, no rights).
#   mount.sh SERVER
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

command -v bindfs >/dev/null || { echo "SKIP: bindfs is not installed (Debian: bindfs)"; exit 77; }
make_market "$work/real"
touch -d "@$(($(date +%s) - 60))" "$work/real"/*.csv
mkdir "$work/mnt"
# Without its attribute cache: a mount's cache (FUSE's 1 s by default, NFS's 3 s and more) delays
# when a change can be seen at all, before any scan.
bindfs -o attr_timeout=0,entry_timeout=0,negative_timeout=0 "$work/real" "$work/mnt" 2>"$work/bindfs.err" || { echo "SKIP: FUSE cannot mount here: $(cat "$work/bindfs.err")"; exit 77; }
unmount() { fusermount3 -u "$work/mnt" 2>/dev/null || fusermount -u "$work/mnt" 2>/dev/null || umount "$work/mnt" || true; }
trap 'cleanup_all' EXIT
cleanup_all() {
  local pid
  for pid in "${extra_pids[@]}" $server_pid; do serve_stop "$pid" || true; done
  server_pid=""
  extra_pids=()
  unmount
  cleanup
}

interval=0.5
start_server --data "$work/mnt" --reload-interval "$interval"
still_answers "on the mount"

# served_within MS PATTERN: whether the BOBJ history holds PATTERN within MS milliseconds; prints
# how long it took.
served_within() {
  local start now
  start=$(date +%s%3N)
  while true; do
    now=$(date +%s%3N)
    if c "$base/table.csv?s=BOBJ" | grep -q "$2"; then
      echo "$((now - start)) ms"
      return 0
    fi
    ((now - start <= $1)) || return 1
    sleep 0.05
  done
}
# Two intervals, and 150 ms for this loop's own polling and requests.
limit_ms=$(python3 -c "print(int(2 * $interval * 1000) + 150)")

# Rewritten in place beneath the mount, and then published by a rename beneath it.
printf 'Date,Open,High,Low,Close,Volume\n2000-08-02,45,46,45,46.10,2\n' >"$work/real/BOBJ.csv"
took=$(served_within "$limit_ms" '^2-Aug-00,') || fail "a file rewritten beneath the mount was not served within $limit_ms ms"
echo "ok: a file rewritten beneath the mount served after $took"
printf 'Date,Open,High,Low,Close,Volume\n2000-08-03,45,46,45,46.20,2\n' >"$work/real/.BOBJ.csv.new"
mv "$work/real/.BOBJ.csv.new" "$work/real/BOBJ.csv"
took=$(served_within "$limit_ms" '^3-Aug-00,') || fail "a file renamed beneath the mount was not served within $limit_ms ms"
echo "ok: a file renamed beneath the mount served after $took"
# A new symbol and a removed one.
printf 'Date,Open,High,Low,Close,Volume\n2000-08-03,1,2,1,1.50,2\n' >"$work/real/NEW.csv"
rm "$work/real/35000.PA.csv"
sleep "$(python3 -c "print(2 * $interval + 0.2)")"
[[ $(c "$base/d/quotes.csv?s=NEW&f=sl1") == '"NEW",1.50' ]] || fail "a new file beneath the mount is not served"
[[ $(c "$base/d/quotes.csv?s=35000.PA&f=sl1") == '"35000.PA",N/A' ]] || fail "a removed file is still served"
echo "ok: new and removed files beneath the mount"
