#!/bin/bash
# A certificate authority made for a test run, and server certificates:
#   make_test_authority.sh DIR
#   DIR/ca.pem                the authority the test trusts
#   DIR/trusted/              the same authority as a hashed folder (SSL_CERT_DIR)
#   DIR/server.{pem,key}      for localhost and 127.0.0.1, from the authority
#   DIR/other-name.{pem,key}  for other.example only, from the authority
#   DIR/untrusted.{pem,key}   for localhost and 127.0.0.1, from an authority no one trusts
# RSA keys, which every TLS back end (and Wine's) takes.
set -euo pipefail
if ! command -v openssl > /dev/null 2>&1; then
  echo "FAIL: 'openssl' is not installed; install the Debian package 'openssl' (./run deps does)" >&2
  exit 1
fi
dir=$1
mkdir -p "$dir/trusted"
cd "$dir"

authority() {  # file name, common name
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2> "$1.log"
}

server() {  # file name, authority's file name, common name, subjectAltName
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" 2> "$1.log"
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 -extfile "$1.ext" \
    -out "$1.pem" 2>> "$1.log"
}

authority ca "Lumitrack Test Authority $$"
authority rogue-ca "Untrusted Test Authority $$"
server server ca localhost "DNS:localhost,IP:127.0.0.1"
server other-name ca other.example "DNS:other.example"
server untrusted rogue-ca localhost "DNS:localhost,IP:127.0.0.1"
cp ca.pem trusted/
openssl rehash trusted
