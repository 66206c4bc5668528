#!/usr/bin/python3
"""docs/simulator.md's table of trace events against the simulator: every event the shipped
scenarios write is in the table, every event the sources make with event("...") is in it, and every
kind in the table is still named in the sources.

    trace_events.py SIM SHIPPED_IMAGE OVERLAY_AUDIO_IMAGE SOURCE_DIR WORK
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys

sim, shipped, overlay_audio, source, work = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

runs = [(shipped, f, None) for f in sorted(glob.glob(os.path.join(source, "scenarios/tests/*.yaml")))]
runs.append((shipped, os.path.join(source, "scenarios/demo.yaml"), None))
card = os.path.join(work, "overlay_audio_card")
shutil.copytree(os.path.join(source, "examples/overlay_audio/card"), card)
os.makedirs(os.path.join(card, "Test"), exist_ok=True)
runs.append((overlay_audio, os.path.join(source, "scenarios/overlay_audio.yaml"), card))

produced = {}
for image, scenario, card_dir in runs:
    out = os.path.join(work, os.path.basename(scenario)[:-5])
    cmd = [sim, "run", image, "--scenario", scenario, "--out", out, "--quiet"]
    if card_dir:
        cmd += ["--card", card_dir]
    subprocess.run(cmd, timeout=300)
    with open(os.path.join(out, "trace.jsonl")) as f:
        for line in f:
            produced.setdefault(json.loads(line)["kind"], os.path.basename(scenario))

with open(os.path.join(source, "docs/simulator.md")) as f:
    docs = f.read()
table = docs[docs.index("## The trace"):]
table = table[:table.index("\n## ", 5)]
documented = set()
for row in re.findall(r"^\| (`[a-z_]+`(?:, `[a-z_]+`)*) \|", table, re.M):
    documented.update(re.findall(r"`([a-z_]+)`", row))

sources = ""
for path in glob.glob(os.path.join(source, "sim/**/*.cpp"), recursive=True):
    with open(path) as f:
        sources += f.read()
made = set(re.findall(r'event\("([a-z_]+)"', sources))

failures = []
for kind, where in sorted(produced.items()):
    if kind not in documented:
        failures.append(f"'{kind}' (written by {where}) is not in the docs' table of trace events")
for kind in sorted(made - documented):
    failures.append(f"'{kind}' (made by the sources) is not in the docs' table of trace events")
for kind in sorted(documented):
    if f'"{kind}"' not in sources:
        failures.append(f"'{kind}' is in the docs' table but no source names it")
for f in failures:
    print("FAIL:", f)
print(f"{len(produced)} kinds written by the shipped scenarios, {len(documented)} documented")
sys.exit(1 if failures else 0)
