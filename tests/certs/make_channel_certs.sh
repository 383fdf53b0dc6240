#!/usr/bin/env bash
# Makes the certificates of the secure channel tests with the openssl command line: client
# certificates of 1024 (SHA-1 signed, for the legacy policies), 2048 and 4096 bits (self-signed,
# and one issued by a test authority to be sent as a chain), server certificates of 2048 and 4096 bits for the test server, and a
# stranger's certificate.
# Usage: make_channel_certs.sh OUTDIR
#   OUTDIR/<name>.der       certificate (DER)      OUTDIR/<name>.pem      certificate (PEM)
#   OUTDIR/<name>.key.der   private key (PKCS#8)   OUTDIR/<name>.key.pem  private key (PEM)
#   OUTDIR/clientchain.chain.der  the issued client certificate followed by its authority
# The result is reused while OUTDIR/.complete names this script's checksum; concurrent
# callers wait on a lock.
set -euo pipefail

OUT=${1:?usage: make_channel_certs.sh OUTDIR}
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
mkdir -p work

cat > work/openssl.cnf <<'EOF'
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = placeholder
[ v3_client ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
subjectAltName = URI:urn:kestrova:test,DNS:localhost
[ v3_server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
subjectAltName = URI:urn:kestrova:testserver,DNS:localhost,IP:127.0.0.1
[ v3_ca ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ v3_issued ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = URI:urn:kestrova:test,DNS:localhost
EOF
export OPENSSL_CONF="$OUT/work/openssl.cnf"

key() { # name bits
    openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$1.key.pem" 2>/dev/null
    openssl pkey -in "$1.key.pem" -outform DER -out "$1.key.der"
}

selfsigned() { # name extensions [digest]
    openssl req -x509 -new -key "$1.key.pem" -subj "/CN=Kestrova $1" -extensions "$2" "-${3:-sha256}" -days 3650 -out "$1.pem"
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

key client1024 1024
key client2048 2048
key client4096 4096
key server2048 2048
key server4096 4096
key stranger 2048
key chainca 2048
key clientchain 2048

selfsigned client1024 v3_client sha1
selfsigned client2048 v3_client
selfsigned client4096 v3_client
selfsigned server2048 v3_server
selfsigned server4096 v3_server
selfsigned stranger v3_server
selfsigned chainca v3_ca

openssl req -new -key clientchain.key.pem -subj "/CN=Kestrova clientchain" -out work/clientchain.csr
openssl x509 -req -in work/clientchain.csr -CA chainca.pem -CAkey chainca.key.pem -CAcreateserial \
    -extfile work/openssl.cnf -extensions v3_issued -sha256 -days 3650 -out clientchain.pem 2>/dev/null
openssl x509 -in clientchain.pem -outform DER -out clientchain.der
cat clientchain.der chainca.der > clientchain.chain.der

chmod a+r ./*.pem ./*.der
echo "$SUM" > .complete
