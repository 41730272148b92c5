# Helpers of the installer tests under Wine: waiting, Wine paths, a Wine prefix
# of the run's own, and a signed release served over HTTPS on loopback.
# Source it from a test script; it sets root and wine and sources
# scripts/lib/installer.sh. The prefix and release helpers work in $work.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/lib/installer.sh
source "$root/scripts/lib/installer.sh"
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)

fail() { echo "FAIL: $*"; exit 1; }
# Waits, bounded, for something a process started in the background does:
# eventually_tries times 0.2 s.
eventually() {
  local i
  for i in $(seq 1 "${eventually_tries:-600}"); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# The folder of the prefix's one user (Wine names it after the Unix user).
wine_user_folder() {
  local d user=""
  for d in "$WINEPREFIX"/drive_c/users/*; do
    [ "$(basename "$d")" != "Public" ] && [ -d "$d/AppData" ] && user=$d
  done
  echo "$user"
}

# use_own_wine_prefix <work folder name> <build folder>: a new work folder
# holding a new Wine prefix, both gone when the script ends (the work folder
# stays with BFP_KEEP_TEST_WORK set); sets work, user and server_pid.
use_own_wine_prefix() {
  work=$(mktemp -d "$2/$1.XXXXXX")
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all
  server_pid=""
  user=""
  trap end_own_wine_prefix EXIT
  wineboot -i >/dev/null 2>&1
  wineserver -w
  user=$(wine_user_folder)
}
end_own_wine_prefix() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [ -n "${BFP_KEEP_TEST_WORK:-}" ] || rm -rf "$work"
}

# sign_release <installer>: a new key pair ($work/key.pub, $work/key.sec) and
# <installer>.minisig.
sign_release() {
  minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
  minisign -S -s "$work/key.sec" -m "$1" -x "$1.minisig" >/dev/null
}
# tamper <file> <copy>: the copy with one byte changed.
tamper() {
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[len(b) // 2] ^= 1; open(sys.argv[2], "wb").write(b)' \
    "$1" "$2"
}

# A certificate for localhost, as $work/tls.{key,pem,der}: Wine's WinHTTP does
# not match an IP address against the certificate.
make_tls_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.pem" -days 1 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" 2>/dev/null
  openssl x509 -in "$work/tls.pem" -outform der -out "$work/tls.der"
}

# start_https_server <log> [python]: serves $work/www over HTTPS on loopback
# with the certificate in the background, its errors to <log>. The python, if
# given, defines the request handler class Handler in place of plain file
# serving. Sets server_pid and origin.
start_https_server() {
  local log=$1 handler server
  handler=${2:-"Handler = http.server.SimpleHTTPRequestHandler"}
  server=$(
    cat <<'PY'
root, cert, key = sys.argv[1:4]
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  )
  python3 -c "import functools, http.server, ssl, sys
$handler
$server" "$work/www" "$work/tls.pem" "$work/tls.key" >"$work/port" 2>"$log" &
  server_pid=$!
  eventually test -s "$work/port" || return 1
  origin="https://localhost:$(cat "$work/port")"
}

# write_release_manifest <version> <installer URL> <signature file>: the
# manifest the updater reads, in $work/www/downloads/print-agent/latest.json.
write_release_manifest() {
  mkdir -p "$work/www/downloads/print-agent"
  python3 - "$@" >"$work/www/downloads/print-agent/latest.json" <<'PY'
import base64, json, sys
version, url, sig = sys.argv[1:4]
print(json.dumps({"version": version, "notes": "Test release", "pub_date": "2024-05-01T12:00:00Z",
                  "platforms": {"windows-x86_64": {"url": url,
                                "signature": base64.b64encode(open(sig, "rb").read()).decode()}}}))
PY
}
