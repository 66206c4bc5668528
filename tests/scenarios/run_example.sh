#!/usr/bin/env bash
# An example image with its own card on the virtual robot, then its recording read back by soxi and
# Python's wave; the report must say the run passed.   run_example.sh SIM IMAGE SCENARIO CARD OUT
set -u
sim=$1 image=$2 scenario=$3 card=$4 out=$5
# The example's card with a Test folder for the log; the run works on its own copy, OUT/card.
rm -rf "$out" && mkdir -p "$out/card/Test" && cp -r "$card"/. "$out/card/"
"$sim" run "$image" --scenario "$scenario" --card "$out/card" --out "$out/run" >"$out/report" 2>&1 ||
    { echo "FAIL: status $?"; cat "$out/report"; exit 1; }
grep -q "^steerwell-sim (.*): passed, exit status 0" "$out/report" || { echo "FAIL: report"; cat "$out/report"; exit 1; }
[ ! -e "$out/card/Sound/rec.wav" ] || { echo "FAIL: the given card was changed"; exit 1; }
rec="$out/run/card/Sound/rec.wav"
[ "$(soxi -r "$rec")" = 8000 ] && [ "$(soxi -c "$rec")" = 1 ] && [ "$(soxi -b "$rec")" = 16 ] || { echo "FAIL: soxi $rec"; exit 1; }
/usr/bin/python3 - "$rec" "$(dirname "$scenario")/overlay_audio/tone.wav" "$out/run/card/Test/Vexla.log" <<'PY' || exit 1
import re, sys, wave
with wave.open(sys.argv[1]) as w:
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 8000), w.getparams()
    frames = w.getnframes()
    got = w.readframes(frames)
# A second of recording in whole 512-sample blocks of the ring, as many as the app says it wrote.
assert frames >= 8000 and frames % 512 == 0, frames
logged = re.search(r"overlay_audio: (\d+) samples", open(sys.argv[3], encoding="latin-1").read())
assert logged and int(logged.group(1)) == frames, (logged and logged.group(1), frames)
with wave.open(sys.argv[2]) as w:
    src = w.readframes(w.getnframes())
# The recording is a stretch of the source the ring was fed, taken in order.
assert got[:2048] in src, "recording is not the fed source"
PY
