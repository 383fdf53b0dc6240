#!/usr/bin/env bash
# Makes the certificates of the object proxy tests with the openssl command line: a test CA with
# an empty CRL, the server's certificate and the client's certificate (both issued by the CA), and
# the client's certificate store, which trusts the CA.
# Usage: make_object_certs.sh OUTDIR
# The result is reused while OUTDIR/.complete names this script's checksum.
set -euo pipefail

OUT=${1:?usage: make_object_certs.sh OUTDIR}
SELF=$(readlink -f "$0")
SUM=$(sha256sum "$SELF" | cut -d' ' -f1)
mkdir -p "$OUT"
exec 9>"$OUT.lock"
flock 9
if [[ -f "$OUT/.complete" && "$(cat "$OUT/.complete")" == "$SUM" ]]; then
    exit 0
fi
rm -rf "${OUT:?}"/*
rm -f "$OUT/.complete"
cd "$OUT"
umask 077
mkdir -p ca keys certs pki/trusted/certs pki/trusted/crl pki/issuers/certs pki/issuers/crl
unset OPENSSL_CONF

cat > ca/ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $OUT/ca/index.txt
crlnumber = $OUT/ca/crlnumber
default_md = sha256
default_crl_days = 3650
CNF
: > ca/index.txt
echo 1000 > ca/crlnumber

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca/ca.key 2>/dev/null
openssl req -x509 -new -key ca/ca.key -subj "/CN=Kestrova Objects Test CA/O=Kestrova" -days 3650 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca/ca.pem
openssl x509 -in ca/ca.pem -outform DER -out ca/ca.der
OPENSSL_CONF="$OUT/ca/ca.cnf" openssl ca -gencrl -keyfile ca/ca.key -cert ca/ca.pem -out ca/ca.crl.pem 2>/dev/null
openssl crl -in ca/ca.crl.pem -outform DER -out ca/ca.crl

# name subject-alt-names
issue() {
    local name=$1 san=$2
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "keys/$name.pem" 2>/dev/null
    openssl req -new -key "keys/$name.pem" -subj "/CN=Kestrova objects $name" -out "certs/$name.csr"
    cat > "certs/$name.ext" <<EXT
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $san
EXT
    openssl x509 -req -in "certs/$name.csr" -CA ca/ca.pem -CAkey ca/ca.key -set_serial "0x$(openssl rand -hex 8)" \
        -days 3650 -sha256 -extfile "certs/$name.ext" -out "certs/$name.pem" 2>/dev/null
    openssl x509 -in "certs/$name.pem" -outform DER -out "certs/$name.der"
}

issue server "URI:urn:kestrova:testserver,DNS:localhost,IP:127.0.0.1"
issue client "URI:urn:kestrova:objectstest,DNS:localhost"

cp ca/ca.der pki/trusted/certs/ca.der
cp ca/ca.crl pki/trusted/crl/ca.crl

echo "$SUM" > .complete
