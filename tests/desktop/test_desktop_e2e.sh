#!/usr/bin/env bash
# The real planner on a real X server (Xvfb, 1920 x 1080) with a real window
# manager (openbox), the real sync server and another program (xterm): the
# day editor's bar button opens the bar, xterm becomes iconic, the edit button
# opens the editor window, text typed with xdotool into today's block reaches
# Data.json and the sync server's database, and so do words typed just before
# the editor window is ended. With a third argument the screen
# is saved there as a PNG once the editor window is over the composed week.
# Usage: test_desktop_e2e.sh DESKWEEK SYNC_SERVER [SCREENSHOT.png]
set -euo pipefail
planner=$1 server=$2 screenshot=${3:-}

# The planner talks to the build's sync port (3000): a network namespace of
# our own gives this test a loopback where the port is free.
if [[ -z ${DESKWEEK_E2E_NETNS:-} ]]; then
  exec env DESKWEEK_E2E_NETNS=1 unshare --net bash "$0" "$@"
fi
ip link set lo up

for tool in Xvfb openbox xterm xdotool xprop feh sqlite3 convert import; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${DESKWEEK_E2E_KEEP:-} ]]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Waits until the command succeeds, up to $1 seconds.
wait_for() {
  local limit=$1; shift
  for ((i = 0; i < limit * 10; ++i)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "timed out: $*" >&2
  return 1
}
window_state() { xprop -id "$1" WM_STATE | sed -n 's/.*window state: //p'; }
is_state() { [[ $(window_state "$1") == "$2" ]]; }
visible_window() { xdotool search --onlyvisible --name "^$1\$" | head -1; }

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>"$work/xvfb.log")
pids+=($!)
read -r -t 60 display <&3
export DISPLAY=:$display HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
openbox >"$work/openbox.log" 2>&1 & pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

# The user's own wallpaper, set the way a plain X session sets it.
convert -size 1920x1080 gradient:'#3a6f8f-#1d2b4f' "$work/wallpaper.png"
feh --bg-scale "$work/wallpaper.png"

# The sync server with one account, on the build's port.
key=$("$server" --create-account --data-dir "$work/server")
"$server" --listen 127.0.0.1 --port 3000 --data-dir "$work/server" 2>"$work/server.log" &
pids+=($!)
wait_for 30 grep -q 'listening on' "$work/server.log"

# A profile that is not new (no first-run dialog) with the account's key.
export AppData=$work/appdata
mkdir -p "$AppData/DeskWeek"
printf '%s\r\n' "Key=$key" StartWithOS=0 HideOnStart=0 CheckUpdate=0 ShowBloks=-1 \
  >"$AppData/DeskWeek/Config.ini"

xterm -T other-program >/dev/null 2>&1 & pids+=($!)
wait_for 30 visible_window other-program
other=$(visible_window other-program)
wait_for 30 is_state "$other" Normal

QT_QPA_PLATFORM=xcb DESKWEEK_WALLPAPER=x11 "$planner" >"$work/planner.log" 2>&1 &
pids+=($!)
wait_for 60 visible_window deskWeek
main=$(visible_window deskWeek)
eval "$(xdotool getwindowgeometry --shell "$main")"
# The day editor's bar button: in the tool strip of the page beside the
# 330-pixel left column, under the 25-pixel header.
sleep 1
xdotool mousemove $((X + 330 + 378 + 16)) $((Y + 25 + 8 + 16)) click 1

wait_for 30 visible_window 'DeskWeek Bar'
bar=$(visible_window 'DeskWeek Bar')
eval "$(xdotool getwindowgeometry --shell "$bar")"
[[ $X == 702 && $Y == 940 ]] || { echo "bar at $X,$Y, not 702,940" >&2; exit 1; }
wait_for 30 is_state "$other" Iconic

# The edit button (the fourth panel, left edge 312).
xdotool mousemove $((702 + 312 + 44)) $((940 + 44)) click 1
wait_for 30 visible_window 'DeskWeek Editor'

# Today's block: blocks are 368 x 400 with gaps of 30, the note first.
weekday=$(date +%u)
column=$((weekday % 4)) row=$((weekday / 4))
xdotool mousemove $((240 + column * 398 + 184)) $((100 + row * 430 + 200)) click 1
sleep 0.5
text="typed on the desktop $$"
xdotool type --delay 20 "$text"

today=$(date +%d.%m.%Y)
stored() { grep -q "\"$today\":\"[^\"]*$text" "$AppData/DeskWeek/Data.json"; }
on_server() {
  sqlite3 "file:$work/server/deskweek-sync.sqlite?mode=ro" \
    "select html from latest where day_key = '$(date +%F)'" | grep -q "$text"
}
wait_for 20 stored || { cat "$AppData/DeskWeek/Data.json" >&2; exit 1; }
wait_for 20 on_server || { tail -n 20 "$work/server.log" "$AppData/DeskWeek/ErrLog.txt" >&2; exit 1; }

if [[ -n $screenshot ]]; then
  # The caret leaves the block; the desktop shows the week with the new text.
  xdotool mousemove 1900 1070
  sleep 6
  import -window root "$screenshot"
fi

# Words typed just before "Завершить" (the edit button again) are stored too,
# though the editor window's tick has not come yet.
xdotool mousemove $((240 + column * 398 + 184)) $((100 + row * 430 + 200)) click 1
sleep 0.5
last="ended at once $$"
xdotool type --delay 10 " $last"
xdotool mousemove $((702 + 312 + 44)) $((940 + 44)) click 1
wait_for 30 sh -c '! xdotool search --onlyvisible --name "^DeskWeek Editor\$"'
stored_last() { grep -q "\"$today\":\"[^\"]*$last" "$AppData/DeskWeek/Data.json"; }
wait_for 10 stored_last || { cat "$AppData/DeskWeek/Data.json" >&2; exit 1; }

echo "e2e: bar, iconic xterm, typed text in Data.json and on the server, last words kept"
