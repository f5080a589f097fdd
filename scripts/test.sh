#!/usr/bin/env bash
# Builds everything and runs every test: x86-64, 32-bit x86 under qemu-i386.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# The benchmarks are built here, to keep them building; they are not run.
cmake -S . -B build/x86_64 -DCMAKE_BUILD_TYPE=Release -DVANDREL_BENCH=ON
cmake --build build/x86_64 -j"$jobs"
ctest --test-dir build/x86_64 --output-on-failure -j"$jobs"

cmake -S . -B build/i386 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake
cmake --build build/i386 -j"$jobs"
ctest --test-dir build/i386 --output-on-failure -j"$jobs"
