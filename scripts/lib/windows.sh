# The Windows cross build (mingw-w64) and Wine to run its tests. Source it; it
# defines bfp_windows_setup and bfp_windows_prefix. Wine's spooler prints into
# the CUPS queues of scripts/lib/cups.sh, so set those up first.

# libz-mingw-w64-dev: zlib for the cross build (the test page, the updater).
BFP_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine)
BFP_WINDOWS_BUILD=${BFP_WINDOWS_BUILD:-build/windows-cross}
# The cross-built test programs scripts/test builds and the ctest labels it
# runs under Wine. Only suites whose Windows platform code exists are listed:
# add a suite here once it links in the cross build.
BFP_WINDOWS_TARGETS=(bfp_windows_tests bfp_windows_platform_tests bfp_core_tests bfp_pairing_tests bfp_win32_shell_tests bfp_update_windows_tests bfp_fake_installer bfp_webview2_tests bfp_dist bfp_win32_desktop_tests)
BFP_WINDOWS_LABELS="windows|core|pairing"

bfp_windows_setup() {
  bfp_apt_install "${BFP_WINDOWS_PACKAGES[@]}"
}

# The Wine prefix lives inside the build folder (cmake/mingw-w64.cmake points
# the tests at it). The first start takes 10-30 s, so it is made once, ahead
# of the tests, and kept.
bfp_windows_prefix() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local prefix="$root/$BFP_WINDOWS_BUILD/wineprefix"
  [ -f "$prefix/system.reg" ] && return 0
  mkdir -p "$root/$BFP_WINDOWS_BUILD" || return 1
  echo "windows: creating the Wine prefix $prefix"
  WINEPREFIX=$prefix WINEDEBUG=-all wineboot -i >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
  [ -f "$prefix/system.reg" ]
}

# Starts the prefix's wineserver ahead of the tests and keeps it a while
# after the last test program ends, so parallel first starts do not race to
# start it; it ends by itself.
bfp_wine_warm() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  WINEPREFIX="$root/$BFP_WINDOWS_BUILD/wineprefix" wineserver -p10
  # One process started ahead: programs that start first on a cold server
  # otherwise stall until the others finish.
  WINEPREFIX="$root/$BFP_WINDOWS_BUILD/wineprefix" WINEDEBUG=-all wine cmd /c exit >/dev/null 2>&1
}
