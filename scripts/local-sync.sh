#!/usr/bin/env bash
# Sourced by run.sh: makes sync work out of the box on this machine.
#
# local_sync_begin BUILD_DIR looks at what answers on the planner's sync port
# (the build's DESKWEEK_SYNC_HOST and DESKWEEK_SYNC_PORT, 127.0.0.1:3000 by
# default) and
#  - starts a local deskweek-sync (SQLite, loopback only) when nothing does;
#  - gives a profile without a key an account in the database of the server
#    that really answers there, even when another home started it;
#  - says why not, and hands out no key, when the port belongs to another
#    user's server or to another program, or when the profile's key is not an
#    account of that server.
# The profile is pointed at the server that knows its key: SyncServer=
# ws://127.0.0.1:PORT in its Config.ini (for a new profile the planner writes
# it, from DESKWEEK_NEW_PROFILE_SYNC_SERVER). With LOCAL_SYNC_TLS=1 the server
# it starts speaks TLS with a certificate of a local authority made here
# (openssl), and the profile gets SyncServer=wss://127.0.0.1:PORT and
# SyncCaFile= that authority. A profile whose SyncServer names another server
# is left to it: no local server is started for it.
# It holds a lock until local_sync_release, so that a server being stopped is
# never taken for a running one. local_sync_end, called when the planner has
# ended, stops the server local_sync_begin started once no planner of this
# build runs any more (a planner that restarted itself keeps it running).
# Messages go to standard error, prefixed "local sync:".

local_sync_say() { echo "local sync: $*" >&2; }

# The value of a CMake cache entry of the build, or the default.
local_sync_build_value() {
  local value
  value=$(sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null | head -n 1)
  echo "${value:-$3}"
}

# "uid inode" of the socket listening on 127.0.0.1:PORT (or on every address);
# nothing when none listens.
local_sync_port_owner() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" '
    $4 == "0A" {
      split($2, local_address, ":")
      if (local_address[2] != port) next
      a = local_address[1]
      if (a == "0100007F" || a == "00000000" || a == "00000000000000000000000000000000" ||
          a == "0000000000000000FFFF00000100007F") { print $8, $10; exit }
    }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# The process that holds the socket inode (only the user's own are visible).
local_sync_socket_pid() {
  local link
  link=$(find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$1\]" 2>/dev/null | head -n 1 || true)
  if [ -n "$link" ]; then echo "$link" | cut -d/ -f3; fi
}

# One argument of a running process: the value after NAME (--name value or --name=value).
local_sync_process_argument() {
  tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null |
    awk -v name="$2" 'take { print; exit } $0 == name { take = 1 } index($0, name "=") == 1 {
      print substr($0, length(name) + 2); exit }'
}

# The SQLite data folder of a running deskweek-sync, as it found it.
local_sync_served_folder() {
  local pid=$1 folder home xdg
  folder=$(local_sync_process_argument "$pid" --data-dir)
  if [ -z "$folder" ]; then
    xdg=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^XDG_DATA_HOME=//p' | head -n 1)
    home=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^HOME=//p' | head -n 1)
    folder="${xdg:-$home/.local/share}/deskweek-sync"
  fi
  case $folder in
  /*) ;;
  *) folder="$(readlink "/proc/$pid/cwd")/$folder" ;;
  esac
  echo "$folder"
}

local_sync_key_of() { sed -n 's/^[Kk][Ee][Yy]=//p' "$1" | head -n 1 | tr -d '\r[:space:]'; }

# The value of NAME in the profile's Config.ini (the first line of that name).
local_sync_config_value() {
  awk -v n="$(echo "$1" | tr '[:upper:]' '[:lower:]')=" '
    tolower(substr($0, 1, length(n))) == n { v = substr($0, length(n) + 1); sub(/\r$/, "", v); print v; exit }' \
    "$LOCAL_SYNC_CONFIG" 2>/dev/null
}

# Sets NAME=VALUE in the profile's Config.ini: the first line of that name is
# replaced, or the line added; every other line is kept. The file is replaced
# whole (a new file renamed over it), private to the user, as the planner
# writes it.
local_sync_set_config() {
  local tmp
  tmp=$(mktemp "$LOCAL_SYNC_PROFILE/Config.ini.XXXXXX") || return 1
  if awk -v name="$1" -v value="$2" '
    BEGIN { n = tolower(name) "="; done = 0 }
    !done && tolower(substr($0, 1, length(n))) == n { printf "%s=%s\r\n", name, value; done = 1; next }
    { print }
    END { if (!done) printf "%s=%s\r\n", name, value }' "$LOCAL_SYNC_CONFIG" >"$tmp"; then
    mv "$tmp" "$LOCAL_SYNC_CONFIG"
  else
    rm -f "$tmp"
    return 1
  fi
}

# The address the profile is to use for the local server.
local_sync_address() {
  if [ -n "${LOCAL_SYNC_TLS_FOLDER:-}" ]; then
    echo "wss://127.0.0.1:$LOCAL_SYNC_PORT"
  else
    echo "ws://127.0.0.1:$LOCAL_SYNC_PORT"
  fi
}

# True when a SyncServer value is empty or names the local server's port on
# this computer, so the profile is the local server's to set.
local_sync_address_is_ours() {
  case $1 in
  "") return 0 ;;
  ws://127.0.0.1:"$LOCAL_SYNC_PORT" | ws://localhost:"$LOCAL_SYNC_PORT" | \
    wss://127.0.0.1:"$LOCAL_SYNC_PORT" | wss://localhost:"$LOCAL_SYNC_PORT") return 0 ;;
  ws://127.0.0.1:"$LOCAL_SYNC_PORT"/ | wss://127.0.0.1:"$LOCAL_SYNC_PORT"/) return 0 ;;
  *) return 1 ;;
  esac
}

# An authority and a certificate for 127.0.0.1 and localhost in FOLDER, made
# once (and again a month before the certificate ends).
local_sync_make_certificates() {
  local folder=$1 umask_before
  if [ -s "$folder/ca.pem" ] && [ -s "$folder/server.pem" ] && [ -s "$folder/server.key" ] &&
    openssl x509 -checkend 2592000 -noout -in "$folder/server.pem" >/dev/null 2>&1; then
    return 0
  fi
  umask_before=$(umask)
  umask 077
  mkdir -p "$folder"
  {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$folder/ca.key" -out "$folder/ca.pem" -days 3650 \
      -subj "/CN=deskWeek local sync authority" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$folder/server.key" -out "$folder/server.csr" -subj "/CN=127.0.0.1" &&
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$folder/server.ext" &&
      openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" \
        -CAcreateserial -out "$folder/server.pem" -days 825 -extfile "$folder/server.ext"
  } >/dev/null 2>"$folder/openssl.log"
  local status=$?
  umask "$umask_before"
  if [ "$status" != 0 ]; then
    local_sync_say "the certificates for TLS could not be made (see $folder/openssl.log)."
    return 1
  fi
  # The authority's key is not needed again: the next certificate gets a new authority.
  rm -f "$folder/ca.key" "$folder/server.csr" "$folder/server.ext" "$folder/ca.srl"
}

# Points an existing profile at the local server (SyncServer, and SyncCaFile
# for TLS); a new one is pointed by the planner from the environment.
local_sync_point_profile() {
  local address
  address=$(local_sync_address)
  if [ ! -f "$LOCAL_SYNC_CONFIG" ]; then
    DESKWEEK_NEW_PROFILE_SYNC_SERVER=$address
    DESKWEEK_NEW_PROFILE_SYNC_CA_FILE=${LOCAL_SYNC_TLS_FOLDER:+$LOCAL_SYNC_TLS_FOLDER/ca.pem}
    export DESKWEEK_NEW_PROFILE_SYNC_SERVER DESKWEEK_NEW_PROFILE_SYNC_CA_FILE
    return 0
  fi
  if [ "$(local_sync_config_value SyncServer)" != "$address" ]; then
    local_sync_set_config SyncServer "$address" || {
      local_sync_say "SyncServer could not be written into $LOCAL_SYNC_CONFIG."
      return 1
    }
  fi
  if [ -n "${LOCAL_SYNC_TLS_FOLDER:-}" ] &&
    [ "$(local_sync_config_value SyncCaFile)" != "$LOCAL_SYNC_TLS_FOLDER/ca.pem" ]; then
    local_sync_set_config SyncCaFile "$LOCAL_SYNC_TLS_FOLDER/ca.pem" || {
      local_sync_say "SyncCaFile could not be written into $LOCAL_SYNC_CONFIG."
      return 1
    }
  fi
}

# The profile folder, as the planner finds it.
local_sync_profile() {
  if [ -n "${AppData:-}" ]; then
    echo "$AppData/DeskWeek"
  else
    echo "${XDG_DATA_HOME:-$HOME/.local/share}/DeskWeek"
  fi
}

# A lock of this user for the port, held from finding the server to the
# planner's start and from the last planner's end to the server's stop.
local_sync_lock() {
  local dir
  if [ -z "${LOCAL_SYNC_LOCK_FD:-}" ]; then
    dir=${XDG_RUNTIME_DIR:-}
    if [ -z "$dir" ] || [ ! -d "$dir" ] || [ ! -O "$dir" ]; then
      # A private folder: a shared name in /tmp could be another user's trap.
      dir="${TMPDIR:-/tmp}/deskweek-local-sync-$(id -u)"
      mkdir -p -m 700 "$dir" 2>/dev/null || true
      if [ ! -d "$dir" ] || [ -L "$dir" ] || [ ! -O "$dir" ]; then
        dir=$LOCAL_SYNC_DATA
        mkdir -p "$dir"
      fi
    fi
    exec {LOCAL_SYNC_LOCK_FD}>>"$dir/local-sync-$LOCAL_SYNC_PORT.lock"
  fi
  flock -w 60 "$LOCAL_SYNC_LOCK_FD" ||
    local_sync_say "another start has held the lock for a minute; going on without it."
}

local_sync_release() {
  if [ -n "${LOCAL_SYNC_LOCK_FD:-}" ]; then
    flock -u "$LOCAL_SYNC_LOCK_FD" || true
  fi
}

local_sync_start_server() {
  local umask_before tries
  umask_before=$(umask)
  umask 077
  mkdir -p "$LOCAL_SYNC_DATA"
  local_sync_say "starting the local sync server on 127.0.0.1:$LOCAL_SYNC_PORT (data and log in $LOCAL_SYNC_DATA)."
  # The server must not keep the lock's file open: the lock would outlive us.
  local tls=()
  if [ -n "${LOCAL_SYNC_TLS:-}" ]; then
    local_sync_make_certificates "$LOCAL_SYNC_DATA/tls" || { umask "$umask_before"; return 1; }
    tls=(--tls-cert "$LOCAL_SYNC_DATA/tls/server.pem" --tls-key "$LOCAL_SYNC_DATA/tls/server.key")
    LOCAL_SYNC_TLS_FOLDER=$LOCAL_SYNC_DATA/tls
  fi
  nohup "$LOCAL_SYNC_SERVER" --listen 127.0.0.1 --port "$LOCAL_SYNC_PORT" \
    --data-dir "$LOCAL_SYNC_DATA" "${tls[@]}" >>"$LOCAL_SYNC_DATA/server.log" 2>&1 </dev/null \
    {LOCAL_SYNC_LOCK_FD}>&- &
  LOCAL_SYNC_SERVER_PID=$!
  umask "$umask_before"
  for tries in $(seq 1 100); do
    [ -n "$(local_sync_port_owner "$LOCAL_SYNC_PORT")" ] && return 0
    kill -0 "$LOCAL_SYNC_SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  local_sync_say "the local sync server did not start; its last log lines:"
  tail -n 5 "$LOCAL_SYNC_DATA/server.log" >&2 || true
  kill "$LOCAL_SYNC_SERVER_PID" 2>/dev/null || true
  LOCAL_SYNC_SERVER_PID=
  return 1
}

# Sets LOCAL_SYNC_SERVED to the data folder of the deskweek-sync serving the
# port, or explains why this profile can have no account there.
local_sync_find_server() {
  local owner uid inode pid exe database
  LOCAL_SYNC_SERVED=
  owner=$(local_sync_port_owner "$LOCAL_SYNC_PORT")
  if [ -z "$owner" ]; then
    local_sync_start_server || return 1
    LOCAL_SYNC_SERVED=$LOCAL_SYNC_DATA
    return 0
  fi
  read -r uid inode <<<"$owner"
  if [ "$uid" != "$(id -u)" ]; then
    local_sync_say "port $LOCAL_SYNC_PORT is held by a program of another user ($(getent passwd "$uid" | cut -d: -f1 || true), uid $uid)."
    local_sync_say "Only that user can create accounts in its database, so this profile gets no key and sync stays off. Run this again when that server has stopped, or ask its owner for a key (deskweek-sync --create-account) and put it into $LOCAL_SYNC_CONFIG as Key=<key>."
    return 1
  fi
  pid=$(local_sync_socket_pid "$inode")
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
  if [ -z "$pid" ] || [ "$(basename "${exe% (deleted)}")" != deskweek-sync ]; then
    local_sync_say "port $LOCAL_SYNC_PORT is held by another program (${exe:-unknown}${pid:+, pid $pid}), not a sync server: sync stays off. Stop that program and run this again."
    return 1
  fi
  database=$(local_sync_process_argument "$pid" --database)
  case ${database,,} in
  "" | sqlite) ;;
  *)
    local_sync_say "the sync server on port $LOCAL_SYNC_PORT (pid $pid) keeps its data in $database; create an account with its own --database options and --create-account, and put the key into $LOCAL_SYNC_CONFIG as Key=<key>."
    return 1
    ;;
  esac
  LOCAL_SYNC_SERVED=$(local_sync_served_folder "$pid")
  # A server started with TLS by this script has its authority beside its certificate.
  local certificate
  certificate=$(local_sync_process_argument "$pid" --tls-cert)
  if [ -n "$certificate" ]; then
    case $certificate in
    /*) ;;
    *) certificate="$(readlink "/proc/$pid/cwd")/$certificate" ;;
    esac
    if [ ! -r "$(dirname "$certificate")/ca.pem" ]; then
      local_sync_say "the sync server on port $LOCAL_SYNC_PORT (pid $pid) speaks TLS with $certificate, whose authority is not known here; put its authority file into $LOCAL_SYNC_CONFIG as SyncCaFile=<file> and SyncServer=wss://127.0.0.1:$LOCAL_SYNC_PORT."
      return 1
    fi
    LOCAL_SYNC_TLS_FOLDER=$(dirname "$certificate")
  fi
  if [ "$LOCAL_SYNC_SERVED" != "$LOCAL_SYNC_DATA" ]; then
    local_sync_say "the sync server on port $LOCAL_SYNC_PORT (pid $pid) keeps its data in $LOCAL_SYNC_SERVED; this profile's account is made there."
  fi
}

local_sync_new_account() {
  "$LOCAL_SYNC_SERVER" --data-dir "$LOCAL_SYNC_SERVED" --create-account 2>>"$LOCAL_SYNC_SERVED/server.log"
}

# Gives the profile a key the serving database knows, or tells why its key fails.
local_sync_account() {
  local key status
  if [ ! -f "$LOCAL_SYNC_CONFIG" ]; then
    # A new profile: the planner writes its new Config.ini with this key.
    DESKWEEK_NEW_PROFILE_KEY=$(local_sync_new_account) || {
      local_sync_say "creating an account in $LOCAL_SYNC_SERVED failed; see its server.log."
      return 1
    }
    export DESKWEEK_NEW_PROFILE_KEY
    local_sync_say "a new sync account was created for this profile."
    return 0
  fi
  key=$(local_sync_key_of "$LOCAL_SYNC_CONFIG")
  if [ -n "$key" ]; then
    status=0
    printf '%s\n' "$key" | "$LOCAL_SYNC_SERVER" --data-dir "$LOCAL_SYNC_SERVED" --check-account \
      2>/dev/null || status=$?
    if [ "$status" = 3 ]; then
      local_sync_say "the key in $LOCAL_SYNC_CONFIG is not an account of the sync server on port $LOCAL_SYNC_PORT (data in $LOCAL_SYNC_SERVED); the server will refuse it. If it belongs to another server, run that one; to start afresh on this one, empty the Key line and run this again."
      return 1 # the profile is not pointed at a server that does not know it
    fi
    return 0
  fi
  key=$(local_sync_new_account) || {
    local_sync_say "creating an account in $LOCAL_SYNC_SERVED failed; see its server.log."
    return 1
  }
  local_sync_set_config Key "$key" || {
    local_sync_say "the new key could not be written into $LOCAL_SYNC_CONFIG."
    return 1
  }
  local_sync_say "a new sync account was created for this profile."
}

local_sync_begin() {
  local build=$1 host chosen
  LOCAL_SYNC_BUILD=$build
  LOCAL_SYNC_SERVER="$build/bin/deskweek-sync"
  LOCAL_SYNC_SERVER_PID=
  host=$(local_sync_build_value "$build" DESKWEEK_SYNC_HOST 127.0.0.1)
  LOCAL_SYNC_PORT=$(local_sync_build_value "$build" DESKWEEK_SYNC_PORT 3000)
  LOCAL_SYNC_DATA="${XDG_DATA_HOME:-$HOME/.local/share}/deskweek-sync"
  LOCAL_SYNC_PROFILE=$(local_sync_profile)
  LOCAL_SYNC_CONFIG="$LOCAL_SYNC_PROFILE/Config.ini"
  LOCAL_SYNC_TLS_FOLDER=
  local_sync_lock
  case $host in
  127.0.0.1 | localhost) ;;
  *)
    local_sync_say "this build syncs with $host:$LOCAL_SYNC_PORT; no local server is started."
    return 0
    ;;
  esac
  chosen=$(local_sync_config_value SyncServer)
  if ! local_sync_address_is_ours "$chosen"; then
    local_sync_say "this profile syncs with $chosen (SyncServer in $LOCAL_SYNC_CONFIG); no local server is started."
    return 0
  fi
  if [ ! -x "$LOCAL_SYNC_SERVER" ]; then
    local_sync_say "$LOCAL_SYNC_SERVER is missing: sync stays off."
    return 0
  fi
  local_sync_find_server && local_sync_account && local_sync_point_profile || true
}

# True while a planner of this build runs (restarted ones and other profiles' too).
local_sync_planners_running() {
  local planner pid exe
  planner=$(readlink -f "$LOCAL_SYNC_BUILD/bin/deskWeek")
  for pid in /proc/[0-9]*; do
    exe=$(readlink "$pid/exe" 2>/dev/null) || continue
    [ "$exe" = "$planner" ] || [ "$exe" = "$planner (deleted)" ] && return 0
  done
  return 1
}

local_sync_end() {
  [ -n "${LOCAL_SYNC_SERVER_PID:-}" ] || return 0
  while true; do
    while local_sync_planners_running && [ -z "${LOCAL_SYNC_STOP_NOW:-}" ]; do
      sleep 2
    done
    # Checked again under the lock: a run that found the server running holds
    # the lock until its planner is up.
    local_sync_lock
    if [ -z "${LOCAL_SYNC_STOP_NOW:-}" ] && local_sync_planners_running; then
      local_sync_release
      continue
    fi
    break
  done
  if kill -TERM "$LOCAL_SYNC_SERVER_PID" 2>/dev/null; then
    local_sync_say "stopping the local sync server it started (pid $LOCAL_SYNC_SERVER_PID)."
    wait "$LOCAL_SYNC_SERVER_PID" 2>/dev/null || true
  fi
  LOCAL_SYNC_SERVER_PID=
  local_sync_release
}
