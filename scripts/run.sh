#!/usr/bin/env bash
# Builds deskWeek (release) and runs the planner. Installs what it needs on a
# Debian 12 machine first. What it starts for the planner (a local sync
# server, a virtual display) it stops again once no planner of this build runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

build=${DESKWEEK_BUILD:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDESKWEEK_BUILD_TESTS=OFF \
  -DDESKWEEK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Sync works out of the box: a local server and an account for this profile.
source scripts/local-sync.sh
local_sync_begin "$build"

xvfb_pid=
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export DISPLAY=:77
  if [ -e /tmp/.X11-unix/X77 ]; then
    echo "No display: using the virtual display :77 that is already running." >&2
  else
    echo "No display: starting the planner on a virtual one (Xvfb :77)." >&2
    Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 {LOCAL_SYNC_LOCK_FD}>&- &
    xvfb_pid=$!
    sleep 1
  fi
fi

stop_now() {
  LOCAL_SYNC_STOP_NOW=1
  kill -TERM "$planner" 2>/dev/null || true
}

"$build/bin/deskWeek" "$@" {LOCAL_SYNC_LOCK_FD}>&- &
planner=$!
local_sync_release
trap stop_now INT TERM HUP

status=0
while true; do
  wait "$planner" && status=0 || status=$?
  kill -0 "$planner" 2>/dev/null || break # a signal ended the wait, not the planner
done

local_sync_end
if [ -n "$xvfb_pid" ]; then
  while [ -z "${LOCAL_SYNC_STOP_NOW:-}" ] && local_sync_planners_running; do
    sleep 2
  done
  kill -TERM "$xvfb_pid" 2>/dev/null || true
fi
exit "$status"
