# The Windows half of scripts/bench (source it from there): the test agent
# under Wine (the Windows program but for its web view, stripped as dist/
# strips the product), each figure beside a small Win32 floor program run
# under the same Wine in the same run (tools/bench/windows/). Uses the
# bench's $root, $out, $work, $bench_bin, $idle, $jobs_per_kind, $trace, say,
# start_display and pids.

# A PostScript queue at 600 dpi for the memory figure, the bench's own: set
# up for the run and removed after.
BFP_BENCH_600_QUEUE=bfp-bench-600

bfp_bench_600_queue_add() {
  local ppd=$1
  # The generic PostScript driver's PPD with a 600-dpi resolution, which
  # Wine's PostScript driver takes as the printer's.
  /usr/lib/cups/daemon/cups-driverd cat drv:///sample.drv/generic.ppd 2>/dev/null |
    awk '{ print } /^\*DefaultPageSize:/ && !done {
      print "*OpenUI *Resolution/Resolution: PickOne"
      print "*OrderDependency: 10 AnySetup *Resolution"
      print "*DefaultResolution: 600dpi"
      print "*Resolution 600dpi/600 dpi: \"<</HWResolution[600 600]>>setpagedevice\""
      print "*CloseUI: *Resolution"
      done = 1 }' >"$ppd"
  grep -q '^\*DefaultResolution: 600dpi' "$ppd" || { echo "bench: no PPD for $BFP_BENCH_600_QUEUE" >&2; return 1; }
  mkdir -p "$BFP_CAPTURE_ROOT/$BFP_BENCH_600_QUEUE"
  bfp_as_root lpadmin -p "$BFP_BENCH_600_QUEUE" -E -v "capture:$BFP_CAPTURE_ROOT/$BFP_BENCH_600_QUEUE" \
    -P "$ppd" 2> >(grep -v 'deprecated' >&2)
}

bfp_bench_600_queue_remove() {
  rm -rf "${BFP_CAPTURE_ROOT:?}/$BFP_BENCH_600_QUEUE"
  lpstat -p "$BFP_BENCH_600_QUEUE" >/dev/null 2>&1 || return 0
  bfp_as_root lpadmin -x "$BFP_BENCH_600_QUEUE"
}

bfp_bench_windows() {
  # shellcheck source=windows.sh
  source scripts/lib/windows.sh
  bfp_windows_setup
  bfp_setup_cross_sodium
  local build=$BFP_WINDOWS_BUILD
  say "cross-building the test agent and the floor programs into $build"
  [ -f "$build/build.ninja" ] || cmake --preset windows-cross >/dev/null
  cmake --build "$build" -j "$build_jobs" --target bramblefield-print-test-agent \
    bfp-bench-print-floor bfp-bench-idle-floor >/dev/null
  local agent_exe=$root/$build/test-agent/bramblefield-print-test-agent.exe
  local print_floor=$root/$build/bench-floor/bfp-bench-print-floor.exe
  local idle_floor=$root/$build/bench-floor/bfp-bench-idle-floor.exe
  local wine
  wine=$(command -v /usr/lib/wine/wine64 wine64 wine | head -n1)

  local dir=$work/windows
  rm -rf "$dir"
  mkdir -p "$dir/page"
  export WINEPREFIX=$root/$out/wineprefix WINEDEBUG=-all
  bfp_windows_prefix "$WINEPREFIX"
  # Each run starts unpaired, as a first start on this account.
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/{Roaming,Local}/com.bramblefield.printagent

  bfp_bench_600_queue_add "$dir/bfp-bench-600.ppd" || return 1
  windows_cleanup() {
    bfp_bench_600_queue_remove
    WINEPREFIX=$root/$out/wineprefix wineserver -k 2>/dev/null || true
  }
  cleanups+=(windows_cleanup)
  start_display "$dir/xvfb.log"
  wineserver -p30
  "$wine" cmd /c exit >/dev/null 2>&1 || true

  # With a trace, the agent and the floor programs (children of the service)
  # write Wine's time-stamped calls to their standard error; the agent's
  # output then goes to its trace, its log lines among Wine's.
  local wine_debug=-all agent_out=$dir/agent.log
  if [ "$trace" = 1 ]; then
    wine_debug=+timestamp,+tid,+winhttp,+winspool
    agent_out=$dir/agent.trace
  fi
  mkfifo "$dir/commands" "$dir/answers"
  WINEDEBUG=$wine_debug "$bench_bin" --serve-agent --table "$dir/table.md" --work "$dir" --floor "$wine" "$print_floor" \
    <"$dir/commands" >"$dir/answers" 2>"$dir/service.log" &
  local service_pid=$!
  pids+=("$service_pid")
  local to from base reply
  exec {to}>"$dir/commands" {from}<"$dir/answers"
  read -r base <&"$from"
  ask() {  # one command to the service, its answer line
    echo "$*" >&"$to"
    read -r reply <&"$from"
    [ "$reply" = "done 0" ] || [ "${reply%% *}" != done ] || status=1
  }
  ask mark
  BFP_DEV_PAIR_CODE=000000 BFP_DEV_PAIR_API_BASE="$base" BFP_TEST_PAGE_DIR="Z:$dir/page" \
    BRAMBLEFIELD_LOG=warn WINEDEBUG=$wine_debug "$wine" "$agent_exe" --hidden >"$agent_out" 2>&1 &
  local agent_pid=$!
  pids+=("$agent_pid")
  "$wine" "$idle_floor" >"$dir/idle-floor.log" 2>&1 &
  local idle_pid=$!
  pids+=("$idle_pid")
  ask first-poll
  if [ "$reply" = "first-poll none" ]; then
    echo "bench: the Windows agent never polled; see $agent_out" >&2
    status=1
    return
  fi
  echo "| start-up to the first long poll (paired through the development hook) | ${reply#first-poll } ms | | |" >"$dir/startup.md"
  if [ "$trace" = 1 ]; then
    say "Windows agent: $jobs_per_kind ZPL jobs beside the floor, traced"
    ask latency zpl "$jobs_per_kind" bfp-label
    kill "$agent_pid" "$idle_pid" 2>/dev/null || true
    exec {to}>&- {from}<&-
    wait "$service_pid" 2>/dev/null || true
    {
      python3 tools/bench/wine_trace_split.py "$dir/agent.trace" "$dir/service.log"
      echo
      echo "Traced, so slower than the untraced figures: Wine writes every call it traces."
      echo
      grep '^| figure\|^|---\|available →' "$dir/table.md" | sed 's/^| ZPL/| Windows ZPL (traced)/'
      echo
    } >>"$results"
    return
  fi
  sleep 5
  say "Windows agent: idle ${idle} s beside the bare Win32 program"
  ask idle "$agent_pid" "$idle_pid" "$idle" paired, before any job
  say "Windows agent: $jobs_per_kind ZPL and 4×6 PDF jobs beside the floor"
  ask latency zpl "$jobs_per_kind" bfp-label
  ask latency pdf "$jobs_per_kind" bfp-label
  say "Windows agent: a 300-job ZPL burst beside the floor"
  echo burst 300 >&"$to"
  read -r reply <&"$from"
  read -r _ _ doubled lost failed <<<"$reply"
  [ "$doubled" = 0 ] && [ "$lost" = 0 ] && [ "$failed" = 0 ] || status=1
  say "Windows agent: peak memory of a 100-page document at 300 dpi and a 20-page one at 600 dpi"
  ask peak "$agent_pid" 100 bfp-office
  ask peak "$agent_pid" 20 "$BFP_BENCH_600_QUEUE"
  say "Windows agent: idle ${idle} s again, after the jobs"
  ask idle "$agent_pid" "$idle_pid" "$idle" after the jobs
  kill "$agent_pid" "$idle_pid" 2>/dev/null || true
  exec {to}>&- {from}<&-
  wait "$service_pid" 2>/dev/null || true
  {
    echo "| Windows program under Wine (test agent, stripped) | agent | floor | ratio |"
    echo "|---|---|---|---|"
    cat "$dir/startup.md"
    grep -v '^| figure\|^|---' "$dir/table.md" | grep -v 'available →' || true
    echo
    echo "Nearly all idle context switches are the main thread's, whose one timer is the"
    echo "test agent's stand-in web view reading its message folder every 50 ms (the"
    echo "test's, not the product's)."
    echo
    grep '^| figure\|^|---\|available →\|jobs missing' "$dir/table.md" |
      sed 's/^| \(ZPL\|PDF\)/| Windows \1/'
    echo
  } >>"$results"
}
