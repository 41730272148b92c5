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
# shellcheck source=wine_release_helpers.sh
source "$(dirname "$0")/wine_release_helpers.sh"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: the passive install shows its progress: needs an X display"; exit 1; }

use_own_wine_prefix round-trip-test "$build"

# The release: installer of 0.1.2 around the stand-in program, signed.
mkdir -p "$work/dist" "$work/www"
cp "$standin" "$work/dist/bramblefield-print.exe"
installer=$(bfp_build_installer "$work/dist" 0.1.2 "$work/release")
sign_release "$installer"
name=$(basename "$installer")

make_tls_certificate
# Trusted in this prefix only.
"$wine" "$(winpath "$round_trip")" --trust "$(winpath "$work/tls.der")" || fail "could not trust the certificate"

start_https_server "$work/server.log" || fail "the release server did not start"
write_release_manifest 0.1.2 "$origin/$name" "$installer.minisig"
key=$(base64 -w0 "$work/key.pub")
endpoint="$origin/downloads/print-agent/latest.json"
program="$user/AppData/Local/Programs/Bramblefield Print"
updates="$user/AppData/Local/com.bramblefield.printagent/updates"
record="$work/restarted.txt"
export BFP_FAKE_INSTALLER_RECORD
BFP_FAKE_INSTALLER_RECORD=$(winpath "$record")
# run_updater <output file>: the updater's lines to the file, its exit code in
# code.
run_updater() {
  set +e
  "$wine" "$(winpath "$round_trip")" "$endpoint" "$key" | tr -d "\r" >"$1"
  code=${PIPESTATUS[0]}
  set -e
}

# Tampered: one byte of the served installer changed.
tamper "$installer" "$work/www/$name"
run_updater "$work/tampered.out"
[ $code -eq 2 ] || fail "tampered installer: exit $code: $(cat "$work/tampered.out")"
grep -qx "download failed: the release signature is not valid" "$work/tampered.out" ||
  fail "tampered installer: $(cat "$work/tampered.out")"
! grep -q exit_cleanup "$work/tampered.out" || fail "the exit clean-up ran for a tampered installer"
[ -z "$(ls -A "$updates" 2>/dev/null)" ] || fail "a tampered installer was written to $updates"
[ ! -e "$program" ] || fail "a tampered installer was installed"

# The real release.
cp "$installer" "$work/www/$name"
run_updater "$work/update.out"
[ $code -eq 0 ] || fail "update: exit $code: $(cat "$work/update.out")"
[ "$(cat "$work/update.out")" = $'offer 0.1.2\nverified\nexit_cleanup' ] ||
  fail "update: $(cat "$work/update.out")"
eventually test -f "$record" || fail "the program was not started again after the install"
[ "$(cat "$record")" = $'--hidden\ntwo words' ] || fail "started again with: $(cat "$record")"
cmp -s "$program/bramblefield-print.exe" "$standin" || fail "the program was not installed"
echo "round trip: tampered installer refused; signed installer installed and the program started again"
