# The service's readers of what peers and the data folder send (request heads and targets,
# queries, HTTP dates, price files, names.csv), without Boost or the pages: the toolkit, the market
# and the request side of http/, so that the fuzz targets build them even where the server itself
# is not built. Included by service/CMakeLists.txt and by fuzz/CMakeLists.txt when the server is off.
set(tickora_service_dir ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
add_subdirectory(${tickora_service_dir}/core ${CMAKE_BINARY_DIR}/service/core)
add_subdirectory(${tickora_service_dir}/market ${CMAKE_BINARY_DIR}/service/market)
# Request heads and validators: the part of http/ that reads bytes and needs no networking.
add_library(tickora_service_request STATIC ${tickora_service_dir}/http/request_head.cpp
                                           ${tickora_service_dir}/http/validators.cpp)
target_include_directories(tickora_service_request PUBLIC ${tickora_service_dir}/http)
target_link_libraries(tickora_service_request PUBLIC tickora_service_core)
tickora_warnings(tickora_service_request)
add_library(tickora_service_parsers INTERFACE)
target_link_libraries(tickora_service_parsers INTERFACE tickora_service_market tickora_service_request)
