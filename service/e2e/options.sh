#!/usr/bin/env bash
# tickora_server's command line: --help and --version on standard output with status 0, and an
# unknown option or a bad value refused with status 2, named on one line of standard error and
# followed by the pointer to --help. None of these starts the service.
#   options.sh SERVER VERSION
set -euo pipefail
server=$1
version=$2
source "$(dirname "$0")/common.sh"

try="Try 'tickora_server --help'."
# check LABEL STATUS OUT_PATTERN ERR_PATTERN ARGS...: runs the server for at most 10 s.
check() {
  local label=$1 want_status=$2 out_pattern=$3 err_pattern=$4 status=0
  shift 4
  timeout 10 "$server" "$@" >"$work/out" 2>"$work/err" || status=$?
  ((status == want_status)) || fail "$label: status $status, not $want_status; stderr: $(cat "$work/err")"
  [[ $(cat "$work/out") == $out_pattern ]] || fail "$label: stdout was: $(cat "$work/out")"
  [[ $(cat "$work/err") == $err_pattern ]] || fail "$label: stderr was: $(cat "$work/err")"
  echo "ok: $label"
}

check "--version" 0 "tickora_server $version" "" --version
check "--help" 0 "*Usage: *--port*--data*--version*" "" --help
check "-h" 0 "*Usage: *" "" -h
check "unknown option" 2 "" "tickora_server: *--no-such-option*"$'\n'"$try" --no-such-option
check "stray argument" 2 "" "tickora_server: *stray*"$'\n'"$try" stray
check "port not a number" 2 "" "tickora_server: *--port*abc*"$'\n'"$try" --port abc
check "port out of range" 2 "" "tickora_server: *--port*70000*"$'\n'"$try" --port 70000
check "threads out of range" 2 "" "tickora_server: --threads*0*"$'\n'"$try" --threads 0
check "timeout without a value" 2 "" "tickora_server: --request-timeout*"$'\n'"$try" --request-timeout
check "missing data folder" 2 "" "tickora_server: --data*$work/none*"$'\n'"$try" --data "$work/none"
check "--version wins over the other options" 0 "tickora_server $version" "" --port 0 --version
