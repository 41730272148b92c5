# The Windows cross build (mingw-w64) and Wine to run its tests. Source it; it
# defines bfp_windows_setup and bfp_windows_prefix. Wine's spooler prints into
# the CUPS queues of scripts/lib/cups.sh, so set those up first.

# libz-mingw-w64-dev: zlib for the cross build (the test page, the updater).
BFP_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine openssl)
BFP_WINDOWS_BUILD=${BFP_WINDOWS_BUILD:-build/windows-cross}
# The cross-built test programs scripts/test builds and the ctest labels it
# runs under Wine. Only suites whose Windows platform code exists are listed:
# add a suite here once it links in the cross build.
BFP_WINDOWS_TARGETS=(bfp_windows_tests bfp_windows_platform_tests bfp_core_tests bfp_pairing_tests bfp_win32_shell_tests bfp_update_windows_tests bfp_fake_installer bfp_fake_agent bfp_update_round_trip bfp_webview2_tests bfp_dist bfp_win32_desktop_tests bfp_win32_soak_tests)
BFP_WINDOWS_LABELS="windows|core|pairing|update"
# The Windows program's soak has a label of its own, outside the ones above:
# it runs alone, after them (bfp_windows_soak).
BFP_WINDOWS_SOAK_LABEL=wine-soak

bfp_windows_setup() {
  bfp_apt_install "${BFP_WINDOWS_PACKAGES[@]}"
}

# The Wine prefix lives inside the build folder (cmake/mingw-w64.cmake points
# the tests at it). The first start takes 10-30 s, so it is made once, ahead
# of the tests, and kept.
# A prefix of its own can be named instead (scripts/bench keeps one).
bfp_windows_prefix() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local prefix=${1:-$root/$BFP_WINDOWS_BUILD/wineprefix}
  [ -f "$prefix/system.reg" ] && return 0
  mkdir -p "$(dirname "$prefix")" || return 1
  echo "windows: creating the Wine prefix $prefix" >&2
  bfp_logged "windows: wineboot" env WINEPREFIX="$prefix" WINEDEBUG=-all wineboot -i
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

# The test agent under Wine through $1 jobs (the cross build made, the prefix
# there); the run's own lines of output start with "soak-windows:". Wine's
# tray needs an X display.
bfp_windows_soak() {
  local count=$1
  bfp_windows_prefix || return 1
  BFP_SOAK_JOBS=$count xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
    source scripts/lib/setup.sh && source scripts/lib/windows.sh && bfp_wine_warm &&
      ctest --preset windows-cross -L "^$BFP_WINDOWS_SOAK_LABEL\$" -V --timeout 7200'
}

# The updater's libraries for the cross build. zlib is Debian's mingw build;
# libsodium is built from Debian's source package (its patches applied) into
# third_party/mingw-w64/, once per version: cmake/mingw-w64.cmake searches
# that prefix.
BFP_SODIUM_VERSION=1.0.18-1+deb12u1
BFP_SODIUM_SHA256=d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
BFP_SODIUM_BUILD_PACKAGES=(libz-mingw-w64-dev autoconf automake libtool make dpkg-dev)
bfp_setup_cross_sodium() {
  local root prefix stamp src work
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  prefix="$root/third_party/mingw-w64"
  stamp="$prefix/.libsodium-version"
  bfp_apt_install_waiting "${BFP_SODIUM_BUILD_PACKAGES[@]}" || return 1
  [ -f "$prefix/lib/libsodium.a" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$BFP_SODIUM_VERSION" ] && return 0
  src=$(bfp_apt_source libsodium "$BFP_SODIUM_VERSION" "$BFP_SODIUM_SHA256") || return 1
  work=$(mktemp -d) || return 1
  echo "windows: building libsodium $BFP_SODIUM_VERSION for x86_64-w64-mingw32" >&2
  (
    set -e
    # apt checked the .dsc against the signed archive index; dpkg-source checks
    # the files against the .dsc and applies Debian's patches.
    dpkg-source -x "$src"/libsodium_*.dsc "$work/src"
    cd "$work/src"
    autoreconf -fi
    # No debugging sections and no dependency files: a third of the build's
    # time, and nothing here debugs or rebuilds libsodium.
    ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking CC=x86_64-w64-mingw32-gcc-posix CFLAGS=-O2
    make -j "$(nproc)"
    rm -rf "$prefix"
    make install
  ) >"$work/build.log" 2>&1 || {
    tail -n 30 "$work/build.log" >&2
    echo "windows: the libsodium build failed (log: $work/build.log)" >&2
    return 1
  }
  rm -rf "$work"
  echo "$BFP_SODIUM_VERSION" >"$stamp"
}
