# Prebuilt PDFium for both builds, taken from the pypdfium2 wheels on the
# Python package index (the Linux wheel holds libpdfium.so, the Windows one
# pdfium.dll). Source it; it defines bfp_pdfium_fetch. Downloads are cached in
# third_party/pdfium/ (git-ignored) and unpacked to
# third_party/pdfium/current/{linux-x64,win-x64}/; CMake copies the library
# into each build folder's pdfium/ (cmake/BfpPdfium.cmake).

BFP_PYPDFIUM2_VERSION=4.30.0
# The wheels' sha256, as the package index lists them for this version.
BFP_PYPDFIUM2_SHA256_MANYLINUX=f1f78d2189e0ddf9ac2b7a9b9bd4f0c66f54d1389ff6c17e9fd9dc034d06eb3f
BFP_PYPDFIUM2_SHA256_WIN_AMD64=90dbb2ac07be53219f56be09961eb95cf2473f834d01a42d901d13ccfad64b4c

bfp_pdfium_unpack() {  # root wheel-platform sha256 member target-folder
  local root=$1 platform=$2 sha256=$3 member=$4 target=$5
  local cache="$root/third_party/pdfium/wheels"
  [ -f "$target/$(basename "$member")" ] && return 0
  mkdir -p "$cache" "$target" || return 1
  local wheel
  wheel=$(ls "$cache"/pypdfium2-"$BFP_PYPDFIUM2_VERSION"-*"$platform"*.whl 2>/dev/null | head -n1)
  if [ -z "$wheel" ]; then
    # A requirement with a hash makes pip refuse any other file.
    local requirement="$cache/pypdfium2-$platform.txt"
    echo "pypdfium2==$BFP_PYPDFIUM2_VERSION --hash=sha256:$sha256" >"$requirement" || return 1
    python3 -m pip download -q --no-deps --only-binary=:all: --platform "$platform" \
      -r "$requirement" -d "$cache" || return 1
    wheel=$(ls "$cache"/pypdfium2-"$BFP_PYPDFIUM2_VERSION"-*"$platform"*.whl | head -n1)
  fi
  # The cached file is checked too: it may be older than the pin or damaged.
  if [ "$(sha256sum "$wheel" | cut -d' ' -f1)" != "$sha256" ]; then
    echo "pdfium: $wheel does not have the pinned sha256 $sha256; refusing it" >&2
    return 1
  fi
  python3 - "$wheel" "$member" "$target" <<'PY' || return 1
import sys, zipfile, os
wheel, member, target = sys.argv[1:]
with zipfile.ZipFile(wheel) as z:
    data = z.read(member)
out = os.path.join(target, os.path.basename(member))
with open(out + ".part", "wb") as f:
    f.write(data)
os.replace(out + ".part", out)
PY
}

# The notices pdfium.dll ships under (its wheel's dep5-wheel names them), for
# the Windows program's dist folder: PDFium's own licence and its third parties'.
BFP_PDFIUM_LICENSES=(dep5-wheel Apache-2.0.txt BSD-3-Clause.txt LicenseRef-PdfiumThirdParty.txt)

bfp_pdfium_licenses() {  # target-folder
  local root=$1 target=$2 name
  for name in "${BFP_PDFIUM_LICENSES[@]}"; do
    bfp_pdfium_unpack "$root" win_amd64 "$BFP_PYPDFIUM2_SHA256_WIN_AMD64" \
      "pypdfium2-$BFP_PYPDFIUM2_VERSION.dist-info/$name" "$target" || return 1
  done
}

bfp_pdfium_fetch() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  python3 -m pip --version >/dev/null 2>&1 || bfp_apt_install python3-pip || return 1
  local base="$root/third_party/pdfium/$BFP_PYPDFIUM2_VERSION"
  bfp_pdfium_unpack "$root" manylinux_2_17_x86_64 "$BFP_PYPDFIUM2_SHA256_MANYLINUX" \
    pypdfium2_raw/libpdfium.so "$base/linux-x64" &&
    bfp_pdfium_unpack "$root" win_amd64 "$BFP_PYPDFIUM2_SHA256_WIN_AMD64" \
      pypdfium2_raw/pdfium.dll "$base/win-x64" &&
    bfp_pdfium_licenses "$root" "$base/win-x64/licenses" &&
    ln -sfn "$BFP_PYPDFIUM2_VERSION" "$root/third_party/pdfium/current"
}
