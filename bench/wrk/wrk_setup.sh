# Shared by the wrk scripts: sourced with the script's arguments [BUILD_DIR] [WRK_ARGS...], it goes
# to the top of the tree and sets build (default build) and wrk_args (default -t2 -c50 -d5s), a
# scratch folder $work, and a trap that stops serve_pid and every pid in pids and removes $work.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${1:-build}
shift || true
wrk_args=("$@")
((${#wrk_args[@]})) || wrk_args=(-t2 -c50 -d5s)
source tools/serve.sh
work=$(mktemp -d)
pids=()
serve_pid=""
trap 'for p in "${pids[@]}" "$serve_pid"; do serve_stop "$p" || true; done; rm -rf "$work"' EXIT
