#!/usr/bin/env bash
# One scenario of the shipped image on the virtual robot: the exit status must be the one expected,
# the report must name the outcome that goes with it (and what failed, for status 1), and
# summary.json must say the same.
#   run_scenario.sh SIM IMAGE SCENARIO OUT EXPECTED_STATUS
set -u
sim=$1 image=$2 scenario=$3 out=$4 want=$5
case $want in
    0) outcome="passed" ;;
    1) outcome="expectation failed" ;;
    4) outcome="time limit" ;;
    *) echo "run_scenario.sh: no outcome for status $want"; exit 2 ;;
esac
rm -rf "$out"
mkdir -p "$(dirname "$out")"  # the report lies beside the output folder
"$sim" run "$image" --scenario "$scenario" --out "$out" >"$out.report" 2>&1
got=$?
if [ "$got" -ne "$want" ]; then
    echo "FAIL: $scenario: status $got, expected $want"
    cat "$out.report"
    exit 1
fi
head -n 1 "$out.report" | grep -qF "): $outcome, exit status $want" ||
    { echo "FAIL: $scenario: the report does not begin with the outcome \"$outcome\":"; cat "$out.report"; exit 1; }
if [ "$want" -eq 1 ] && ! grep -q "^  FAILED line [0-9]*:[0-9]* (" "$out.report"; then
    echo "FAIL: $scenario: the report does not say what failed:"
    cat "$out.report"
    exit 1
fi
/usr/bin/python3 - "$out/summary.json" "$outcome" "$want" <<'PY' || { echo "FAIL: $scenario: summary.json"; exit 1; }
import json, sys
s = json.load(open(sys.argv[1]))
assert s["outcome"] == sys.argv[2] and s["exit_status"] == int(sys.argv[3]), (s["outcome"], s["exit_status"])
PY
