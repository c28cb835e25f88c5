# The service's readers of what peers and the data folder send (request heads and targets,
# queries, HTTP dates, price files, names.csv), without networking or the pages: a library of its
# own, so that the fuzz targets build it even where the server itself is not built.
# Included by service/CMakeLists.txt and by fuzz/CMakeLists.txt when the server is off.
set(tickora_service_dir ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
add_library(tickora_service_parsers STATIC
  ${tickora_service_dir}/market.cpp ${tickora_service_dir}/decimal.cpp ${tickora_service_dir}/price_file.cpp ${tickora_service_dir}/http_date.cpp
  ${tickora_service_dir}/request_head.cpp ${tickora_service_dir}/query.cpp ${tickora_service_dir}/log.cpp
  ${tickora_service_dir}/web_format.cpp)
target_include_directories(tickora_service_parsers PUBLIC ${tickora_service_dir})
target_link_libraries(tickora_service_parsers PUBLIC Threads::Threads)
tickora_warnings(tickora_service_parsers)
