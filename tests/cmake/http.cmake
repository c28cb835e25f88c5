# Tests that need a private network namespace: the direct path to port 80 binds 127.0.0.1:80,
# which only root may do and which must not disturb the host.
#
# Area files are included in name order, so one that sorts before this file and wants
# tickora_add_netns_test includes it first: include(${CMAKE_CURRENT_LIST_DIR}/http.cmake).
include_guard(GLOBAL)

# tickora_add_netns_test(NAME TARGET FILTER): runs TARGET's tests matching the gtest FILTER under
# `unshare -n` with the loopback interface up and TICKORA_NETNS=1 in the environment. Skipped
# (never passed) when the namespace cannot be made, e.g. when not running as root.
function(tickora_add_netns_test name target filter)
  set(probe [=[
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! unshare -n true 2>/dev/null; then
  echo "SKIP: needs root, ip and unshare -n for a private network namespace"
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
]=])
  add_test(NAME ${name} COMMAND sh -c "${probe}" sh $<TARGET_FILE:${target}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT TICKORA_NETNS=1
    SKIP_RETURN_CODE 77
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests"
    TIMEOUT 120)
endfunction()

if(TARGET http_test)
  tickora_add_netns_test(http_port80_netns http_test "Port80.*")
endif()
