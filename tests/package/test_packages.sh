#!/usr/bin/env bash
# Builds both Debian packages from a built tree with cpack, runs lintian over
# them, unpacks them into a temporary root and runs the programs from there:
# the planner starts, hands over to a second start and ends on SIGTERM; the
# sync server makes and finds an account in a database of its own.
# Usage: test_packages.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d)
planner_pids=()
cleanup() {
  for pid in "${planner_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not build the packages"; }
planner_deb=$(ls "$work"/out/deskweek_*.deb 2>/dev/null || true)
server_deb=$(ls "$work"/out/deskweek-sync_*.deb 2>/dev/null || true)
[ -f "$planner_deb" ] || fail "no deskweek package in $(ls "$work/out")"
[ -f "$server_deb" ] || fail "no deskweek-sync package in $(ls "$work/out")"

echo "== lintian"
for deb in "$planner_deb" "$server_deb"; do
  # Errors fail the test; warnings are shown for the reader.
  lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors for $deb"
done

echo "== control fields"
field() { dpkg-deb --field "$1" "$2"; }
# Libraries come from the programs (shlibdeps), plug-ins and the system user by hand.
for dep in libqt6widgets6 libqt6network6 qt6-qpa-plugins; do
  [[ "$(field "$planner_deb" Depends)" == *"$dep"* ]] ||
    fail "deskweek does not depend on $dep: $(field "$planner_deb" Depends)"
done
for dep in libqt6network6 libqt6sql6 libqt6sql6-sqlite adduser; do
  [[ "$(field "$server_deb" Depends)" == *"$dep"* ]] ||
    fail "deskweek-sync does not depend on $dep: $(field "$server_deb" Depends)"
done
# The server stands alone: no display, GUI, session-bus or desktop-settings
# library among its dependencies.
for dep in libqt6gui6 libqt6widgets6 libqt6dbus6 libxcb libglib2.0 libgl1 libx11; do
  [[ "$(field "$server_deb" Depends)" != *"$dep"* ]] ||
    fail "deskweek-sync depends on $dep: $(field "$server_deb" Depends)"
done
dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO ./conffiles | grep -qx /etc/default/deskweek-sync ||
  fail "/etc/default/deskweek-sync is not a conffile"

echo "== planner files"
root="$work/root"
dpkg-deb -x "$planner_deb" "$root"
dpkg-deb -x "$server_deb" "$root"
programs="$root/usr/lib/deskweek"
[ -L "$root/usr/bin/deskWeek" ] || fail "/usr/bin/deskWeek is not a link"
[ "$(readlink -f "$root/usr/bin/deskWeek")" = "$programs/deskWeek" ] ||
  fail "/usr/bin/deskWeek points to $(readlink "$root/usr/bin/deskWeek")"
# The planner starts Updater and dwKiller from its own folder: whatever the
# build made goes there.
for helper in Updater dwKiller; do
  if [ -x "$build/bin/$helper" ]; then
    [ -x "$programs/$helper" ] || fail "$helper was built but is not in $programs"
  fi
done
for program in "$programs/deskWeek" "$root/usr/bin/deskweek-sync"; do
  # Read whole before matching: grep -q leaves early, and under pipefail the
  # writer's SIGPIPE would decide the check instead of the match.
  sections=$(readelf -S "$program")
  [[ $sections != *.symtab* ]] || fail "$program is not stripped"
done
desktop="$root/usr/share/applications/deskweek.desktop"
desktop-file-validate "$desktop" || fail "the menu entry is not valid"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "the menu entry runs $exec_name, which is not in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16x16 48x48 256x256; do
  file "$root/usr/share/icons/hicolor/$size/apps/$icon.png" | grep -q "PNG image data, ${size/x/ x }" ||
    fail "no $size PNG icon named $icon"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon named $icon"

echo "== the installed planner runs"
export QT_QPA_PLATFORM=offscreen DESKWEEK_WALLPAPER=file
# A package built from the sanitizer build: Qt's own leaks are not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export AppData="$work/appdata" XDG_CONFIG_HOME="$work/config"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
mkdir -p "$AppData" "$XDG_CONFIG_HOME"
wait_for() { # seconds condition...
  local tries=$(($1 * 10))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }

"$root/usr/bin/deskWeek" &
first=$!
planner_pids+=("$first")
# A first start writes the profile's files, then waits in the first-run dialog.
wait_for 30 test -s "$AppData/DeskWeek/Config.ini" || fail "the installed planner wrote no Config.ini"
wait_for 30 test -s "$AppData/DeskWeek/Data.json" || fail "the installed planner wrote no Data.json"
running "$first" || fail "the installed planner ended by itself"
[ "$(readlink "/proc/$first/exe")" = "$programs/deskWeek" ] ||
  fail "the running planner is $(readlink "/proc/$first/exe"), not the installed one"
sleep 1
"$programs/deskWeek" &
second=$!
planner_pids+=("$second")
wait_for 30 ended "$first" || fail "a second start did not end the first planner"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || fail "the first planner ended with $status on the takeover"
sleep 1
running "$second" || fail "the second planner did not stay"
kill -TERM "$second"
wait_for 30 ended "$second" || fail "the installed planner did not end on SIGTERM"
status=0
wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second planner ended with $status on SIGTERM"

echo "== the installed sync server runs"
server="$root/usr/bin/deskweek-sync"
server_help=$("$server" --help)
[[ $server_help == *--create-account* ]] || fail "the server's --help names no account command"
key=$("$server" --data-dir "$work/sync" --create-account 2>/dev/null)
[[ "$key" =~ ^[0-9a-f]{32}$ ]] || fail "the server printed \"$key\" for a new account"
echo "$key" | "$server" --data-dir "$work/sync" --check-account 2>/dev/null ||
  fail "the new account is not found"
status=0
echo "x$key" | "$server" --data-dir "$work/sync" --check-account 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "an unknown key gave $status, not 3"
unit="$root/lib/systemd/system/deskweek-sync.service"
grep -q '^ExecStart=/usr/bin/deskweek-sync --data-dir /var/lib/deskweek-sync ' "$unit" ||
  fail "the service does not run the packaged server on /var/lib/deskweek-sync"
grep -qx 'StateDirectory=deskweek-sync' "$unit" && grep -qx 'User=deskweek-sync' "$unit" ||
  fail "the service has no own user or state folder"

# The service's exposure as systemd scores it (0 is the best, 10 the worst)
# stays at 2.5 or below; a directive systemd does not know fails too, as it
# would be ignored.
analysis=$(systemd-analyze security --offline=true --threshold=25 "$unit" 2>"$work/analyze.err") || {
  echo "$analysis" | tail -n 30
  cat "$work/analyze.err"
  fail "the service's exposure is above 2.5: $(echo "$analysis" | tail -n 1)"
}
[ ! -s "$work/analyze.err" ] || { cat "$work/analyze.err"; fail "systemd does not read the service as written"; }
echo "$analysis" | tail -n 1

echo "the packages build, pass lintian and run from their files"
