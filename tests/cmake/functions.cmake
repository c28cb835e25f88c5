# The functions that declare tests, included by tests/CMakeLists.txt before any test.

# tickora_add_test(NAME SOURCES...): one GoogleTest binary, every test discovered by CTest.
function(tickora_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tickora_test_support GTest::gtest_main)
  add_dependencies(${name} tickora_client)
  tickora_warnings(${name})
  # The Port80 tests bind 127.0.0.1:80 and run only inside a private network namespace
  # (tickora_add_netns_test below); listed here they would only ever skip.
  tickora_discover_gtests(${name} TEST_FILTER "-Port80*")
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
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\];SKIP: "
    FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests"
    TIMEOUT 120)
endfunction()

# tickora_label_tests(): gives every test added by add_test in this directory its CTest labels,
# by name: `unit` (fast, no tool beyond the build), `e2e` (real processes and peers), `browser`
# (Chromium), and also `slow` for the few that take tens of seconds. Every such test also skips on
# a line "SKIP: WHAT IS MISSING", which ctest's post-test step prints. A test that no pattern
# names fails the configure, so none is left without a label.
function(tickora_label_tests)
  set(patterns
    "^(c_consumer|tests_all_listed)$|unit"
    "^service_e2e_browser$|browser"
    "^(service_e2e_load|service_e2e_faults|service_e2e_replicas|packaging_add_subdirectory)$|e2e,slow"
    "^(.*_netns|nginx_e2e_.*|dante_e2e_.*|service_e2e_.*|packaging_.*|bench_.*)$|e2e")
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(labels "")
    foreach(entry IN LISTS patterns)
      string(REPLACE "|" ";" parts "${entry}")
      list(POP_BACK parts label)
      list(JOIN parts "|" pattern)
      if(test MATCHES "${pattern}")
        set(labels "${label}")
        break()
      endif()
    endforeach()
    if(labels STREQUAL "")
      message(FATAL_ERROR "test ${test} has no label: name it in tickora_label_tests()")
    endif()
    string(REPLACE "," ";" labels "${labels}")
    set_property(TEST ${test} PROPERTY LABELS ${labels})
    get_property(skip_expression TEST ${test} PROPERTY SKIP_REGULAR_EXPRESSION)
    if(NOT "SKIP: " IN_LIST skip_expression)
      set_property(TEST ${test} APPEND PROPERTY SKIP_REGULAR_EXPRESSION "SKIP: ")
    endif()
  endforeach()
endfunction()
