#!/usr/bin/env bash
# Makes a certificate authority of its own and a server certificate for 127.0.0.1 signed by it, so
# clients under test verify the server as they would any other (never with checks turned off).
# Usage: test_ca.sh DIR  ->  DIR/ca.pem, DIR/server.pem, DIR/server.key, DIR/other-ca.pem (a second
# authority that signed nothing here, for the "untrusted certificate" cases).
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
[ -s server.pem ] && [ -s ca.pem ] && [ -s other-ca.pem ] && exit 0
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quorvel test CA" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quorvel other CA" \
  -keyout other-ca.key -out other-ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile server.ext -out server.pem 2>/dev/null
chmod 644 server.key
