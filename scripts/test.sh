#!/usr/bin/env bash
# Builds everything and runs every test: x86-64, 32-bit x86 under qemu-i386,
# and bounded runs of the fuzzers. The x86-64 tests include vandrel-edit's page
# in headless Chromium (tests/edit_browser_test.py).
# The x86-64 tests also build vandrel.dll with cmake/i686-mingw32.cmake and,
# as a test build, with cmake/x86_64-mingw32.cmake, check their exports and
# imports, and compare their frames at every kernel set, run under wine, with
# the native library's (tests/dll). The 32-bit DLL's comparison is skipped
# where the kernel refuses 32-bit programs; the x86-64 one runs everywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
# Every build treats warnings as errors.
werror=-DVANDREL_WERROR=ON

# The benchmarks are built here and in the 32-bit build, to keep them
# building; they are not run (scripts/bench.sh runs them).
cmake -S . -B build/x86_64 -DCMAKE_BUILD_TYPE=Release -DVANDREL_BENCH=ON "$werror"
cmake --build build/x86_64 -j"$jobs"
ctest --test-dir build/x86_64 --output-on-failure -j"$jobs"

cmake -S . -B build/i386 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake \
  -DVANDREL_BENCH=ON "$werror"
cmake --build build/i386 -j"$jobs"
ctest --test-dir build/i386 --output-on-failure -j"$jobs"

# The host-actions, render-input and edit-requests fuzzers, with sanitizers,
# for a bounded time.
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DVANDREL_FUZZ=ON "$werror"
cmake --build build/fuzz -j"$jobs"
ctest --test-dir build/fuzz --output-on-failure
