#!/usr/bin/env bash
# Certificates of the trust list manager test: two CAs with a CRL each, a trusted and a rejected
# self-signed client certificate and one more to add from a file (all DER).
# Usage: make_trustlist_certs.sh OUTDIR
set -euo pipefail
OUT=${1:?usage: make_trustlist_certs.sh OUTDIR}
mkdir -p "$OUT"
cd "$OUT"
unset OPENSSL_CONF

ca() {
    local name=$1
    mkdir -p "$name"
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$name/key.pem" 2>/dev/null
    openssl req -x509 -new -key "$name/key.pem" -subj "/CN=$name/O=Kestrova" -days 3650 -sha256 \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -outform DER -out "$name.der"
    : > "$name/index.txt"
    echo 1000 > "$name/crlnumber"
    printf '[ ca ]\ndefault_ca = c\n[ c ]\ndatabase = %s\ncrlnumber = %s\ndefault_md = sha256\ndefault_crl_days = 3650\n' \
        "$OUT/$name/index.txt" "$OUT/$name/crlnumber" > "$name/ca.cnf"
    openssl x509 -inform DER -in "$name.der" -out "$name/cert.pem"
    OPENSSL_CONF="$OUT/$name/ca.cnf" openssl ca -gencrl -keyfile "$name/key.pem" -cert "$name/cert.pem" \
        -out "$name/crl.pem" 2>/dev/null
    openssl crl -in "$name/crl.pem" -outform DER -out "$name.crl"
}

leaf() {
    local name=$1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$name.key" -subj "/CN=$name" -days 365 -sha256 \
        -addext "subjectAltName=URI:urn:kestrova:$name,DNS:localhost" \
        -addext "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign" \
        -addext "extendedKeyUsage=clientAuth,serverAuth" -outform DER -out "$name.der" 2>/dev/null
}

ca TrustedCA
ca IssuerCA
leaf TrustedClient
leaf RejectedClient
leaf ExtraClient
