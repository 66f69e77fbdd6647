#!/usr/bin/env bash
# A packed executable signed with Authenticode stays a working executable:
# osslsigncode signs it with a throw-away certificate and verifies it, an
# independent reader finds its checksum right, and it runs under Wine, its
# payload found and checked as before. A byte changed in the payload
# afterwards breaks the signature, so the signature does cover the payload.
set -euo pipefail
probe=$(realpath "$1")
read_pe=$(realpath "$2")
. "$(dirname "$0")/test_helpers.sh"
begin_wine_test
cd "$work"

checksum_is_right() {
  local facts
  facts=$(/usr/bin/python3 "$read_pe" "$1")
  [ "$(grep '^header checksum ' <<<"$facts" | cut -d' ' -f3)" = \
    "$(grep '^computed_checksum ' <<<"$facts" | cut -d' ' -f2)" ]
}

checksum_is_right "$probe" || fail "the packed executable's checksum is wrong"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=veldor test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "probe" -in "$probe" -out signed.exe >sign.log ||
  { cat sign.log; fail "osslsigncode could not sign the packed executable"; }
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 ||
  { cat verify.log; fail "the signature does not verify"; }
grep -q '^Signature verification: ok' verify.log || { cat verify.log; fail "no verified signature"; }
checksum_is_right signed.exe || fail "the signed executable's checksum is wrong"

status=0
PROBE_ACTION=exit:7 /usr/lib/wine/wine64 signed.exe first "second arg" >out 2>err || status=$?
[ "$status" -eq 7 ] || { cat out err; fail "the signed executable ended with $status, not 7"; }
grep -q "^argv $(probe_hex 'second arg')" out || { cat out err; fail "the application did not receive its arguments"; }

# The last byte of the payload section's data, changed.
place=$(/usr/bin/python3 "$read_pe" signed.exe | grep '^place ')
read -r _ _ length offset _ <<<"$place"
cp signed.exe tampered.exe
printf '\x5a' | dd of=tampered.exe bs=1 seek=$((offset + length / 2)) conv=notrunc status=none
if osslsigncode verify -CAfile cert.pem -in tampered.exe >tampered.log 2>&1; then
  cat tampered.log
  fail "a changed payload still verifies"
fi
echo "signed, verified and ran"
