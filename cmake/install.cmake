# Installation: the programs and their manual pages for users, and the
# reader and converter as a static library with a CMake package and a
# pkg-config file for programs that embed them.
#
#   cmake --install build --prefix /usr/local
#   cmake --install build --component runtime      (programs and man pages only)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(tonexlat_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/tonexlat)
set(tonexlat_pkgconfigdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed as libtonexlat.a and imported as tonexlat::tonexlat; inside this
# build it keeps its target name tonexlat_core.
set_target_properties(tonexlat_core PROPERTIES
  OUTPUT_NAME tonexlat
  EXPORT_NAME tonexlat)

# The headers an embedding program includes. The checked allocators, the
# tick arithmetic and the file loader stay internal to the library.
set(tonexlat_public_headers
  ${PROJECT_SOURCE_DIR}/src/ints.h
  ${PROJECT_SOURCE_DIR}/src/parsemidi.h
  ${PROJECT_SOURCE_DIR}/src/midimerge.h
  ${PROJECT_SOURCE_DIR}/src/convert.h)

set(tonexlat_programs tonexlat)
set(tonexlat_manpages ${PROJECT_SOURCE_DIR}/man/tonexlat.1)
if(TARGET tonexlat-dump)
  list(APPEND tonexlat_programs tonexlat-dump)
  list(APPEND tonexlat_manpages ${PROJECT_SOURCE_DIR}/man/tonexlat-dump.1)
endif()

install(TARGETS ${tonexlat_programs}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${tonexlat_manpages}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(TARGETS tonexlat_core EXPORT tonexlatTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${tonexlat_public_headers}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tonexlat COMPONENT development)

install(EXPORT tonexlatTargets
  NAMESPACE tonexlat::
  FILE tonexlatTargets.cmake
  DESTINATION ${tonexlat_cmakedir}
  COMPONENT development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/tonexlatConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tonexlatConfig.cmake
  INSTALL_DESTINATION ${tonexlat_cmakedir})
# While the major version is 0, a new minor version may change the API.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tonexlatConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tonexlatConfig.cmake
  ${PROJECT_BINARY_DIR}/tonexlatConfigVersion.cmake
  DESTINATION ${tonexlat_cmakedir}
  COMPONENT development)

# pkg-config wants absolute paths, and the prefix is only known when the
# install runs (`cmake --install --prefix` may differ from the configured
# one), so the file is made then, in the build tree, and installed from there.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(tonexlat_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(tonexlat_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(tonexlat_pc_file ${PROJECT_BINARY_DIR}/tonexlat.pc)
install(CODE "
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PC_LIBDIR [[${tonexlat_pc_LIBDIR}]])
  set(PC_INCLUDEDIR [[${tonexlat_pc_INCLUDEDIR}]])
  set(PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/tonexlat.pc.in]] [[${tonexlat_pc_file}]] @ONLY)
  " COMPONENT development)
install(FILES ${tonexlat_pc_file}
  DESTINATION ${tonexlat_pkgconfigdir} COMPONENT development)

# Installs this very build into a scratch prefix and builds a small program
# against it, once through find_package and once through pkg-config. Under
# the sanitizers the installed library would need their runtime to link.
if(BUILD_TESTING AND NOT TONEXLAT_SANITIZE)
  if(TARGET tonexlat-dump)
    set(tonexlat_test_dump 1)
  else()
    set(tonexlat_test_dump 0)
  endif()
  set(tonexlat_test_env
    TX_BUILD_DIR=${PROJECT_BINARY_DIR}
    TX_CONFIG=$<CONFIG>
    TX_CONSUMER=${PROJECT_SOURCE_DIR}/tests/install/consumer
    TX_CMAKE=${CMAKE_COMMAND}
    TX_GENERATOR=${CMAKE_GENERATOR}
    TX_CXX=${CMAKE_CXX_COMPILER}
    TX_VERSION=${PROJECT_VERSION}
    TX_BINDIR=${CMAKE_INSTALL_BINDIR}
    TX_LIBDIR=${CMAKE_INSTALL_LIBDIR}
    TX_MANDIR=${CMAKE_INSTALL_MANDIR}
    TX_DUMP=${tonexlat_test_dump})
  add_test(NAME install_and_consume
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/run.sh)
  set_tests_properties(install_and_consume PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "${tonexlat_test_env}")
endif()
