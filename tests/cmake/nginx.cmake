# The client against real nginx on port 80 in a private network namespace (name-based virtual
# hosts: only the Host line reaches the named site), directly and through real tinyproxy. Both
# skip, never pass, without root, nginx or tinyproxy; CI installs both.
if(TARGET tickora_client_loopback)
  foreach(mode direct tinyproxy)
    add_test(NAME nginx_e2e_${mode}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/nginx.sh $<TARGET_FILE:tickora_client_loopback> --${mode})
    set_tests_properties(nginx_e2e_${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
endif()
