# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu,
# running the target's programs under qemu-user:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DTONEXLAT_GTEST_SOURCE=/usr/src/googletest -DTONEXLAT_BENCHMARKS=OFF
# Debian ships GoogleTest for the build machine only, so the tests build it
# from the source that libgtest-dev installs (.ci/checks/arm64.sh does all this).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TONEXLAT_ARM64_TRIPLET aarch64-linux-gnu)
find_program(TONEXLAT_ARM64_CXX ${TONEXLAT_ARM64_TRIPLET}-g++)
if(NOT TONEXLAT_ARM64_CXX)
  message(FATAL_ERROR "no ${TONEXLAT_ARM64_TRIPLET}-g++ found (Debian: apt-get install g++-aarch64-linux-gnu)")
endif()
set(CMAKE_CXX_COMPILER ${TONEXLAT_ARM64_CXX})
# The C compiler builds the install test's C program; g++-aarch64-linux-gnu
# brings it along.
find_program(TONEXLAT_ARM64_CC ${TONEXLAT_ARM64_TRIPLET}-gcc)
if(NOT TONEXLAT_ARM64_CC)
  message(FATAL_ERROR "no ${TONEXLAT_ARM64_TRIPLET}-gcc found (Debian: apt-get install gcc-aarch64-linux-gnu)")
endif()
set(CMAKE_C_COMPILER ${TONEXLAT_ARM64_CC})

set(CMAKE_FIND_ROOT_PATH /usr/${TONEXLAT_ARM64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and the test discovery run the target's executables through this.
find_program(TONEXLAT_QEMU_AARCH64 qemu-aarch64)
if(TONEXLAT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TONEXLAT_QEMU_AARCH64} -L /usr/${TONEXLAT_ARM64_TRIPLET})
endif()
