#!/usr/bin/env bash
# Builds this commit's tickora_server with bench/bounds/yfinance-prices-unread.patch applied, in a
# worktree of its own (build-bench/bound-server-SHA), and prints the server's path. That server
# takes every yfinance price as 185.65 without reading its digits or testing it, so its start-up
# on a yfinance market is the least that the folder's bytes, rows and other fields cost:
#   bench/market_forms.sh --forms "yf_single yf_history yf_download" --server "$(bench/bound_server.sh)"
# Uncommitted changes of this tree are not in it.
set -euo pipefail
cd "$(dirname "$0")/.."
sha=$(git rev-parse --verify 'HEAD^{commit}')
tree=$PWD/build-bench/bound-server-${sha:0:12}
if [[ ! -d $tree ]]; then
  git worktree prune
  git worktree add --detach "$tree" "$sha" >&2
  git -C "$tree" apply "$PWD/bench/bounds/yfinance-prices-unread.patch"
fi
(cd "$tree" && cmake --preset release -DTICKORA_BUILD_SERVER=ON) >&2
cmake --build "$tree/build-release" -j 8 --target tickora_server >&2
echo "$tree/build-release/service/tickora_server"
