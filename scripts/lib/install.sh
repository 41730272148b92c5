# Every install step of scripts/test and scripts/run in one list: whatever
# installs, downloads or builds a dependency, and nothing that starts a service
# or builds the project. scripts/test's setup stage runs it on this machine and
# its fresh-setup stage runs it in a new Debian root, so the two cannot drift.
# Source it; it sources the other set-up files and defines bfp_install_all.

_bfp_lib=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=setup.sh
source "$_bfp_lib/setup.sh"
# shellcheck source=cups.sh
source "$_bfp_lib/cups.sh"
# shellcheck source=pdfium.sh
source "$_bfp_lib/pdfium.sh"
# shellcheck source=windows.sh
source "$_bfp_lib/windows.sh"
# shellcheck source=installer.sh
source "$_bfp_lib/installer.sh"
# shellcheck source=webview2.sh
source "$_bfp_lib/webview2.sh"
# shellcheck source=fuzz.sh
source "$_bfp_lib/fuzz.sh"
unset _bfp_lib

BFP_INSTALL_STEPS=(
  bfp_setup                # the native build's and tests' Debian packages
  bfp_cups_install         # CUPS, Ghostscript and the capture backend
  bfp_pdfium_fetch         # PDFium for both builds
  bfp_windows_setup        # mingw-w64, Wine
  bfp_setup_cross_httplib  # cpp-httplib's single header for the cross build
  bfp_setup_cross_sodium   # libsodium built for mingw-w64
  bfp_installer_setup      # NSIS and minisign (the release check, the native release-script test)
  bfp_webview2_fetch       # WebView2's loader and metadata, the metadata reader
  bfp_fuzz_setup           # clang and libFuzzer
  bfp_setup_ui             # Chromium and the page tests' node packages
)

# Every Debian package the steps install, for one apt-get run ahead of them:
# on a new machine that is much faster than a run per step, each with its own
# list update and triggers. Each step still installs its own packages, so a
# failure here leaves every step to say what it lacks. Node and pip only when
# missing, as their steps do: a machine may have its own Node.js, which
# Debian's npm conflicts with.
bfp_install_debian_packages() {
  local packages=("${BFP_APT_PACKAGES[@]}" "${BFP_CUPS_PACKAGES[@]}" "${BFP_WINDOWS_PACKAGES[@]}"
    "${BFP_SODIUM_BUILD_PACKAGES[@]}" "${BFP_INSTALLER_PACKAGES[@]}" "${BFP_FUZZ_PACKAGES[@]}"
    "${BFP_UI_APT_PACKAGES[@]}")
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
  python3 -m pip --version >/dev/null 2>&1 || packages+=(python3-pip)
  bfp_apt_install_waiting "${packages[@]}"
}

# Runs every step, also after one failed, so one log names every broken step.
# Each step's time is printed, so a slow one shows in the log.
bfp_install_all() {
  local step failed=() start=$SECONDS
  bfp_install_debian_packages || echo "setup: installing the Debian packages at once failed; each step tries its own" >&2
  echo "setup: the Debian packages took $((SECONDS - start)) s" >&2
  for step in "${BFP_INSTALL_STEPS[@]}"; do
    start=$SECONDS
    "$step" || {
      echo "setup: $step FAILED" >&2
      failed+=("$step")
    }
    echo "setup: $step took $((SECONDS - start)) s" >&2
  done
  [ ${#failed[@]} -eq 0 ] && return 0
  echo "setup: failed steps: ${failed[*]}" >&2
  return 1
}
