# 64-bit Windows: a test build of the plug-in, never shipped. The editor loads
# only the 32-bit DLL (cmake/i686-mingw32.cmake); this one exists so that the
# Windows build (MinGW's runtime, msvcrt, its processor detection and aligned
# allocation) can be run under wine64 on machines whose kernel refuses 32-bit
# programs. Built with the MinGW-w64 cross compilers
# (Debian: g++-mingw-w64-x86-64), linked as the 32-bit DLL is
# (mingw-w64.cmake), so that it imports what the product imports.
#
# x86-64 does its floating point in SSE2 already; no flags are needed for the
# doubles to match the Linux builds.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANDREL_MINGW_TARGET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
