# Installation: the programs and their manual pages for users, and the
# library libtonexlat (static, or shared with BUILD_SHARED_LIBS, or both with
# TONEXLAT_BOTH_LIBRARIES) with its one header <tonexlat/tonexlat.h>, a CMake
# package and a pkg-config file for programs that embed it.
#
#   cmake --install build --prefix /usr/local
#   cmake --install build --component runtime      (programs and man pages only)
#   cmake --install build --component library      (the shared library itself)
#   cmake --install build --component development  (header, static library or
#                                                   the .so link, packages)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(tonexlat_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/tonexlat)
set(tonexlat_pkgconfigdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(tonexlat_programs tonexlat tonexlat-check tonexlat-midi tonexlat-wad tonexlat-render)
set(tonexlat_manpages ${PROJECT_SOURCE_DIR}/man/tonexlat.1 ${PROJECT_SOURCE_DIR}/man/tonexlat-check.1
  ${PROJECT_SOURCE_DIR}/man/tonexlat-midi.1 ${PROJECT_SOURCE_DIR}/man/tonexlat-wad.1
  ${PROJECT_SOURCE_DIR}/man/tonexlat-render.1)
if(TARGET tonexlat-dump)
  list(APPEND tonexlat_programs tonexlat-dump)
  list(APPEND tonexlat_manpages ${PROJECT_SOURCE_DIR}/man/tonexlat-dump.1)
endif()

install(TARGETS ${tonexlat_programs}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${tonexlat_manpages}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# tonexlat_lib is imported as tonexlat::tonexlat, the other kind of a build of
# both as tonexlat::tonexlat_static or _shared. A DLL goes beside the
# programs, its import library into the library directory.
install(TARGETS ${tonexlat_libraries} EXPORT tonexlatTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/include/tonexlat/tonexlat.h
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

# tonexlat.pc finds the prefix from its own place, ${pcfiledir}, so that an
# installed tree still works where it is moved or unpacked, as the CMake
# package does. Only a library directory outside the prefix (an absolute
# CMAKE_INSTALL_LIBDIR) gets the absolute prefix, which is only known when
# the install runs (`cmake --install --prefix` may differ from the
# configured one): the file is made then, in the build tree, and installed
# from there.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(tonexlat_pc_prefix "\"\${CMAKE_INSTALL_PREFIX}\"")
else()
  file(RELATIVE_PATH tonexlat_pc_up /prefix/${tonexlat_pkgconfigdir} /prefix)
  string(REGEX REPLACE "/$" "" tonexlat_pc_up "${tonexlat_pc_up}")
  set(tonexlat_pc_prefix "[[\${pcfiledir}/${tonexlat_pc_up}]]")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(tonexlat_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(tonexlat_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The shared library records its own needs; a static one leaves the C++
# runtime to the program, which a C program must name (pkg-config --static).
if(BUILD_SHARED_LIBS)
  set(tonexlat_pc_cflags "-DTONEXLAT_SHARED")
else()
  set(tonexlat_pc_cflags "")
endif()
set(tonexlat_pc_libs_private "")
if(NOT BUILD_SHARED_LIBS OR TONEXLAT_BOTH_LIBRARIES)
  foreach(lib IN LISTS tonexlat_cxx_runtime)
    if(lib MATCHES "^-" OR IS_ABSOLUTE "${lib}")
      string(APPEND tonexlat_pc_libs_private " ${lib}")
    else()
      string(APPEND tonexlat_pc_libs_private " -l${lib}")
    endif()
  endforeach()
  # A static library that is not one localized object needs the chip
  # emulator's archive beside it.
  if(tonexlat_chip_archive AND NOT TONEXLAT_LOCALIZE)
    string(PREPEND tonexlat_pc_libs_private "${tonexlat_chip_archive} ")
  endif()
  string(STRIP "${tonexlat_pc_libs_private}" tonexlat_pc_libs_private)
endif()
set(tonexlat_pc_file ${PROJECT_BINARY_DIR}/tonexlat.pc)
install(CODE "
  set(PC_PREFIX ${tonexlat_pc_prefix})
  set(PC_LIBDIR [[${tonexlat_pc_LIBDIR}]])
  set(PC_INCLUDEDIR [[${tonexlat_pc_INCLUDEDIR}]])
  set(PC_VERSION [[${PROJECT_VERSION}]])
  set(PC_CFLAGS [[${tonexlat_pc_cflags}]])
  set(PC_LIBS_PRIVATE [[${tonexlat_pc_libs_private}]])
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/tonexlat.pc.in]] [[${tonexlat_pc_file}]] @ONLY)
  " COMPONENT development)
install(FILES ${tonexlat_pc_file}
  DESTINATION ${tonexlat_pkgconfigdir} COMPONENT development)

# Installs this very build into a scratch prefix, builds the other kind of
# library (shared or static) beside it unless this build makes both, and
# builds C and C++ programs and the embedding example of docs/library.md
# against both kinds, through find_package and pkg-config, also once the
# installed tree has moved. Under the sanitizers the installed library would
# need their runtime to link.
if(BUILD_TESTING AND NOT TONEXLAT_SANITIZE AND NOT TONEXLAT_SANITIZE_THREAD)
  tonexlat_test_program(pkg-config pkg-config pkg-config)
  if(TARGET tonexlat-dump)
    set(tonexlat_test_dump 1)
  else()
    set(tonexlat_test_dump 0)
  endif()
  if(TONEXLAT_BOTH_LIBRARIES)
    set(tonexlat_test_both 1)
  else()
    set(tonexlat_test_both 0)
  endif()
  if(BUILD_SHARED_LIBS)
    set(tonexlat_test_shared 1)
  else()
    set(tonexlat_test_shared 0)
  endif()
  if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    set(tonexlat_test_ipo ON)
  else()
    set(tonexlat_test_ipo OFF)
  endif()
  # ENVIRONMENT is a list: a list-valued setting goes in as words.
  string(REPLACE ";" " " tonexlat_test_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(tonexlat_test_env
    TX_BUILD_DIR=${PROJECT_BINARY_DIR}
    TX_CONFIG=$<CONFIG>
    TX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    TX_CMAKE=${CMAKE_COMMAND}
    TX_GENERATOR=${CMAKE_GENERATOR}
    TX_CC=${CMAKE_C_COMPILER}
    TX_CXX=${CMAKE_CXX_COMPILER}
    TX_CFLAGS=${CMAKE_C_FLAGS}
    TX_CXXFLAGS=${CMAKE_CXX_FLAGS}
    TX_SHARED_LDFLAGS=${CMAKE_SHARED_LINKER_FLAGS}
    TX_IPO=${tonexlat_test_ipo}
    TX_WERROR=${TONEXLAT_WERROR}
    TX_TOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
    TX_SHARED=${tonexlat_test_shared}
    TX_NM=${CMAKE_NM}
    TX_READELF=${CMAKE_READELF}
    TX_EMULATOR=${tonexlat_test_emulator}
    TX_VERSION=${PROJECT_VERSION}
    TX_SOVERSION=${tonexlat_soversion}
    TX_LOCALIZED=${TONEXLAT_LOCALIZE}
    TX_BINDIR=${CMAKE_INSTALL_BINDIR}
    TX_LIBDIR=${CMAKE_INSTALL_LIBDIR}
    TX_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
    TX_MANDIR=${CMAKE_INSTALL_MANDIR}
    TX_DUMP=${tonexlat_test_dump}
    TX_BOTH=${tonexlat_test_both})
  add_test(NAME install_and_consume
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/run.sh)
  set_tests_properties(install_and_consume PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "${tonexlat_test_env}")
endif()
