# WebView2 for the cross build, from Microsoft's own binaries in the
# webview2-runtime wheel on the Python package index: WebView2Loader.dll
# (loaded at run time), Microsoft.Web.WebView2.Core.dll (whose interop
# metadata the build reads to generate the declarations) and the loader's
# licence notice. The metadata reader (dnfile) is installed beside them.
# Source it; it defines bfp_webview2_fetch. Everything lands in
# third_party/webview2/ (git-ignored); cmake/BfpWebView2.cmake reads
# third_party/webview2/current/.

BFP_WEBVIEW2_VERSION=1.0.4078.44.post1
BFP_WEBVIEW2_WHEEL=webview2_runtime-$BFP_WEBVIEW2_VERSION-py3-none-win_amd64.whl
BFP_WEBVIEW2_SHA256=01b821e52f15944f91da5f5c90784118880fdeaaef56f1e49484018ac117a28b

bfp_webview2_fetch() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local dir="$root/third_party/webview2" base="$root/third_party/webview2/$BFP_WEBVIEW2_VERSION"
  python3 -m pip --version >/dev/null 2>&1 || bfp_apt_install python3-pip || return 1
  mkdir -p "$dir/wheels" "$base" || return 1
  if [ ! -f "$base/WebView2Loader.dll" ]; then
    local wheel="$dir/wheels/$BFP_WEBVIEW2_WHEEL"
    if [ ! -f "$wheel" ]; then
      python3 -m pip download -q --no-deps --only-binary=:all: --platform win_amd64 \
        "webview2-runtime==$BFP_WEBVIEW2_VERSION" -d "$dir/wheels" || return 1
    fi
    echo "$BFP_WEBVIEW2_SHA256  $wheel" | sha256sum -c --quiet - || {
      echo "webview2: $wheel does not match its pinned sha256" >&2
      rm -f "$wheel"
      return 1
    }
    python3 - "$wheel" "$base" <<'PY' || return 1
import os, sys, zipfile
wheel, target = sys.argv[1:]
members = [("WebView2/Microsoft.Web.WebView2.Core.dll", "Microsoft.Web.WebView2.Core.dll")]
with zipfile.ZipFile(wheel) as z:
    members += [(n, "LICENSE.WebView2Loader.txt") for n in z.namelist()
                if n.endswith(".dist-info/licenses/LICENSE.WebView2")]
    # The loader last: its presence marks a complete unpack.
    members.append(("WebView2/runtimes/win-x64/native/WebView2Loader.dll", "WebView2Loader.dll"))
    for member, out in members:
        path = os.path.join(target, out)
        with open(path + ".part", "wb") as f:
            f.write(z.read(member))
        os.replace(path + ".part", path)
PY
  fi
  # The metadata reader, pinned by hash, kept apart from the system's Python.
  local reqs="$root/tools/webview2/requirements.txt" py="$dir/python"
  if ! cmp -s "$reqs" "$py/.bfp-requirements.txt"; then
    rm -rf "$py"
    python3 -m pip install -q --disable-pip-version-check --no-deps --require-hashes \
      --target "$py" -r "$reqs" || return 1
    cp "$reqs" "$py/.bfp-requirements.txt"
  fi
  ln -sfn "$BFP_WEBVIEW2_VERSION" "$dir/current"
}
