# The set-up proved from nothing (scripts/test's fresh-setup stage, alone as
# scripts/test-fresh). A machine that ran the set-up before keeps what it
# installed, so a broken install step looks green there. This makes a
# throwaway Debian 12 root with mmdebstrap holding only what a new machine of
# this kind has, carries in the machine's registry configuration (read here at
# run time: apt sources, their keyrings and Acquire settings, the trusted CA
# certificates, pip and npm settings and the variables pointing at them),
# clones the commit under test into it, runs every install step there
# (install.sh) and checks the table below; what the steps made in the root's
# third_party/ then goes to the clone (bfp_fresh_hand_over).
#
# All mounts live in a private mount namespace, so they end with it whatever
# happens; the root is removed on every path. Only Debian's downloaded package
# files are kept between runs (BFP_FRESH_APT_CACHE, the machine installs from
# them too), to save time.
#
# Source it after install.sh; it defines bfp_test_fresh and bfp_fresh_check.

BFP_FRESH_SUITE=bookworm
# What a new machine of this kind has before the project's set-up runs.
BFP_FRESH_PACKAGES=(git ca-certificates gcc g++ make cmake ninja-build libgtest-dev
  python3 python3-pip python3-venv nodejs npm sudo)
BFP_FRESH_APT_CACHE=${BFP_FRESH_APT_CACHE:-$BFP_APT_ARCHIVES}
# The machine's registry settings in its environment (pip's index, CA and
# timeout variables, npm's, the CA bundles of other clients, proxies).
BFP_FRESH_ENV='^(PIP_[A-Z_]+|npm_config_[A-Za-z_]+|NPM_CONFIG_[A-Z_]+|NODE_EXTRA_CA_CERTS|SSL_CERT_FILE|SSL_CERT_DIR|REQUESTS_CA_BUNDLE|CURL_CA_BUNDLE|GIT_SSL_CAINFO|https?_proxy|HTTPS?_PROXY|no_proxy|NO_PROXY)='

# What later stages use, as "kind thing": command (on PATH), file (a path,
# relative ones inside the clone), glob (at least one match), pkg-config (a
# module's development files).
BFP_FRESH_EXPECTED=(
  # The native build and its tests.
  "pkg-config gtk+-3.0" "pkg-config webkit2gtk-4.1" "pkg-config libcurl" "pkg-config libsecret-1"
  "pkg-config libsodium" "pkg-config cpp-httplib" "pkg-config cairo-pdf" "pkg-config openssl"
  "file /usr/include/cups/cups.h" "file /usr/include/nlohmann/json.hpp"
  "file /usr/include/spdlog/spdlog.h" "file /usr/include/fmt/format.h" "file /usr/include/zlib.h"
  "file /usr/include/gtest/gtest.h"
  "file third_party/pdfium/current/linux-x64/libpdfium.so"
  "command cupsd" "command lpadmin" "command gs" "command pdftoppm" "command Xvfb"
  "command xvfb-run" "command xauth" "command import" "command minisign" "command ccache"
  "file /usr/lib/cups/backend/capture"
  # The fuzz build.
  "command clang++-14" "glob /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"
  # The Windows cross build, its tests under Wine and the installer.
  "command x86_64-w64-mingw32-g++-posix" "command x86_64-w64-mingw32-gcc-posix"
  "command wine" "command wineserver" "command makensis"
  "file /usr/x86_64-w64-mingw32/lib/libz.a" "file /usr/src/googletest/CMakeLists.txt"
  "file third_party/cpp-httplib/httplib.h" "file third_party/mingw-w64/lib/libsodium.a"
  "file third_party/pdfium/current/win-x64/pdfium.dll"
  "file third_party/pdfium/current/win-x64/licenses/dep5-wheel"
  "file third_party/pdfium/current/win-x64/licenses/Apache-2.0.txt"
  "file third_party/pdfium/current/win-x64/licenses/BSD-3-Clause.txt"
  "file third_party/pdfium/current/win-x64/licenses/LicenseRef-PdfiumThirdParty.txt"
  "file third_party/webview2/current/WebView2Loader.dll"
  "file third_party/webview2/current/Microsoft.Web.WebView2.Core.dll"
  "file third_party/webview2/current/LICENSE.WebView2Loader.txt"
  "file third_party/webview2/python/dnfile/__init__.py"
  # The page tests.
  "command chromium" "file ui/node_modules/playwright-core/package.json"
)

# Checks the table in the current folder (a clone); names every missing entry.
bfp_fresh_check() {
  local row kind thing missing=()
  for row in "${BFP_FRESH_EXPECTED[@]}"; do
    kind=${row%% *}
    thing=${row#* }
    case $kind in
      command) command -v "$thing" >/dev/null ;;
      file) [ -e "$thing" ] ;;
      glob) compgen -G "$thing" >/dev/null ;;
      pkg-config) pkg-config --exists "$thing" ;;
      *) false ;;
    esac || missing+=("$kind $thing")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'fresh-setup: missing after the set-up: %s\n' "${missing[@]}" >&2
    return 1
  fi
  echo "fresh-setup: all ${#BFP_FRESH_EXPECTED[@]} tools and files a later stage uses are there" >&2
}

bfp_test_fresh() {
  local lib repo commit
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  repo=$(cd "$lib/../.." && pwd)
  commit=$(git -C "$repo" rev-parse HEAD) || return 1
  if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "fresh-setup: testing commit $commit; uncommitted changes are not part of it" >&2
  fi
  bfp_apt_install_waiting mmdebstrap || return 1
  (
    work=$(mktemp -d /var/tmp/bfp-fresh.XXXXXX) || exit 1
    child=""
    finish() {
      [ -n "$child" ] && kill -TERM "$child" 2>/dev/null && wait "$child"
      bfp_fresh_remove "$work"
    }
    trap finish EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # Waiting on a background child lets a signal's trap run at once.
    bfp_as_root unshare --mount --propagation private -- \
      bash -c 'source "$1/install.sh" && source "$1/fresh.sh" && shift && bfp_fresh_in_namespace "$@"' _ "$lib" \
      "$work" "$repo" "$commit" &
    child=$!
    wait "$child"
    rc=$?
    child=""
    exit $rc
  )
}

# Ends whatever still runs inside the root, then deletes it. Its mounts were
# private to the namespace that ended, so nothing outside the root is reached.
bfp_fresh_remove() {
  local work=$1 proc
  [ -d "$work" ] || return 0
  for proc in /proc/[0-9]*; do
    case $(readlink "$proc/root" 2>/dev/null) in
      "$work"/*) bfp_as_root kill -KILL "${proc#/proc/}" 2>/dev/null ;;
    esac
  done
  bfp_as_root rm -rf --one-file-system "$work"
}

# Inside the private mount namespace, as root.
bfp_fresh_in_namespace() {
  local work=$1 repo=$2 commit=$3 target=$1/root start=$SECONDS
  bfp_fresh_make_root "$target" || return 1
  echo "fresh-setup: Debian root made in $((SECONDS - start)) s" >&2
  bfp_fresh_carry_config "$target" &&
    git clone -q --no-hardlinks "$repo" "$target/root/bramblefield" &&
    git -C "$target/root/bramblefield" -c advice.detachedHead=false checkout -q --detach "$commit" &&
    mount -t proc proc "$target/proc" &&
    mount --rbind /sys "$target/sys" && mount --make-rslave "$target/sys" &&
    mount --rbind /dev "$target/dev" && mount --make-rslave "$target/dev" || return 1
  local env=(HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 TERM=dumb
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  local line
  while IFS= read -r line; do
    env+=("$line")
  done < <(env | grep -E "$BFP_FRESH_ENV")
  echo "fresh-setup: running every install step in the root (commit ${commit:0:12})" >&2
  chroot "$target" /usr/bin/env -i "${env[@]}" /bin/bash -c '
    cd /root/bramblefield || exit 1
    source scripts/lib/install.sh && source scripts/lib/fresh.sh || exit 1
    start=$SECONDS
    bfp_install_all
    installed=$?
    echo "fresh-setup: install steps took $((SECONDS - start)) s" >&2
    bfp_fresh_check && [ $installed -eq 0 ]' &&
    bfp_fresh_hand_over "$target/root/bramblefield/third_party" "$repo/third_party"
}

# What the root's steps downloaded and built from the same commit (PDFium,
# WebView2, cpp-httplib's header, libsodium for mingw) goes to the clone under
# test where it has none of its own, so the machine's set-up stage finds it
# made instead of doing it a second time. Nothing goes the other way: the
# root always starts from nothing.
bfp_fresh_hand_over() {
  local from=$1 to=$2 entry owner
  [ -d "$from" ] || return 0
  owner=$(stat -c %u:%g "$(dirname "$to")") || return 1
  mkdir -p "$to" && chown "$owner" "$to" || return 1
  for entry in "$from"/*; do
    [ -e "$to/${entry##*/}" ] && continue
    cp -a "$entry" "$to/" && chown -R "$owner" "$to/${entry##*/}" || return 1
    echo "fresh-setup: third_party/${entry##*/} handed over to the clone" >&2
  done
}

# mmdebstrap from the machine's own apt sources (never the project's own
# deb-src entry, which only the set-up may add) and its Acquire settings, into
# a folder that already holds the machine's trust and the shared package cache.
bfp_fresh_make_root() {
  local target=$1 f args=() sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && [ "$f" != "$BFP_APT_SOURCES_FILE" ] && sources+=("$f")
  done
  for f in /etc/apt/apt.conf.d/*; do
    [ -f "$f" ] && grep -q 'Acquire' "$f" && args+=(--aptopt="$f")
  done
  mkdir -p "$BFP_FRESH_APT_CACHE/partial" "$target/var/cache/apt/archives" &&
    mount --bind "$BFP_FRESH_APT_CACHE" "$target/var/cache/apt/archives" &&
    bfp_fresh_carry_trust "$target" || return 1
  local log=$target.mmdebstrap.log
  # The root is thrown away: dpkg need not sync every file it unpacks, and
  # manual pages and package documentation (and the triggers that index
  # them) are nothing any step uses.
  mmdebstrap --variant=apt --mode=root --format=directory --skip=check/empty \
    --include="$(IFS=,; echo "${BFP_FRESH_PACKAGES[*]}")" \
    --dpkgopt=force-unsafe-io --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/doc/*' "${args[@]}" \
    --skip=essential/unlink --skip=cleanup/apt/cache \
    "$BFP_FRESH_SUITE" "$target" "${sources[@]}" >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    echo "fresh-setup: mmdebstrap failed" >&2
    return 1
  }
}

# Before any package is installed: apt's keyrings and credentials, and the CA
# certificates the machine trusts beyond Debian's (ca-certificates adds them
# to the root's bundle when it is configured).
bfp_fresh_carry_trust() {
  local target=$1 f key
  for f in /etc/apt/trusted.gpg /etc/apt/trusted.gpg.d /etc/apt/keyrings /etc/apt/auth.conf.d \
    /usr/local/share/ca-certificates; do
    [ -e "$f" ] || continue
    mkdir -p "$target$(dirname "$f")" && cp -a "$f" "$target$(dirname "$f")/" || return 1
  done
  for key in $(grep -hoE '(Signed-By:|signed-by=)[^] ]+' /etc/apt/sources.list /etc/apt/sources.list.d/* \
    2>/dev/null | sed -E 's/^(Signed-By:|signed-by=)[ ]*//' | sort -u); do
    [ -f "$key" ] || continue
    mkdir -p "$target$(dirname "$key")" && cp -a "$key" "$target$key" || return 1
  done
}

# After the root is made: the CA bundle itself, pip's and npm's settings, and
# a policy that keeps packages from starting services in the root.
bfp_fresh_carry_config() {
  local target=$1 f
  for f in /etc/ssl/certs/ca-certificates.crt /etc/pip.conf /etc/xdg/pip/pip.conf \
    "$HOME/.config/pip/pip.conf" "$HOME/.pip/pip.conf" "${PIP_CONFIG_FILE:-}" \
    /etc/npmrc /usr/etc/npmrc "$HOME/.npmrc" "${NPM_CONFIG_USERCONFIG:-}" "${npm_config_userconfig:-}"; do
    [ -n "$f" ] && [ -f "$f" ] || continue
    # The root's home is /root, whatever this one is.
    local to=${f/#$HOME\//\/root\/}
    mkdir -p "$target$(dirname "$to")" && cp -a "$f" "$target$to" || return 1
  done
  printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d" && chmod 0755 "$target/usr/sbin/policy-rc.d"
}
