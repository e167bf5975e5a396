#!/usr/bin/env bash
# Builds deskWeek with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Installs what it needs on a Debian 12 machine first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh
bash scripts/check-layers.sh
# Every C++ file is in the project's format (.clang-format).
find src server tests bench packaging \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

build=${DESKWEEK_TEST_BUILD:-build-asan}
# The benches are built too, so that they cannot fall behind the code, and
# no warning passes.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDESKWEEK_SANITIZE=ON \
  -DDESKWEEK_BUILD_BENCH=ON -DDESKWEEK_WERROR=ON
cmake --build "$build" -j "$(nproc)"

# Qt's own libraries are not instrumented; leaks inside them are not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# Tests never see the developer's own desktop session.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION

ctest --test-dir "$build" --output-on-failure -j 2
