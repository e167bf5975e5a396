#!/usr/bin/env bash
# Makes sync work out of the box on this machine: starts a local deskweek-sync
# (SQLite) on 127.0.0.1:3000 when none answers there, and gives a profile
# without an account key a new account. Usage: local-sync.sh BUILD_DIR
set -euo pipefail
build=$1
server="$build/bin/deskweek-sync"
[ -x "$server" ] || { echo "local-sync: $server is missing" >&2; exit 1; }

sync_data="${XDG_DATA_HOME:-$HOME/.local/share}/deskweek-sync"
mkdir -p "$sync_data"

if ! (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then
  echo "Starting the local sync server (data in $sync_data)." >&2
  nohup "$server" --listen 127.0.0.1 --port 3000 --data-dir "$sync_data" \
    >>"$sync_data/server.log" 2>&1 &
  for _ in $(seq 1 50); do
    (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null && break
    sleep 0.1
  done
fi

# The planner's data folder, as the planner finds it.
if [ -n "${AppData:-}" ]; then
  profile="$AppData/DeskWeek"
else
  profile="${XDG_DATA_HOME:-$HOME/.local/share}/DeskWeek"
fi
config="$profile/Config.ini"

key_of() { sed -n 's/^[Kk][Ee][Yy]=//p' "$1" | head -n 1 | tr -d '\r[:space:]'; }

if [ ! -f "$config" ]; then
  # A new profile: the planner writes its new Config.ini with this key.
  DESKWEEK_NEW_PROFILE_KEY=$("$server" --data-dir "$sync_data" --create-account)
  export DESKWEEK_NEW_PROFILE_KEY
elif [ -z "$(key_of "$config")" ]; then
  key=$("$server" --data-dir "$sync_data" --create-account)
  tmp=$(mktemp "$profile/Config.ini.XXXXXX")
  if grep -qi '^key=' "$config"; then
    awk -v k="$key" 'BEGIN{done=0} { if (!done && tolower(substr($0,1,4))=="key=") { printf "Key=%s\r\n", k; done=1 } else print }' "$config" >"$tmp"
  else
    cat "$config" >"$tmp"
    printf 'Key=%s\r\n' "$key" >>"$tmp"
  fi
  mv "$tmp" "$config"
  echo "A new sync account was created for this profile." >&2
fi
