#!/usr/bin/env bash
# One scenario of the shipped image on the virtual robot: the exit status must be the one expected.
#   run_scenario.sh SIM IMAGE SCENARIO OUT EXPECTED_STATUS
set -u
sim=$1 image=$2 scenario=$3 out=$4 want=$5
rm -rf "$out"
"$sim" run "$image" --scenario "$scenario" --out "$out" --quiet
got=$?
if [ "$got" -ne "$want" ]; then
    echo "FAIL: $scenario: status $got, expected $want (see $out/summary.json)"
    exit 1
fi
/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$out/summary.json" || { echo "FAIL: summary.json"; exit 1; }
