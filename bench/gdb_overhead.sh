#!/usr/bin/env bash
# What a run costs with the debugger attached: the shipped image for 300 million instructions
# (--exact, so every instruction runs; the Unicorn engine, which --gdb runs) without --gdb, under
# gdb-multiarch that only continues, and with a breakpoint that is never hit. Prints the wall time
# and the instructions per second of each from summary.json.
#   bench/gdb_overhead.sh [SIM] [IMAGE]
set -euo pipefail
sim=${1:-build/host/sim/cli/steerwell-sim}
image=${2:-build/arm/RemappedControls/Steerwell.elf}
out=build/host/bench/out/gdb_overhead
limit=300000000
mkdir -p "$out"

speed() {  # summary.json -> "wall s, M instructions/s"
  /usr/bin/python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))["speed"]; print("%.2f s, %.1f M instructions/s" % (s["wall_s"], s["instructions_per_s"] / 1e6))' "$1"
}

debugged() {  # NAME GDB-COMMANDS...
  local name=$1; shift
  rm -rf "$out/$name"
  "$sim" run "$image" --exact --max-instructions $limit --out "$out/$name" --quiet --gdb 0 2> "$out/$name.err" &
  local pid=$! port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/.*waiting for the debugger on 127.0.0.1:\([0-9]*\).*/\1/p' "$out/$name.err" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  local args=()
  for c in "$@"; do args+=(-ex "$c"); done
  gdb-multiarch -batch -nx -ex "target remote 127.0.0.1:$port" "${args[@]}" -ex continue "$image" > /dev/null 2>&1
  wait $pid || true
  echo "| $name | $(speed "$out/$name/summary.json") |"
}

rm -rf "$out/plain"
"$sim" run "$image" --engine unicorn --exact --max-instructions $limit --out "$out/plain" --quiet || true
echo "| run | wall time, speed |"
echo "|---|---|"
echo "| without --gdb | $(speed "$out/plain/summary.json") |"
debugged "gdb, continue only"
debugged "gdb, a breakpoint never hit" "break End"
