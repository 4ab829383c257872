#!/usr/bin/env bash
# The whole program beside its floor: a bare web view window of the same size showing the same
# embedded page (halvane-bare-window). Both run alternately, several times each, under a private
# X server and inside a private network namespace whose loopback carries the box's address, with
# the box simulator there (set up, one status a second). Printed side by side, each as the median
# of the runs with their lowest and highest, and the program's ratio to the floor:
#
#   - time from the start to the page's first bridge call,
#   - RSS of the whole process tree (web and network processes included) at 10 s and 120 s,
#   - processor time of the tree from 60 s to 120 s, at rest on the dashboard.
#
#   sudo desktop/bench/program/run.sh [--runs N] [--build DIR] [--keep DIR] [--quick]
#
#   --runs N     runs of each (default 3)
#   --build DIR  the build folder holding the three programs (default build/release, built
#                there when missing; --quick takes build/asan when only that one has them)
#   --keep DIR   keep every run's logs, figures and a picture of its screen at the end in DIR
#   --quick      one run of each with waits of a few seconds: shows that everything works and
#                judges no figure (what quick-check runs)
#
# Needs root for the namespace (unshare -n). Run it on a quiet machine: the figures are only as
# steady as the machine is.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)

runs=3
build=""
keep=""
quick=0
while (($# > 0)); do
  case "$1" in
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --build) build=${2:?--build needs a folder}; shift ;;
    --keep) keep=${2:?--keep needs a folder}; shift ;;
    --quick) quick=1; runs=1 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "program bench: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

skip() {
  echo "program bench: skipped: $1"
  exit 0
}
[[ $(id -u) -eq 0 ]] || skip "needs root/unshare (a private network namespace needs root)"
unshare -n true 2>/dev/null || skip "needs root/unshare (this system refuses unshare -n)"
for tool in Xvfb dbus-daemon ip python3; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done

targets=(halvane-desktop halvane-box-sim halvane-bare-window)
binaries() {
  program=$1/desktop/src/halvane-desktop
  simulator=$1/tools/box-sim/halvane-box-sim
  bare=$1/desktop/bench/program/halvane-bare-window
  [[ -x $program && -x $simulator && -x $bare ]]
}
if [[ -z $build ]]; then
  # The quick run takes what the tests built when there is no release build.
  build=$root/build/release
  if ! binaries "$build" && ((quick)) && binaries "$root/build/asan"; then
    build=$root/build/asan
  elif ! binaries "$build"; then
    (cd "$root" && cmake --preset release >/dev/null &&
      cmake --build --preset release --target "${targets[@]}")
  fi
fi
binaries "$build" || { echo "program bench: $build lacks ${targets[*]}" >&2; exit 1; }

if ((quick)); then
  first_call_limit=120  # a start on a loaded machine under sanitizers may take long
  marks=(1 2 4)         # seconds after the first call: memory, start and end of the processor window
else
  first_call_limit=60
  marks=(10 60 120)     # seconds after the start
fi

work=$(mktemp -d /tmp/halvane-program-bench-XXXXXX)
xvfb_pid=""
bus_pid=""
inside_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [[ -n $inside_pid ]]; then
    kill -TERM -- "-$inside_pid" 2>/dev/null || true
    wait "$inside_pid" 2>/dev/null || true
  fi
  for pid in $bus_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ -n $keep ]]; then
    mkdir -p "$keep"
    cp -r "$work"/run-* "$keep"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The X server stays outside the namespace (its abstract socket would be the namespace's own);
# the programs reach it through its socket file.
Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 150); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "program bench: the X server did not start" >&2; exit 1; }
display=":$(head -n1 "$work/display")"
dbus-daemon --session --fork --nopidfile --address="unix:path=$work/bus" --print-pid=1 >"$work/bus.pid"
bus_pid=$(head -n1 "$work/bus.pid")
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"

# Inside the namespace: the box's address on the loopback, the simulator, then the measured
# program as a child whose standard error goes through a stamper (so the stamper is no part of
# its tree). "started" gets the start time and the program's process id.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
simulator=$1 program=$2 out=$3
ip link set lo up
ip address add 192.168.100.1/32 dev lo
"$simulator" --listen 192.168.100.1:4430 --setup-done --status-interval-ms 1000 \
  </dev/null >"$out/sim.out" 2>"$out/sim.log" &
for _ in $(seq 150); do grep -q '^listening' "$out/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^listening' "$out/sim.out" || { echo "the simulator did not start" >&2; exit 1; }
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
start=$EPOCHREALTIME
"$program" </dev/null 2> >(stamp >"$out/stderr") &
echo "$start $!" >"$out/started"
wait $!
INSIDE

# Seconds since `start` (both EPOCHREALTIME texts).
since() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.3f}")' "$1" "$2"; }
sleep_until() {  # an offset in seconds from `start`
  local left
  left=$(python3 -c 'import sys,time; print(max(0.0, float(sys.argv[1]) + float(sys.argv[2]) - time.time()))' "$1" "$2")
  sleep "$left"
}

# One run of one side: writes run-N-SIDE/figures (JSON).
measure() {
  local side=$1 binary=$2 out=$3
  mkdir -p "$out/home/config" "$out/home/data" "$out/home/cache"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$out/home" DISPLAY="$display" \
    XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$out/home/config" \
    XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" WEBKIT_DISABLE_DMABUF_RENDERER=1 \
    HALVANE_LOG=info,halvane_app::shell=debug HALVANE_LOG_STYLE=never \
    ASAN_OPTIONS=detect_leaks=0 \
    setsid unshare -n -- bash "$work/inside.sh" "$simulator" "$binary" "$out" &
  inside_pid=$!
  for _ in $(seq 300); do [[ -s $out/started ]] && break; sleep 0.1; done
  [[ -s $out/started ]] || { echo "program bench: $side did not start" >&2; exit 1; }
  local start pid call
  read -r start pid <"$out/started"

  call=""
  for _ in $(seq $((first_call_limit * 10))); do
    call=$(grep -m1 -E 'The page made its first call|first bridge call' "$out/stderr" 2>/dev/null |
      cut -d' ' -f1 || true)
    [[ -n $call ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $call ]] || { echo "program bench: the page of $side never called its bridge" >&2; cat "$out/stderr" >&2; exit 1; }

  local base=$start
  ((quick)) && base=$call
  sleep_until "$base" "${marks[0]}"
  python3 "$here/tree.py" "$pid" >"$out/early.json"
  sleep_until "$base" "${marks[1]}"
  python3 "$here/tree.py" "$pid" >"$out/rest-start.json"
  local rest_start=$EPOCHREALTIME
  sleep_until "$base" "${marks[2]}"
  python3 "$here/tree.py" "$pid" >"$out/rest-end.json"
  local rest_end=$EPOCHREALTIME
  [[ -n $keep ]] && DISPLAY=$display import -window root "$out/screen.png" 2>/dev/null || true
  kill -0 "$pid" 2>/dev/null || { echo "program bench: $side ended early" >&2; cat "$out/stderr" >&2; exit 1; }

  kill -TERM -- "-$inside_pid" 2>/dev/null || true
  wait "$inside_pid" 2>/dev/null || true
  inside_pid=""
  python3 - "$out" "$(since "$start" "$call")" "$(since "$rest_start" "$rest_end")" <<'PY'
import json, os, sys
out, first_call, window = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
load = lambda name: json.load(open(os.path.join(out, name)))
early, begin, end = load('early.json'), load('rest-start.json'), load('rest-end.json')
ticks = sum(t - begin['ticks'].get(pid, 0) for pid, t in end['ticks'].items())
figures = {
    'first_call_s': first_call,
    'rss_early_mib': early['rss_kib'] / 1024,
    'rss_late_mib': end['rss_kib'] / 1024,
    'cpu_percent': 100.0 * ticks / os.sysconf('SC_CLK_TCK') / window,
    'processes': len(end['pids']),
}
json.dump(figures, open(os.path.join(out, 'figures'), 'w'))
PY
}

echo "program bench: $runs run(s) of each, alternating; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((run = 1; run <= runs; run++)); do
  for side in bare program; do
    if [[ $side == bare ]]; then binary=$bare; else binary=$program; fi
    measure "$side" "$binary" "$work/run-$run-$side"
    echo "  run $run, $side: $(cat "$work/run-$run-$side/figures")"
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$runs" "$quick" "${marks[@]}" <<'PY'
import json, os, statistics, sys
work, runs, quick = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'
marks = sys.argv[4:]
figures = {side: [json.load(open(os.path.join(work, f'run-{r}-{side}', 'figures')))
                  for r in range(1, runs + 1)] for side in ('bare', 'program')}
early = f'+{marks[0]} s after the first call' if quick else f'at {marks[0]} s'
late = f'+{marks[2]} s after the first call' if quick else f'at {marks[2]} s'
rows = [
    ('first bridge call (s)', 'first_call_s', '{:.2f}'),
    (f'RSS of the tree {early} (MiB)', 'rss_early_mib', '{:.0f}'),
    (f'RSS of the tree {late} (MiB)', 'rss_late_mib', '{:.0f}'),
    (f'CPU at rest, {marks[1]} to {marks[2]} s (% of a core)', 'cpu_percent', '{:.1f}'),
]
if quick:
    # Seconds after the first call the page is still starting, far from at rest: a figure that
    # only shows the measuring works, which a reader must not take for the benchmark's.
    rows[3] = (f'CPU +{marks[1]} to +{marks[2]} s, still starting (% of a core; '
               'quick mode, judges nothing)', 'cpu_percent', '{:.1f}')
def spread(values, form):
    middle = form.format(statistics.median(values))
    return middle if len(values) == 1 else f'{middle} ({form.format(min(values))} to {form.format(max(values))})'
width = max(48, max(len(label) for label, _, _ in rows))
print(f'{"":{width}} {"bare window":>22} {"program":>22} {"ratio":>22}')
for label, key, form in rows:
    bare = [f[key] for f in figures['bare']]
    program = [f[key] for f in figures['program']]
    ratios = [p / b for p, b in zip(program, bare) if b > 0]
    median_ratio = statistics.median(program) / statistics.median(bare) if statistics.median(bare) > 0 else float('nan')
    ratio = f'{median_ratio:.2f}' if len(ratios) <= 1 else f'{median_ratio:.2f} ({min(ratios):.2f} to {max(ratios):.2f})'
    print(f'{label:{width}} {spread(bare, form):>22} {spread(program, form):>22} {ratio:>22}')
print('medians of the runs, lowest to highest in brackets; the ratio is program over bare window '
      '(the medians\', then run by run)')
PY
