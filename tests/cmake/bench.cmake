# bench/run --quick end to end on this build tree's binaries, so the benchmark script cannot rot:
# it serves small generated answers, checks that tickora, mawk and Python print the same lines and
# prints the table. Its figures are never judged here. Left out without python3; skipped without
# curl, mawk or GNU time.
if(NOT TICKORA_BUILD_BENCH)
  return()
endif()
find_program(TICKORA_PYTHON3 python3)
if(NOT TICKORA_PYTHON3)
  return()
endif()

set(tickora_bench_probe [=[
for tool in curl mawk /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: bench/run needs $tool"; exit 77; }
done
exec "$@"
]=])
set(tickora_bench_options --quick --bin-dir ${PROJECT_BINARY_DIR})
if(TICKORA_SANITIZE)
  list(APPEND tickora_bench_options --no-callgrind)  # valgrind cannot run sanitized binaries
endif()
add_test(NAME bench_run_quick
  COMMAND sh -c "${tickora_bench_probe}" sh ${TICKORA_PYTHON3} ${PROJECT_SOURCE_DIR}/bench/run ${tickora_bench_options})
set_tests_properties(bench_run_quick PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# The bounds of bench/bounds/ are patches to this tree's sources: they must still apply, or the
# figures they give in docs/performance.md could not be taken again. Skipped outside a git checkout
# (a source package).
set(tickora_bounds_probe [=[
git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIP: not a git checkout"; exit 77; }
for patch in "$1"/bench/bounds/*.patch; do
  git -C "$1" apply --check "$patch" || { echo "$patch no longer applies"; exit 1; }
done
]=])
add_test(NAME bench_bounds_apply COMMAND sh -c "${tickora_bounds_probe}" sh ${PROJECT_SOURCE_DIR})
set_tests_properties(bench_bounds_apply PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
