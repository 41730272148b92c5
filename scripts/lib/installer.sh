# The Windows installer (packaging/windows/installer.nsi), built with Debian's
# NSIS. Source it after setup.sh; it defines bfp_installer_setup and
# bfp_build_installer.

# NSIS for the installer, minisign for signing it (scripts/release) and for
# the native release-script test.
BFP_INSTALLER_PACKAGES=(nsis minisign)
bfp_installer_setup() {
  bfp_apt_install_waiting "${BFP_INSTALLER_PACKAGES[@]}"
}

# bfp_build_installer <dist folder> <version> <output folder>: writes
# <output folder>/bramblefield-print-<version>-setup.exe from every file of the
# dist folder and prints its path. The dist folder must hold the program.
bfp_build_installer() {
  local dist=$1 version=$2 out=$3 root files f d app_id
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # The program sets the same ID on its process.
  app_id=$(sed -n 's/^inline constexpr std::string_view APP_USER_MODEL_ID = "\(.*\)";$/\1/p' \
    "$root/agent-core/build_settings.h")
  case $app_id in
    *[!0-9A-Za-z.]* | "")
      echo "installer: no usable APP_USER_MODEL_ID in agent-core/build_settings.h" >&2
      return 1
      ;;
  esac
  if [ ! -f "$dist/bramblefield-print.exe" ]; then
    echo "installer: $dist/bramblefield-print.exe is missing" >&2
    return 1
  fi
  case $version in
    *[!0-9A-Za-z.+-]* | "") echo "installer: unusable version '$version'" >&2; return 1 ;;
  esac
  mkdir -p "$out" || return 1
  # makensis works from the script's folder: every path it is given is absolute.
  dist=$(cd "$dist" && pwd) && out=$(cd "$out" && pwd) || return 1
  files=$(mktemp --suffix=.nsh) || return 1
  # The installer's file list and the uninstaller's, so the uninstaller
  # removes exactly what was installed, deepest folders first.
  {
    echo '!macro BFP_INSTALL_FILES'
    (cd "$dist" && find . -type d | sort) | while read -r d; do
      d=${d#./}
      [ "$d" = "." ] && d=""
      echo "  SetOutPath \"\$INSTDIR${d:+\\${d//\//\\}}\""
      (cd "$dist/${d:-.}" && find . -maxdepth 1 -type f | sort) | while read -r f; do
        echo "  File \"$dist/${d:+$d/}${f#./}\""
      done
    done
    echo '  SetOutPath "$INSTDIR"'
    echo '!macroend'
    echo '!macro BFP_UNINSTALL_FILES'
    (cd "$dist" && find . -type f | sort) | while read -r f; do
      f=${f#./}
      echo "  Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$dist" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
      d=${d#./}
      echo "  RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo '!macroend'
  } >"$files"
  local target="$out/bramblefield-print-$version-setup.exe"
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DFILES="$files" -DOUT_FILE="$target" \
    -DAPP_USER_MODEL_ID="$app_id" \
    "$root/packaging/windows/installer.nsi" >&2 || {
    rm -f "$files"
    return 1
  }
  rm -f "$files"
  echo "$target"
}
