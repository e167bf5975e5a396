#!/usr/bin/env bash
# Builds the release packages and writes the update folder that the planner's
# Updater reads: Version.txt, deskweek_setup.deb (the planner's package) and
# deskweek_setup.deb.sig (its detached Ed25519 signature, 64 raw bytes).
#
# Usage: scripts/release.sh SIGNING_KEY.pem [UPDATE_FOLDER] [-- CMAKE_OPTIONS...]
#   SIGNING_KEY.pem  the publisher's Ed25519 private key (openssl genpkey
#                    -algorithm ed25519); its public half is built into Updater
#   UPDATE_FOLDER    where the update files go (default: BUILD/update)
#   CMAKE_OPTIONS    build values, e.g. -DDESKWEEK_UPDATE_URL=https://... and
#                    -DDESKWEEK_SYNC_HOST=...; they stay in the build's cache
# The build folder is build-package (DESKWEEK_RELEASE_BUILD to change it). Both
# packages (planner and sync server) stay in BUILD/packages.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '6,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
[ $# -ge 1 ] || usage
key=$1
shift
out=
if [ $# -ge 1 ] && [ "$1" != "--" ]; then
  out=$1
  shift
fi
if [ $# -ge 1 ]; then
  [ "$1" = "--" ] || usage
  shift
fi
cmake_options=("$@")

public_key=$(bash scripts/update-public-key.sh "$key")

bash scripts/install-packages.sh

# Debian's hardening flags (stack protector, fortify, full RELRO); cpack
# strips the programs.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
build=${DESKWEEK_RELEASE_BUILD:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDESKWEEK_SANITIZE=OFF \
  -DDESKWEEK_BUILD_TESTS=OFF -DDESKWEEK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DDESKWEEK_UPDATE_PUBLIC_KEY="$public_key" "${cmake_options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
update_url=$(cache_value DESKWEEK_UPDATE_URL)

rm -rf "$build/packages"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/packages" >"$build/cpack.log" ||
  { cat "$build/cpack.log" >&2; echo "release: cpack failed" >&2; exit 1; }
planner_deb=$(ls "$build"/packages/deskweek_"$version"-*.deb)
server_deb=$(ls "$build"/packages/deskweek-sync_"$version"-*.deb)
for deb in "$planner_deb" "$server_deb"; do
  lintian --fail-on error "$deb" || { echo "release: lintian reports errors for $deb" >&2; exit 1; }
done

out=${out:-$build/update}
bash scripts/write-update-folder.sh "$key" "$planner_deb" "$version" "$out" >/dev/null

echo
echo "Release $version"
echo "  packages:      $planner_deb"
echo "                 $server_deb"
echo "  update folder: $out (serve it as $update_url/apps/)"
echo "Public key, built into Updater:"
echo "  DESKWEEK_UPDATE_PUBLIC_KEY=$public_key"
case "$update_url" in
https://*) ;;
*) echo "Warning: the update address $update_url is not HTTPS; set -DDESKWEEK_UPDATE_URL=https://..." >&2 ;;
esac
