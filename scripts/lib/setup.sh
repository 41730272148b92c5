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
