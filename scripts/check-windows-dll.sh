#!/usr/bin/env bash
# Builds the Windows DLL with the MinGW toolchain and checks what the editor
# and a user's machine will see of it.
#
#   check-windows-dll.sh build SOURCE_DIR BUILD_DIR
#       configure and build vandrel.dll (and the frame digest host) there
#   check-windows-dll.sh inspect DLL
#       PE32 for i386, exactly one export GetFilterTable, undecorated, and
#       imports from Windows system DLLs only
#   check-windows-dll.sh compare BUILD_DIR NATIVE_DIGEST NATIVE_LIBRARY
#       the DLL, run under wine, filters the digest frames exactly as the
#       native library does
#
# Exit 77 (skipped) when a tool is missing, except under CI, where a missing
# tool is a failure: scripts/install-deps.sh installs them all. The one skip
# under CI is a kernel that does not execute 32-bit programs (see below).
set -euo pipefail

prefix=i686-w64-mingw32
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
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-mingw32.cmake" \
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

  grep -q 'file format pei-i386$' <<<"$headers" || fail "$dll is not a PE image for i386"
  grep -Eq '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$headers" || fail "$dll is not PE32"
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

compare() {
  local build_dir native_digest=$2 native_library=$3
  require "$prefix-g++"
  require wine
  require wineserver
  build_dir=$(cd "$1" && pwd)
  require_32bit_execution "$build_dir"
  # A prefix of our own: nothing of the user's wine setup is read or changed,
  # and the runtime installers that a fresh prefix offers are not wanted.
  export WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local expected="$build_dir/digest-native.txt" actual="$build_dir/digest-windows.txt"
  "$native_digest" "$native_library" >"$expected"
  # Output goes to files: the wine server outlives the program by a few
  # seconds and must keep none of the caller's pipes open.
  local status=0
  wine "$build_dir/tests/dll/vandrel_frame_digest.exe" "$build_dir/vandrel.dll" \
    >"$actual.raw" 2>"$build_dir/wine-stderr.txt" </dev/null || status=$?
  wineserver -w
  tr -d '\r' <"$actual.raw" >"$actual"
  if [ "$status" -ne 0 ]; then
    cat "$build_dir/wine-stderr.txt" >&2
    fail "the digest host exited with $status under wine"
  fi
  if ! diff -u "$expected" "$actual"; then
    fail "vandrel.dll filters frames differently from $native_library"
  fi
  echo "ok: $(wc -l <"$expected") frames identical"
}

usage() {
  sed -n '2,16p' "$0" >&2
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
