#!/usr/bin/env bash
# Prints the public half of an Ed25519 private key (PEM) as Updater takes it
# at build time: base64 of the 32 raw key bytes. Fails for any other key.
# Usage: update-public-key.sh SIGNING_KEY.pem
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 SIGNING_KEY.pem" >&2
  exit 2
fi
key=$1
[ -r "$key" ] || { echo "cannot read the signing key $key" >&2; exit 1; }
der=$(mktemp)
trap 'rm -f "$der"' EXIT
# In DER the public key is a fixed 12-byte header naming Ed25519 and the 32
# raw key bytes.
if ! openssl pkey -in "$key" -pubout -outform DER -out "$der" 2>/dev/null ||
  [ "$(stat -c %s "$der")" -ne 44 ] ||
  [ "$(head -c 12 "$der" | od -An -tx1 | tr -d ' \n')" != "302a300506032b6570032100" ]; then
  echo "$key is not an Ed25519 private key (openssl genpkey -algorithm ed25519)" >&2
  exit 1
fi
tail -c 32 "$der" | base64 -w0
echo
