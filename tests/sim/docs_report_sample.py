#!/usr/bin/python3
"""The sample report in docs/simulator.md ("Running an image") is what the command above it prints.

docs_report_sample.py SIM FIRST_APP_IMAGE SOURCE_DIR WORK

Runs the example as the guide says (from a folder of its own, so the default output folder is
out/run) and compares line by line; only the wall-clock figures may differ.
"""
import os
import re
import shutil
import subprocess
import sys

sim, image, src, work = sys.argv[1:5]
with open(os.path.join(src, "docs/simulator.md"), encoding="utf-8") as f:
    text = f.read()
section = text[text.index("## Running an image"):text.index("## Scenarios")]
blocks = re.findall(r"```\n(.*?)```", section, re.S)
sample = next(b for b in blocks if b.startswith("steerwell-sim ("))

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
p = subprocess.run([sim, "run", image], cwd=work, capture_output=True, text=True)
seen = p.stdout + p.stderr


def masked(report):
    # The wall time and its speed are the host's, not the run's.
    return [re.sub(r"in [0-9.]+ s wall \([0-9.]+x real time\)", "in T s wall (Nx real time)", line)
            for line in report.strip("\n").splitlines()]


want, got = masked(sample), masked(seen)
if want != got:
    print("FAIL: the sample report in docs/simulator.md is not what the run prints")
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else "(none)"
        g = got[i] if i < len(got) else "(none)"
        if w != g:
            print(f"  line {i + 1}:\n    docs: {w}\n    run:  {g}")
    sys.exit(1)
print("the docs' sample report is the run's")
