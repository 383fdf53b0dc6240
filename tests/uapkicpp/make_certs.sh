#!/usr/bin/env bash
# Certificates for the certificate class tests, made with the openssl command line.
# Usage: make_certs.sh OUTDIR
# Writes DER and PEM files and expected.txt (values as the command line reports them). The result
# is reused while OUTDIR/.complete holds this script's checksum; concurrent callers wait on a lock.
set -euo pipefail

OUT=${1:?usage: make_certs.sh OUTDIR}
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
mkdir -p ca/new

cat > openssl.cnf <<'EOF'
[ req ]
distinguished_name = dn
prompt = no
string_mask = utf8only
utf8 = yes
[ dn ]
CN = placeholder
[ ca ]
default_ca = this_ca
[ this_ca ]
dir = ca
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
preserve = yes
[ policy_any ]
commonName = supplied
domainComponent = optional
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
[ v3_ca ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_leaf ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = URI:urn:kestrova:leaf,DNS:leaf.example.org,DNS:localhost,IP:127.0.0.1,IP:10.0.20.3,IP:::1,email:ops@example.org
[ v3_plain ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
EOF
export OPENSSL_CONF="$OUT/openssl.cnf"

: > ca/index.txt
echo 1A2B3C > ca/serial

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out plain.key 2>/dev/null

# Authority.
openssl req -x509 -new -key ca.key -subj "/O=Kestrova Tests/CN=Test Root CA" -extensions v3_ca -sha256 \
    -days 3650 -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der

# Leaf with every name part, a full subjectAltName and a fixed validity, issued by the authority.
openssl req -new -key leaf.key -utf8 \
    -subj "/DC=example/C=DE/ST=Bavaria/L=München/O=Kestrova Tests/OU=Client Lab/CN=Leaf Server" -out leaf.csr
openssl ca -batch -cert ca.pem -keyfile ca.key -in leaf.csr -extensions v3_leaf -utf8 \
    -startdate 20200101000000Z -enddate 20300101000000Z -notext -out leaf.pem 2>/dev/null
openssl x509 -in leaf.pem -outform DER -out leaf.der

# Self-signed, no subjectAltName, a serial of more than 64 bits, SHA-384.
openssl req -x509 -new -key plain.key -subj "/CN=Plain" -extensions v3_plain -sha384 \
    -set_serial 0x0123456789ABCDEF0123 -days 3650 -out plain.pem
openssl x509 -in plain.pem -outform DER -out plain.der

value() { # file options...
    local file=$1
    shift
    openssl x509 -in "$file" -noout "$@" | sed 's/^[^=]*=//'
}
{
    echo "leaf.sha1=$(value leaf.pem -fingerprint -sha1 | tr -d ':')"
    echo "leaf.hash=$(openssl x509 -in leaf.pem -noout -hash)"
    echo "leaf.serial=$(value leaf.pem -serial)"
    echo "plain.sha1=$(value plain.pem -fingerprint -sha1 | tr -d ':')"
    echo "plain.serial=$(value plain.pem -serial)"
    echo "ca.hash=$(openssl x509 -in ca.pem -noout -hash)"
} > expected.txt

echo "$SUM" > .complete
