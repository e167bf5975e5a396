#!/usr/bin/env bash
# Builds deskWeek (release) and runs the planner. Installs what it needs on a
# Debian 12 machine first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

build=${DESKWEEK_BUILD:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDESKWEEK_BUILD_TESTS=OFF \
  -DDESKWEEK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the planner on a virtual one (Xvfb :77)." >&2
  Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  export DISPLAY=:77
  sleep 1
fi

# Sync works out of the box: a local server and an account for this profile.
source scripts/local-sync.sh "$build"
exec "$build/bin/deskWeek" "$@"
