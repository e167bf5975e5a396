#!/usr/bin/env bash
# scripts/check-layers.sh on small source trees of its own: what it lets
# through, what it reports and that it fails on each fault.
# Usage: test_check_layers.sh CHECK_LAYERS_SCRIPT
set -uo pipefail
script=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree with a map of three layers (and a table after them that is not one)
# and one header in each folder.
make_tree() { # make_tree DIR
  mkdir -p "$1/docs" "$1/src/common" "$1/src/settings" "$1/src/store" "$1/src/shell" "$1/server"
  cat >"$1/docs/architecture.md" <<'MAP'
# map

## Layers
| layer | folders |
|---|---|
| 1 | `common` |
| 2 | `settings`, `store` |
| 3 | `shell` |

## Files
| 0 | `shell` |
MAP
  local folder
  for folder in common settings store shell; do
    printf '#pragma once\n' >"$1/src/$folder/$folder.h"
  done
  printf '#include "shell/shell.h"\n#include "store/store.h"\n#include "common/common.h"\n#include <QString>\n#include "Local.h"\n' \
    >"$1/src/shell/Window.cpp"
  printf '#include "settings/settings.h"\n#  include "common/common.h"\n' >"$1/src/settings/Settings.cpp"
  printf '#include "server/Server.h"\n#include "common/common.h"\n' >"$1/server/Server.cpp"
}

run() { # run DIR: the script's output in $out, its status in $status
  out=$(bash "$script" "$1" 2>&1)
  status=$?
}

expect() { # expect DESCRIPTION STATUS [TEXT...]: the last run's status and output
  local ok=1 text
  [[ $status -eq $2 ]] || ok=0
  for text in "${@:3}"; do
    [[ $out == *"$text"* ]] || ok=0
  done
  if ((ok)); then
    echo "PASS: $1"
  else
    echo "FAIL: $1 (status $status)"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

fresh() { # fresh NAME: a new tree, its folder in $tree
  tree=$work/$1
  make_tree "$tree"
}

fresh clean
run "$tree"
expect "own, lower and system includes pass" 0 "every include points down"

fresh upward
printf '#include "common/common.h"\n\n#include "shell/shell.h"\n' >"$tree/src/common/Clock.cpp"
run "$tree"
expect "an include of a higher layer is named with its line" 1 \
  "src/common/Clock.cpp:3: includes shell/..., which is not below common"

fresh beside
printf '// a header of the same layer\n#include "store/store.h"\n' >"$tree/src/settings/Reader.h"
run "$tree"
expect "an include beside, on the same layer, fails" 1 \
  "src/settings/Reader.h:2: includes store/..., which is not below settings"

fresh spaced
printf '#  include  "shell/shell.h"\n' >"$tree/src/store/Store.cpp"
run "$tree"
expect "an include spelt with spaces is still checked" 1 "src/store/Store.cpp:1"

fresh unplaced
mkdir -p "$tree/src/text"
printf '#include "common/common.h"\n' >"$tree/src/text/Text.cpp"
run "$tree"
expect "a folder on no layer fails" 1 "src/text is on no layer of docs/architecture.md"

fresh server
printf '#include "shell/shell.h"\n' >"$tree/server/Client.cpp"
run "$tree"
expect "the server includes no planner folder" 1 "server/Client.cpp:1: includes shell/..."

fresh relative
printf '#include "../shell/shell.h"\n' >"$tree/src/store/Store.cpp"
run "$tree"
expect "a relative include is checked where it leads" 1 \
  "src/store/Store.cpp:1: includes shell/..., which is not below store"

fresh relativeown
printf '#include "../shell/shell.h"\n#include "../common/common.h"\n' >"$tree/src/shell/Tray.cpp"
run "$tree"
expect "a relative include of its own or a lower folder passes" 0 "every include points down"

private_tree() { # private_tree NAME: a tree whose platform folder has a linux/ of its own
  fresh "$1"
  mkdir -p "$tree/src/platform/linux"
  printf '#pragma once\n' >"$tree/src/platform/linux/X11.h"
  sed -i 's/^| 1 | `common` |$/| 1 | `common`, `platform` |/' "$tree/docs/architecture.md"
}

private_tree privateown
printf '#include "linux/X11.h"\n#include "platform/linux/X11.h"\n' >"$tree/src/platform/Seam.cpp"
run "$tree"
expect "platform includes its own linux folder" 0 "every include points down"

private_tree private
printf '#include "platform/linux/X11.h"\n' >"$tree/src/shell/Keys.cpp"
run "$tree"
expect "platform/linux is private to platform" 1 \
  "src/shell/Keys.cpp:1: includes platform/linux/..., which is private to platform"

private_tree serverplatform
printf '#pragma once\n' >"$tree/src/platform/Signals.h"
printf '#include "platform/Signals.h"\n' >"$tree/server/main.cpp"
run "$tree"
expect "the server entry includes platform" 0 "every include points down"
printf '#include "platform/Signals.h"\n' >"$tree/server/Listener.cpp"
run "$tree"
expect "other server files include no platform header" 1 \
  "server/Listener.cpp:1: includes platform/..., which is not below server outside server/main.cpp"

fresh grepfails
rm -rf "$tree/server"
run "$tree"
expect "grep's own failure fails the check" 1 "grep could not read the sources"

fresh nomap
printf '# map\n\nNo layers here.\n' >"$tree/docs/architecture.md"
run "$tree"
expect "a map without the table fails" 1 "no layer table"

echo "$failures failure(s)"
((failures == 0))
