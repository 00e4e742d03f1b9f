# What the tests and the benchmarks need beyond a compiler and CMake. A build
# that lacks some of it still builds the programs and the library (which is
# all `make run` needs) and leaves out what cannot be built. Each lack is
# noted with the Debian package that ends it, in the build tree's
# test-packages.missing, one "PACKAGE WHAT" a line, written at the end of
# the configuration: `make test` installs those (tests/testtools.sh) and
# fails when, configured again, the file still names one.

set_property(GLOBAL PROPERTY tonexlat_missing_test_packages "")

# tonexlat_test_needs(FOUND PACKAGE WHAT): notes PACKAGE unless FOUND is true.
function(tonexlat_test_needs found package what)
  if(NOT found)
    set_property(GLOBAL APPEND PROPERTY tonexlat_missing_test_packages "${package} ${what}")
    message(STATUS "${what} not found (Debian package ${package}): `make test` installs it")
  endif()
endfunction()

# tonexlat_test_program(PROGRAM PACKAGE WHAT): PROGRAM must be on PATH, where
# the tests look for it when they run. No result is cached, so a program
# installed or removed since shows in the next configuration.
function(tonexlat_test_program program package what)
  find_program(tonexlat_found_${program} ${program} NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
  tonexlat_test_needs("${tonexlat_found_${program}}" ${package} "${what}")
endfunction()

# tonexlat_test_files(PACKAGE WHAT PATTERN...): each glob PATTERN must match a
# file, as the tests read it.
function(tonexlat_test_files package what)
  set(found TRUE)
  foreach(pattern IN LISTS ARGN)
    file(GLOB matches ${pattern})
    if(NOT matches)
      set(found FALSE)
    endif()
  endforeach()
  tonexlat_test_needs(${found} ${package} "${what}")
endfunction()

function(tonexlat_write_missing_test_packages)
  get_property(missing GLOBAL PROPERTY tonexlat_missing_test_packages)
  set(text "")
  foreach(line IN LISTS missing)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/test-packages.missing "${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tonexlat_write_missing_test_packages)
