# Idempotent set-up shared by scripts/test and scripts/run: installs the Debian
# packages the build needs when any is missing. Source it; it defines bfp_setup.

BFP_APT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcpp-httplib-dev
  libsodium-dev libsecret-1-dev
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
