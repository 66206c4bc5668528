#!/usr/bin/python3
"""Scenario cases on the virtual robot: each row a scenario (or options), the exit status expected
and the messages the report, stderr or summary.json must hold. Bad inputs are refused with status 2
before anything runs; runs never read an earlier run's results; the card given is copied.

    run_cases.py SIM SHIPPED_IMAGE FIRST_APP_IMAGE FIRST_APP_NATIVE WORK
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sim, shipped, first_app, first_app_native, work = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []

# Inputs some rows need: a card without a Test folder, a card with one, a folder without pictures.
for folder in ("card_without_test", "card/Test", "no_pictures"):
    os.makedirs(os.path.join(work, folder), exist_ok=True)
LONG = "x" * 100_000


def run(name, args, scenario=None, out=None):
    """Runs the simulator; returns (status, stdout + stderr, summary or None)."""
    out = out or os.path.join(work, "out", name)
    cmd = [sim, "run"] + args + ["--out", out]
    if scenario is not None:
        path = os.path.join(work, name + ".yaml")
        with open(path, "w") as f:
            f.write(scenario)
        cmd += ["--scenario", path]
    p = subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=120)
    summary = None
    if os.path.exists(os.path.join(out, "summary.json")):
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
    return p.returncode, p.stdout + p.stderr, summary


def check(name, got_status, text, want_status, *messages):
    if got_status != want_status:
        failures.append(f"{name}: status {got_status}, expected {want_status}\n{text[:3000]}")
        return
    for m in messages:
        if m not in text:
            failures.append(f"{name}: no '{m}' in\n{text[:3000]}")


def steps(*lines):
    return "duration: 1s\nsteps:\n" + "".join(f"  - {l}\n" for l in lines)


# name, scenario, status, messages ("F" stands for the scenario's file name).
BAD_SCENARIOS = [
    ("unknown_step", steps("wiat: 20ms"), "F:3:5: unknown step 'wiat' (did you mean 'wait'?)"),
    ("far_unknown_step", steps("dance: 1"), "unknown step 'dance' (known steps: wait, hold,"),
    ("wrong_type", steps("wait: [1, 2]"), "F:3:11: wait: a single value expected"),
    ("not_a_time", steps("wait: soon"), "wait: a time such as 20ms, 1s, 200us expected, got 'soon'"),
    ("missing_argument", steps("wait:"), "F:3:10: wait: value missing, a time such as 20ms"),
    ("rate_zero", steps("camera_rate: 0"), "camera_rate: 0 is out of range, a whole number from 1 to 1000 expected"),
    ("rate_too_high", steps("camera_rate: 5000"), "a whole number from 1 to 1000 expected"),
    ("keys_too_wide", steps("hold: 0x1000000"), "hold: 16777216 is out of range, a whole number from 0 to 16777215"),
    ("no_pictures_folder", steps("camera_pictures: nowhere"), "camera_pictures: '"),
    ("missing_sound_file", steps("record_from: nowhere.wav"), "nowhere.wav' is not a file"),
    ("missing_reference", steps("expect_audio: {file: nowhere.wav}"), "file: '"),
    ("camera_picture_file", steps("camera_picture: missing.png"), "camera_picture: a name of letters, digits, - and _"),
    ("empty_picture_name", steps('picture: ""'), "F:3:14: picture: a name of letters, digits, - and _ expected"),
    ("unknown_condition", steps("expect: {lamps: on}"), "expect: unknown setting 'lamps'"),
    ("condition_twice", steps("expect: {lamp: on, lamp: off}"), "expect: 'lamp' given twice"),
    ("bad_share", steps("fault: {frame_loss: 2}"), "frame_loss: a share from 0 to 1"),
    ("region_outside", steps("expect_camera: {golden: g.png, region: [150, 0, 20, 10]}"),
     "region width: 20 is out of range, a whole number from 1 to 10 expected"),
    ("frames_backwards", steps("expect_frames: {min: 5, max: 2}"), "max: 2 is out of range, a whole number from 5"),
    ("audio_both", steps("expect_audio: {duration: 1s, tail: 1ms}"), "tail goes with file"),
    ("two_keys", steps("{wait: 1ms, hold: 4}"), "a step is one key with its value"),
    ("syntax", "steps:\n  - wait: [1\n", "F:3:1: "),
    ("alias", "steps:\n  - wait: &t 1ms\n  - wait: *t\n", "F:3:11: aliases (*name) are not taken"),
    ("unknown_setting", "durration: 1s\n", "F:1:1: scenario: unknown setting 'durration'"),
    ("long_value", steps("wait: " + LONG), "got 'xxxxxxxx", "... (100000 bytes)'"),
]
for name, scenario, *messages in BAD_SCENARIOS:
    out = os.path.join(work, "out", name)
    status, text, _ = run(name, [shipped], scenario, out=out)
    file = os.path.join(work, name + ".yaml")
    check(name, status, text, 2, *[m.replace("F:", file + ":") for m in messages])
    if len(text) > 2000:
        failures.append(f"{name}: {len(text)} characters of messages")
    if os.path.exists(out):
        failures.append(f"{name}: a refused scenario made {out}")

# A long expected line is cut in the report and in summary.json.
status, text, summary = run("long_log_line", [shipped], steps("wait: 1ms", f'expect: {{log: "{LONG}"}}'))
check("long_log_line", status, text, 1, "... (100000 bytes)\" expected, not in the log")
if len(text) > 5000 or len(json.dumps(summary)) > 20000:
    failures.append("long_log_line: the long value is echoed whole")

# One outcome name in the report, with --quiet and in summary.json, for each way a run ends.
OUTCOMES = [
    ("passed", [shipped], steps("wait: 1ms"), 0),
    ("expectation failed", [shipped], steps("wait: 5ms", "expect: {lamp: on}"), 1),
    ("time limit", [shipped], "duration: 10ms\nsteps:\n  - wait: 50ms\n", 4),
    ("exited", [first_app], None, 0),
]
for outcome, args, scenario, want in OUTCOMES:
    name = outcome.replace(" ", "_")
    status, text, summary = run(name, args, scenario)
    check(name, status, text, want, f"): {outcome}, exit status {want}")
    if not summary or summary["outcome"] != outcome:
        failures.append(f"{name}: summary.json outcome {summary and summary['outcome']}")
    status, text, _ = run(name + "_quiet", args + ["--quiet"], scenario)
    check(name + " --quiet", status, text, want, *([f"): {outcome}, exit status"] if want in (1, 2, 3) else []))

# The same output folder twice: the second run sees nothing of the first (its log among it).
out = os.path.join(work, "out", "twice")
run("twice_first", [shipped], steps("wait_for: {frames_shown: 4, timeout: 500ms}"), out=out)
os.makedirs(os.path.join(out, "pictures"), exist_ok=True)
open(os.path.join(out, "pictures", "old.png"), "w").close()
status, text, summary = run("twice_second", [shipped], steps('expect: {log: "    Send took 1 "}'), out=out)
check("twice", status, text, 1, "log line \"    Send took 1 \" expected, not in the log")
if os.path.exists(os.path.join(out, "pictures", "old.png")):
    failures.append("twice: an earlier run's picture is still there")

# An output folder with a card/ but no earlier run is the user's: refused, nothing deleted.
users = os.path.join(work, "users_folder")
os.makedirs(os.path.join(users, "card"), exist_ok=True)
status, text, _ = run("users_folder", [shipped], steps("wait: 1ms"), out=users)
check("users_folder", status, text, 2, "holds a card/ folder but no earlier run's summary.json")

# The card given is copied, never changed; in place only when asked.
card = os.path.join(work, "card")
status, text, summary = run("card_copied", [first_app, "--card", card])
check("card_copied", status, text, 0)
if os.listdir(os.path.join(card, "Test")):
    failures.append("card_copied: the given card was written")
status, text, _ = run("card_in_place", [first_app, "--card", card, "--card-in-place"])
check("card_in_place", status, text, 0)
if not os.path.exists(os.path.join(card, "Test", "Vexla.log")):
    failures.append("card_in_place: no log on the given card")
status, text, _ = run("card_missing_folder", [first_app, "--card", os.path.join(work, "nowhere")])
check("card_missing_folder", status, text, 2, "is not a folder")

# A card without a Test folder: the app runs on, the lost lines are counted, log expectations fail.
status, text, summary = run("no_test_folder", [shipped, "--card", os.path.join(work, "card_without_test")],
                            steps("wait_for: {frames_shown: 4, timeout: 500ms}", "expect: {log_lines: 0}"))
check("no_test_folder", status, text, 1, "log lines lost: ", "could not be created (no such folder: Test)",
      "(expect): the log lost ")
if not summary or summary["log_lines_lost"]["count"] == 0 or summary["frames"]["shown"] != 4:
    failures.append(f"no_test_folder: summary {summary and summary['log_lines_lost']}")

# wait_for still pending when the app exits: checked once more against the final state, on both engines.
for engine, args in (("emulator", [first_app]), ("native", ["--native", first_app_native])):
    name = "wait_for_after_exit_" + engine
    status, text, _ = run(name, args, steps('wait_for: {log: "first_app: End", timeout: 1s}'))
    check(name, status, text, 0, "): passed, exit status 0")
    name = "wait_for_never_" + engine
    status, text, _ = run(name, args, steps('wait_for: {log: "never", timeout: 1s}'))
    check(name, status, text, 1, "not met when the run ended: log line \"never\" expected")

# Ctrl-C and SIGTERM: stop at the next safe point, summary and trace written, 128 + the signal.
# --exact: fast-forward would end the shipped app's 1000 s of waiting before the signal comes.
for sig, want in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
    name = "interrupted_" + sig.name
    out = os.path.join(work, "out", name)
    p = subprocess.Popen([sim, "run", shipped, "--duration", "1000s", "--trace-limit", "0", "--exact", "--out", out],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    p.send_signal(sig)
    stdout, stderr = p.communicate(timeout=30)
    check(name, p.returncode, stdout + stderr, want, "): interrupted by " + sig.name)
    try:
        with open(os.path.join(out, "summary.json")) as f:
            if json.load(f)["outcome"] != "interrupted":
                failures.append(name + ": summary outcome is not interrupted")
        with open(os.path.join(out, "trace.jsonl")) as f:
            trace = f.read()
        last = json.loads(trace.splitlines()[-1])
        if not trace.endswith("\n") or last["kind"] != "stop" or last["outcome"] != "interrupted":
            failures.append(f"{name}: the trace does not end with the stop event: {trace[-300:]}")
    except (OSError, ValueError, KeyError, IndexError) as e:
        failures.append(f"{name}: {e}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
