#!/usr/bin/env bash
# The installer and the uninstaller under Wine against a running agent, in a
# Wine prefix of their own. Windows replaces and deletes no file of a running
# program (Wine does), so what is checked is that the agent's process ended,
# and was asked to before its files changed: a silent install over a running
# agent ends it and installs; the silent uninstaller ends it and removes its
# files; an agent that does not quit makes both fail with exit code 2 and
# leaves the installed copy alone. The agent is a stand-in with a hidden
# window of the class of the agent's tray window, read from the agent's
# source, that quits on WM_CLOSE and records which version.txt it saw beside
# itself then (tests/installer/fake_agent). Given the test agent's folder
# (exe and pdfium.dll) too, the silent uninstaller is also run against the
# running test agent, which must quit on a WM_CLOSE to its tray window.
# Arguments: <stand-in agent .exe> <build folder> [<test agent folder>].
set -euo pipefail
standin=$1
build=$2
agent_dir=${3:-}
# shellcheck source=wine_release_helpers.sh
source "$(dirname "$0")/wine_release_helpers.sh"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: the stand-in agent's window needs an X display"; exit 1; }

tray_class=$(sed -n 's/.*WINDOW_CLASS = L"\(.*\)";.*/\1/p' "$root/app/shell/win32/win32_tray.cpp")
[ -n "$tray_class" ] || fail "no tray window class in app/shell/win32/win32_tray.cpp"

use_own_wine_prefix installer-close-test "$build"
mkdir -p "$work/dist"
cp "$standin" "$work/dist/bramblefield-print.exe"
release() {
  echo "$1" >"$work/dist/version.txt"
  bfp_build_installer "$work/dist" "$1" "$work/out"
}
first=$(release 0.1.2)
second=$(release 0.1.3)
third=$(release 0.1.4)

program="$user/AppData/Local/Programs/Bramblefield Print"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.bramblefield.printagent'
installed() {
  "$wine" reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | grep -q "${1//./\\.}"
}

# start_agent [--ignore-close]: the installed program, once its window
# exists; sets agent.
start_agent() {
  rm -f "$work/record"
  "$wine" "$(winpath "$program/bramblefield-print.exe")" "$tray_class" "$(winpath "$work/record")" "$@" \
    >"$work/agent.out" 2>&1 &
  agent=$!
  eventually test -f "$work/record" || fail "the stand-in agent did not start: $(cat "$work/agent.out")"
}
# closed_seeing <version>: the agent was asked to quit while the files of
# that version were in place.
closed_seeing() {
  [ "$(cat "$work/record")" = "$(printf 'closed\n%s' "$1")" ] ||
    fail "the agent was not closed before its $1 files changed: $(cat "$work/record")"
}
# A child not yet waited for stays a zombie (state Z, after the name).
agent_ended() {
  local stat
  stat=$(cat "/proc/$agent/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]]
}
# agent_ended_with_0 <what>: the agent ended, by its own quit.
agent_ended_with_0() {
  eventually agent_ended || fail "$1: the agent still runs"
  local code=0
  wait "$agent" || code=$?
  [ $code -eq 0 ] || fail "$1: the agent ended with $code: $(cat "$work/agent.out")"
}

"$wine" "$(winpath "$first")" /S || fail "the first install failed"
[ -f "$program/bramblefield-print.exe" ] || fail "0.1.2 was not installed"

# A manual install over the running agent: asked to quit, it ends first.
start_agent
"$wine" "$(winpath "$second")" /S || fail "the install over a running agent failed"
agent_ended_with_0 "install over a running agent"
closed_seeing 0.1.2
installed 0.1.3 || fail "0.1.3 was not installed over the running agent"
[ "$(cat "$program/version.txt")" = 0.1.3 ] || fail "the files of 0.1.3 were not installed"

# An agent that does not quit: nothing is replaced or removed, and the silent
# runs say so in their exit code. The uninstaller is run in place (_?=), as
# its copy of itself that does the work would be.
start_agent --ignore-close
code=0
"$wine" "$(winpath "$third")" /S || code=$?
[ $code -eq 2 ] || fail "the install over an agent that did not quit ended with $code"
installed 0.1.3 && [ "$(cat "$program/version.txt")" = 0.1.3 ] ||
  fail "0.1.4 was installed over an agent that did not quit"
code=0
# NSIS reads everything after "_?=" as the folder, unquoted: each word is
# passed on its own, so Wine joins them with spaces and quotes none.
read -ra in_place <<<"_?=$(winpath "$program")"
"$wine" "$(winpath "$program/uninstall.exe")" /S "${in_place[@]}" || code=$?
[ $code -eq 2 ] || fail "the uninstall with an agent that did not quit ended with $code"
[ -f "$program/bramblefield-print.exe" ] || fail "the uninstaller removed the program of an agent that did not quit"
installed 0.1.3 || fail "the uninstaller removed the uninstall entry of an agent that did not quit"
agent_ended && fail "the agent that did not quit has ended"
kill "$agent"
wait "$agent" || true

# The silent uninstaller against the running agent: it ends, its files go.
start_agent
"$wine" "$(winpath "$program/uninstall.exe")" /S
# The uninstaller runs on from a copy of itself and removes the folder last.
eventually test ! -e "$program" || fail "the program folder is still there: $(ls -R "$program")"
agent_ended_with_0 "uninstall"
closed_seeing 0.1.3
! installed 0.1.3 || fail "the uninstall entry is still there"

if [ -n "$agent_dir" ]; then
  mkdir -p "$work/agent-dist" "$work/page"
  cp "$agent_dir"/*.exe "$work/agent-dist/bramblefield-print.exe"
  cp "$agent_dir/pdfium.dll" "$work/agent-dist/"
  agent_release=$(bfp_build_installer "$work/agent-dist" 0.1.5 "$work/out")
  "$wine" "$(winpath "$agent_release")" /S || fail "the test agent's install failed"
  BFP_TEST_PAGE_DIR=$(winpath "$work/page") "$wine" "$(winpath "$program/bramblefield-print.exe")" \
    --hidden >"$work/agent.out" 2>&1 &
  agent=$!
  # The page loads once set-up, which makes the tray, is done.
  eventually test -f "$work/page/loaded" || fail "the test agent's page did not load"
  "$wine" "$(winpath "$program/uninstall.exe")" /S
  eventually test ! -e "$program" || fail "the test agent's folder is still there: $(ls -R "$program")"
  agent_ended_with_0 "uninstall of the test agent"
fi
echo "installer: a running agent was ended before the install and the uninstall; one that did not quit stopped both"
