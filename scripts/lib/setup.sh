# Idempotent set-up shared by scripts/test and scripts/run: installs the Debian
# packages the build needs when any is missing. Source it; it defines bfp_setup.

BFP_APT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcpp-httplib-dev
  libsodium-dev libsecret-1-dev zlib1g-dev libssl-dev poppler-utils
  # The Linux desktop shell, and the virtual screen its start-up tests run on.
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth imagemagick
)

bfp_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

bfp_apt_install() {
  local missing
  missing=$(bfp_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "setup: installing $(echo $missing | tr '\n' ' ')"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q >/dev/null
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing >/dev/null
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
    echo "setup: npm ci in ui/"
    (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error) || return 1
    cp "$ui/package-lock.json" "$stamp"
  fi
}

# Another apt process (an unattended or parallel install) may hold the dpkg
# lock for a while; retry instead of failing the set-up.
bfp_apt_install_waiting() {
  local try
  for try in $(seq 1 30); do
    bfp_apt_install "$@" && return 0
    [ -z "$(bfp_missing_packages "$@")" ] && return 0
    echo "setup: apt is busy or failed, retrying ($try/30)"
    sleep 10
  done
  return 1
}

# The cross build's tests need cpp-httplib as one header. Debian's binary
# package splits it into a header and a Linux library, so the header comes
# from Debian's source package of the same version, checked against its hash.
BFP_HTTPLIB_ORIG=cpp-httplib_0.11.4+ds.orig.tar.xz
BFP_HTTPLIB_SHA256=8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb
bfp_setup_cross_httplib() {
  local root dir
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  dir="$root/third_party/cpp-httplib"
  [ -f "$dir/httplib.h" ] && return 0
  mkdir -p "$dir"
  if [ ! -f "$dir/$BFP_HTTPLIB_ORIG" ]; then
    curl -fsSL -o "$dir/$BFP_HTTPLIB_ORIG.part" \
      "http://deb.debian.org/debian/pool/main/c/cpp-httplib/$BFP_HTTPLIB_ORIG" || return 1
    mv "$dir/$BFP_HTTPLIB_ORIG.part" "$dir/$BFP_HTTPLIB_ORIG"
  fi
  echo "$BFP_HTTPLIB_SHA256  $dir/$BFP_HTTPLIB_ORIG" | sha256sum -c --quiet - || {
    rm -f "$dir/$BFP_HTTPLIB_ORIG"
    return 1
  }
  tar -xJf "$dir/$BFP_HTTPLIB_ORIG" -C "$dir" --wildcards --strip-components=1 '*/httplib.h'
}
