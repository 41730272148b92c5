# Idempotent set-up shared by scripts/test and scripts/run: installs the Debian
# packages the build needs when any is missing. Source it; it defines bfp_setup.
#
# One rule for every function of scripts/lib/: diagnostics go to standard
# error. A function whose result is its standard output says so in its
# comment and prints nothing else there. A step's own error output is never
# thrown away: quiet steps run through bfp_logged, which shows it on failure.

BFP_APT_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcpp-httplib-dev
  libsodium-dev libsecret-1-dev zlib1g-dev libssl-dev poppler-utils
  # The Linux desktop shell, and the virtual screen its start-up tests run on.
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth imagemagick
)

# Prints each of the named packages that is not installed, one a line.
bfp_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# Runs a command as root: directly when this is root, else through sudo.
bfp_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# bfp_logged <what> <command...>: runs the command with its output held back;
# when it fails, the end of that output and what failed go to standard error.
bfp_logged() {
  local what=$1 log rc
  shift
  log=$(mktemp) || return 1
  "$@" >"$log" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "$what failed (exit $rc)" >&2
  fi
  rm -f "$log"
  return $rc
}

# The package files the fresh-setup stage downloaded for its throwaway root
# (scripts/lib/fresh.sh): where the folder exists, this machine installs from
# it too instead of downloading them again (and apt keeps them there).
BFP_APT_ARCHIVES=${BFP_APT_ARCHIVES:-/var/cache/bramblefield-fresh/archives}

bfp_apt_install() {
  local missing archives=()
  missing=$(bfp_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "setup: installing $(echo $missing | tr '\n' ' ')" >&2
  [ -d "$BFP_APT_ARCHIVES/partial" ] && archives=(-o "Dir::Cache::Archives=$BFP_APT_ARCHIVES")
  bfp_logged "setup: apt-get update" bfp_as_root apt-get -o DPkg::Lock::Timeout=600 update -q || return 1
  # shellcheck disable=SC2086
  bfp_logged "setup: apt-get install" bfp_as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 "${archives[@]}" install -y -q --no-install-recommends $missing
}

bfp_setup() {
  bfp_apt_install "${BFP_APT_PACKAGES[@]}"
}

# The page tests: Debian's Chromium (driven by playwright-core, which downloads
# no browser of its own) and the node packages of ui/, installed again when the
# lock file changed since the last install.
BFP_UI_APT_PACKAGES=(chromium)

bfp_setup_ui() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  command -v node >/dev/null && command -v npm >/dev/null || bfp_apt_install nodejs npm || return 1
  bfp_apt_install_waiting "${BFP_UI_APT_PACKAGES[@]}" || return 1
  local ui="$root/ui" stamp="$root/ui/node_modules/.bfp-package-lock.json"
  if [ ! -d "$ui/node_modules/playwright-core" ] || ! cmp -s "$ui/package-lock.json" "$stamp"; then
    echo "setup: npm ci in ui/" >&2
    (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error) || return 1
    cp "$ui/package-lock.json" "$stamp"
  fi
}

# Another apt process (an unattended or parallel install) may hold the dpkg
# lock for a while: apt-get itself waits for it (DPkg::Lock::Timeout), and a
# failed run is tried twice more before the set-up fails.
bfp_apt_install_waiting() {
  local try
  for try in 1 2 3; do
    bfp_apt_install "$@" && return 0
    [ -z "$(bfp_missing_packages "$@")" ] && return 0
    [ $try -lt 3 ] && echo "setup: apt-get failed, trying again ($try/3)" >&2 && sleep 10
  done
  return 1
}

# Source packages for `apt-get source`. The machine's apt sources list binary
# packages only; their source twins go into a file of our own, derived from
# what is configured, so the repository names no package host.
BFP_APT_SOURCES_FILE=/etc/apt/sources.list.d/bramblefield-deb-src.sources
bfp_apt_source_entries() {
  [ -s "$BFP_APT_SOURCES_FILE" ] && return 0
  local tmp f
  tmp=$(mktemp) || return 1
  # deb822 stanzas: each enabled "Types: deb" stanza again as "Types: deb-src".
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$BFP_APT_SOURCES_FILE" ] || continue
    awk '
      function flush() {
        if (n && deb && !src && !off) { for (i = 1; i <= n; i++) print lines[i]; print "" }
        n = 0; deb = 0; src = 0; off = 0
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ {
        deb = ($0 ~ /[ \t]deb([ \t]|$)/); src = ($0 ~ /deb-src/)
        lines[++n] = "Types: deb-src"; next
      }
      /^Enabled:[ \t]*no/ { off = 1 }
      { lines[++n] = $0 }
      END { flush() }' "$f" >>"$tmp"
  done
  # One-line sources: "deb [options] uri suite components" becomes a stanza.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '
      $1 != "deb" { next }
      {
        opts = ""; i = 2
        if ($2 ~ /^\[/) {
          while (i <= NF) { o = $i; gsub(/[\[\]]/, "", o); if (o != "") opts = opts " " o; if ($i ~ /\]$/) break; i++ }
          i++
        }
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
        for (j = i + 2; j <= NF && $j !~ /^#/; j++) printf " %s", $j
        printf "\n"
        n = split(opts, kv, " ")
        for (k = 1; k <= n; k++) if (kv[k] ~ /^signed-by=/) { sub(/^signed-by=/, "", kv[k]); print "Signed-By: " kv[k] }
        print ""
      }' "$f" >>"$tmp"
  done
  if [ ! -s "$tmp" ]; then
    rm -f "$tmp"
    echo "setup: no apt source to derive a source entry from" >&2
    return 1
  fi
  echo "setup: adding source entries ($BFP_APT_SOURCES_FILE)" >&2
  bfp_as_root install -m 0644 "$tmp" "$BFP_APT_SOURCES_FILE" && rm -f "$tmp" &&
    bfp_logged "setup: apt-get update" bfp_as_root apt-get -o DPkg::Lock::Timeout=600 update -q
}

# bfp_apt_source_download <folder> <package=version>: the source package's files into the folder.
bfp_apt_source_download() {
  (cd "$1" && bfp_logged "setup: apt-get source $2" \
    apt-get -q -o APT::Sandbox::User=root source --download-only "$2")
}

# bfp_apt_source <package> <version> <sha256 of the orig tarball>: downloads
# Debian's source package of exactly that version into
# third_party/apt-source/<package>_<version>/ (kept as a cache) and checks the
# upstream tarball. Prints that folder, and nothing else on standard output.
bfp_apt_source() {
  local package=$1 version=$2 sha256=$3 root dir orig
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  dir="$root/third_party/apt-source/${package}_$version"
  orig=$(ls "$dir"/*.orig.tar.* 2>/dev/null | head -n 1)
  if [ -z "$orig" ] || ! echo "$sha256  $orig" | sha256sum -c --quiet - >/dev/null 2>&1; then
    bfp_apt_source_entries || return 1
    rm -rf "$dir" && mkdir -p "$dir" || return 1
    echo "setup: apt-get source $package=$version" >&2
    # Once more after refreshing the lists, which may predate the entry.
    bfp_apt_source_download "$dir" "$package=$version" ||
      { bfp_logged "setup: apt-get update" bfp_as_root apt-get -o DPkg::Lock::Timeout=600 update -q &&
        bfp_apt_source_download "$dir" "$package=$version"; } || {
      echo "setup: apt-get source $package=$version failed" >&2
      return 1
    }
    orig=$(ls "$dir"/*.orig.tar.* 2>/dev/null | head -n 1)
    if [ -z "$orig" ] || ! echo "$sha256  $orig" | sha256sum -c --quiet - >&2; then
      echo "setup: $package $version: the upstream tarball does not match its sha256" >&2
      rm -rf "$dir"
      return 1
    fi
  fi
  echo "$dir"
}

# The cross build's tests need cpp-httplib as one header. Debian's binary
# package splits it into a header and a Linux library, so the header comes
# from Debian's source package of the same version (its patches applied),
# the upstream tarball checked against its hash.
BFP_HTTPLIB_VERSION=0.11.4+ds-1+deb12u1
BFP_HTTPLIB_SHA256=8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb
bfp_setup_cross_httplib() {
  local root dir src work
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  dir="$root/third_party/cpp-httplib"
  [ -f "$dir/httplib.h" ] && [ "$(cat "$dir/.version" 2>/dev/null)" = "$BFP_HTTPLIB_VERSION" ] && return 0
  bfp_apt_install_waiting dpkg-dev || return 1
  src=$(bfp_apt_source cpp-httplib "$BFP_HTTPLIB_VERSION" "$BFP_HTTPLIB_SHA256") || return 1
  work=$(mktemp -d) || return 1
  bfp_logged "setup: dpkg-source -x cpp-httplib" dpkg-source -x "$src"/cpp-httplib_*.dsc "$work/src" &&
    mkdir -p "$dir" && cp "$work/src/httplib.h" "$dir/httplib.h" &&
    echo "$BFP_HTTPLIB_VERSION" >"$dir/.version"
  local ok=$?
  rm -rf "$work"
  return $ok
}
