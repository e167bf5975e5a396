#!/usr/bin/env bash
# Writes the update folder that the planner's Updater reads: Version.txt,
# deskweek_setup.deb (the planner's package) and deskweek_setup.deb.sig (its
# detached Ed25519 signature, 64 raw bytes). Prints the public key to build
# into Updater (DESKWEEK_UPDATE_PUBLIC_KEY: base64 of the 32 raw key bytes).
# Usage: write-update-folder.sh SIGNING_KEY.pem PACKAGE.deb VERSION FOLDER
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 SIGNING_KEY.pem PACKAGE.deb VERSION FOLDER" >&2
  exit 2
fi
key=$1 package=$2 version=$3 out=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
public_key=$(bash "$(dirname "$0")/update-public-key.sh" "$key") || exit 1
[ -r "$package" ] || { echo "cannot read the package $package" >&2; exit 1; }
# Updater reads at most 9 characters, the line break included.
if ! [[ "$version" =~ ^[0-9A-Za-z.+~-]{1,8}$ ]]; then
  echo "the version \"$version\" does not fit Version.txt (1 to 8 letters, digits, . + ~ -)" >&2
  exit 1
fi

# Everything is made in a scratch folder and checked before the folder is
# touched; there each file is renamed into place, the version last, so a
# planner that reads the new version finds the new package and signature.
cp "$package" "$scratch/deskweek_setup.deb"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$scratch/deskweek_setup.deb" \
  -out "$scratch/deskweek_setup.deb.sig"
[ "$(stat -c %s "$scratch/deskweek_setup.deb.sig")" -eq 64 ] ||
  { echo "the signature is not 64 bytes" >&2; exit 1; }
openssl pkey -in "$key" -pubout -out "$scratch/public.pem"
openssl pkeyutl -verify -pubin -inkey "$scratch/public.pem" -rawin \
  -in "$scratch/deskweek_setup.deb" -sigfile "$scratch/deskweek_setup.deb.sig" >/dev/null ||
  { echo "the new signature does not verify" >&2; exit 1; }
printf '%s\n' "$version" >"$scratch/Version.txt"

mkdir -p "$out"
for file in deskweek_setup.deb deskweek_setup.deb.sig Version.txt; do
  cp "$scratch/$file" "$out/.$file.new"
  chmod 644 "$out/.$file.new"
  mv -f "$out/.$file.new" "$out/$file"
done
echo "DESKWEEK_UPDATE_PUBLIC_KEY=$public_key"
