# The functions that declare tests, included by tests/CMakeLists.txt before any test.

# tickora_add_test(NAME SOURCES...): one GoogleTest binary, every test discovered by CTest.
function(tickora_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tickora_test_support GTest::gtest_main)
  add_dependencies(${name} tickora_client)
  tickora_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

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
