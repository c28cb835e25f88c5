# The installed tickora from the outside: an install into a scratch prefix, then the consumer
# project of tests/consumer built and run against it with find_package and with pkg-config, a C
# program compiled with pkg-config's flags alone, and the consumer with tickora as a subdirectory.
# None of it needs root or touches anything outside the build tree.
if(NOT TICKORA_INSTALL)
  return()
endif()

set(tickora_packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(tickora_packaging_prefix ${tickora_packaging_dir}/prefix)
set(tickora_consumer_source ${CMAKE_CURRENT_SOURCE_DIR}/consumer)

# Consumers are built with the same compilers, and with the same sanitizers when the library
# carries them (an instrumented static library does not link into an uninstrumented program).
set(tickora_consumer_flags "")
if(TICKORA_SANITIZE)
  set(tickora_consumer_flags "-fsanitize=${TICKORA_SANITIZE} -fno-omit-frame-pointer")
endif()
set(tickora_consumer_options
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=$<IF:$<CONFIG:>,Release,$<CONFIG>>
  "-DCMAKE_C_FLAGS=${tickora_consumer_flags}"
  "-DCMAKE_CXX_FLAGS=${tickora_consumer_flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${tickora_consumer_flags}"
  -DTICKORA_WERROR=${TICKORA_WERROR})

add_test(NAME packaging_install
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${tickora_packaging_prefix}
          -DCONFIG=$<CONFIG> -P ${tickora_consumer_source}/install.cmake)
set_tests_properties(packaging_install PROPERTIES FIXTURES_SETUP tickora_installed TIMEOUT 120)

# tickora_add_consumer_test(NAME MODE [OPTIONS...]): the consumer project built and tested by
# ctest --build-and-test with TICKORA_CONSUMER=MODE.
function(tickora_add_consumer_test name mode)
  add_test(NAME ${name}
    COMMAND ${CMAKE_CTEST_COMMAND}
      --build-and-test ${tickora_consumer_source} ${tickora_packaging_dir}/${name}
      --build-generator ${CMAKE_GENERATOR}
      --build-makeprogram ${CMAKE_MAKE_PROGRAM}
      --build-options ${tickora_consumer_options} -DTICKORA_CONSUMER=${mode} ${ARGN}
      --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

tickora_add_consumer_test(packaging_find_package package
  -DCMAKE_PREFIX_PATH=${tickora_packaging_prefix}
  -DTICKORA_PREFIX=${tickora_packaging_prefix}
  -DTICKORA_VERSION=${PROJECT_VERSION})
# A C project, in which CMake links with the C driver.
tickora_add_consumer_test(packaging_find_package_c_only package
  -DCMAKE_PREFIX_PATH=${tickora_packaging_prefix}
  -DTICKORA_PREFIX=${tickora_packaging_prefix}
  -DTICKORA_C_ONLY=ON)
tickora_add_consumer_test(packaging_pkg_config pkg-config
  -DTICKORA_PREFIX=${tickora_packaging_prefix}
  -DTICKORA_VERSION=${PROJECT_VERSION})
tickora_add_consumer_test(packaging_add_subdirectory subdirectory
  -DTICKORA_SOURCE_DIR=${PROJECT_SOURCE_DIR})
set_tests_properties(packaging_add_subdirectory PROPERTIES COST 12)  # builds tickora again

add_test(NAME packaging_pkg_config_cc
  COMMAND ${CMAKE_COMMAND} -DCC=${CMAKE_C_COMPILER} -DSOURCE=${tickora_consumer_source}/consumer.c
          -DOUTPUT=${tickora_packaging_dir}/pkg_config_cc "-DEXTRA_FLAGS=${tickora_consumer_flags}"
          -P ${tickora_consumer_source}/pkg_config_cc.cmake)

set_tests_properties(packaging_find_package packaging_find_package_c_only packaging_pkg_config
                     packaging_pkg_config_cc PROPERTIES
  FIXTURES_REQUIRED tickora_installed)
# Only the scratch prefix's tickora.pc may be found, never one installed on the machine.
set_tests_properties(packaging_pkg_config packaging_pkg_config_cc PROPERTIES
  ENVIRONMENT "PKG_CONFIG_LIBDIR=${tickora_packaging_prefix}/${TICKORA_INSTALL_PKGCONFIGDIR};PKG_CONFIG_PATH=")
set_tests_properties(packaging_pkg_config_cc PROPERTIES TIMEOUT 120)

# The man pages format without a single groff warning.
find_program(TICKORA_GROFF groff)
if(TICKORA_GROFF)
  foreach(page IN ITEMS tickora_client.1 tickora_server.1 tickora.3)
    add_test(NAME packaging_man_${page}
      COMMAND ${TICKORA_GROFF} -man -ww -z -Tutf8 ${PROJECT_SOURCE_DIR}/man/${page})
    set_tests_properties(packaging_man_${page} PROPERTIES
      FAIL_REGULAR_EXPRESSION "warning|error" TIMEOUT 30)
  endforeach()
endif()

# The installed server, started from elsewhere without --data, serves the sample installed beside it.
if(TARGET tickora_server)
  add_test(NAME packaging_server_sample
    COMMAND ${tickora_consumer_source}/server_sample.sh ${tickora_packaging_prefix})
  set_tests_properties(packaging_server_sample PROPERTIES
    FIXTURES_REQUIRED tickora_installed SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()

# The systemd unit, pointed at this build's server, passes systemd-analyze verify without a word.
if(TARGET tickora_server)
  add_test(NAME packaging_unit_verify
    COMMAND sh -c [=[
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze (Debian: systemd)"; exit 77; }
mkdir -p "$3"
sed "s|/usr/bin/tickora_server|$1|" "$2" >"$3/tickora-server.service"
out=$(systemd-analyze verify --man=no "$3/tickora-server.service" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
]=] sh $<TARGET_FILE:tickora_server> ${PROJECT_SOURCE_DIR}/deploy/tickora-server.service
       ${tickora_packaging_dir}/unit)
  set_tests_properties(packaging_unit_verify PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()

# The one version, from project(), is the one the man pages and debian/changelog name.
add_test(NAME packaging_versions_agree
  COMMAND sh -c [=[
version=$1 source=$2 status=0
for page in "$source"/man/*.[0-9]; do
  grep -q "^\.TH .* \"tickora $version\"" "$page" || { echo "$page: .TH does not name tickora $version"; status=1; }
done
head -n 1 "$source/debian/changelog" | grep -q "^tickora ($version[-)]" ||
  { echo "debian/changelog does not start with tickora ($version)"; status=1; }
exit "$status"
]=] sh ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR})
set_tests_properties(packaging_versions_agree PROPERTIES TIMEOUT 30)
