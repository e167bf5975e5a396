#!/usr/bin/env bash
# The sync server runs on machines without a desktop: the program must load
# no display, GUI, session-bus or desktop-settings library, directly or
# through another library.
# Usage: test_server_libraries.sh SERVER_PROGRAM
set -euo pipefail
program=${1:?usage: test_server_libraries.sh SERVER_PROGRAM}
if [[ ! -x $program ]]; then
  echo "no program at $program" >&2
  exit 1
fi

if ! libraries=$(ldd "$program"); then
  echo "ldd cannot read $program" >&2
  exit 1
fi
# Qt Core, Network and Sql are the server's own; GLib itself comes with Qt Core.
forbidden='libxcb|libX11|libgio-|libQt6Gui|libQt6Widgets|libQt6DBus|libdbus-|libGL|libEGL|libOpenGL|libwayland'
if found=$(grep -E "^[[:space:]]*($forbidden)" <<<"$libraries"); then
  echo "$program loads desktop libraries:" >&2
  echo "$found" >&2
  exit 1
fi
for needed in libQt6Core libQt6Network libQt6Sql; do
  if ! grep -q "$needed" <<<"$libraries"; then
    echo "$program does not load $needed: is this the sync server?" >&2
    exit 1
  fi
done
echo "$program loads no desktop library"
