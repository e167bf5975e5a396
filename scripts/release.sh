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
  sed -n '5,13p' "$0" | sed 's/^# \{0,1\}//' >&2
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

[ -r "$key" ] || { echo "release: cannot read the signing key $key" >&2; exit 1; }
# The public key in DER is a fixed 12-byte header (the Ed25519 algorithm) and
# the 32 raw key bytes; anything else is not an Ed25519 key.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
public_der=$scratch/public.der
if ! openssl pkey -in "$key" -pubout -outform DER -out "$public_der" 2>/dev/null ||
  [ "$(head -c 12 "$public_der" | od -An -tx1 | tr -d ' \n')" != "302a300506032b6570032100" ] ||
  [ "$(stat -c %s "$public_der")" -ne 44 ]; then
  echo "release: $key is not an Ed25519 private key (openssl genpkey -algorithm ed25519)" >&2
  exit 1
fi
public_key=$(tail -c 32 "$public_der" | base64 -w0)

bash scripts/install-packages.sh

# Debian's hardening flags (stack protector, fortify, full RELRO); the
# packages are stripped when cpack builds them.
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
# Updater reads at most 9 characters, the line break included.
if [ -z "$version" ] || [ "${#version}" -gt 8 ]; then
  echo "release: the version \"$version\" does not fit Version.txt (8 characters at most)" >&2
  exit 1
fi

rm -rf "$build/packages"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/packages" >"$build/cpack.log" ||
  { cat "$build/cpack.log" >&2; echo "release: cpack failed" >&2; exit 1; }
planner_deb=$(ls "$build"/packages/deskweek_"$version"-*.deb)
server_deb=$(ls "$build"/packages/deskweek-sync_"$version"-*.deb)
for deb in "$planner_deb" "$server_deb"; do
  lintian --fail-on error "$deb" || { echo "release: lintian reports errors for $deb" >&2; exit 1; }
done

# The update folder. Each file is written beside its place and renamed into
# it, the version last, so a planner that reads the new version finds the new
# package and signature.
out=${out:-$build/update}
mkdir -p "$out"
cp "$planner_deb" "$out/.deskweek_setup.deb.new"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$out/.deskweek_setup.deb.new" \
  -out "$out/.deskweek_setup.deb.sig.new"
[ "$(stat -c %s "$out/.deskweek_setup.deb.sig.new")" -eq 64 ] ||
  { echo "release: the signature is not 64 bytes" >&2; exit 1; }
# The signature must verify with the public key built into Updater.
openssl pkey -in "$key" -pubout -out "$scratch/public.pem"
openssl pkeyutl -verify -pubin -inkey "$scratch/public.pem" -rawin \
  -in "$out/.deskweek_setup.deb.new" -sigfile "$out/.deskweek_setup.deb.sig.new" >/dev/null ||
  { echo "release: the new signature does not verify" >&2; exit 1; }
printf '%s\n' "$version" >"$out/.Version.txt.new"
mv -f "$out/.deskweek_setup.deb.new" "$out/deskweek_setup.deb"
mv -f "$out/.deskweek_setup.deb.sig.new" "$out/deskweek_setup.deb.sig"
mv -f "$out/.Version.txt.new" "$out/Version.txt"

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
