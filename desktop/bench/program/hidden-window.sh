#!/usr/bin/env bash
# Whether the web engine stops when its window can't be seen. The bare window stays on the page's
# waiting screen (halvane-bare-window --no-box), whose spinner turns for ever while shown, under a
# private X server and in a private network namespace; with --program the program does the same
# (no box answers in the namespace). The process tree's processor time is measured for a while in
# each state: shown; unmapped, which is what minimising does to a window; shown again; covered
# whole by another window; shown again.
#
#   sudo desktop/bench/program/hidden-window.sh [--program] [--build DIR] [--seconds N]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$root/build/release
seconds=20
side=bare
while (($# > 0)); do
  case "$1" in
    --build) build=${2:?--build needs a folder}; shift ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift ;;
    --program) side=program ;;
    *) echo "hidden-window: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ $side == bare ]]; then
  command=("$build/desktop/bench/program/halvane-bare-window" --no-box)
else
  command=("$build/desktop/src/halvane-desktop")
fi
[[ -x ${command[0]} ]] || { echo "hidden-window: build ${command[0]} first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null ||
  { echo "hidden-window: skipped: needs root/unshare"; exit 0; }

work=$(mktemp -d /tmp/halvane-hidden-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 150); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -p "$work/home/config" "$work/home/data" "$work/home/cache" "$work/runtime"
chmod 700 "$work/runtime"
env -i PATH=/usr/bin:/bin HOME="$work/home" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  unshare -n -- "${command[@]}" 2>"$work/window.log" &
pids=("$!" "${pids[@]}")
bare_pid=${pids[0]}
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name 'Halvane' 2>/dev/null | head -n1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "hidden-window: the window never showed" >&2; exit 1; }
sleep 5  # the page loaded and settled

cpu() {  # per cent of a core that the tree used over the next $seconds
  local before after
  before=$(python3 "$here/tree.py" "$bare_pid")
  sleep "$seconds"
  after=$(python3 "$here/tree.py" "$bare_pid")
  python3 - "$before" "$after" "$seconds" <<'PY'
import json, os, sys
before, after, seconds = json.loads(sys.argv[1]), json.loads(sys.argv[2]), float(sys.argv[3])
ticks = sum(t - before['ticks'].get(pid, 0) for pid, t in after['ticks'].items())
print(f"{100.0 * ticks / os.sysconf('SC_CLK_TCK') / seconds:.1f}")
PY
}

echo "shown:          $(cpu) % of a core"
xdotool windowunmap --sync "$window"
echo "unmapped:       $(cpu) %"
xdotool windowmap --sync "$window"
echo "shown again:    $(cpu) %"
xmessage -geometry 1024x768+0+0 "covering the window" &
pids=("$!" "${pids[@]}")
sleep 1
echo "covered:        $(cpu) %"
kill "${pids[0]}" 2>/dev/null || true
sleep 1
echo "shown again:    $(cpu) %"
