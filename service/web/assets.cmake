# The chart library comes from the npm registry: `npm ci` installs the exact versions of
# service/web/package-lock.json into the build tree (never into the sources), and the files the
# pages need are embedded with the pages' own scripts into a generated source of tickora_service.
# Node.js and npm are needed to build, never to run. Install scripts of packages are not run.
# Without the tests only the run-time packages are installed (no browser driver).
find_program(TICKORA_NPM npm)
if(NOT TICKORA_NPM)
  message(FATAL_ERROR "tickora_server needs npm (Debian: nodejs and npm) to install its chart library; "
                      "or configure with -DTICKORA_BUILD_SERVER=OFF")
endif()

set(tickora_web_source ${CMAKE_CURRENT_SOURCE_DIR})
set(tickora_web_build ${CMAKE_CURRENT_BINARY_DIR})
set(TICKORA_WEB_NODE_MODULES ${tickora_web_build}/node_modules CACHE INTERNAL "npm packages of the pages")
set(tickora_npm_options ci --no-audit --no-fund --ignore-scripts --loglevel=error)
if(NOT TICKORA_BUILD_TESTS)
  list(APPEND tickora_npm_options --omit=dev)
endif()
set(tickora_npm_stamp ${tickora_web_build}/npm-ci.stamp)
file(MAKE_DIRECTORY ${tickora_web_build})
add_custom_command(
  OUTPUT ${tickora_npm_stamp}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tickora_web_source}/package.json
          ${tickora_web_source}/package-lock.json ${tickora_web_build}
  COMMAND ${TICKORA_NPM} ${tickora_npm_options}
  COMMAND ${CMAKE_COMMAND} -E touch ${tickora_npm_stamp}
  WORKING_DIRECTORY ${tickora_web_build}
  DEPENDS ${tickora_web_source}/package.json ${tickora_web_source}/package-lock.json
  COMMENT "npm ci: the chart library of the pages"
  VERBATIM)

set(tickora_chart_library ${TICKORA_WEB_NODE_MODULES}/lightweight-charts)
# URL|FILE; the server chooses the Content-Type from the URL's extension.
set(tickora_assets
  "/assets/lightweight-charts.js|${tickora_chart_library}/dist/lightweight-charts.standalone.production.js"
  "/assets/lightweight-charts-LICENSE.txt|${tickora_chart_library}/LICENSE"
  "/assets/market.js|${tickora_web_source}/market.js"
  "/assets/chart.js|${tickora_web_source}/chart.js"
  "/assets/style.css|${tickora_web_source}/style.css"
  "/assets/site.js|${tickora_web_source}/site.js"
  "/assets/icon.svg|${tickora_web_source}/icon.svg"
  "/assets/favicon.ico|${tickora_web_source}/favicon.ico")
# The installed files change only with the npm stamp; the pages' own files are watched one by one.
set(tickora_asset_files "")
foreach(entry IN LISTS tickora_assets)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 1 file)
  if(file MATCHES "^${tickora_web_source}/")
    list(APPEND tickora_asset_files ${file})
  endif()
endforeach()

set(tickora_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/assets.cpp)
add_custom_command(
  OUTPUT ${tickora_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${tickora_assets_cpp} "-DASSETS=${tickora_assets}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
  DEPENDS ${tickora_npm_stamp} ${tickora_asset_files} ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
  COMMENT "Embedding the pages' assets"
  VERBATIM)
