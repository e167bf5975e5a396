#!/usr/bin/env bash
# The run command's local sync server (scripts/local-sync.sh) with the real
# deskweek-sync on a free loopback port: which database a profile's account
# goes into, what is said when no account can be had, and that what was
# started is stopped when the last planner ends. The planner is a stand-in (a
# copy of sleep named deskWeek): only its name and its life matter here.
# Usage: test_local_sync.sh SERVER SCRIPTS_FOLDER
set -uo pipefail
server=$(readlink -f "$1")
scripts=$(readlink -f "$2")
work=$(mktemp -d)
export TMPDIR=$work # the script's lock folder stays in here
failures=0
ours=() # processes this test started, ended by their pid only

cleanup() {
  local pid
  for pid in "${ours[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

check() { # check DESCRIPTION COMMAND...
  if "${@:2}"; then
    echo "PASS: $1"
  else
    echo "FAIL: $1"
    failures=$((failures + 1))
  fi
}

port_owner() { bash -c "source '$scripts/local-sync.sh'; local_sync_port_owner $port"; }
port_free() { [ -z "$(port_owner)" ]; }
port_taken() { [ -n "$(port_owner)" ]; }
wait_until() { # up to 10 s
  local i
  for i in $(seq 1 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
known_in() { printf '%s\n' "$2" | "$server" --data-dir "$1" --check-account 2>/dev/null; }
saw() { grep -qF -- "$2" "$work/$1.err"; }
is_empty() { [ ! -s "$1" ] || [ -z "$(tr -d '[:space:]' <"$1")" ]; }
absent() { [ ! -e "$1" ]; }
config_line() { grep -qxF -- "$2"$'\r' "$1/.local/share/DeskWeek/Config.ini"; }
no_config_line() { ! grep -q -- "^$2=" "$1/.local/share/DeskWeek/Config.ini"; }
has_text() { [ "$(cat "$1")" = "$2" ]; }
no_accounts_in() {
  [ "$(python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM accounts").fetchone()[0])' "$1")" = 0 ]
}

# A free port; the kernel picks it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A build folder as run.sh sees it.
build=$work/build
mkdir -p "$build/bin"
ln -s "$server" "$build/bin/deskweek-sync"
cp "$(command -v sleep)" "$build/bin/deskWeek"
printf 'DESKWEEK_SYNC_HOST:STRING=127.0.0.1\nDESKWEEK_SYNC_PORT:STRING=%s\n' "$port" >"$build/CMakeCache.txt"

# Runs local_sync_begin for a home; its messages go to NAME.err, the key it
# hands a new profile to NAME.key (its server address and authority file to
# NAME.server and NAME.ca) and the server it started to NAME.pid.
begin_in_home() { # HOME NAME [BUILD]
  mkdir -p "$1"
  (
    export HOME=$1
    unset XDG_DATA_HOME AppData XDG_RUNTIME_DIR DESKWEEK_NEW_PROFILE_KEY
    unset DESKWEEK_NEW_PROFILE_SYNC_SERVER DESKWEEK_NEW_PROFILE_SYNC_CA_FILE
    source "$scripts/local-sync.sh"
    local_sync_begin "${3:-$build}"
    echo "${DESKWEEK_NEW_PROFILE_KEY:-}" >"$work/$2.key"
    echo "${DESKWEEK_NEW_PROFILE_SYNC_SERVER:-}" >"$work/$2.server"
    echo "${DESKWEEK_NEW_PROFILE_SYNC_CA_FILE:-}" >"$work/$2.ca"
    echo "${LOCAL_SYNC_SERVER_PID:-}" >"$work/$2.pid"
    local_sync_release
  ) 2>"$work/$2.err"
  local pid
  pid=$(cat "$work/$2.pid")
  [ -n "$pid" ] && ours+=("$pid")
  return 0
}

# --- a new profile, nothing on the port: a server is started and the key is its account
home_a=$work/a
begin_in_home "$home_a" a
data_a=$home_a/.local/share/deskweek-sync
check "a server was started" test -n "$(cat "$work/a.pid")"
check "it answers on the port" wait_until port_taken
check "the new profile's key is an account of it" known_in "$data_a" "$(cat "$work/a.key")"
check "the new profile is given the server's address" has_text "$work/a.server" "ws://127.0.0.1:$port"
check "the new profile is given no authority file without TLS" has_text "$work/a.ca" ""

# --- a second home while the first one's server answers: the account goes into that server's database
home_b=$work/b
mkdir -p "$home_b/.local/share/DeskWeek"
printf 'Other=1\r\nKey=\r\n' >"$home_b/.local/share/DeskWeek/Config.ini"
begin_in_home "$home_b" b
key_b=$(sed -n 's/^Key=//p' "$home_b/.local/share/DeskWeek/Config.ini" | tr -d '\r')
check "the second home started no server" is_empty "$work/b.pid"
check "the second home got a key" test -n "$key_b"
check "its key is an account of the server answering" known_in "$data_a" "$key_b"
check "no database of its own was made" absent "$home_b/.local/share/deskweek-sync/deskweek-sync.sqlite"
check "it is told where its account is" saw b "keeps its data in $data_a"
check "other lines of Config.ini are kept" grep -q '^Other=1' "$home_b/.local/share/DeskWeek/Config.ini"
check "the profile is pointed at the local server" config_line "$home_b" "SyncServer=ws://127.0.0.1:$port"
check "without TLS no authority file is written" no_config_line "$home_b" SyncCaFile
begin_in_home "$home_b" b2
check "a second run keeps one SyncServer line" test "$(grep -c '^SyncServer=' "$home_b/.local/share/DeskWeek/Config.ini")" = 1

# --- a profile that syncs with a server of its own choice is left to it
home_g=$work/g
mkdir -p "$home_g/.local/share/DeskWeek"
printf 'Key=abc\r\nSyncServer=wss://sync.example.org:4443\r\n' >"$home_g/.local/share/DeskWeek/Config.ini"
cp "$home_g/.local/share/DeskWeek/Config.ini" "$work/g.before"
begin_in_home "$home_g" g
check "a chosen server: its profile is left as it is" cmp -s "$work/g.before" "$home_g/.local/share/DeskWeek/Config.ini"
check "a chosen server: it is said" saw g "this profile syncs with wss://sync.example.org:4443"
check "a chosen server: no server is started" is_empty "$work/g.pid"

# --- a key the answering server does not know: said, and left as it is
home_c=$work/c
mkdir -p "$home_c/.local/share/DeskWeek"
printf 'Key=0123456789abcdef0123456789abcdef\r\n' >"$home_c/.local/share/DeskWeek/Config.ini"
cp "$home_c/.local/share/DeskWeek/Config.ini" "$work/c.before"
begin_in_home "$home_c" c
check "an unknown key is reported" saw c "is not an account of the sync server on port $port"
check "an unknown key is kept" cmp -s "$work/c.before" "$home_c/.local/share/DeskWeek/Config.ini"

kill "$(cat "$work/a.pid")"
check "the first server stops on request" wait_until port_free

# --- another program holds the port: no key, no server, and a clear word
python3 -c "import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $port)); s.listen(); time.sleep(60)" &
ours+=($!)
listener=$!
wait_until port_taken
begin_in_home "$work/d" d
check "another program: no key is handed out" is_empty "$work/d.key"
check "another program: no server is started" is_empty "$work/d.pid"
check "another program: it is said" saw d "is held by another program"
kill "$listener"
wait_until port_free

# --- another user's server (needs root to run one as nobody)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  mkdir -p "$work/nobody"
  chown 65534:65534 "$work/nobody"
  chmod 755 "$work"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$server" --listen 127.0.0.1 \
    --port "$port" --data-dir "$work/nobody" 2>/dev/null &
  ours+=($!)
  other_user=$!
  if wait_until port_taken; then
    begin_in_home "$work/e" e
    check "another user's server: no key is handed out" is_empty "$work/e.key"
    check "another user's server: no server is started" is_empty "$work/e.pid"
    check "another user's server: it is said" saw e "held by a program of another user"
    check "another user's server: its database got no account" no_accounts_in "$work/nobody/deskweek-sync.sqlite"
  else
    echo "FAIL: a server run as nobody did not start"
    failures=$((failures + 1))
  fi
  kill "$other_user"
  wait_until port_free
else
  echo "SKIP: another user's server (needs root to run one as nobody)"
fi

# --- the server is stopped when the last planner of the build ends, not before
home_f=$work/f
mkdir -p "$home_f"
(
  export HOME=$home_f
  unset XDG_DATA_HOME AppData XDG_RUNTIME_DIR
  source "$scripts/local-sync.sh"
  local_sync_begin "$build"
  echo "$LOCAL_SYNC_SERVER_PID" >"$work/f.pid"
  "$build/bin/deskWeek" 1 {LOCAL_SYNC_LOCK_FD}>&- &
  first=$!
  "$build/bin/deskWeek" 4 {LOCAL_SYNC_LOCK_FD}>&- & # another planner of the build, still running
  echo $! >"$work/f.second"
  local_sync_release
  wait "$first"
  local_sync_end
  # What was true when local_sync_end came back:
  kill -0 "$(cat "$work/f.second")" 2>/dev/null && echo yes >"$work/f.second-running" || echo no >"$work/f.second-running"
  kill -0 "$(cat "$work/f.pid")" 2>/dev/null && echo yes >"$work/f.server-running" || echo no >"$work/f.server-running"
) 2>"$work/f.err"
ours+=("$(cat "$work/f.pid")")
check "the last planner's end: a server had been started" test -n "$(cat "$work/f.pid")"
check "the server outlived the first planner while another ran" grep -q no "$work/f.second-running"
check "the server is stopped when the last planner ends" grep -q no "$work/f.server-running"
check "the port is free again" wait_until port_free
check "the stop is told" saw f "stopping the local sync server it started"

# --- TLS (LOCAL_SYNC_TLS=1): a local authority, the real server started with
# its certificate, and the profile pointed at wss:// with that authority.
tls_build=$work/tls-build
mkdir -p "$tls_build/bin"
ln -s "$server" "$tls_build/bin/deskweek-sync"
cp "$(command -v sleep)" "$tls_build/bin/deskWeek"
printf 'DESKWEEK_SYNC_HOST:STRING=127.0.0.1\nDESKWEEK_SYNC_PORT:STRING=%s\n' "$port" >"$tls_build/CMakeCache.txt"

home_t=$work/t
mkdir -p "$home_t/.local/share/DeskWeek"
printf 'Key=\r\nSyncServer=ws://127.0.0.1:%s\r\n' "$port" >"$home_t/.local/share/DeskWeek/Config.ini"
LOCAL_SYNC_TLS=1 begin_in_home "$home_t" t "$tls_build"
tls_folder=$home_t/.local/share/deskweek-sync/tls
check "TLS: a server was started" test -n "$(cat "$work/t.pid")"
check "TLS: it answers on the port" wait_until port_taken
check "TLS: the profile is pointed at wss://" config_line "$home_t" "SyncServer=wss://127.0.0.1:$port"
check "TLS: the profile gets the authority file" config_line "$home_t" "SyncCaFile=$tls_folder/ca.pem"
verifies() { openssl verify -CAfile "$tls_folder/ca.pem" "$@" "$tls_folder/server.pem" >/dev/null; }
check "TLS: the server's certificate chains to that authority" verifies -verify_ip 127.0.0.1
check "TLS: and names localhost" verifies -verify_hostname localhost
check "TLS: the server's key is private" test "$(stat -c %a "$tls_folder/server.key")" = 600
check "TLS: the authority's key is not kept" absent "$tls_folder/ca.key"
check "TLS: a handshake with that authority succeeds" bash -c \
  "openssl s_client -connect 127.0.0.1:$port -CAfile '$tls_folder/ca.pem' -verify_return_error -verify_ip 127.0.0.1 </dev/null >/dev/null 2>&1"
check "TLS: without it the handshake is refused" bash -c \
  "! openssl s_client -connect 127.0.0.1:$port -verify_return_error </dev/null >/dev/null 2>&1"
kill "$(cat "$work/t.pid")"
wait_until port_free
cp "$tls_folder/ca.pem" "$work/t.ca.pem"
LOCAL_SYNC_TLS=1 begin_in_home "$home_t" t2 "$tls_build"
check "TLS: the next start keeps the authority" cmp -s "$work/t.ca.pem" "$tls_folder/ca.pem"
kill "$(cat "$work/t2.pid")"
wait_until port_free
# A new profile is given the same, through the planner's environment.
home_v=$work/v
LOCAL_SYNC_TLS=1 begin_in_home "$home_v" v "$tls_build"
check "TLS: a new profile is given wss://" has_text "$work/v.server" "wss://127.0.0.1:$port"
check "TLS: a new profile is given the authority file" has_text "$work/v.ca" "$home_v/.local/share/deskweek-sync/tls/ca.pem"
kill "$(cat "$work/v.pid")"
wait_until port_free

echo "$failures failed"
[ "$failures" = 0 ]
