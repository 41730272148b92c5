# Measurements of the running agent, for the benchmark (source this file).
# Nothing here asserts; each function prints figures.

# The process and all its descendants, one pid a line.
bfp_process_tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
    bfp_process_tree "$child"
  done
}

# PSS of the process and all its descendants, in kB.
bfp_tree_pss_kb() {
  local total=0 pid kb
  for pid in $(bfp_process_tree "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# One line per process of the tree: pid, name, PSS (of it anonymous, the
# process's own) and RSS in kB. The file-backed part of PSS shrinks when other
# processes on the machine map the same libraries.
bfp_tree_memory() {
  local pid
  for pid in $(bfp_process_tree "$1"); do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    awk -v pid="$pid" -v name="$(cat "/proc/$pid/comm" 2>/dev/null)" \
      '/^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 } /^Pss_Anon:/ { anon = $2 }
       END { printf "  %-8s %-16s PSS %7d kB (anon %7d kB)  RSS %7d kB\n", pid, name, pss, anon, rss }' \
      "/proc/$pid/smaps_rollup"
  done
}

# Waits up to $3 seconds (default 30) until file $1 contains the text $2.
bfp_wait_for_text() {
  local file=$1 text=$2 limit=${3:-30} start
  start=$(date +%s)
  until grep -qF -- "$text" "$file" 2>/dev/null; do
    [ $(($(date +%s) - start)) -ge "$limit" ] && return 1
    sleep 0.01
  done
}

# The agent ($1, the bramblefield-print executable) on a display of its own,
# paired to a server that refuses connections (the window shows its status
# view): the PSS of all its processes shown, hidden, and how long showing
# the hidden window takes, from the shell's show request to the page drawn
# with the record again, and the steps between (all from the timestamps the
# test hooks log). Uses a scratch folder $2.
bfp_measure_agent_window() {
  local agent=$1 dir=$2 xvfb number pid t0 t1
  rm -rf "$dir"
  mkdir -p "$dir"/{home,config/com.bramblefield.printagent,data,cache,run,hooks}
  chmod 700 "$dir/run"
  printf '%s' '{"api_base":"http://127.0.0.1:9","device_id":"bench","shop":"acme-goods.myshopify.com","device_name":"BENCH-PC"}' \
    >"$dir/config/com.bramblefield.printagent/config.json"
  Xvfb -displayfd 3 -screen 0 800x720x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  for _ in $(seq 1 100); do
    number=$(head -n1 "$dir/display" 2>/dev/null || true)
    [ -n "$number" ] && break
    sleep 0.1
  done
  local env=(env -i PATH=/usr/bin:/bin DISPLAY=":$number" HOME="$dir/home"
    XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
    XDG_RUNTIME_DIR="$dir/run" BFP_SHELL_TEST_HOOKS="$dir/hooks" DBUS_SESSION_BUS_ADDRESS=disabled:
    NO_AT_BRIDGE=1 BRAMBLEFIELD_LOG=warn)
  "${env[@]}" "$agent" >"$dir/agent.log" 2>&1 &
  pid=$!
  if ! bfp_wait_for_text "$dir/hooks/page.txt" "Offline" 60; then
    echo "measure: the agent's page did not show its state; see $dir/agent.log" >&2
    kill "$pid" "$xvfb" 2>/dev/null
    return 1
  fi
  sleep 10
  echo "agent shown, all processes: $(($(bfp_tree_pss_kb "$pid") / 1024)) MB PSS"
  bfp_tree_memory "$pid"
  "${env[@]}" "$agent" --test-close >>"$dir/second.log" 2>&1
  bfp_wait_for_text "$dir/hooks/web-view.txt" "released" 10 || echo "measure: the page was not released" >&2
  sleep 10
  echo "agent hidden, all processes: $(($(bfp_tree_pss_kb "$pid") / 1024)) MB PSS"
  bfp_tree_memory "$pid"
  # What a second launch costs by itself: a middle click does nothing.
  t0=$(date +%s%N)
  "${env[@]}" "$agent" --test-tray-click=middle >>"$dir/second.log" 2>&1
  t1=$(date +%s%N)
  echo "a second launch that does nothing: $(((t1 - t0) / 1000000)) ms"
  local round lines
  for round in $(seq 1 "${BFP_SHOW_ROUNDS:-10}"); do
    lines=$(wc -l <"$dir/agent.log")
    t0=$(date +%s%6N)
    "${env[@]}" "$agent" --test-tray-menu=open >>"$dir/second.log" 2>&1
    bfp_wait_for_text "$dir/hooks/page.txt" "Offline" 10
    tail -n +"$((lines + 1))" "$dir/agent.log" | bfp_show_steps "$round" "$t0"
    "${env[@]}" "$agent" --test-close >>"$dir/second.log" 2>&1
    bfp_wait_for_text "$dir/hooks/web-view.txt" "released" 10
    sleep 1
  done | tee "$dir/shows.txt"
  awk '/^shown again/ { print $5 }' "$dir/shows.txt" | sort -n |
    awk '{ t[NR] = $1 } END { if (NR) printf "show: median %.1f ms, best %.1f ms, worst %.1f ms over %d rounds\n", t[int((NR + 1) / 2)], t[1], t[NR], NR }'
  "${env[@]}" "$agent" --test-tray-menu=quit >>"$dir/second.log" 2>&1
  wait "$pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  return 0
}

# Reads the test hooks' log lines of one show (round $1, the second launch
# started at $2 µs) and prints the time of each step after the show request,
# up to the page drawn with the record.
bfp_show_steps() {
  awk -v round="$1" -v launched="$2" '
    / test hooks: / {
      at = $NF
      sub(/^.* test hooks: /, "")
      sub(/ at [0-9]+$/, "")
      if ($0 == "show requested") { if (!shown) shown = at; next }
      if (!shown) next
      name = $0
      if (name ~ /^page drawn/) {
        if (name !~ /Offline/) name = "page drawn (without the record)"
        else name = "page drawn with the record"
      }
      steps = steps sprintf("    %-34s %6.1f ms\n", name, (at - shown) / 1000)
      if (name == "page drawn with the record") { done = at; exit }
    }
    END {
      if (!done) { printf "shown again (round %d): the page was not drawn with the record\n", round; exit }
      printf "shown again (round %d): %.1f ms from the show request to the page drawn with the record (the second launch took %.1f ms to ask)\n", round, (done - shown) / 1000, (shown - launched) / 1000
      printf "%s", steps
    }'
}
