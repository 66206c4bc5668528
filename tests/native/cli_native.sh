#!/usr/bin/env bash
# steerwell-sim run --native: exit statuses, refused options and outputs, on the probe app.
#   cli_native.sh SIM PROBE.so WORK_DIR
set -u
sim=$1 probe=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

# shellcheck source=../sim/cli_expect.sh
source "$(dirname "$0")/../sim/cli_expect.sh"

# The probe's case is the key bits held at its start (tests/native/probe_cases.h).
expect 0 "exit reached" run --native "$probe" --keys 1 --out "$work/ok"
grep -q "stopped: OSAPI_Exit reached" "$work/stdout" || { echo "FAIL: no exit report"; failures=$((failures + 1)); }
expect 3 "unknown service" run --native "$probe" --keys 4 --out "$work/fault"
grep -q "unknown service" "$work/stderr" || { echo "FAIL: fault report lacks its kind"; failures=$((failures + 1)); }
expect 4 "time limit" run --native "$probe" --keys 3 --duration 20ms --out "$work/limit"
expect 4 "default limit of a run that never exits" run --native "$probe" --keys 3 --out "$work/forever"
grep -q '"virtual_time_ns": 10000' "$work/forever/summary.json" ||
    { echo "FAIL: the default limit is not 10 s of virtual time"; failures=$((failures + 1)); }
# A crash of the app is a guest fault with its signal, the last calls and the run's outputs.
expect 3 "app crashes" run --native "$probe" --keys 8 --out "$work/crash"
grep -q "the app crashed: SIGSEGV at address 0x10" "$work/stderr" && grep -q "last service calls" "$work/stderr" ||
    { echo "FAIL: the crash report lacks the signal or the calls"; cat "$work/stderr"; failures=$((failures + 1)); }
grep -q '"exit_status": 3' "$work/crash/summary.json" ||
    { echo "FAIL: no summary after a crash"; failures=$((failures + 1)); }
tail -n 1 "$work/crash/trace.jsonl" | grep -q '"kind":"stop","reason":"guest fault"' ||
    { echo "FAIL: the trace of a crashed run does not end with the stop event"; failures=$((failures + 1)); }
expect 3 "app aborts" run --native "$probe" --keys 9 --out "$work/abort"
grep -q "SIGABRT" "$work/stderr" || { echo "FAIL: abort not named"; failures=$((failures + 1)); }
# A loop without service calls: no virtual time passes, so the watchdog (5 s of wall time) ends it.
expect 3 "app hangs" run --native "$probe" --keys 10 --duration 1s --out "$work/hang"
grep -q "the app made no service call for 5 s of wall time: stopped" "$work/stderr" ||
    { echo "FAIL: the hang is not reported"; cat "$work/stderr"; failures=$((failures + 1)); }
expect 2 "missing app" run --native "$work/none.so" --out "$work/none"
expect 2 "not an app" run --native "$work/ok/summary.json" --out "$work/none"
expect 2 "image and app" run "$probe" --native "$probe"
for option in "--engine unicorn" "--max-instructions 100" "--guard-word 0x1" "--no-alignment-check"; do
    # shellcheck disable=SC2086
    expect 2 "$option refused" run --native "$probe" $option --out "$work/refused"
    grep -q "does not apply to --native" "$work/stderr" || { echo "FAIL: $option: no reason given"; failures=$((failures + 1)); }
done
expect 0 "--help" run --help
grep -q -- "--native" "$work/stdout" || { echo "FAIL: --help does not explain --native"; failures=$((failures + 1)); }

# The outputs are those of any run; the trace shows pseudo addresses, not host ones.
grep -q '"engine": "native"' "$work/ok/summary.json" || { echo "FAIL: summary lacks the engine"; failures=$((failures + 1)); }
grep -q '"name":"OSAPI_FS_FileWrite","args":\[[0-9]*,536870912,26,1073741824\]' "$work/ok/trace.jsonl" ||
    { echo "FAIL: FS_FileWrite's pointers are not their windows in the trace"; failures=$((failures + 1)); }
tail -n 1 "$work/ok/trace.jsonl" | grep -q '"kind":"stop","reason":"exit"' ||
    { echo "FAIL: trace does not end with the stop event"; failures=$((failures + 1)); }

exit $((failures > 0))
