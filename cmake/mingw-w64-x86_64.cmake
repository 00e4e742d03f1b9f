# Cross-compiling for 64-bit Windows with Debian's mingw-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DBUILD_TESTING=OFF -DTONEXLAT_BENCHMARKS=OFF
#   cmake --build build-windows --target tonexlat tonexlat-dump
# The tests and benchmarks need GoogleTest and Google Benchmark built for
# Windows, which Debian does not ship; the executables are checked against
# the native build under wine instead (.ci/checks/windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TONEXLAT_MINGW_TRIPLET x86_64-w64-mingw32)

# Debian ships the compiler in two thread models. The program starts no
# threads, so the win32 one is enough and pulls in no pthread emulation;
# the posix one, or the unsuffixed alternative, serves as well.
foreach(variant -win32 -posix "")
  find_program(TONEXLAT_MINGW_CXX ${TONEXLAT_MINGW_TRIPLET}-g++${variant})
  if(TONEXLAT_MINGW_CXX AND NOT TONEXLAT_MINGW_CC)
    # The C compiler of the same thread model (the C++ package depends on it).
    find_program(TONEXLAT_MINGW_CC ${TONEXLAT_MINGW_TRIPLET}-gcc${variant})
  endif()
endforeach()
if(NOT TONEXLAT_MINGW_CXX OR NOT TONEXLAT_MINGW_CC)
  message(FATAL_ERROR "no ${TONEXLAT_MINGW_TRIPLET}-g++ and -gcc found (Debian: apt-get install g++-mingw-w64-x86-64-win32)")
endif()
set(CMAKE_CXX_COMPILER ${TONEXLAT_MINGW_CXX})
set(CMAKE_C_COMPILER ${TONEXLAT_MINGW_CC})

set(CMAKE_FIND_ROOT_PATH /usr/${TONEXLAT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A statically linked .exe runs without the compiler's runtime DLLs beside it
# (libstdc++, libgcc), under wine or on a user's machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# The same for the DLL (BUILD_SHARED_LIBS=ON): it needs no libgcc_s or
# libstdc++ DLL beside it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
