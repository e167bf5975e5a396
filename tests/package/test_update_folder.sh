#!/usr/bin/env bash
# The release's update folder: Version.txt, the package and its raw Ed25519
# signature, which verifies with exactly the public key printed for the build
# and with no other; wrong keys and versions leave the folder alone.
# Usage: test_update_folder.sh SCRIPTS_DIR
set -euo pipefail

scripts=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Verifies FILE against SIGNATURE with a key given as Updater gets it (base64
# of the raw 32 bytes), rebuilt into the standard public key form.
verifies() { # base64-key file signature
  { printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; echo "$1" | base64 -d; } >raw.der
  openssl pkey -pubin -inform DER -in raw.der -out raw.pem 2>/dev/null &&
    openssl pkeyutl -verify -pubin -inkey raw.pem -rawin -in "$2" -sigfile "$3" >/dev/null 2>&1
}

openssl genpkey -algorithm ed25519 -out publisher.pem 2>/dev/null
openssl genpkey -algorithm ed25519 -out stranger.pem 2>/dev/null
head -c 300000 /dev/urandom >package.deb

echo "== a release"
printed=$(bash "$scripts/write-update-folder.sh" publisher.pem package.deb 3.0.4 update)
[[ "$printed" =~ ^DESKWEEK_UPDATE_PUBLIC_KEY=([A-Za-z0-9+/]{43}=)$ ]] ||
  fail "printed \"$printed\", not the public key"
public_key=${BASH_REMATCH[1]}
[ "$(bash "$scripts/update-public-key.sh" publisher.pem)" = "$public_key" ] ||
  fail "update-public-key.sh prints another key"
[ "$(od -An -c update/Version.txt | tr -s ' ')" = " 3 . 0 . 4 \n" ] ||
  fail "Version.txt holds $(od -An -c update/Version.txt)"
cmp -s package.deb update/deskweek_setup.deb || fail "the package in the folder is not the one given"
[ "$(stat -c %s update/deskweek_setup.deb.sig)" -eq 64 ] || fail "the signature is not 64 bytes"
verifies "$public_key" update/deskweek_setup.deb update/deskweek_setup.deb.sig ||
  fail "the signature does not verify with the printed key"
stranger_key=$(bash "$scripts/update-public-key.sh" stranger.pem)
! verifies "$stranger_key" update/deskweek_setup.deb update/deskweek_setup.deb.sig ||
  fail "the signature verifies with another publisher's key"
head -c 299999 package.deb >truncated.deb
! verifies "$public_key" truncated.deb update/deskweek_setup.deb.sig ||
  fail "the signature verifies a truncated package"
[ -z "$(ls -A update | grep -v -x -e Version.txt -e deskweek_setup.deb -e deskweek_setup.deb.sig)" ] ||
  fail "the folder holds more: $(ls -A update)"

echo "== the next release replaces all three"
head -c 1000 /dev/urandom >next.deb
bash "$scripts/write-update-folder.sh" publisher.pem next.deb 3.1.0 update >/dev/null
[ "$(cat update/Version.txt)" = "3.1.0" ] || fail "the version was not replaced"
cmp -s next.deb update/deskweek_setup.deb || fail "the package was not replaced"
verifies "$public_key" update/deskweek_setup.deb update/deskweek_setup.deb.sig ||
  fail "the new signature does not verify"

echo "== refused: the folder stays as it was"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null
openssl pkey -in publisher.pem -pubout -out public-only.pem
cp -a update before
refuse() { # what key package version
  local status=0
  bash "$scripts/write-update-folder.sh" "$2" "$3" "$4" update >/dev/null 2>"$work/error" || status=$?
  [ "$status" -ne 0 ] || fail "$1 was accepted"
  [ -s "$work/error" ] || fail "$1 was refused without a message"
  diff -r before update >/dev/null || fail "$1 changed the folder"
}
refuse "an RSA key" rsa.pem package.deb 3.0.5
refuse "a public key" public-only.pem package.deb 3.0.5
refuse "a missing key" missing.pem package.deb 3.0.5
refuse "a missing package" publisher.pem missing.deb 3.0.5
refuse "a version of 9 characters" publisher.pem package.deb 3.0.5-rc1
refuse "a version with a space" publisher.pem package.deb "3.0 5"
refuse "an empty version" publisher.pem package.deb ""
echo "the update folder is written and signed as Updater reads it"
