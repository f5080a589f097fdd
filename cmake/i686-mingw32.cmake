# 32-bit Windows: the DLL the editor loads, built with the MinGW-w64 cross
# compilers (Debian: g++-mingw-w64-i686).
#
# SSE2 floating point keeps doubles doubles instead of 80-bit x87 values, so
# the DLL's arithmetic matches the Linux builds that the tests run.
#
# Everything of the compiler's own runtime is linked in (-static also takes
# winpthread, should anything pull it in), so the DLL needs nothing on the
# user's machine but the kernel and the system C runtime. No timestamp in the
# headers: the same sources give the same DLL, byte for byte.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VANDREL_MINGW_TARGET i686-w64-mingw32)
# The win32 thread model variant, where installed, has no threading library
# to link at all; the plug-in starts no threads.
find_program(VANDREL_MINGW_CXX NAMES ${VANDREL_MINGW_TARGET}-g++-win32 ${VANDREL_MINGW_TARGET}-g++)
find_program(VANDREL_MINGW_CC NAMES ${VANDREL_MINGW_TARGET}-gcc-win32 ${VANDREL_MINGW_TARGET}-gcc)
if(NOT VANDREL_MINGW_CXX)
  message(FATAL_ERROR "${VANDREL_MINGW_TARGET}-g++ not found: install g++-mingw-w64-i686")
endif()
set(CMAKE_CXX_COMPILER ${VANDREL_MINGW_CXX})
set(CMAKE_C_COMPILER ${VANDREL_MINGW_CC})
set(CMAKE_RC_COMPILER ${VANDREL_MINGW_TARGET}-windres)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# The statically linked runtime brings its own debugging sections.
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

set(CMAKE_FIND_ROOT_PATH /usr/${VANDREL_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
