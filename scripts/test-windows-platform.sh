#!/usr/bin/env bash
# Builds the Windows platform calls and their test program with mingw-w64
# (tests/platform/windows, toolchain cmake/mingw-w64.cmake) and runs the test
# under Wine in a private prefix made for this run and removed after it.
# Wine's null graphics driver gives real windows and message queues without a
# display. Prints how long each step took.
# Usage: test-windows-platform.sh [BUILD_DIR] (build-windows by default)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repo/build-windows"}

for tool in x86_64-w64-mingw32-g++ wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-windows-platform: $tool is missing; scripts/install-packages.sh installs it" >&2
    exit 1
  fi
done

step_start=$SECONDS
step() {
  echo "test-windows-platform: $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Every build tree makes its own copy of this project: let them share the cache.
  export CCACHE_NOHASHDIR=true
fi
cmake -S "$repo/tests/platform/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build"
step "building"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dw-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix"
# Wine links the prefix's user folders to those of HOME; keep them private too.
export HOME="$scratch/home"
export WINEDEBUG=-all
# Wine names Unix files in the locale's character set: the test's Cyrillic
# file names need UTF-8 whatever locale the caller runs in (CI may have none).
export LC_ALL=C.UTF-8
# No .NET or browser engine: nothing here needs them, and installing them is slow.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# A time-out of the caller ends this script through a signal; clean up then too.
trap 'exit 1' INT TERM HUP

wineboot -i >"$scratch/wineboot.log" 2>&1 || {
  cat "$scratch/wineboot.log" >&2
  echo "test-windows-platform: wineboot could not make the prefix" >&2
  exit 1
}
# The null graphics driver takes effect when the desktop starts anew.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
wineserver -k
wineserver -w
# One server for the test and its child programs, which ends by itself soon
# after the last of them even if this script is killed.
wineserver -p10
step "making the Wine prefix"

status=0
timeout 300 wine "$build/test_win_stopper_platform.exe" | tee "$scratch/test.log" || status=$?
step "running the test"
# The last line says every case ran and passed: a program that ended itself
# or crashed part-way never prints it, whatever its exit code.
if [[ $status -ne 0 ]] || ! grep -q '^ALL CASES PASSED' "$scratch/test.log"; then
  echo "test-windows-platform: the Windows platform test failed (exit code $status)" >&2
  exit 1
fi
