#!/usr/bin/env bash
# Builds frame_bench in the x86-64 and the 32-bit x86 build (Release) and runs
# both natively, then prints one Markdown table: build x kernel level x case,
# Vandrel's and zimg's fastest repetition in ms per frame and the median and
# range of their ratio, measured frame by frame in turns.
#
#   scripts/bench.sh [frame_bench options]      default: --benchmark_repetitions=5
#   BENCH_CPU=3 scripts/bench.sh                pins each run to CPU 3 (taskset)
#
# Exits 1, after printing what it measured, when a build's benchmark could
# not run: a 32-bit program needs a kernel that runs 32-bit x86 code natively
# (qemu-i386 would run it, but its times say nothing about the processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=${JOBS:-$(nproc)}
if [ $# -eq 0 ]; then set -- --benchmark_repetitions=5; fi
pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi

cmake -S . -B build/bench-x86_64 -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF -DVANDREL_BENCH=ON
cmake --build build/bench-x86_64 -j"$jobs" --target frame_bench
cmake -S . -B build/bench-i386 -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF -DVANDREL_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake
cmake --build build/bench-i386 -j"$jobs" --target frame_bench

header=()
rows=()
failed=()
for build in x86_64 i386; do
  program=build/bench-$build/bench/frame_bench
  if ! "$program" --benchmark_list_tests >/dev/null 2>&1; then
    echo "bench.sh: $program does not run natively on this machine; $build not measured" >&2
    failed+=("$build")
    continue
  fi
  log=build/bench-$build/frame_bench.log
  "${pin[@]}" "$program" "$@" | tee "$log"
  mapfile -t header < <(grep '^| build \|^|---' "$log")
  mapfile -t -O "${#rows[@]}" rows < <(grep '^| \(x86-64\|i386\) ' "$log")
done

echo
cpu() { lscpu | sed -n "s/^$1: *//p"; }
echo "Processor: $(cpu 'Model name') (family $(cpu 'CPU family'), model $(cpu Model)), $(nproc) CPUs;" \
  "$(c++ --version | head -1); $(date -u +%Y-%m-%d)"
echo
printf '%s\n' "${header[@]}" "${rows[@]}"
for build in "${failed[@]}"; do echo "($build: not measured, its benchmark does not run natively here)"; done
[ ${#failed[@]} -eq 0 ]
