# The client through real Dante as a SOCKS5 proxy, to tickora_server on port 80, in private network
# and mount namespaces: without authentication, and with Dante's username method for a user that
# exists only in the mount namespace. Both skip, never pass, without root or danted; CI installs it.
if(TARGET tickora_client_loopback AND TARGET tickora_server)
  foreach(mode none username)
    add_test(NAME dante_e2e_${mode}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/dante.sh $<TARGET_FILE:tickora_client_loopback>
              $<TARGET_FILE:tickora_server> ${PROJECT_SOURCE_DIR}/data/sample --${mode})
    set_tests_properties(dante_e2e_${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
endif()
