#!/usr/bin/env bash
# The update round trip of the Windows updater under Wine, in a Wine prefix of
# its own: an HTTPS release server on loopback (certificate made here and
# trusted only in that prefix) serves a manifest signed by minisign and the
# real installer of a newer version. The updater verifies it, runs the exit
# clean-up, starts the installer in passive mode and ends with code 0; the
# installer installs silently and starts the program again with the same
# arguments. A tampered installer is refused before anything is started.
# Arguments: <update_round_trip.exe> <stand-in program .exe> <build folder>.
set -euo pipefail
round_trip=$1
standin=$2
build=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/installer.sh
source "$root/scripts/lib/installer.sh"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: the passive install shows its progress: needs an X display"; exit 1; }
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)

work=$(mktemp -d "$build/round-trip-test.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
eventually() {
  local i
  for i in $(seq 1 600); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

wineboot -i >/dev/null 2>&1
wineserver -w

# The release: installer of 0.1.2 around the stand-in program, signed.
mkdir -p "$work/dist" "$work/www/downloads/print-agent"
cp "$standin" "$work/dist/bramblefield-print.exe"
installer=$(bfp_build_installer "$work/dist" 0.1.2 "$work/release")
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$installer" -x "$installer.minisig" >/dev/null
name=$(basename "$installer")

# Certificate for localhost (Wine's WinHTTP does not match an IP address
# against the certificate), trusted in this prefix only.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.pem" -days 1 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" 2>/dev/null
openssl x509 -in "$work/tls.pem" -outform der -out "$work/tls.der"
"$wine" "$(winpath "$round_trip")" --trust "$(winpath "$work/tls.der")" || fail "could not trust the certificate"

python3 - "$work/www" "$work/tls.pem" "$work/tls.key" >"$work/port" 2>"$work/server.log" <<'PY' &
import functools, http.server, ssl, sys
root, cert, key = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
eventually test -s "$work/port" || fail "the release server did not start"
origin="https://localhost:$(cat "$work/port")"
python3 - "$origin/$name" "$installer.minisig" >"$work/www/downloads/print-agent/latest.json" <<'PY'
import base64, json, sys
url, sig = sys.argv[1:3]
print(json.dumps({"version": "0.1.2", "notes": "Test release", "pub_date": "2024-05-01T12:00:00Z",
                  "platforms": {"windows-x86_64": {"url": url,
                                "signature": base64.b64encode(open(sig, "rb").read()).decode()}}}))
PY
key=$(base64 -w0 "$work/key.pub")
endpoint="$origin/downloads/print-agent/latest.json"
user=""
for d in "$WINEPREFIX"/drive_c/users/*; do
  [ "$(basename "$d")" != "Public" ] && [ -d "$d/AppData" ] && user=$d
done
program="$user/AppData/Local/Programs/Bramblefield Print"
updates="$user/AppData/Local/com.bramblefield.printagent/updates"
record="$work/restarted.txt"
export BFP_FAKE_INSTALLER_RECORD
BFP_FAKE_INSTALLER_RECORD=$(winpath "$record")

# Tampered: one byte of the served installer changed.
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 1; open(sys.argv[2], "wb").write(b)' \
  "$installer" "$work/www/$name"
set +e
"$wine" "$(winpath "$round_trip")" "$endpoint" "$key" | tr -d "\r" >"$work/tampered.out"
code=${PIPESTATUS[0]}
set -e
[ $code -eq 2 ] || fail "tampered installer: exit $code: $(cat "$work/tampered.out")"
grep -qx "download failed: the release signature is not valid" "$work/tampered.out" ||
  fail "tampered installer: $(cat "$work/tampered.out")"
! grep -q exit_cleanup "$work/tampered.out" || fail "the exit clean-up ran for a tampered installer"
[ -z "$(ls -A "$updates" 2>/dev/null)" ] || fail "a tampered installer was written to $updates"
[ ! -e "$program" ] || fail "a tampered installer was installed"

# The real release.
cp "$installer" "$work/www/$name"
set +e
"$wine" "$(winpath "$round_trip")" "$endpoint" "$key" | tr -d "\r" >"$work/update.out"
code=${PIPESTATUS[0]}
set -e
[ $code -eq 0 ] || fail "update: exit $code: $(cat "$work/update.out")"
[ "$(cat "$work/update.out")" = $'offer 0.1.2\nverified\nexit_cleanup' ] ||
  fail "update: $(cat "$work/update.out")"
eventually test -f "$record" || fail "the program was not started again after the install"
[ "$(cat "$record")" = $'--hidden\ntwo words' ] || fail "started again with: $(cat "$record")"
cmp -s "$program/bramblefield-print.exe" "$standin" || fail "the program was not installed"
echo "round trip: tampered installer refused; signed installer installed and the program started again"
