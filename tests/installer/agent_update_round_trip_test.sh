#!/usr/bin/env bash
# The update round trip of the Windows program itself under Wine, in a Wine
# prefix of its own: the test agent (the shipped composition with the test
# web view) is installed, paired with a fake service over HTTPS on loopback
# (certificate made here, trusted only in that prefix) and asked to check for
# updates. A tampered installer is refused and the agent runs on; the signed
# installer of a newer version is installed: the agent ends with code 0, the
# installer installs passively and the agent started again polls the service.
# Arguments: <test agent folder (exe and pdfium.dll)> <update_round_trip.exe,
# whose --trust adds a certificate to the prefix's root store> <build folder>.
set -euo pipefail
agent_dir=$1
trust_tool=$2
build=$3
# shellcheck source=wine_release_helpers.sh
source "$(dirname "$0")/wine_release_helpers.sh"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: the program's windows need an X display"; exit 1; }

use_own_wine_prefix agent-round-trip-test "$build"
fail() {
  echo "FAIL: $*"
  echo "--- service"; tail -n 20 "$work/service.log" 2>/dev/null
  echo "--- page scripts"; tail -c 3000 "$work/page/scripts.txt" 2>/dev/null
  echo "--- agent log"; tail -n 40 "$user"/AppData/Local/com.bramblefield.printagent/*.log 2>/dev/null
  exit 1
}
# The agent's own start, install and restart under Wine get a longer bound.
eventually_tries=900

# Releases 0.1.1 (installed first) and 0.1.2 (the update) of the test agent.
mkdir -p "$work/dist" "$work/www" "$work/page"
cp "$agent_dir"/*.exe "$work/dist/bramblefield-print.exe"
cp "$agent_dir/pdfium.dll" "$work/dist/"
first=$(bfp_build_installer "$work/dist" 0.1.1 "$work/release")
update=$(bfp_build_installer "$work/dist" 0.1.2 "$work/release")
sign_release "$update"
name=$(basename "$update")

make_tls_certificate

# The fake service: empty job polls (each logged), printer reports, and the
# release files.
start_https_server "$work/service.log" "$(
  cat <<'PY'
import time
class Handler(http.server.SimpleHTTPRequestHandler):
    def reply(self, body):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        if self.path.startswith("/companion/agent/jobs.json"):
            sys.stderr.write("poll %s\n" % self.headers.get("authorization")); sys.stderr.flush()
            time.sleep(0.5)
            return self.reply('{"jobs":[]}')
        return super().do_GET()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/companion/agent/printers.json":
            return self.reply('{"default_printer":null}')
        self.send_error(404)
    def log_message(self, *args):
        pass
PY
)" || fail "the fake service did not start"
write_release_manifest 0.1.2 "$origin/$name" "$update.minisig"
polls() { grep -c "^poll Bearer bfd_round_trip$" "$work/service.log" || true; }
polls_above() { [ "$(polls)" -gt "$1" ]; }

program="$user/AppData/Local/Programs/Bramblefield Print"
config="$user/AppData/Roaming/com.bramblefield.printagent/config.json"

"$wine" "$(winpath "$first")" /S
[ -f "$program/bramblefield-print.exe" ] || fail "0.1.1 was not installed"
mkdir -p "$(dirname "$config")"
printf '{"api_base":"%s","device_id":"dev-round-trip","shop":"fern-and-finch.myshopify.com","device_name":"Packing desk","token":"bfd_round_trip","poll_wait":0}\n' \
  "$origin" >"$config"
# Trust the run's certificate in this prefix only.
"$wine" "$(winpath "$trust_tool")" --trust "$(winpath "$work/tls.der")" || fail "could not trust the certificate"

export BFP_TEST_PAGE_DIR BFP_TEST_UPDATE_PUBLIC_KEY
BFP_TEST_PAGE_DIR=$(winpath "$work/page")
BFP_TEST_UPDATE_PUBLIC_KEY=$(base64 -w0 "$work/key.pub")
"$wine" "$(winpath "$program/bramblefield-print.exe")" --hidden >"$work/agent.out" 2>&1 &
agent=$!
eventually test -f "$work/page/loaded" || fail "the agent's page did not load"
eventually polls_above 0 || fail "the agent did not poll the fake service"

# The page's origin as the shell checks it: a command from any other
# document is ignored.
page_origin=$(sed -n 's/.*WIN32_UI_ORIGIN = "\(.*\)";.*/\1/p' "$root/app/shell/win32/web_view_host.h")
[ -n "$page_origin" ] || fail "no page origin in app/shell/win32/web_view_host.h"
messages=0
page_command() {
  messages=$((messages + 1))
  printf '%s/index.html\n{"id":%d,"cmd":"%s","args":{}}' \
    "$page_origin" "$messages" "$1" >"$work/page/in-$messages.txt.tmp"
  mv "$work/page/in-$messages.txt.tmp" "$work/page/in-$messages.txt"
}
# page_saw_update <field> <value>: some "agent-state" record the page was
# given (its JSON text in a string) had update.<field> equal to value.
page_saw_update() {
  python3 - "$work/page/scripts.txt" "$1" "$2" <<'PY'
import json, sys
path, field, value = sys.argv[1:4]
prefix = 'window.__bfp.emit("agent-state", '
try:
    lines = open(path, encoding="utf-8").read().splitlines()
except FileNotFoundError:
    sys.exit(1)
for line in lines:
    # The line being written may not be whole yet.
    if line.startswith(prefix) and line.endswith(");"):
        try:
            record = json.loads(json.loads(line[len(prefix):-2]))
        except ValueError:
            continue
        if record.get("update", {}).get(field) == value:
            sys.exit(0)
sys.exit(1)
PY
}

# Tampered installer: refused, the agent runs on and polls again.
tamper "$update" "$work/www/$name.tmp"
mv "$work/www/$name.tmp" "$work/www/$name"
page_command check_for_updates
eventually page_saw_update error "download failed: the release signature is not valid" ||
  fail "the tampered installer was not refused"
kill -0 "$agent" 2>/dev/null || fail "the agent ended after a tampered installer"
[ ! -e "$user/AppData/Local/com.bramblefield.printagent/updates" ] ||
  [ -z "$(ls -A "$user/AppData/Local/com.bramblefield.printagent/updates")" ] ||
  fail "the tampered installer was written out"
before=$(polls)
eventually polls_above "$before" || fail "the agent stopped polling after a tampered installer"

# The signed installer: the agent hands over and ends with code 0.
cp "$update" "$work/www/$name.tmp" && mv "$work/www/$name.tmp" "$work/www/$name"
page_command check_for_updates
eventually page_saw_update state installing || fail "the update was not installed"
set +e
wait "$agent"
code=$?
set -e
[ $code -eq 0 ] || fail "the agent ended with $code: $(cat "$work/agent.out")"
ended=$(polls)
installed_0_1_2() {
  "$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.bramblefield.printagent' \
    /v DisplayVersion 2>/dev/null | grep -q "0\.1\.2"
}
eventually installed_0_1_2 || fail "0.1.2 was not installed"
eventually polls_above "$ended" || fail "the agent was not started again after the install"
echo "agent round trip: tampered installer refused; the signed update installed and the agent polls again"
