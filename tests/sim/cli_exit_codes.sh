#!/usr/bin/env bash
# steerwell-sim's exit statuses, messages and outputs, on the engine's test programs.
#   cli_exit_codes.sh SIM PROGRAM_DIR WORK_DIR
set -u
sim=$1 programs=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

# shellcheck source=cli_expect.sh
source "$(dirname "$0")/cli_expect.sh"

expect_says 0 "steerwell-sim (jit): exited, exit status 0" run "$programs/v4t_ok.elf" --out "$work/ok"
expect_says 0 "--card-in-place" run --help
expect_says 2 "A subcommand is required" 
expect_says 2 "give either IMAGE or --native APP.so" run
expect_says 2 "The following argument was not expected: --no-such-option" run "$programs/v4t_ok.elf" --no-such-option
expect_says 2 "cannot load $work/none.elf" run "$work/none.elf" --out "$work/none"
expect_says 2 "--max-instructions: a positive number expected, got '12x'" run "$programs/v4t_ok.elf" --max-instructions 12x
expect_says 2 "--keys: key bits up to 0xFFFFFF expected, got '0x1000000'" run "$programs/v4t_ok.elf" --keys 0x1000000
expect_says 2 "--card-in-place needs --card DIR" run "$programs/v4t_ok.elf" --card-in-place
expect_says 3 "steerwell-sim (jit): guest fault (unmapped read), exit status 3" run "$programs/unmapped_read.elf" --out "$work/fault"
cp "$work/stderr" "$work/fault.stderr"
expect_says 3 "steerwell-sim (jit): guest fault (wrong guard word)" run "$programs/v4t_ok.elf" --guard-word 0x1 --out "$work/guard"
expect_says 4 "steerwell-sim (jit): instruction limit, exit status 4" run "$programs/runaway.elf" --max-instructions 0x100 --out "$work/limit"
expect_says 2 "--engine: jit or unicorn expected, got 'qemu'" run "$programs/v4t_ok.elf" --engine qemu
expect_says 0 "steerwell-sim (unicorn): exited, exit status 0" run "$programs/v4t_ok.elf" --engine unicorn --out "$work/unicorn"

# An instruction newer than ARMv4T is a guest fault at its own address, in either state.
for undefined in arm_clz:0x00200014 thumb_rev:0x00200018; do
    expect 3 "undefined instruction (${undefined%%:*})" run "$programs/${undefined%%:*}.elf" --out "$work/undefined"
    grep -q "guest fault: undefined instruction" "$work/stderr" && grep -q "pc ${undefined##*:}" "$work/stderr" ||
        { echo "FAIL: ${undefined%%:*}: no undefined instruction at ${undefined##*:}"; failures=$((failures + 1)); }
done

# Files that are no image are refused before anything is written; a raw binary is taken by its
# .bin name or --raw.
printf 'hello\n' >"$work/notes.txt"
cp "$programs/calls.bin" "$work/calls.img"
for file in "$work/notes.txt" "$work/calls.img" "$sim"; do
    expect 2 "no image: $file" run "$file" --out "$work/no-image"
    grep -q "not an ARM ELF or raw image" "$work/stderr" ||
        { echo "FAIL: $file: refused without saying why"; cat "$work/stderr"; failures=$((failures + 1)); }
    [ ! -e "$work/no-image" ] || { echo "FAIL: $file: output folder left behind"; failures=$((failures + 1)); }
done
expect 2 "no app" run --native "$work/notes.txt" --out "$work/no-app"
[ ! -e "$work/no-app" ] || { echo "FAIL: a failed app load left its output folder behind"; failures=$((failures + 1)); }
expect 0 "raw by name" run "$programs/calls.bin" --out "$work/raw-name"
expect 0 "raw by option" run "$work/calls.img" --raw --out "$work/raw-option"
expect 2 "--raw with --native" run --native "$work/calls.img" --raw --out "$work/raw-native"

# Stubs whose guard word is a small immediate, answered at their entry with the build's guard word.
expect 0 "small guard word" run "$programs/stubs_small.elf" --engine unicorn --guard-word 42 --out "$work/small-guard"
grep -q '"stubs_from": "symbols"' "$work/small-guard/summary.json" && grep -q "stub fast path on" "$work/stdout" ||
    { echo "FAIL: the fast path is not reported"; cat "$work/stdout"; failures=$((failures + 1)); }
expect 3 "small guard word, default expected" run "$programs/stubs_small.elf" --out "$work/small-guard-default"

# The fault's report names pc and address; the trace ends with the stop event.
grep -q "pc 0x00200008, fault address 0x00100004" "$work/fault.stderr" ||
    { echo "FAIL: fault report lacks pc and address"; failures=$((failures + 1)); }
tail -n 1 "$work/fault/trace.jsonl" | grep -q '"kind":"stop","reason":"guest fault","outcome":"guest fault"' ||
    { echo "FAIL: trace does not end with the stop event"; failures=$((failures + 1)); }
/usr/bin/python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$work/ok/trace.jsonl" ||
    { echo "FAIL: trace.jsonl is not one JSON object per line"; failures=$((failures + 1)); }
# The default engine is the JIT: the summary names it, as the reference's names it.
grep -q '"engine": "jit"' "$work/ok/summary.json" || { echo "FAIL: summary does not name the jit"; failures=$((failures + 1)); }
grep -q '"engine": "unicorn"' "$work/unicorn/summary.json" ||
    { echo "FAIL: summary does not name the unicorn engine"; failures=$((failures + 1)); }
[ -d "$work/ok/card/Test" ] || { echo "FAIL: default card folder without Test"; failures=$((failures + 1)); }

exit $((failures > 0))
