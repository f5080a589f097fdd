# 64-bit Windows: a test build of the plug-in, never shipped. The editor loads
# only the 32-bit DLL (cmake/i686-mingw32.cmake); this one exists so that the
# Windows build (MinGW's runtime, msvcrt, its processor detection and aligned
# allocation) can be run under wine64 on machines whose kernel refuses 32-bit
# programs. Built with the MinGW-w64 cross compilers
# (Debian: g++-mingw-w64-x86-64).
#
# x86-64 does its floating point in SSE2 already; no flags are needed for the
# doubles to match the Linux builds.
#
# Everything of the compiler's own runtime is linked in, as for the 32-bit
# DLL, so that it imports what the product imports.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANDREL_MINGW_TARGET x86_64-w64-mingw32)
# The win32 thread model variant, where installed, has no threading library
# to link at all; the plug-in starts no threads.
find_program(VANDREL_MINGW_CXX NAMES ${VANDREL_MINGW_TARGET}-g++-win32 ${VANDREL_MINGW_TARGET}-g++)
find_program(VANDREL_MINGW_CC NAMES ${VANDREL_MINGW_TARGET}-gcc-win32 ${VANDREL_MINGW_TARGET}-gcc)
if(NOT VANDREL_MINGW_CXX)
  message(FATAL_ERROR "${VANDREL_MINGW_TARGET}-g++ not found: install g++-mingw-w64-x86-64")
endif()
set(CMAKE_CXX_COMPILER ${VANDREL_MINGW_CXX})
set(CMAKE_C_COMPILER ${VANDREL_MINGW_CC})
set(CMAKE_RC_COMPILER ${VANDREL_MINGW_TARGET}-windres)

set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

set(CMAKE_FIND_ROOT_PATH /usr/${VANDREL_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
