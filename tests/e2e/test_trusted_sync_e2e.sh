#!/usr/bin/env bash
# Two real planners (A and B, each with its own profile) and the real sync
# server with TLS on loopback, on a real X server (Xvfb) with openbox. The
# authority and the server's certificate are made here. The planners name the
# server and the authority in Config.ini (SyncServer=, SyncCaFile=).
#  1. A day typed in A's day editor appears in B's.
#  2. B is cut off (its relay to the server stops), B and A both edit the day,
#     B comes back: A's text is the day everywhere, and B's words are kept in
#     B's history and in the server's history of that day.
#  3. B opens "История", chooses its kept words and restores them: they become
#     the day, on the server and in A.
#  4. A planner C that trusts another authority is refused: its error log says
#     so, and its key never reaches the server (its pending edit is not stored).
# Usage: test_trusted_sync_e2e.sh DESKWEEK SYNC_SERVER [SCREENSHOT_FOLDER]
set -euo pipefail
planner=$1 server=$2 shots=${3:-}

# Fixed ports on a loopback of our own.
if [[ -z ${DESKWEEK_E2E_NETNS:-} ]]; then
  exec env DESKWEEK_E2E_NETNS=1 unshare --net bash "$0" "$@"
fi
ip link set lo up

for tool in Xvfb openbox xdotool xwininfo openssl socat sqlite3 import python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
relay=
cleanup() {
  [[ -n $relay ]] && kill -- "-$relay" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${DESKWEEK_E2E_KEEP:-} ]]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/server.log "$work"/*/DeskWeek/ErrLog.txt "$work"/*.out; do
    [[ -f $f ]] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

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
shot() { [[ -z $shots ]] || import -window root "$shots/$1.png"; }

# The authority, the server's certificate, and another authority.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=deskWeek test authority" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=another authority" \
  -keyout "$work/other.key" -out "$work/other.pem" 2>/dev/null

# The server with TLS on 3443; B reaches it through a relay on 3444.
key=$("$server" --create-account --data-dir "$work/server")
key_c=$("$server" --create-account --data-dir "$work/server")
"$server" --listen 127.0.0.1 --port 3443 --data-dir "$work/server" \
  --tls-cert "$work/server.pem" --tls-key "$work/server.key" 2>"$work/server.log" &
pids+=($!)
wait_for 30 grep -q 'listening on' "$work/server.log" || fail "server did not start"
start_relay() {
  setsid socat TCP-LISTEN:3444,bind=127.0.0.1,fork,reuseaddr TCP:127.0.0.1:3443 &
  relay=$!
  wait_for 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/3444'
}
stop_relay() {
  kill -- "-$relay" 2>/dev/null || true
  wait "$relay" 2>/dev/null || true
  relay=
}
start_relay

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>"$work/xvfb.log")
pids+=($!)
read -r -t 60 display <&3
export DISPLAY=:$display HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

# A profile that is not new, with the key, the server and the authority.
profile() { # NAME KEY SERVER AUTHORITY
  mkdir -p "$work/$1/DeskWeek"
  printf '%s\r\n' "Key=$2" StartWithOS=0 HideOnStart=0 CheckUpdate=0 ShowBloks=0 \
    UseHotKey=0 "SyncServer=$3" "SyncCaFile=$4" >"$work/$1/DeskWeek/Config.ini"
}
profile a "$key" wss://localhost:3443 "$work/ca.pem"
profile b "$key" wss://localhost:3444 "$work/ca.pem"
profile c "$key_c" wss://localhost:3443 "$work/other.pem"

start_planner() { # NAME
  AppData=$work/$1 QT_QPA_PLATFORM=xcb DESKWEEK_WALLPAPER=file \
    "$planner" >"$work/$1.out" 2>&1 &
  pids+=($!)
  eval "pid_$1=$!"
}
main_window() { xdotool search --all --onlyvisible --pid "$1" --name '^deskWeek$' | head -1; }

today=$(date +%d.%m.%Y)
day_sql=$(date +%F)
stored_in() { grep -q "\"$today\":\"[^\"]*$2" "$work/$1/DeskWeek/Data.json"; }
on_server() {
  sqlite3 "file:$work/server/deskweek-sync.sqlite?mode=ro" \
    "select html from latest where day_key = '$day_sql'" | grep -q "$1"
}

start_planner a
start_planner b
wait_for 60 main_window "$pid_a" || fail "A's window"
wait_for 60 main_window "$pid_b" || fail "B's window"
win_a=$(main_window "$pid_a")
win_b=$(main_window "$pid_b")
# Side by side, so that neither covers the other's editor.
place() { # WINDOW X
  xdotool windowmove --sync "$1" "$2" 0 >/dev/null 2>&1 || true
  eval "$(xdotool getwindowgeometry --shell "$1")"
  [[ $X -ge $2 && $X -lt $(($2 + 40)) && $Y -lt 40 ]]
}
sleep 2
wait_for 10 place "$win_a" 0 || fail "A's window does not move"
wait_for 10 place "$win_b" 960 || fail "B's window does not move"

# Types into the day editor (today's day) of a window: the editor lies in the
# page area, right of the 330-pixel left column and under the header.
type_day() { # WINDOW TEXT
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool windowactivate --sync "$1"
  xdotool mousemove $((X + 330 + 200)) $((Y + 25 + 250)) click 1
  sleep 0.3
  xdotool key ctrl+End
  xdotool type --delay 15 "$2"
}

# 1. Typed in A, seen in B.
first="first words of A $$"
type_day "$win_a" "$first"
wait_for 20 on_server "$first" || fail "A's text did not reach the server"
wait_for 20 stored_in b "$first" || fail "A's text did not reach B"
shot 1-typed-in-a

# 2. B is cut off; both edit the day; B comes back.
stop_relay
sleep 2
words_b="words of B offline $$"
type_day "$win_b" " $words_b"
wait_for 10 stored_in b "$words_b" || fail "B's offline edit not stored"
words_a="second edit of A $$"
type_day "$win_a" " $words_a"
wait_for 20 on_server "$words_a" || fail "A's second edit did not reach the server"
start_relay
wait_for 90 stored_in b "$words_a" || fail "B did not take A's text"
stored_in b "$words_b" && fail "B's day still holds its refused words"
stored_in a "$words_b" && fail "A's day took B's refused words"
on_server "$words_b" && fail "the server took B's refused words"
grep -q "$words_b" "$work/b/DeskWeek/History.json" || fail "B's words are not in B's history"
kept_on_server() {
  sqlite3 "file:$work/server/deskweek-sync.sqlite?mode=ro" \
    "select html from versions where day_key = '$day_sql'" | grep -q "$1"
}
wait_for 20 kept_on_server "$words_b" || fail "B's words are not in the server's history"
shot 2-after-conflict

# Opens "История" of the shown day in a main window, chooses the row that
# holds the words and restores it.
history_step() { # WINDOW WORDS
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool windowactivate --sync "$1"
  xdotool mousemove $((X + 290 + 40)) $((Y + 12)) click 1
  wait_for 20 xdotool search --onlyvisible --name "^История: " || fail "no history dialog"
  local dialog
  dialog=$(xdotool search --onlyvisible --name "^История: " | head -1)
  # The server's versions arrive; the newest, the kept words, is chosen.
  sleep 2
  shot 3-history
  local x y
  read -r x y < <(xwininfo -id "$dialog" |
    awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  # The first row of the list, then "Восстановить" (left of "Закрыть" in the
  # dialog's bottom right corner).
  xdotool mousemove $((x + 60)) $((y + 38)) click 1
  sleep 0.5
  xdotool mousemove $((x + WIDTH - 145)) $((y + HEIGHT - 23)) click 1
}

# 3. "История" in B: the kept words are listed and restored.
history_step "$win_b" "$words_b"
wait_for 20 stored_in b "$words_b" || fail "the restored version is not B's day"
wait_for 20 on_server "$words_b" || fail "the restored version did not reach the server"
wait_for 20 stored_in a "$words_b" || fail "the restored version did not reach A"

# 4. C trusts another authority: refused, and its key is never sent.
start_planner c
wait_for 60 main_window "$pid_c" || fail "C's window"
win_c=$(main_window "$pid_c")
type_day "$win_c" "edit of C $$"
wait_for 10 stored_in c "edit of C $$" || fail "C's edit not stored"
wait_for 30 grep -qi 'certificate\|сертификат' "$work/c/DeskWeek/ErrLog.txt" ||
  fail "C's error log does not tell the refused certificate"
sleep 3
account_c=$(sqlite3 "file:$work/server/deskweek-sync.sqlite?mode=ro" \
  "select count(*) from versions v join accounts a on a.id = v.account_id
   where a.key_hash = '$(printf %s "$key_c" | sha256sum | cut -d' ' -f1)'")
[[ $account_c == 0 ]] || fail "C's key reached the server ($account_c versions stored)"
shot 4-refused-certificate

echo "trusted sync e2e: typed across, conflict kept in history, restored, foreign authority refused"
