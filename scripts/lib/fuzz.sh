# The libFuzzer harnesses (fuzz/, the fuzz preset: Debian's clang with ASan and
# UBSan). Source it; it defines bfp_fuzz_setup, bfp_fuzz_build and bfp_fuzz_run. Each harness
# runs for BFP_FUZZ_SECONDS (20) on its seed corpus (fuzz/corpus/<name>) plus
# what earlier runs in this build folder found (build/fuzz/fuzz-runs/<name>/);
# a crashing input is kept in build/fuzz/fuzz-runs/<name>/crashes/.

BFP_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
BFP_FUZZERS=(strict_json job_replies pairing_replies config url manifest minisign zip page_command pdf)
BFP_FUZZ_SECONDS=${BFP_FUZZ_SECONDS:-20}
# Harnesses run side by side, each on one core.
BFP_FUZZ_PARALLEL=${BFP_FUZZ_PARALLEL:-2}

bfp_fuzz_setup() {
  bfp_apt_install_waiting "${BFP_FUZZ_PACKAGES[@]}"
}

bfp_fuzz_build() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  bfp_fuzz_setup || return 1
  (cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "${jobs:-2}" --target bfp_fuzzers)
}

bfp_fuzz_dict() {
  case $1 in
    url) echo url ;;
    pdf) echo pdf ;;
    zip | minisign) ;;
    *) echo json ;;
  esac
}

# One harness; prints one line, and the sanitizer's report when it failed.
bfp_fuzz_one() {
  local root=$1 name=$2
  local out="$root/build/fuzz/fuzz-runs/$name"
  rm -rf "$out/crashes"
  mkdir -p "$out/corpus" "$out/crashes" || return 1
  local args=(-max_total_time="$BFP_FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix="$out/crashes/")
  local dict
  dict=$(bfp_fuzz_dict "$name")
  [ -n "$dict" ] && args+=(-dict="$root/fuzz/dict/$dict.dict")
  if LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0" \
    "$root/build/fuzz/fuzzers/bfp_fuzz_$name" "${args[@]}" "$out/corpus" "$root/fuzz/corpus/$name" \
    >"$out/log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$') runs, no fault"
  else
    echo "fuzz $name: FAULT (input kept in $out/crashes/)"
    grep -A 30 -m 1 -E '^==[0-9]+==ERROR|runtime error|property broken|deadly signal|Timeout|out-of-memory' "$out/log"
    return 1
  fi
}

bfp_fuzz_run() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local name failed=0 running=0
  local -a pids=()
  for name in "${BFP_FUZZERS[@]}"; do
    bfp_fuzz_one "$root" "$name" &
    pids+=($!)
    running=$((running + 1))
    if [ "$running" -ge "$BFP_FUZZ_PARALLEL" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return $failed
}
