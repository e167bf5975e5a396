#!/usr/bin/env bash
# The idle cost of the real planner with the week shown: CPU time (user +
# system, /proc/PID/stat) over SECONDS once the desktop shows the composed
# week, in total and per thread, on Xvfb (1920 x 1080) with openbox and the
# file wallpaper backend; also the threads started meanwhile (the process's
# tasks, looked at twice a second) and the files of the data folder written
# meanwhile. Run by hand; it prints figures and judges nothing.
#
#   bench/idle_cpu.sh DESKWEEK [SECONDS] [SYNC_SERVER]
#
# It runs in a network namespace of its own, so the build's sync port has no
# server: the client's reconnects are part of the figure. With SYNC_SERVER
# (the deskweek-sync program) a server with an account answers on that port
# instead, which leaves the client's reconnects out. With HIDDEN=1 in the
# environment the blocks are hidden: no composition runs, and the difference
# to the figure with the blocks shown is what the redraw costs.
set -euo pipefail
planner=$1 seconds=${2:-60} server=${3:-}

if [[ -z ${DESKWEEK_IDLE_NETNS:-} ]]; then
  exec env DESKWEEK_IDLE_NETNS=1 unshare --net bash "$0" "$@"
fi
ip link set lo up

for tool in Xvfb openbox trayer xprop convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  local limit=$1; shift
  for ((i = 0; i < limit * 10; ++i)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "timed out: $*" >&2
  return 1
}

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>"$work/xvfb.log")
pids+=($!)
read -r -t 60 display <&3
export DISPLAY=:$display HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
openbox >"$work/openbox.log" 2>&1 & pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
# A notification area, so that the planner starts hidden in it as on a desktop.
trayer >"$work/trayer.log" 2>&1 & pids+=($!)
sleep 2

key=
if [[ -n $server ]]; then
  key=$("$server" --create-account --data-dir "$work/server")
  "$server" --listen 127.0.0.1 --port 3000 --data-dir "$work/server" 2>"$work/server.log" &
  pids+=($!)
  wait_for 30 grep -q 'listening on' "$work/server.log"
fi

# A profile that is not new, with the blocks shown on a picture of the user's.
export AppData=$work/appdata
data=$AppData/DeskWeek
mkdir -p "$data"
show=-1
[[ -n ${HIDDEN:-} ]] && show=0
printf '%s\r\n' "Key=$key" StartWithOS=0 HideOnStart=1 CheckUpdate=0 ShowBloks=$show UseHotKey=0 \
  >"$data/Config.ini"
convert -size 1920x1080 gradient:'#3a6f8f-#1d2b4f' "$work/wallpaper.png"
printf 'Wallpaper=%s\r\nTileWallpaper=0\r\nWallpaperStyle=2\r\n' "$work/wallpaper.png" \
  >"$data/DesktopWallpaper.ini"

QT_QPA_PLATFORM=xcb DESKWEEK_WALLPAPER=file DESKWEEK_HOTKEYS=none "$planner" \
  >"$work/planner.log" 2>&1 &
pid=$!
pids+=($pid)
if [[ -z ${HIDDEN:-} ]]; then
  wait_for 120 grep -q deskWeek-Modifed "$data/DesktopWallpaper.ini"
else
  wait_for 120 test -f "$data/Data.json"
fi
sleep 5 # start-up's last work settles

# Clock ticks of user + system time of a process or a thread.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1"; }
declare -A before names
for task in /proc/$pid/task/*; do
  id=${task##*/}
  before[$id]=$(ticks "$task/stat")
  names[$id]=$(cat "$task/comm")
done
total_before=$(ticks /proc/$pid/stat)
touch "$work/idle-start"
declare -A seen
for task in /proc/$pid/task/*; do seen[${task##*/}]=1; done
started=()
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
  for task in /proc/$pid/task/*; do
    id=${task##*/}
    if [[ -z ${seen[$id]:-} ]]; then
      seen[$id]=1
      started+=("$(cat "$task/comm" 2>/dev/null || echo '?') ($id)")
    fi
  done
  sleep 0.5
done
total_after=$(ticks /proc/$pid/stat)
written=$(find "$data" -newer "$work/idle-start" -type f -printf '%P\n' | sort)
hz=$(getconf CLK_TCK)

ms() { echo $(( ($1) * 1000 / hz )); }
echo "idle ${seconds} s: $(ms "total_after - total_before") ms of CPU"
for task in /proc/$pid/task/*; do
  id=${task##*/}
  now=$(ticks "$task/stat")
  name=$(cat "$task/comm")
  spent=$(( now - ${before[$id]:-0} ))
  (( spent > 0 )) && echo "  thread $name ($id): $(ms "$spent") ms"
done
exited=$(( total_after - total_before ))
for task in /proc/$pid/task/*; do
  id=${task##*/}
  exited=$(( exited - ($(ticks "$task/stat") - ${before[$id]:-0}) ))
done
(( exited > 0 )) && echo "  threads that ended meanwhile: $(ms "$exited") ms"
echo "threads started meanwhile: ${#started[@]}${started[*]:+ (${started[*]})}"
echo "files written meanwhile: $(printf '%s' "$written" | grep -c . || true)${written:+ ($(echo $written))}"
