# What both Windows builds share (cmake/i686-mingw32.cmake, the product, and
# cmake/x86_64-mingw32.cmake, a test build): the MinGW-w64 cross compilers for
# VANDREL_MINGW_TARGET, linked so that the DLL needs nothing on the user's
# machine but the kernel and the system C runtime, and searched for
# libraries and headers in the target's own root only. The including file
# sets CMAKE_SYSTEM_PROCESSOR and VANDREL_MINGW_TARGET first.
set(CMAKE_SYSTEM_NAME Windows)

# The win32 thread model variant, where installed, has no threading library
# to link at all; the plug-in starts no threads.
find_program(VANDREL_MINGW_CXX NAMES ${VANDREL_MINGW_TARGET}-g++-win32 ${VANDREL_MINGW_TARGET}-g++)
find_program(VANDREL_MINGW_CC NAMES ${VANDREL_MINGW_TARGET}-gcc-win32 ${VANDREL_MINGW_TARGET}-gcc)
if(NOT VANDREL_MINGW_CXX)
  # Debian's package names spell x86_64 as x86-64.
  string(REPLACE "_" "-" package_processor "${CMAKE_SYSTEM_PROCESSOR}")
  message(FATAL_ERROR "${VANDREL_MINGW_TARGET}-g++ not found: install g++-mingw-w64-${package_processor}")
endif()
set(CMAKE_CXX_COMPILER ${VANDREL_MINGW_CXX})
set(CMAKE_C_COMPILER ${VANDREL_MINGW_CC})
set(CMAKE_RC_COMPILER ${VANDREL_MINGW_TARGET}-windres)

# Everything of the compiler's own runtime is linked in (-static also takes
# winpthread, should anything pull it in). No timestamp in the headers: the
# same sources give the same DLL, byte for byte.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# The statically linked runtime brings its own debugging sections.
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

set(CMAKE_FIND_ROOT_PATH /usr/${VANDREL_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
