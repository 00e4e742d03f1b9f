# Sets tonexlat_chip_archive to adplug's static archive when this build
# renders audio with it (src/render/chip.cpp compiled with TONEXLAT_CHIP=1),
# else to "". Says which in the configuration's output.
set(tonexlat_chip_archive "")
set(tonexlat_chip_why "")
if(NOT TONEXLAT_CHIP)
  set(tonexlat_chip_why "TONEXLAT_CHIP is OFF")
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(tonexlat_adplug QUIET adplug)
  endif()
  if(NOT tonexlat_adplug_FOUND)
    set(tonexlat_chip_why "pkg-config finds no adplug (Debian package libadplug-dev)")
  else()
    find_path(tonexlat_adplug_include adplug/nukedopl.h
      HINTS ${tonexlat_adplug_INCLUDEDIR} ${tonexlat_adplug_INCLUDE_DIRS} NO_CACHE)
    find_library(tonexlat_adplug_library NAMES libadplug.a
      HINTS ${tonexlat_adplug_LIBDIR} ${tonexlat_adplug_LIBRARY_DIRS} NO_CACHE)
    if(NOT tonexlat_adplug_include OR NOT tonexlat_adplug_library)
      set(tonexlat_chip_why "adplug's nukedopl.h or static libadplug.a is not there for this target")
    else()
      # The archive must link into a program of this target, position-
      # independent as the libraries are.
      include(CheckCXXSourceCompiles)
      set(CMAKE_REQUIRED_INCLUDES ${tonexlat_adplug_include})
      set(CMAKE_REQUIRED_LIBRARIES ${tonexlat_adplug_library})
      set(CMAKE_REQUIRED_FLAGS -fPIC)
      set(CMAKE_REQUIRED_QUIET ON)
      unset(tonexlat_adplug_links CACHE)
      check_cxx_source_compiles([[
        extern "C" {
        #include <adplug/nukedopl.h>
        }
        static opl3_chip chip;
        int main() {
            Bit16s frame[2];
            OPL3_Reset(&chip, 49716);
            OPL3_WriteRegBuffered(&chip, 0x105, 1);
            OPL3_GenerateStream(&chip, frame, 1);
            return frame[0] & 0;
        }]] tonexlat_adplug_links)
      unset(CMAKE_REQUIRED_INCLUDES)
      unset(CMAKE_REQUIRED_LIBRARIES)
      unset(CMAKE_REQUIRED_FLAGS)
      unset(CMAKE_REQUIRED_QUIET)
      if(tonexlat_adplug_links)
        set(tonexlat_chip_archive ${tonexlat_adplug_library})
      else()
        set(tonexlat_chip_why "${tonexlat_adplug_library} does not link for this target")
      endif()
    endif()
  endif()
endif()

if(tonexlat_chip_archive)
  message(STATUS "tonexlat-render: audio through adplug's Nuked OPL3 (${tonexlat_chip_archive})")
  set_source_files_properties(src/render/chip.cpp PROPERTIES
    COMPILE_DEFINITIONS TONEXLAT_CHIP=1
    INCLUDE_DIRECTORIES ${tonexlat_adplug_include})
  target_link_libraries(tonexlat_core PUBLIC ${tonexlat_chip_archive})
else()
  message(STATUS "tonexlat-render: no audio in this build, the register log only: ${tonexlat_chip_why}")
endif()
if(TONEXLAT_CHIP)
  tonexlat_test_needs("${tonexlat_chip_archive}" libadplug-dev "adplug's chip emulator")
endif()
