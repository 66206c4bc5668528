#!/usr/bin/python3
"""A run with fast-forward and the same run with --exact give the same outputs, on each ARM engine.

fast_forward_exact.py SIM WORK SOURCE_DIR SHIPPED_IMAGE OVERLAY_IMAGE PROGRAMS_DIR

Per case: the exit status, the report (wall-clock figures aside), summary.json (speed and the
fast-forward figures aside), the card, the remote pictures, the pictures and screens, the played
sound, and the trace once its repeat records are expanded (steerwell-sim trace expand). Cases
marked "skips" must also have skipped something, or the comparison proves nothing.
"""
import filecmp
import glob
import json
import os
import re
import shutil
import subprocess
import sys

sim, work, src, shipped, overlay, programs = sys.argv[1:7]


def cases():
    for path in sorted(glob.glob(os.path.join(src, "scenarios/tests/*.yaml"))) + [os.path.join(src, "scenarios/demo.yaml")]:
        name = os.path.splitext(os.path.basename(path))[0]
        yield name, shipped, path, None, name == "demo"
    # The example's card with a Test folder for its log, as its own test gives it.
    card = os.path.join(work, "overlay_audio_card")
    shutil.rmtree(card, ignore_errors=True)
    shutil.copytree(os.path.join(src, "examples/overlay_audio/card"), card)
    os.makedirs(os.path.join(card, "Test"), exist_ok=True)
    yield "overlay_audio", overlay, os.path.join(src, "scenarios/overlay_audio.yaml"), card, False
    loops = os.path.join(src, "tests/scenarios/fast_forward")
    for program, scenario, skips in [
        ("ff_keys", "keys_odd_times", True),
        ("ff_frame_callback", "frames_mid_period", True),
        ("ff_count_in_memory", "key_late", False),
        ("ff_timer", "key_late", True),
        ("ff_log_every_1000", "key_late", False),
    ]:
        yield f"{program}.{scenario}", os.path.join(programs, program + ".elf"), os.path.join(loops, scenario + ".yaml"), None, skips


def run(engine, image, scenario, card, out, exact):
    shutil.rmtree(out, ignore_errors=True)
    args = [sim, "run", image, "--engine", engine, "--scenario", scenario, "--out", out]
    if card:
        args += ["--card", card]
    if exact:
        args.append("--exact")
    p = subprocess.run(args, capture_output=True, text=True)
    return p.returncode, normalise(p.stdout + p.stderr, out)


def normalise(text, out):
    text = text.replace(out, "OUT")
    return "\n".join(line for line in text.splitlines() if "s wall (" not in line and "fast-forward:" not in line)


def summary(out):
    with open(os.path.join(out, "summary.json")) as f:
        s = json.load(f)
    for key in ("speed", "fast_forward"):
        s.pop(key, None)
    return json.loads(json.dumps(s).replace(out, "OUT"))


def files(out):
    found = {}
    for root, _, names in os.walk(out):
        for name in names:
            rel = os.path.relpath(os.path.join(root, name), out)
            if rel not in ("trace.jsonl", "summary.json", "expanded.jsonl"):
                found[rel] = os.path.join(root, name)
    return found


def trace(out, expand):
    path = os.path.join(out, "trace.jsonl")
    if expand:
        subprocess.run([sim, "trace", "expand", path, os.path.join(out, "expanded.jsonl")], check=True, capture_output=True)
        path = os.path.join(out, "expanded.jsonl")
    with open(path) as f:
        return f.read().replace(out, "OUT")


failed = []
for engine, (name, image, scenario, card, must_skip) in ((e, c) for e in ("jit", "unicorn") for c in cases()):
    fast, exact = os.path.join(work, engine, name, "fast"), os.path.join(work, engine, name, "exact")
    status_f, report_f = run(engine, image, scenario, card, fast, False)
    status_e, report_e = run(engine, image, scenario, card, exact, True)
    name = f"{engine}: {name}"
    why = []
    if status_f != status_e:
        why.append(f"exit status {status_f} against {status_e}")
    if report_f != report_e:
        why.append("reports differ")
    if summary(fast) != summary(exact):
        why.append("summary.json differs")
    ff, fe = files(fast), files(exact)
    if sorted(ff) != sorted(fe):
        why.append(f"files differ: {sorted(set(ff) ^ set(fe))}")
    else:
        why += [f"{rel} differs" for rel in ff if not filecmp.cmp(ff[rel], fe[rel], shallow=False)]
    if trace(fast, True) != trace(exact, False):
        why.append("expanded trace differs from the exact one")
    with open(os.path.join(fast, "summary.json")) as f:
        skipped = json.load(f)["fast_forward"]
    if must_skip and not skipped["skips"]:
        why.append("nothing was skipped")
    print(f"{name}: status {status_f}, skipped {skipped['service_calls']} calls in {skipped['skips']} stretches"
          + ("" if not why else " -- FAIL: " + "; ".join(why)))
    if why:
        failed.append(name)

if failed:
    print("FAIL:", ", ".join(failed))
    sys.exit(1)
print("all cases the same with and without fast-forward")
