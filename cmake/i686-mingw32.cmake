# 32-bit Windows: the DLL the editor loads, built with the MinGW-w64 cross
# compilers (Debian: g++-mingw-w64-i686); what it shares with the 64-bit test
# build is in mingw-w64.cmake.
#
# SSE2 floating point keeps doubles doubles instead of 80-bit x87 values, so
# the DLL's arithmetic matches the Linux builds that the tests run.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VANDREL_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
