#!/usr/bin/env bash
# The overlay example's frame callbacks in the profile: their instructions go to the compositing
# routines, and their total is the engine's count of every callback as the trace gives it; the
# whole run's total is the engine's count of the run.
#   overlay_profile.sh SIM IMAGE SCENARIO CARD WORK
set -u
sim=$1 image=$2 scenario=$3 card=$4 work=$5
rm -rf "$work" && mkdir -p "$work/card/Test" && cp -r "$card"/. "$work/card/"
"$sim" run "$image" --scenario "$scenario" --card "$work/card" --out "$work/run" --quiet --profile "$work/profile.txt" \
    || { echo "FAIL: status $?"; exit 1; }
python3 - "$work/profile.txt" "$work/run/trace.jsonl" "$work/run/summary.json" <<'PY'
import json, re, sys
table = open(sys.argv[1]).read()
whole = re.search(r"Whole run \(frame callbacks included\): (\d+) instructions", table)
frames = [e["instructions"] for e in map(json.loads, open(sys.argv[2])) if e.get("kind") == "frame"]
assert frames, "no frame callback ran"
head = re.search(r"Frame callbacks: (\d+) callbacks, (\d+) instructions \(the engine counted (\d+)\)", table)
assert head, table
callbacks, total, engine = map(int, head.groups())
assert (callbacks, total, engine) == (len(frames), sum(frames), sum(frames)), (head.group(0), len(frames), sum(frames))
# The whole run: what the engine counted up to OSAPI_Exit, less the one instruction it counts for
# each callback's return (no guest code).
assert whole and int(whole.group(1)) + callbacks == json.load(open(sys.argv[3]))["instructions"], whole
rows = [line.split(None, 4) for line in table.split("Frame callbacks:")[1].splitlines()[2:] if line.strip()]
by_function = {r[4]: int(r[0]) for r in rows}
assert sum(by_function.values()) == total, (sum(by_function.values()), total)
# The pixel work is the blend of each pair and the loop over the page that calls it.
compositing = {"pair_blend", "Draw_2_Rgb_Pixel_On_Yuv"}
assert {r[4] for r in rows[:2]} == compositing, rows[:3]
assert sum(by_function[f] for f in compositing) >= 0.99 * total, by_function
folded = open(sys.argv[1] + ".folded").read()
assert re.search(r"^\[frame callback\];PXR_Osd_Draw_Buffer_To_Yuv;Draw_2_Rgb_Pixel_On_Yuv;pair_blend \d+$", folded, re.M), folded
PY
