#!/usr/bin/env bash
# Fast-forward against --exact on each ARM engine: the demo, sixty seconds of motion keys, the
# overlay example (camera at 15 frames a second) and a loop that never repeats. Prints one table
# row per run: the best wall time of N runs (default 3) and the trace's size. A measurement, not
# a test.   bench/fast_forward/run.sh BUILD_HOST_DIR BUILD_ARM_DIR OUT [N]
set -eu
host=$1 arm=$2 out=$3 n=${4:-3}
sim=$host/sim/cli/steerwell-sim
here=$(cd "$(dirname "$0")" && pwd) root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out/card" && cp -r "$root/examples/overlay_audio/card/." "$out/card/" && mkdir -p "$out/card/Test"
runs=(
  "demo|$arm/RemappedControls/Steerwell.elf|--scenario $root/scenarios/demo.yaml"
  "motion keys, 60 s|$arm/RemappedControls/Steerwell.elf|--scenario $here/motion_60s.yaml"
  "overlay example, 15 frames/s|$arm/examples/overlay_audio.elf|--scenario $root/scenarios/overlay_audio.yaml --card $out/card"
  "never repeats, 10 s|$host/tests/sim/programs/ff_count_in_memory.elf|--scenario $here/busy_10s.yaml"
)
echo "| engine | run | mode | virtual s | wall s (best of $n) | virtual/wall | skipped | trace |"
echo "|---|---|---|---:|---:|---:|---:|---:|"
for engine in jit unicorn; do
  for r in "${runs[@]}"; do
    IFS='|' read -r name image args <<<"$r"
    for mode in fast-forward --exact; do
      flag=; [ "$mode" = --exact ] && flag=--exact
      best=
      for _ in $(seq "$n"); do
        # shellcheck disable=SC2086
        "$sim" run "$image" --engine "$engine" $args $flag --out "$out/run" --quiet >/dev/null 2>&1 || true
        w=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["speed"]["wall_s"])' "$out/run/summary.json")
        if [ -z "$best" ] || /usr/bin/python3 -c "import sys; sys.exit(0 if $w < $best else 1)"; then best=$w; fi
      done
      /usr/bin/python3 - "$out/run/summary.json" "$out/run/trace.jsonl" "$engine" "$name" "$mode" "$best" <<'PY'
import json, os, sys
s = json.load(open(sys.argv[1]))
v, wall = s["virtual_time_ns"] / 1e9, float(sys.argv[6])
skipped = s["fast_forward"]["virtual_time_ns"] / s["virtual_time_ns"] if s["virtual_time_ns"] else 0
print(f"| {sys.argv[3]} | {sys.argv[4]} | {sys.argv[5]} | {v:.3f} | {wall:.3f} | {v / wall:.1f}x | {100 * skipped:.1f} % | {os.path.getsize(sys.argv[2]) / 1e6:.2f} MB |")
PY
    done
  done
done
