#!/bin/sh
# Makes web-daemon's demonstration certificates in $1: a throw-away CA (CAcert.pem), a server
# certificate for localhost and 127.0.0.1 signed by it (WSScert.pem) and its key under the
# pass phrase $2 (WSSkey.pem). Made at build time, so no key is kept in the sources.
set -eu
dir=$1
pass=$2
[ -f "$dir/WSSkey.pem" ] && exit 0
command -v openssl >/dev/null 2>&1 || exit 0
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/ca.key" -out "$dir/CAcert.pem" -days 3650 \
  -subj "/CN=web-daemon demo CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
openssl req -newkey rsa:2048 -keyout "$dir/WSSkey.pem" -passout "pass:$pass" -out "$tmp/server.csr" \
  -subj "/CN=localhost" >/dev/null 2>&1
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > "$tmp/ext.cnf"
openssl x509 -req -in "$tmp/server.csr" -CA "$dir/CAcert.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
  -out "$dir/WSScert.pem" -days 3650 -extfile "$tmp/ext.cnf" >/dev/null 2>&1
chmod 600 "$dir/WSSkey.pem"
