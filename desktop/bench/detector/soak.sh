#!/usr/bin/env bash
# Soak run of the status detector (not part of CI): the box simulator on 127.0.0.1 with its
# faults changing every few seconds, the detector following it, and the detector's memory
# (RSS, and the allocator's in-use figure) printed over time. It should stay flat. The in-use figure
# counts blocks kept in the threads' caches too; GLIBC_TUNABLES=glibc.malloc.tcache_count=0 turns
# those off for a figure of the program's own blocks. Every event is checked as it comes: the run
# ends with the number of breaches and exits non-zero if there was one.
#
#   desktop/bench/detector/soak.sh [SECONDS] [BUILD_DIR]     (defaults: 180, build/release)
#
# Build first: cmake --preset release && cmake --build --preset release -j4 \
#                --target detector-soak halvane-box-sim
set -euo pipefail

seconds="${1:-180}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${2:-$root/build/release}"
sim="$build/tools/box-sim/halvane-box-sim"
soak="$build/desktop/bench/detector/detector-soak"
for program in "$sim" "$soak"; do
  [[ -x "$program" ]] || { echo "soak.sh: $program is missing: build it first" >&2; exit 2; }
done

out="$(mktemp)"
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$out"' EXIT

"$sim" --listen 127.0.0.1:0 --control 127.0.0.1:0 --status-interval-ms 20 --keepalive-ms 500 \
  --bootstrap-step 25 --reboot-ms 200 >"$out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^control ' "$out" && break
  sleep 0.05
done
api="$(sed -n 's/^listening \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$out")"
control="$(sed -n 's/^control \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$out")"
[[ -n "$api" && -n "$control" ]] || { echo "soak.sh: the simulator did not start" >&2; exit 1; }

"$soak" --stream "http://$api/api/status/stream" --api "http://$api" \
  --control "http://$control" --seconds "$seconds"
