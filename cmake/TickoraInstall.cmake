# Install rules: the library with its header, the programs, the sample data and the man pages; a
# relocatable CMake package (tickora::tickora) and pkg-config file. The Debian packages (debian/)
# split this same install into tickora-client, tickora-server and libtickora-dev.
#
# Nothing installed names the install prefix: the CMake package and tickora.pc locate themselves
# from their own directory, so the same tree works under /usr, /usr/local or any other prefix.
include(CMakePackageConfigHelpers)

set(TICKORA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tickora"
    CACHE STRING "Where tickoraConfig.cmake is installed, relative to the prefix")
set(TICKORA_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where tickora.pc is installed, relative to the prefix")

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
