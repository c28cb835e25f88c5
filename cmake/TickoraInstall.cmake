# Install rules and packaging: the library with its header, the programs, the sample data and the
# man pages; a relocatable CMake package (tickora::tickora) and pkg-config file; CPack for a
# Debian package and a tarball.
#
# Nothing installed names the install prefix: the CMake package and tickora.pc locate themselves
# from their own directory, so the same tree works under /usr, /usr/local or any other prefix.
include(CMakePackageConfigHelpers)

set(TICKORA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tickora"
    CACHE STRING "Where tickoraConfig.cmake is installed, relative to the prefix")
set(TICKORA_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where tickora.pc is installed, relative to the prefix")
set(TICKORA_PACKAGE_CONTACT "tickora maintainers <maintainers@tickora.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

foreach(dir IN ITEMS TICKORA_INSTALL_CMAKEDIR TICKORA_INSTALL_PKGCONFIGDIR CMAKE_INSTALL_INCLUDEDIR
                     CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix for the package to relocate")
  endif()
endforeach()

# The header is installed as <prefix>/include/tickora/stocks.h. Both <prefix>/include (for
# #include <tickora/stocks.h>) and <prefix>/include/tickora (for #include <stocks.h>, as in-tree
# code writes it) are on the consumer's path; the second comes from the target itself.
install(TARGETS tickora
  EXPORT tickoraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/lib/stocks.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tickora)

install(TARGETS tickora_client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/tickora_client.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/tickora.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

if(TARGET tickora_server)
  install(TARGETS tickora_server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/tickora_server.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The server looks for its default data at <exe dir>/../share/tickora/sample.
  if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
    message(WARNING "tickora_server finds its sample data only under bin/../share/tickora/sample; "
                    "with CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and "
                    "CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} it needs --data")
  endif()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tickora/sample)

# The CMake package: find_package(tickora) gives the imported target tickora::tickora.
install(EXPORT tickoraTargets
  NAMESPACE tickora::
  FILE tickoraTargets.cmake
  DESTINATION ${TICKORA_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tickoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tickoraConfig.cmake
  INSTALL_DESTINATION ${TICKORA_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may break the interface, so 0.x only accepts the same minor version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(tickora_compatibility SameMinorVersion)
else()
  set(tickora_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tickoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY ${tickora_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/tickoraConfig.cmake ${PROJECT_BINARY_DIR}/tickoraConfigVersion.cmake
  DESTINATION ${TICKORA_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from ${pcfiledir}, the directory the .pc file is read from.
file(RELATIVE_PATH tickora_pc_to_prefix "/prefix/${TICKORA_INSTALL_PKGCONFIGDIR}" "/prefix")
string(REGEX REPLACE "/$" "" tickora_pc_to_prefix "${tickora_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tickora.pc.in ${PROJECT_BINARY_DIR}/tickora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tickora.pc DESTINATION ${TICKORA_INSTALL_PKGCONFIGDIR})

# CPack: `cpack -G DEB` for a Debian package under /usr, `cpack -G TGZ` for a tarball that
# unpacks into any prefix. Build packages from a tree configured without tests, so that no test
# seam ships.
set(CPACK_PACKAGE_NAME tickora)
set(CPACK_PACKAGE_VENDOR tickora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TICKORA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stock quotes and daily price history library and client")
if(TARGET tickora_server)
  set(tickora_server_text ",\nthe local quote service tickora_server with sample prices")
else()
  set(tickora_server_text "")
endif()
set(CPACK_PACKAGE_DESCRIPTION
    "tickora fetches current stock quotes and daily price history over HTTP/1.0,\n"
    "directly or through an HTTP proxy, and returns them as linked lists of records.\n"
    "This package holds the static C/C++ library with its header, CMake package and\n"
    "pkg-config file, the command-line client tickora_client${tickora_server_text}\n"
    "and the manual pages.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, cmake")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/out/" "/\\\\.cache/")
# The Debian package installs under /usr; the tarball stays relative to where it is unpacked.
# A tree with test seams compiled in refuses to be packaged.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/tickoraCPackOptions.cmake)
set(tickora_cpack_options [=[
cmake_policy(VERSION 3.25)
if(@TICKORA_TEST_HOOKS@)
  message(FATAL_ERROR "this tree has test seams compiled in; package a tree configured with "
                      "-DTICKORA_BUILD_TESTS=OFF (cmake --preset release)")
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
]=])
string(CONFIGURE "${tickora_cpack_options}" tickora_cpack_options @ONLY)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "${tickora_cpack_options}")
include(CPack)
