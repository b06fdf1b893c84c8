# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs are linked statically: the C++ runtime of mingw-w64 is then
# inside each program, and Wine starts them without DLLs of the cross
# compiler beside them (without it a C++20 program exits with code 53).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VU_MINGW_PREFIX x86_64-w64-mingw32)
# The "posix" flavour of the compiler: std::thread and std::mutex need its
# threads.
set(CMAKE_C_COMPILER ${VU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs are started through Wine where it is installed.
find_program(VU_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(VU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VU_WINE})
endif()
