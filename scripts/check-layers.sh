#!/usr/bin/env bash
# Checks that every #include "folder/..." in src/ points down the layer order
# of docs/architecture.md (its "## Layers" table): a folder includes its own
# headers and those of folders on lower layers, never one on its own layer or
# above. The sync server (server/) includes common and platform only. Prints
# every include that breaks the order and fails; a folder of src/ the table
# does not place fails too, so that a new folder gets its layer in the map.
# Usage: check-layers.sh [SOURCE_TREE] (the repository by default)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

map=docs/architecture.md
# "| 2 | `platform`, `text` |" gives "platform 2" and "text 2".
layers=$(sed -n '/^## Layers/,/^## [^L]/p' "$map" | awk -F'|' '
  $2 ~ /^ *[0-9]+ *$/ {
    level = $2 + 0
    rest = $3
    while (match(rest, /`[a-z0-9_]+`/)) {
      print substr(rest, RSTART + 1, RLENGTH - 2), level
      rest = substr(rest, RSTART + RLENGTH)
    }
  }')
if [[ -z $layers ]]; then
  echo "check-layers: no layer table under \"## Layers\" in $map" >&2
  exit 1
fi

# Every include of a folder's header, as "file:line:text".
includes=$(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' \
  src server 2>/dev/null || true)
folders=$(find src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)

awk -v layers="$layers" -v folders="$folders" -v map="$map" '
  BEGIN {
    n = split(layers, rows, "\n")
    for (i = 1; i <= n; ++i) {
      split(rows[i], f, " ")
      level[f[1]] = f[2]
    }
    m = split(folders, all, "\n")
    for (i = 1; i <= m; ++i)
      if (all[i] != "" && !(all[i] in level)) {
        printf "src/%s is on no layer of %s\n", all[i], map
        bad = 1
      }
  }
  $0 == "" { next }
  {
    colon = index($0, ":")
    file = substr($0, 1, colon - 1)
    rest = substr($0, colon + 1)
    line = substr(rest, 1, index(rest, ":") - 1)
    split(file, parts, "/")
    match(rest, /"[A-Za-z0-9_]+\//)
    target = substr(rest, RSTART + 1, RLENGTH - 2)
    if (parts[1] == "server") {
      ok = target == "server" || target == "common" || target == "platform"
    } else {
      from = parts[2]
      ok = target == from || (from in level && target in level && level[target] < level[from])
    }
    if (!ok) {
      printf "%s:%s: includes %s/..., which is not below %s\n", file, line, target,
             parts[1] == "server" ? "server" : parts[2]
      bad = 1
    }
  }
  END { exit bad }
' <<<"$includes" || {
  echo "check-layers: includes must point down the layers of $map" >&2
  exit 1
}
echo "check-layers: every include points down"
