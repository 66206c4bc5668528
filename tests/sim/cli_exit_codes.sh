#!/usr/bin/env bash
# steerwell-sim's exit statuses and outputs, on the engine's test programs.
#   cli_exit_codes.sh SIM PROGRAM_DIR WORK_DIR
set -u
sim=$1 programs=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

# shellcheck source=cli_expect.sh
source "$(dirname "$0")/cli_expect.sh"

expect 0 "exit reached" run "$programs/v4t_ok.elf" --out "$work/ok"
expect 0 "--help" run --help
expect 2 "no image" run
expect 2 "unknown option" run "$programs/v4t_ok.elf" --no-such-option
expect 2 "missing image file" run "$work/none.elf" --out "$work/none"
expect 2 "bad instruction limit" run "$programs/v4t_ok.elf" --max-instructions 12x
expect 2 "keys beyond 24 bits" run "$programs/v4t_ok.elf" --keys 0x1000000
expect 3 "guest fault" run "$programs/unmapped_read.elf" --out "$work/fault"
cp "$work/stderr" "$work/fault.stderr"
expect 3 "guard word of another build" run "$programs/v4t_ok.elf" --guard-word 0x1 --out "$work/guard"
expect 4 "instruction limit" run "$programs/runaway.elf" --max-instructions 0x100 --out "$work/limit"

# An instruction newer than ARMv4T is a guest fault at its own address, in either state.
for undefined in arm_clz:0x00200014 thumb_rev:0x00200018; do
    expect 3 "undefined instruction (${undefined%%:*})" run "$programs/${undefined%%:*}.elf" --out "$work/undefined"
    grep -q "guest fault: undefined instruction" "$work/stderr" && grep -q "pc ${undefined##*:}" "$work/stderr" ||
        { echo "FAIL: ${undefined%%:*}: no undefined instruction at ${undefined##*:}"; failures=$((failures + 1)); }
done

# The fault's report names pc and address; the trace ends with the stop event.
grep -q "pc 0x00200008, fault address 0x00100004" "$work/fault.stderr" ||
    { echo "FAIL: fault report lacks pc and address"; failures=$((failures + 1)); }
tail -n 1 "$work/fault/trace.jsonl" | grep -q '"kind":"stop","reason":"guest fault"' ||
    { echo "FAIL: trace does not end with the stop event"; failures=$((failures + 1)); }
/usr/bin/python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$work/ok/trace.jsonl" ||
    { echo "FAIL: trace.jsonl is not one JSON object per line"; failures=$((failures + 1)); }
[ -d "$work/ok/card/Test" ] || { echo "FAIL: default card folder without Test"; failures=$((failures + 1)); }

exit $((failures > 0))
