# Shared by ./demo and ./test: how many jobs the build and ctest may run, and a build tree made by
# another generator turned into one that Ninja can reuse. Source it from a bash script.

# The jobs: one per core, at most one per 1.5 GiB of available memory (a Boost.Beast or CLI11
# unit takes up to about 1 GiB to compile), at least one. CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL, when set, are kept.
tickora_jobs() {
  local cores memory_kib by_memory
  cores=$(nproc)
  memory_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  by_memory=$((memory_kib / (1536 * 1024)))
  ((by_memory >= 1)) || by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(tickora_jobs)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}

# tickora_ninja_tree DIR: a tree configured by another generator (Make, before the presets chose
# Ninja) cannot be configured again by Ninja; its cache is dropped, and the sources' objects are
# built again once.
tickora_ninja_tree() {
  local cache=$1/CMakeCache.txt
  [[ -f $cache ]] || return 0
  grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" && return 0
  echo "== $1 was configured by another generator; configuring it again for Ninja"
  rm -rf "$cache" "$1/CMakeFiles"
}
