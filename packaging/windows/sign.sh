#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256), for the
# packaging scripts and for makensis (!finalize, !uninstfinalize), which run
# it on every program they ship.
#
# usage: sign.sh FILE...
#
# The certificate and key come from the environment, never from the command
# line, where other users of the machine could read the password:
#   QUELT_SIGN_PKCS12          the PKCS#12 file (certificate chain and key)
#   QUELT_SIGN_PASSWORD        its password, or
#   QUELT_SIGN_PASSWORD_FILE   a file holding it (its first line)
#   QUELT_SIGN_TIMESTAMP_URL   optional: a time-stamp server, so that the
#                              signature outlives the certificate (it needs
#                              the network, and the server's answer differs
#                              from run to run)
# Without a time-stamp the signing time is SOURCE_DATE_EPOCH, so that the
# same inputs give the same signed bytes.
set -euo pipefail

fail() {
  echo "sign.sh: $*" >&2
  exit 1
}

[ $# -gt 0 ] || fail "usage: sign.sh FILE..."
pkcs12=${QUELT_SIGN_PKCS12:-}
[ -n "$pkcs12" ] || fail "QUELT_SIGN_PKCS12 is not set"
[ -f "$pkcs12" ] || fail "no PKCS#12 file at $pkcs12"
if [ -n "${QUELT_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$QUELT_SIGN_PASSWORD_FILE" ] || fail "cannot read $QUELT_SIGN_PASSWORD_FILE"
  IFS= read -r password <"$QUELT_SIGN_PASSWORD_FILE" || [ -n "${password:-}" ] || password=
else
  password=${QUELT_SIGN_PASSWORD:-}
fi
epoch=${SOURCE_DATE_EPOCH:-}
[[ "$epoch" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is not a number of seconds: \"$epoch\""
when=(-time "$epoch")
[ -n "${QUELT_SIGN_TIMESTAMP_URL:-}" ] && when=(-ts "$QUELT_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  [ -f "$file" ] || fail "no file $file"
  signed=$file.signed
  # The password goes through a pipe: osslsigncode reads it from standard input.
  printf '%s' "$password" |
    osslsigncode sign -pkcs12 "$pkcs12" -readpass - -h sha256 -n "quelt native-messaging host" \
      "${when[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1 ||
    { cat "$signed.log" >&2; rm -f "$signed" "$signed.log"; fail "cannot sign $file"; }
  rm -f "$signed.log"
  chmod --reference="$file" "$signed"
  touch --reference="$file" "$signed"
  mv -f "$signed" "$file"
done
