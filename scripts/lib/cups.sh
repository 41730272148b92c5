# CUPS with the project's capture queues, for the printing suites of both
# builds (Wine's spooler prints into the same queues). Source it; it defines
# bfp_cups_install (packages and the capture backend) and bfp_cups_setup (that,
# then cupsd and the queues). Idempotent: safe to call on every run.
#
# Stable names other suites may rely on:
#   queue bfp-label   raw queue (no driver): jobs arrive byte for byte
#   queue bfp-office  PostScript queue (generic PostScript driver), the default
#   each queue's jobs land in $BFP_CAPTURE_ROOT/<queue>/ as
#   job-<cups job id>-<title with unsafe characters as _>.prn, written under a
#   .part name first and renamed when complete.

BFP_CAPTURE_ROOT=${BFP_CAPTURE_ROOT:-/tmp/bfp-capture}
BFP_CUPS_QUEUES=(bfp-label bfp-office)
BFP_CUPS_PACKAGES=(cups cups-client cups-bsd ghostscript poppler-utils libcups2-dev libcairo2-dev)

bfp_cups_running() {
  lpstat -r 2>/dev/null | grep -q 'is running'
}

bfp_cups_start() {
  bfp_cups_running && return 0
  bfp_as_root mkdir -p /run/cups
  bfp_as_root cupsd || return 1
  local i
  for i in $(seq 1 50); do
    bfp_cups_running && return 0
    sleep 0.2
  done
  echo "cups: cupsd did not come up" >&2
  return 1
}

bfp_cups_install() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  bfp_apt_install "${BFP_CUPS_PACKAGES[@]}" || return 1
  # Mode 0700: CUPS runs a backend without world permissions as root, so it
  # can write into capture folders owned by whoever runs the tests.
  bfp_as_root install -m 0700 "$root/tools/cups/capture" /usr/lib/cups/backend/capture
}

bfp_cups_setup() {
  bfp_cups_install || return 1
  bfp_cups_start || return 1
  local q
  for q in "${BFP_CUPS_QUEUES[@]}"; do
    mkdir -p "$BFP_CAPTURE_ROOT/$q" || return 1
  done
  # lpadmin warns that raw queues and drivers are deprecated; only that is muted.
  { bfp_as_root lpadmin -p bfp-label -E -v "capture:$BFP_CAPTURE_ROOT/bfp-label" &&
    bfp_as_root lpadmin -p bfp-office -E -v "capture:$BFP_CAPTURE_ROOT/bfp-office" -m drv:///sample.drv/generic.ppd; } \
    2> >(grep -v 'deprecated' >&2) || return 1
  bfp_as_root lpadmin -d bfp-office || return 1
  for q in "${BFP_CUPS_QUEUES[@]}"; do
    lpstat -p "$q" >/dev/null 2>&1 || { echo "cups: queue $q is missing" >&2; return 1; }
  done
}
