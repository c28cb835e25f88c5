# End-to-end tests of tickora_server: the real client through it directly and through tinyproxy,
# curl and squid against it (its web side too), hostile peers, a data folder as users fill it,
# pandas reading the API, and the pages in a browser. Each script starts its own peers on
# 127.0.0.1 and bounds every wait; a missing tinyproxy, squid, pandas or browser skips that test
# (CI installs them).
if(TARGET tickora_server)
  set(tickora_e2e ${PROJECT_SOURCE_DIR}/service/e2e)
  add_test(NAME service_e2e_client
    COMMAND bash ${tickora_e2e}/client.sh $<TARGET_FILE:tickora_server> $<TARGET_FILE:tickora_client>)
  add_test(NAME service_e2e_tinyproxy
    COMMAND bash ${tickora_e2e}/client.sh $<TARGET_FILE:tickora_server> $<TARGET_FILE:tickora_client> --tinyproxy)
  add_test(NAME service_e2e_options
    COMMAND bash ${tickora_e2e}/options.sh $<TARGET_FILE:tickora_server> ${PROJECT_VERSION})
  add_test(NAME service_e2e_curl COMMAND bash ${tickora_e2e}/curl.sh $<TARGET_FILE:tickora_server>)
  add_test(NAME service_e2e_hostile COMMAND bash ${tickora_e2e}/hostile.sh $<TARGET_FILE:tickora_server>)
  add_test(NAME service_e2e_data COMMAND bash ${tickora_e2e}/data.sh $<TARGET_FILE:tickora_server>)
  add_test(NAME service_e2e_forms COMMAND bash ${tickora_e2e}/forms.sh $<TARGET_FILE:tickora_server>)
  add_test(NAME service_e2e_squid COMMAND bash ${tickora_e2e}/squid.sh $<TARGET_FILE:tickora_server>)
  add_test(NAME service_e2e_faults COMMAND bash ${tickora_e2e}/faults.sh $<TARGET_FILE:tickora_server>)
  # 200 readers of a 100,000-day API history who read nothing: resident memory above idle.
  add_test(NAME service_e2e_unread_api COMMAND bash ${tickora_e2e}/unread_api.sh $<TARGET_FILE:tickora_server>)
  # SIGINT and SIGTERM during --check of a big folder, SIGTERM during a SIGHUP reload: each ends
  # the server within 0.5 s. It times the stops, so it runs beside no other timed test.
  add_test(NAME service_e2e_stops COMMAND bash ${tickora_e2e}/stops.sh $<TARGET_FILE:tickora_server>)
  set_tests_properties(service_e2e_stops PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK tickora_timing)
  # A data folder on a FUSE mount (bindfs), changed beneath it where no change notice reaches.
  add_test(NAME service_e2e_mount COMMAND bash ${tickora_e2e}/mount.sh $<TARGET_FILE:tickora_server>)
  # Entity tags, file times, Cache-Control, /healthz and a draining stop, as caches and balancers see them.
  add_test(NAME service_e2e_caches COMMAND bash ${tickora_e2e}/caches.sh $<TARGET_FILE:tickora_server>)
  # 30 s of wrk on both endpoints and 100 slow readers; memory and descriptors must stay level. It
  # holds two of ctest's jobs, never runs beside the browser test, which times the drawing of a
  # chart, and starts first (COST, in seconds): the longest tests set the length of a run.
  add_test(NAME service_e2e_load COMMAND bash ${tickora_e2e}/load.sh $<TARGET_FILE:tickora_server> 30)
  set_tests_properties(service_e2e_load PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 PROCESSORS 2
                       RESOURCE_LOCK tickora_timing COST 40)
  # Three replicas behind haproxy and nginx (deploy/) under wrk, each stopped by a draining SIGTERM
  # and started again: no request may fail, and a changed file must reach every path. About 30 s;
  # it loads the machine, so it holds four jobs and never runs beside the timed tests.
  add_test(NAME service_e2e_replicas COMMAND bash ${tickora_e2e}/replicas.sh $<TARGET_FILE:tickora_server>)
  set_tests_properties(service_e2e_replicas PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 PROCESSORS 4
                       RESOURCE_LOCK tickora_timing COST 35)
  add_test(NAME service_e2e_sample
    COMMAND bash ${tickora_e2e}/sample.sh $<TARGET_FILE:tickora_server> $<TARGET_FILE:tickora_client>
            ${PROJECT_SOURCE_DIR}/data)
  add_test(NAME service_e2e_web COMMAND bash ${tickora_e2e}/web.sh $<TARGET_FILE:tickora_server>)
  # pandas.read_csv on the CSV form of /api/v1/history against the sample's own files.
  add_test(NAME service_e2e_pandas
    COMMAND bash ${tickora_e2e}/pandas.sh $<TARGET_FILE:tickora_server> ${PROJECT_SOURCE_DIR}/data/sample)
  set_tests_properties(service_e2e_options service_e2e_client service_e2e_tinyproxy service_e2e_curl service_e2e_hostile
                       service_e2e_data service_e2e_forms service_e2e_squid service_e2e_faults service_e2e_unread_api
                       service_e2e_sample service_e2e_pandas service_e2e_web service_e2e_caches service_e2e_mount
                       PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  # The market and chart pages in Debian's Chromium, driven by the build's playwright-core; skipped
  # without node or chromium. It times the drawing of a chart, so the load test never runs beside it. Screenshots are left
  # in tests/screenshots of the build tree.
  add_test(NAME service_e2e_browser
    COMMAND sh -c [=[command -v node >/dev/null || { echo "SKIP: no node"; exit 77; }; exec node "$@"]=] sh
            ${tickora_e2e}/browser.cjs $<TARGET_FILE:tickora_server> ${PROJECT_SOURCE_DIR}/data/sample
            ${TICKORA_WEB_NODE_MODULES} ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
  set_tests_properties(service_e2e_browser PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
                       RESOURCE_LOCK tickora_timing COST 12)
  # bench/market_start.sh at a small size, so that the start-up benchmark cannot rot; its figures
  # are not judged here.
  add_test(NAME bench_market_start_quick
    COMMAND bash ${PROJECT_SOURCE_DIR}/bench/market_start.sh --files 20 --days 500 --rounds 1
            --server $<TARGET_FILE:tickora_server>)
  add_test(NAME bench_market_start_quick_6_decimals
    COMMAND bash ${PROJECT_SOURCE_DIR}/bench/market_start.sh --files 20 --days 500 --rounds 1 --decimals 6
            --server $<TARGET_FILE:tickora_server>)
  # bench/market_forms.sh the same way: every form is generated and served whole.
  add_test(NAME bench_market_forms_quick
    COMMAND bash ${PROJECT_SOURCE_DIR}/bench/market_forms.sh --files 20 --days 200 --rounds 1
            --server $<TARGET_FILE:tickora_server>)
  set_tests_properties(bench_market_start_quick bench_market_start_quick_6_decimals bench_market_forms_quick
                       PROPERTIES TIMEOUT 120)
  set_tests_properties(service_e2e_faults PROPERTIES COST 30)
  if(TICKORA_SANITIZE)
    set_tests_properties(service_e2e_hostile service_e2e_faults service_e2e_unread_api service_e2e_load
                         service_e2e_browser service_e2e_stops PROPERTIES ENVIRONMENT TICKORA_E2E_SANITIZED=1)
  endif()
endif()
