# A second build of the library and client whose three server names are localhost, so that tests
# in a private network namespace can serve the direct path (origin form, port 80) themselves, and
# a web server there can pick its site by the Host line.
get_target_property(tickora_sources tickora SOURCES)
list(TRANSFORM tickora_sources PREPEND ${PROJECT_SOURCE_DIR}/)
add_library(tickora_loopback STATIC ${tickora_sources})
target_include_directories(tickora_loopback PUBLIC ${PROJECT_SOURCE_DIR}/lib)
target_compile_definitions(tickora_loopback PRIVATE
  TICKORA_US_QUOTE_SERVER="localhost" TICKORA_EU_QUOTE_SERVER="localhost" TICKORA_HISTORY_SERVER="localhost"
  TICKORA_VERSION="${PROJECT_VERSION}" TICKORA_TEST_HOOKS)
target_link_libraries(tickora_loopback PUBLIC Threads::Threads)
tickora_warnings(tickora_loopback)

add_executable(tickora_client_loopback ${PROJECT_SOURCE_DIR}/client/client.cpp)
target_link_libraries(tickora_client_loopback PRIVATE tickora_loopback tickora_client_support)
tickora_warnings(tickora_client_loopback)

add_dependencies(client_test tickora_client_loopback)
target_compile_definitions(client_test PRIVATE
  TICKORA_LOOPBACK_CLIENT_PATH="$<TARGET_FILE:tickora_client_loopback>")
tickora_add_netns_test(client_port80_netns client_test "Port80Client.*")
