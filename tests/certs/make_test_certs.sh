#!/usr/bin/env bash
# Makes the test PKI with the openssl command line: certificate authorities, application
# certificates for every validation case, revocation lists and private key files.
# Usage: make_test_certs.sh OUTDIR
# The result is reused while OUTDIR/.complete names this script's checksum; concurrent
# callers wait on a lock.
set -euo pipefail

OUT=${1:?usage: make_test_certs.sh OUTDIR}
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

TRUSTED=pki/trusted/certs
TRUSTED_CRL=pki/trusted/crl
ISSUERS=pki/issuers/certs
ISSUERS_CRL=pki/issuers/crl
mkdir -p keys ca certs "$TRUSTED" "$TRUSTED_CRL" "$ISSUERS" "$ISSUERS_CRL" files

NOW_PLUS=20990101000000Z

# Configuration shared by requests and authorities (nothing from the system configuration).
cat > openssl.cnf <<'EOF'
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = placeholder
[ ca ]
default_ca = this_ca
[ this_ca ]
dir = $ENV::CA_DIR
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 3650
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = supplied
[ v3_ca ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_ca_nosign ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_app ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = URI:urn:kestrova:test,DNS:localhost
[ v3_app_self ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectKeyIdentifier = hash
subjectAltName = URI:urn:kestrova:test,DNS:localhost
[ v3_badusage ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyEncipherment,dataEncipherment
subjectKeyIdentifier = hash
EOF
export OPENSSL_CONF="$OUT/openssl.cnf"
export CA_DIR="$OUT/ca/none"

key() { # name bits
    openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "keys/$1.pem" 2>/dev/null
}

ca_init() { # name
    mkdir -p "ca/$1/new"
    : > "ca/$1/index.txt"
    echo 1000 > "ca/$1/serial"
    echo 1000 > "ca/$1/crlnumber"
}

# Self-signed certificate: name key extensions md [startdate enddate]
selfsigned() {
    local name=$1 k=$2 ext=$3 md=$4
    if [[ $# -ge 6 ]]; then
        ca_init "self_$name"
        openssl req -new -key "keys/$k.pem" -subj "/CN=$name" -out "ca/self_$name/req.pem"
        CA_DIR="$OUT/ca/self_$name" openssl ca -batch -selfsign -keyfile "keys/$k.pem" -in "ca/self_$name/req.pem" \
            -extensions "$ext" -md "$md" -startdate "$5" -enddate "$6" -notext -out "certs/$name.pem" 2>/dev/null
    else
        openssl req -x509 -new -key "keys/$k.pem" -subj "/CN=$name" -extensions "$ext" "-$md" -days 3650 \
            -out "certs/$name.pem"
    fi
    openssl x509 -in "certs/$name.pem" -outform DER -out "certs/$name.der"
}

# Certificate issued by an authority: name key issuer extensions [startdate enddate]
issued() {
    local name=$1 k=$2 issuer=$3 ext=$4
    local dates=(-days 3650)
    if [[ $# -ge 6 ]]; then dates=(-startdate "$5" -enddate "$6"); fi
    openssl req -new -key "keys/$k.pem" -subj "/CN=$name" -out "ca/$issuer/req_$name.pem"
    CA_DIR="$OUT/ca/$issuer" openssl ca -batch -cert "certs/$issuer.pem" -keyfile "keys/$issuer.pem" \
        -in "ca/$issuer/req_$name.pem" -extensions "$ext" "${dates[@]}" -notext -out "certs/$name.pem" 2>/dev/null
    openssl x509 -in "certs/$name.pem" -outform DER -out "certs/$name.der"
}

crl() { # authority -> ca/<authority>.crl.pem
    CA_DIR="$OUT/ca/$1" openssl ca -gencrl -cert "certs/$1.pem" -keyfile "keys/$1.pem" -out "ca/$1.crl.pem" 2>/dev/null
}

revoke() { # authority certificate
    CA_DIR="$OUT/ca/$1" openssl ca -revoke "certs/$2.pem" -cert "certs/$1.pem" -keyfile "keys/$1.pem" 2>/dev/null
}

# ---------------------------------------------------------------- keys
for k in root int orphan revokedint nocrlca root2 int2 nosignca expiredint issueronly int4 untrusted \
         sentca sentrevokedca sentnocrlca sentnocrlint sentexpiredca missingca sentmissingint \
         sentroot sentnocrlroot sentexpiredroot trustedint revokedtrustedint nocrltrustedint expiredroottrustedint \
         sentrootissuer; do
    key "$k" 2048
done
key leaf 2048
key app1024 1024
key app2048 2048
key app4096 4096

# ---------------------------------------------------------------- authorities
for c in root orphan nocrlca root2 nosignca issueronly sentca sentrevokedca sentnocrlca sentexpiredca missingca \
         sentroot sentnocrlroot sentexpiredroot; do
    ca_init "$c"
done
for c in int revokedint int2 expiredint int4 sentnocrlint sentmissingint \
         trustedint revokedtrustedint nocrltrustedint expiredroottrustedint sentrootissuer; do
    ca_init "$c"
done
selfsigned root root v3_ca sha256
selfsigned orphan orphan v3_ca sha256
selfsigned nocrlca nocrlca v3_ca sha256
selfsigned root2 root2 v3_ca sha256
selfsigned nosignca nosignca v3_ca_nosign sha256
selfsigned issueronly issueronly v3_ca sha256
issued int int root v3_ca
issued revokedint revokedint root v3_ca
issued expiredint expiredint root v3_ca 20200101000000Z 20210101000000Z
issued int4 int4 root v3_ca
issued int2 int2 root2 v3_ca
# Authorities that no folder holds: the peer sends them along with its certificate.
selfsigned sentca sentca v3_ca sha256
selfsigned sentrevokedca sentrevokedca v3_ca sha256
selfsigned sentnocrlca sentnocrlca v3_ca sha256
selfsigned sentexpiredca sentexpiredca v3_ca sha256 20200101000000Z 20210101000000Z
selfsigned missingca missingca v3_ca sha256
issued sentnocrlint sentnocrlint sentnocrlca v3_ca
issued sentmissingint sentmissingint missingca v3_ca
# Intermediates in a folder whose self-signed roots only the peer sends.
selfsigned sentroot sentroot v3_ca sha256
selfsigned sentnocrlroot sentnocrlroot v3_ca sha256
selfsigned sentexpiredroot sentexpiredroot v3_ca sha256 20200101000000Z 20210101000000Z
issued trustedint trustedint sentroot v3_ca
issued revokedtrustedint revokedtrustedint sentroot v3_ca
issued nocrltrustedint nocrltrustedint sentnocrlroot v3_ca
issued expiredroottrustedint expiredroottrustedint sentexpiredroot v3_ca 20200601000000Z $NOW_PLUS
issued sentrootissuer sentrootissuer sentroot v3_ca

# ---------------------------------------------------------------- application certificates
selfsigned app1024 app1024 v3_app_self sha1
selfsigned app2048 app2048 v3_app_self sha256
selfsigned app4096 app4096 v3_app_self sha256
selfsigned untrusted untrusted v3_app_self sha256
selfsigned expired leaf v3_app_self sha256 20200101000000Z 20210101000000Z
selfsigned notyetvalid leaf v3_app_self sha256 20900101000000Z 20910101000000Z
selfsigned badusage leaf v3_badusage sha256
issued chainleaf leaf int v3_app
issued orphanleaf leaf orphan v3_app
issued revokedleaf leaf int v3_app
issued revokedissuerleaf leaf revokedint v3_app
issued nocrlleaf leaf nocrlca v3_app
issued issuernocrlleaf leaf int2 v3_app
issued nosignleaf leaf nosignca v3_app
issued expiredissuerleaf leaf expiredint v3_app 20200601000000Z $NOW_PLUS
issued issueronlyleaf leaf issueronly v3_app
issued trustedleaf leaf issueronly v3_app
issued sentchainleaf leaf int4 v3_app
issued bothtrustedleaf leaf int v3_app
issued sentcaleaf leaf sentca v3_app
issued untrustedsentcaleaf leaf sentca v3_app
issued sentrevokedcaleaf leaf sentrevokedca v3_app
issued sentnocrlcaleaf leaf sentnocrlca v3_app
issued sentnocrlintleaf leaf sentnocrlint v3_app
issued sentexpiredcaleaf leaf sentexpiredca v3_app 20200601000000Z $NOW_PLUS
issued missingcaleaf leaf missingca v3_app
issued missingrootleaf leaf sentmissingint v3_app
for c in trustedint revokedtrustedint nocrltrustedint expiredroottrustedint sentrootissuer; do
    issued "${c}leaf" leaf "$c" v3_app
done

revoke int revokedleaf
revoke root revokedint
revoke sentrevokedca sentrevokedca  # an authority that revoked itself
revoke sentroot revokedtrustedint
for c in root int revokedint int2 expiredint int4 nosignca issueronly orphan sentca sentrevokedca sentnocrlint \
         sentroot sentexpiredroot trustedint revokedtrustedint nocrltrustedint expiredroottrustedint sentrootissuer; do
    crl "$c"
done

# ---------------------------------------------------------------- stores
der() { openssl x509 -in "certs/$1.pem" -outform DER -out "$2/$1.der"; }
for c in root nocrlca root2 nosignca app1024 app2048 app4096 expired notyetvalid badusage trustedleaf bothtrustedleaf \
         sentcaleaf sentrevokedcaleaf sentnocrlcaleaf sentnocrlintleaf sentexpiredcaleaf missingcaleaf missingrootleaf \
         trustedint revokedtrustedint nocrltrustedint expiredroottrustedint; do
    der "$c" "$TRUSTED"
done
cp certs/root.pem "$TRUSTED/root_copy.pem"           # PEM and DER of one certificate
echo "not a certificate" > "$TRUSTED/readme.txt"    # foreign files are skipped
for c in int revokedint int2 expiredint issueronly sentrootissuer; do
    der "$c" "$ISSUERS"
done
openssl crl -in ca/root.crl.pem -outform DER -out "$TRUSTED_CRL/root.crl"
cp ca/nosignca.crl.pem "$TRUSTED_CRL/nosignca.pem"
cp ca/int.crl.pem "$ISSUERS_CRL/int.pem"
for c in revokedint int2 expiredint issueronly sentca sentrevokedca sentnocrlint \
         sentroot sentexpiredroot trustedint revokedtrustedint nocrltrustedint expiredroottrustedint sentrootissuer; do
    openssl crl -in "ca/$c.crl.pem" -outform DER -out "$ISSUERS_CRL/$c.crl"
done

# Chains as sent on the wire: concatenated DER.
cat certs/chainleaf.der certs/int.der certs/root.der > files/chain3.der
cat certs/sentchainleaf.der certs/int4.der > files/sentchain.der
cat certs/sentcaleaf.der certs/sentca.der > files/sentca.der
cat certs/untrustedsentcaleaf.der certs/sentca.der > files/untrustedsentca.der
cat certs/sentrevokedcaleaf.der certs/sentrevokedca.der > files/sentrevokedca.der
cat certs/sentnocrlcaleaf.der certs/sentnocrlca.der > files/sentnocrlca.der
cat certs/sentnocrlintleaf.der certs/sentnocrlint.der certs/sentnocrlca.der > files/sentnocrlint.der
cat certs/sentexpiredcaleaf.der certs/sentexpiredca.der > files/sentexpiredca.der
cat certs/missingrootleaf.der certs/sentmissingint.der > files/missingroot.der
cat certs/trustedintleaf.der certs/trustedint.der certs/sentroot.der > files/trustedint.der
cat certs/trustedintleaf.der certs/sentroot.der > files/trustedintnoint.der
cat certs/revokedtrustedintleaf.der certs/revokedtrustedint.der certs/sentroot.der > files/revokedtrustedint.der
cat certs/nocrltrustedintleaf.der certs/nocrltrustedint.der certs/sentnocrlroot.der > files/nocrltrustedint.der
cat certs/expiredroottrustedintleaf.der certs/sentexpiredroot.der > files/expiredroottrustedint.der
cat certs/sentrootissuerleaf.der certs/sentroot.der > files/sentrootissuer.der
cat certs/trustedintleaf.der certs/root.der > files/trustedintwrongroot.der

# ---------------------------------------------------------------- key files (of app2048)
cp keys/app2048.pem files/key_pkcs8.pem
openssl pkey -in keys/app2048.pem -traditional -out files/key_rsa.pem
openssl pkcs8 -topk8 -in keys/app2048.pem -v2 aes-256-cbc -passout pass:secret -out files/key_pkcs8_enc.pem
openssl pkey -in keys/app2048.pem -traditional -aes256 -passout pass:secret -out files/key_rsa_enc.pem
openssl pkey -in keys/app2048.pem -outform DER -out files/key_pkcs8.der
openssl pkcs8 -topk8 -in keys/app2048.pem -outform DER -v2 aes-256-cbc -passout pass:secret -out files/key_pkcs8_enc.der
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out files/key_ec.pem
for k in app1024 app2048 app4096; do
    openssl pkey -in "keys/$k.pem" -pubout -out "keys/$k.pub.pem"
done

echo "$SUM" > .complete
