# Cross-building brisko.exe for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix). The posix thread model is the one whose
# libstdc++ has std::thread; the win32 one lacks it in GCC 12.
#
#   cmake -S . -B build-windows/brisko -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(brisko_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${brisko_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${brisko_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${brisko_mingw_prefix}-windres)

# Libraries built for MinGW elsewhere are named with
# -DBRISKO_MINGW_PREFIXES=dir;dir.
set(CMAKE_FIND_ROOT_PATH /usr/${brisko_mingw_prefix} ${BRISKO_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy: the GCC runtime, libstdc++ and winpthread linked in, so
# that brisko.exe imports nothing but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run the built programs under Wine.
find_program(BRISKO_WINE NAMES wine wine64)
if(BRISKO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRISKO_WINE})
endif()
