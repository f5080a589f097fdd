#!/usr/bin/env bash
# Builds the Windows DLL with the MinGW toolchain and checks what the editor
# and a user's machine will see of it.
#
#   check-windows-dll.sh [--arch ARCH] build SOURCE_DIR BUILD_DIR
#       configure and build vandrel.dll, its copies held to one kernel set
#       each and the frame digest host there
#   check-windows-dll.sh [--arch ARCH] inspect DLL
#       a PE image for ARCH, exactly one export GetFilterTable, undecorated,
#       and imports from Windows system DLLs only
#   check-windows-dll.sh [--arch ARCH] compare BUILD_DIR NATIVE_DIGEST NATIVE_LIBRARY_DIR
#       the DLL and its held copies, run under wine, filter the digest frames
#       exactly as the native library and its held copies do, at every kernel
#       set this processor runs
#
# ARCH is i686, the 32-bit DLL that the editor loads (the default), or x86_64,
# a test build of the same sources that wine64 runs where the kernel refuses
# 32-bit programs.
#
# Exit 77 (skipped) when a tool is missing, except under CI, where a missing
# tool is a failure: scripts/install-deps.sh installs them all. The one skip
# under CI is a kernel that does not execute 32-bit programs (see below).
set -euo pipefail

arch=i686
if [ "${1:-}" = --arch ]; then
  arch=${2:-}
  shift 2 || true
fi
# What objdump says of a PE image for the architecture.
case "$arch" in
  i686) pe_format=pei-i386 pe_kind=PE32 pe_magic='010b[[:space:]]+\(PE32\)' ;;
  x86_64) pe_format=pei-x86-64 pe_kind=PE32+ pe_magic='020b[[:space:]]+\(PE32\+\)' ;;
  *) echo "unknown architecture: $arch (i686 or x86_64)" >&2; exit 2 ;;
esac
prefix=$arch-w64-mingw32
skip=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

require() {
  if ! command -v "$1" >/dev/null 2>&1; then
    if [ -n "${CI:-}" ]; then fail "$1 is not installed (scripts/install-deps.sh installs it)"; fi
    echo "skipped: $1 is not installed (scripts/install-deps.sh installs it)"
    exit "$skip"
  fi
}

# Wine runs a 32-bit DLL in a 32-bit process, which needs a kernel that
# executes 32-bit x86 programs. Some virtual machines' kernels refuse them
# ("Exec format error"); no package mends that, so the comparison is skipped
# there, under CI too, and says why.
require_32bit_execution() {
  local probe="$1/probe32"
  printf 'int main(void) { return 0; }\n' >"$probe.c"
  if ! gcc -m32 -static -o "$probe" "$probe.c" 2>/dev/null; then
    return 0  # no 32-bit compiler to probe with: let wine tell
  fi
  if ! "$probe" 2>/dev/null; then
    echo "skipped: this machine's kernel does not execute 32-bit x86 programs, so wine cannot run vandrel.dll"
    exit "$skip"
  fi
}

build() {
  local source_dir=$1 build_dir=$2
  require "$prefix-g++"
  local cmake=${CMAKE_COMMAND:-cmake}
  "$cmake" -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$arch-mingw32.cmake" \
    -DVANDREL_WERROR="${VANDREL_WERROR:-OFF}"
  "$cmake" --build "$build_dir" --target vandrel vandrel_frame_digest -j"$(nproc)"
}

inspect() {
  local dll=$1
  require "$prefix-g++"  # without it the build was skipped too
  require "$prefix-objdump"
  [ -f "$dll" ] || fail "$dll does not exist"
  local headers
  headers=$("$prefix-objdump" -p "$dll") || fail "$prefix-objdump cannot read $dll"

  grep -q "file format $pe_format\$" <<<"$headers" || fail "$dll is not a PE image for $arch"
  grep -Eq "^Magic[[:space:]]+$pe_magic" <<<"$headers" || fail "$dll is not $pe_kind"
  grep -Eq '^[[:space:]]+DLL$' <<<"$headers" || fail "$dll is not marked as a DLL"

  # Every name in the export name table, and the size of the address table:
  # an export by ordinal only has an address but no name.
  local names addresses
  names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
               in_table && /^[[:space:]]*$/ { exit }
               in_table { print $NF }' <<<"$headers")
  addresses=$(awk '/^Export Address Table -- Ordinal Base/ { in_table = 1; next }
                   in_table && /^[[:space:]]*\[/ { n++ }
                   in_table && !/^[[:space:]]*\[/ { exit }
                   END { print n + 0 }' <<<"$headers")
  echo "exports: ${names:-none} ($addresses in the address table)"
  [ "$names" = GetFilterTable ] || fail "exports must be exactly GetFilterTable, found: ${names:-none}"
  [ "$addresses" = 1 ] || fail "the export address table has $addresses entries, not 1"

  # Only what every Windows installation has: the kernel and the C runtime
  # (msvcrt.dll, or the UCRT through its api sets).
  local imports bad=()
  imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
  echo "imports:" $imports
  for name in $imports; do
    case "${name,,}" in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
      *) bad+=("$name") ;;
    esac
  done
  [ ${#bad[@]} -eq 0 ] || fail "imports DLLs a user's machine may not have: ${bad[*]}"
  echo "ok: $dll"
}

# The wine loader for the architecture, in $wine. Debian's wine64 package
# leaves its loader out of PATH (its `wine` prefers the 32-bit loader, which
# such a kernel refuses); wine starts further programs through WINELOADER.
find_wine() {
  if [ "$arch" = i686 ]; then
    require wine
    wine=wine
  elif command -v wine64 >/dev/null 2>&1; then
    wine=wine64
  elif [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
    export WINELOADER=$wine
  else
    require wine64
  fi
}

compare() {
  local build_dir native_digest=$2 native_library_dir=$3
  require "$prefix-g++"
  find_wine
  require wineserver
  build_dir=$(cd "$1" && pwd)
  if [ "$arch" = i686 ]; then require_32bit_execution "$build_dir"; fi
  # A prefix of our own, kept in the build folder and reused by every later
  # run (the first start sets it up, which takes half a minute or more):
  # nothing of the user's wine setup is read or changed, and the runtime
  # installers that a fresh prefix offers are not wanted.
  export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local expected="$build_dir/digest-native.txt" actual="$build_dir/digest-windows.txt"
  "$native_digest" "$native_library_dir" >"$expected"
  # Whatever ends this script, a wine server of this prefix still running
  # goes with it; a program that hangs is stopped before the test's timeout.
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Output goes to files: the wine server outlives the program by a few
  # seconds and must keep none of the caller's pipes open.
  local status=0
  timeout 240 "$wine" "$build_dir/tests/dll/vandrel_frame_digest.exe" "$build_dir" \
    >"$actual.raw" 2>"$build_dir/wine-stderr.txt" </dev/null || status=$?
  wineserver -w
  trap - EXIT
  tr -d '\r' <"$actual.raw" >"$actual"
  if [ "$status" -ne 0 ]; then
    cat "$build_dir/wine-stderr.txt" >&2
    [ "$status" -ne 124 ] || fail "the digest host did not finish within 240 s under wine"
    fail "the digest host exited with $status under wine"
  fi
  if ! diff -u "$expected" "$actual"; then
    fail "the $arch DLLs filter frames differently from the native libraries in $native_library_dir"
  fi
  echo "ok: $(grep -c ' frame ' "$expected") frames identical; kernel sets:" \
    $(awk '/ frame / { print $1 }' "$expected" | uniq)
  grep ' not run: ' "$expected" || true
}

usage() {
  sed -n '2,22p' "$0" >&2
  exit 2
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  build) [ $# -eq 2 ] || usage; build "$@" ;;
  inspect) [ $# -eq 1 ] || usage; inspect "$@" ;;
  compare) [ $# -eq 3 ] || usage; compare "$@" ;;
  *) usage ;;
esac
