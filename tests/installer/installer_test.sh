#!/usr/bin/env bash
# The Windows installer alone under Wine: a silent install puts the dist
# folder's files, the Start-menu entry and the uninstall entry in place; the
# updater's passive command line installs over it and starts the program
# again with the arguments it was given; the uninstaller removes the program
# and its start-at-log-on entry with the mark Task Manager leaves when that
# entry is switched off, and leaves the user's config.json.
# Arguments: <stand-in program .exe> <build folder>. The stand-in records the
# arguments it was started with (tests/update_windows/fake_installer).
set -euo pipefail
standin=$1
build=$2
# shellcheck source=wine_release_helpers.sh
source "$(dirname "$0")/wine_release_helpers.sh"

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} WINEDEBUG=-all
[ -n "${DISPLAY:-}" ] || { echo "FAIL: the passive install shows its progress: needs an X display"; exit 1; }

work=$(mktemp -d "$build/installer-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

dist="$work/dist"
mkdir -p "$dist/licenses/pdfium"
cp "$standin" "$dist/bramblefield-print.exe"
echo "stand-in" >"$dist/pdfium.dll"
echo "notice" >"$dist/licenses/pdfium/LICENSE"
old=$(bfp_build_installer "$dist" 0.1.2 "$work/out")
new=$(bfp_build_installer "$dist" 0.1.3 "$work/out")
[ "$(basename "$new")" = "bramblefield-print-0.1.3-setup.exe" ] || fail "installer named $(basename "$new")"

user=$(wine_user_folder)
[ -n "$user" ] || fail "no user folder in $WINEPREFIX"
program="$user/AppData/Local/Programs/Bramblefield Print"
shortcut="$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Bramblefield Print.lnk"
config_dir="$user/AppData/Roaming/com.bramblefield.printagent"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
approved_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.bramblefield.printagent'
[ ! -e "$program" ] || fail "$program exists before the install"

"$wine" "$(winpath "$old")" /S
for f in bramblefield-print.exe pdfium.dll licenses/pdfium/LICENSE uninstall.exe; do
  [ -f "$program/$f" ] || fail "$f was not installed"
done
cmp -s "$program/bramblefield-print.exe" "$standin" || fail "the program differs from the dist folder's"
[ -f "$shortcut" ] || fail "no Start-menu entry"
"$wine" reg query "$uninstall_key" /v DisplayVersion | grep -q "0\.1\.2" || fail "no uninstall entry for 0.1.2"

# The update: what the agent's install step passes, over the installed copy.
record="$work/relaunch.txt"
BFP_FAKE_INSTALLER_RECORD=$(winpath "$record") "$wine" "$(winpath "$new")" /passive /relaunch -- --hidden "two words"
eventually test -f "$record" || fail "the program was not started again after the passive install"
[ "$(cat "$record")" = $'--hidden\ntwo words' ] || fail "started again with: $(cat "$record")"
"$wine" reg query "$uninstall_key" /v DisplayVersion | grep -q "0\.1\.3" || fail "the passive install did not update to 0.1.3"

# The user's data and a start-at-log-on entry, then the uninstall.
mkdir -p "$config_dir"
made_config=0
[ -f "$config_dir/config.json" ] || { echo '{"api_base":""}' >"$config_dir/config.json"; made_config=1; }
"$wine" reg add "$run_key" /v "Bramblefield Print" /d "\"C:\\x\\bramblefield-print.exe\" --hidden" /f >/dev/null
# Switched off in Task Manager: "disabled" and when.
"$wine" reg add "$approved_key" /v "Bramblefield Print" /t REG_BINARY /d 0300000000d4c1a2b3c4d501 /f >/dev/null
"$wine" "$(winpath "$program/uninstall.exe")" /S
# The uninstaller runs on from a copy of itself and removes the folder last.
eventually test ! -e "$program" || fail "the program folder is still there: $(ls -R "$program")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
! "$wine" reg query "$run_key" /v "Bramblefield Print" >/dev/null 2>&1 || fail "the Run entry is still there"
! "$wine" reg query "$approved_key" /v "Bramblefield Print" >/dev/null 2>&1 ||
  fail "the StartupApproved entry is still there"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
[ -f "$config_dir/config.json" ] || fail "config.json was removed"
[ $made_config -eq 1 ] && rm -f "$config_dir/config.json"
echo "installer: install, passive update with restart and uninstall behaved"
