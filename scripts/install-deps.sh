#!/usr/bin/env bash
# Installs the Debian packages that a command needs, when they are missing.
#
#   install-deps.sh render   building and running vandrel-render (scripts/demo.sh)
#   install-deps.sh test     everything: the tests, the 32-bit and Windows
#                            builds, wine, the benchmarks, the fuzzer
#                            (scripts/test.sh); "all" is the same
#
# A set lists its own packages and the sets it builds on; add a package to
# the smallest set whose command needs it.
set -euo pipefail

render_packages=(
  cmake make g++ pkg-config               # the native build
  libpng-dev libjpeg-dev                  # vandrel-render's still images and previews
  libzimg-dev                             # its conversions of chroma and colour
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev  # its video files
  libcpp-httplib-dev nlohmann-json3-dev   # vandrel-edit's server and its JSON
)
render_sets=()

test_packages=(
  g++-multilib qemu-user                  # the 32-bit build and its tests
  libgtest-dev libgmock-dev               # test sources, built per architecture
  libbenchmark-dev                        # benchmarks (compared with zimg)
  libpng-dev:i386 libjpeg62-turbo-dev:i386 libzimg-dev:i386  # vandrel-render and frame_bench, 32-bit
  ffmpeg                                  # the tests make and read video files with it
  g++-mingw-w64-i686                      # the Windows DLL
  g++-mingw-w64-x86-64                    # its x86-64 test build
  wine wine32:i386                        # runs the DLL's frames for comparison
  wine64                                  # runs the x86-64 test build's, on any kernel
  clang libclang-rt-14-dev                # the fuzzers and their sanitizers
  libbenchmark-dev:i386                   # the 32-bit build of the benchmarks
  chromium chromium-driver python3-selenium  # vandrel-edit's page in a headless browser
  hyperfine python3                       # scripts/against-ffmpeg.sh's side-by-side runs
)
test_sets=(render)

usage() {
  sed -n '2,10p' "$0" >&2
  exit 2
}

[ $# -eq 1 ] || usage
set_name=$1
[ "$set_name" = all ] && set_name=test

# The packages of a set and of the sets it builds on.
collect() {
  local name=$1
  declare -n own="${name}_packages" bases="${name}_sets"
  local base
  for base in "${bases[@]}"; do collect "$base"; done
  packages+=("${own[@]}")
}
declare -p "${set_name}_packages" >/dev/null 2>&1 || usage
packages=()
collect "$set_name"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  # wine32 and the 32-bit libraries are i386 packages: the architecture must
  # be known before the update. Only a set that has them adds it.
  if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
