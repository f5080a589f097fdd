#!/usr/bin/env bash
# Installs what the build, the tests and the tools need, when it is missing.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib qemu-user   # native and 32-bit builds, 32-bit tests
  libgtest-dev libgmock-dev               # test sources, built per architecture
  libbenchmark-dev libzimg-dev            # benchmarks and the resampler we compare with
  libpng-dev libjpeg-dev                  # vandrel-render's still images and previews
  libpng-dev:i386 libjpeg62-turbo-dev:i386  # the same for the 32-bit build
  g++-mingw-w64-i686                      # the Windows DLL
  wine wine32:i386                        # runs the DLL's frames for comparison
  clang libclang-rt-14-dev                # the fuzzer and its sanitizers

  # The 32-bit build of the benchmarks (frame_bench against zimg).
  libbenchmark-dev:i386 libzimg-dev:i386
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  # wine32 and the 32-bit libraries are i386 packages: the architecture must
  # be known before the update.
  if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
