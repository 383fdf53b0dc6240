#!/usr/bin/env bash
# Makes the certificates of the session tests with the openssl command line: the client's
# application certificate, an X509 user, and server certificates for each certificate check
# (good, untrusted, expired, wrong host, wrong application URI, key usage without non-repudiation
# and data encipherment and no server authentication), with the
# client's certificate store that trusts all of them except "untrusted".
# Usage: make_session_certs.sh OUTDIR
# The result is reused while OUTDIR/.complete names this script's checksum.
set -euo pipefail

OUT=${1:?usage: make_session_certs.sh OUTDIR}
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
mkdir -p keys certs ca pki/trusted/certs pki/trusted/crl pki/issuers/certs pki/issuers/crl

SERVER_URI=urn:kestrova:testserver
GOOD_SAN="URI:$SERVER_URI,DNS:localhost,IP:127.0.0.1,IP:::1"

cat > openssl.cnf <<EOF
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = placeholder
[ ca ]
default_ca = this_ca
[ this_ca ]
dir = \$ENV::CA_DIR
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = supplied
[ v3_server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
subjectAltName = $GOOD_SAN
[ v3_wronghost ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
subjectAltName = URI:$SERVER_URI,DNS:other.example,IP:10.1.2.3
[ v3_wronguri ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
subjectAltName = URI:urn:somebody:else,DNS:localhost,IP:127.0.0.1,IP:::1
[ v3_badusage ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
subjectAltName = $GOOD_SAN
[ v3_client ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
subjectAltName = URI:urn:kestrova:sessiontest,DNS:localhost
[ v3_user ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
EOF
export OPENSSL_CONF="$OUT/openssl.cnf"
export CA_DIR="$OUT/ca"

# name extensions [startdate enddate]
make_cert() {
    local name=$1 ext=$2
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "keys/$name.pem" 2>/dev/null
    if [[ $# -ge 4 ]]; then
        mkdir -p "ca/$name/new"
        : > "ca/$name/index.txt"
        echo 1000 > "ca/$name/serial"
        openssl req -new -key "keys/$name.pem" -subj "/CN=$name" -out "ca/$name/req.pem"
        CA_DIR="$OUT/ca/$name" openssl ca -batch -selfsign -keyfile "keys/$name.pem" -in "ca/$name/req.pem" \
            -extensions "$ext" -startdate "$3" -enddate "$4" -notext -out "certs/$name.pem" 2>/dev/null
    else
        openssl req -x509 -new -key "keys/$name.pem" -subj "/CN=$name" -extensions "$ext" -sha256 -days 3650 \
            -out "certs/$name.pem"
    fi
    openssl x509 -in "certs/$name.pem" -outform DER -out "certs/$name.der"
    openssl pkey -in "keys/$name.pem" -outform DER -out "keys/$name.der"
}

make_cert client v3_client
make_cert user v3_user
make_cert server v3_server
make_cert untrusted v3_server
make_cert expired v3_server 20200101000000Z 20210101000000Z
make_cert wronghost v3_wronghost
make_cert wronguri v3_wronguri
make_cert badusage v3_badusage

for c in server expired wronghost wronguri badusage; do
    cp "certs/$c.der" pki/trusted/certs/
done

echo "$SUM" > .complete
