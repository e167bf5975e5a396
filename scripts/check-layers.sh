#!/usr/bin/env bash
# Checks that every #include "..." with a folder in src/ and server/ points
# down the layer order of docs/architecture.md (its "## Layers" table): a
# folder includes its own headers and those of folders on lower layers, never
# one on its own layer or above. An include is resolved the way the compiler
# does (beside the including file first, then from src/), so a relative
# "../shell/..." is checked like "shell/...". platform/linux and
# platform/windows are private to the platform library. The sync server
# (server/) includes common, and platform only in its program entry
# server/main.cpp. Prints every include that breaks the order and fails; a
# folder of src/ the table does not place fails too, so that a new folder gets
# its layer in the map.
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

# Every quoted include that names a folder, as "file:line:text". grep says 1
# when nothing matched, which is fine; anything above is its own failure.
status=0
includes=$(grep -rnE --include='*.h' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' src server) || status=$?
if ((status > 1)); then
  echo "check-layers: grep could not read the sources (status $status)" >&2
  exit 1
fi
folders=$(find src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)

awk -v layers="$layers" -v folders="$folders" -v map="$map" '
  # "a/b/../c/./d" as "a/c/d"; a path that climbs above the tree keeps its "..".
  function normalise(path,    n, part, out, depth, i) {
    n = split(path, part, "/")
    depth = 0
    for (i = 1; i <= n; ++i) {
      if (part[i] == "" || part[i] == ".")
        continue
      if (part[i] == ".." && depth > 0 && out[depth] != "..")
        --depth
      else
        out[++depth] = part[i]
    }
    path = ""
    for (i = 1; i <= depth; ++i)
      path = path (i > 1 ? "/" : "") out[i]
    return path
  }
  function exists(path,    line, status) {
    status = (getline line < path)
    close(path)
    return status >= 0
  }
  function fail(file, line, message) {
    printf "%s:%s: %s\n", file, line, message
    bad = 1
  }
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
    match(rest, /"[^"]*"/)
    written = substr(rest, RSTART + 1, RLENGTH - 2)
    dir = file
    sub(/\/[^\/]*$/, "", dir)
    # Beside the including file first, as the compiler looks, then from src/.
    beside = normalise(dir "/" written)
    resolved = exists(beside) ? beside : normalise("src/" written)
    split(file, from, "/")
    split(resolved, to, "/")
    if (to[1] == "server") {
      target = "server"
    } else if (to[1] == "src" && to[3] != "") {
      target = to[2]
    } else {
      fail(file, line, "includes \"" written "\", which is outside src/ and server/")
      next
    }
    if (target == "platform" && (to[3] == "linux" || to[3] == "windows") &&
        !(from[1] == "src" && from[2] == "platform")) {
      fail(file, line, "includes platform/" to[3] "/..., which is private to platform")
      next
    }
    if (from[1] == "server") {
      ok = target == "server" || target == "common" ||
           (target == "platform" && file == "server/main.cpp")
      if (!ok)
        fail(file, line, "includes " target "/..., which is not below server" \
             (target == "platform" ? " outside server/main.cpp" : ""))
      next
    }
    source = from[2]
    if (!(target == source || (source in level && target in level && level[target] < level[source])))
      fail(file, line, "includes " target "/..., which is not below " source)
  }
  END { exit bad }
' <<<"$includes" || {
  echo "check-layers: includes must point down the layers of $map" >&2
  exit 1
}
echo "check-layers: every include points down"
