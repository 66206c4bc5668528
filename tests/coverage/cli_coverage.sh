#!/usr/bin/env bash
# steerwell-sim run --coverage and --profile end to end: the branches program under a scenario that
# takes one branch marks exactly those lines, a second scenario merges to full coverage, genhtml
# renders the merge; the JIT marks the same lines once each and refuses a profile; an image without
# DWARF refuses --coverage and still profiles by symbol; the shipped app waiting with a key held
# gives the same tracefile and profile as with --exact.
#   cli_coverage.sh SIM PROGRAM_DIR SHIPPED_IMAGE WORK
set -u
sim=$(realpath "$1") programs=$(realpath "$2") shipped=$(realpath "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../sim/cli_expect.sh"
rm -rf "$work" && mkdir -p "$work"
cd "$here"  # the branches program's tracefile names are relative to this folder
failures=0
line_of() { grep -n "mark:$1 " programs/branches.c | cut -d: -f1; }

# DA lines of a tracefile with their counts, "LINE COUNT" per line.
counts() { sed -n 's/^DA:\([0-9]*\),\([0-9]*\)$/\1 \2/p' "$1"; }

expect 0 "left" run "$programs/branches.elf" --scenario scenarios/left.yaml --out "$work/left" --coverage "$work/left.info"
expect 0 "right" run "$programs/branches.elf" --scenario scenarios/right.yaml --out "$work/right" --coverage "$work/right.info"
grep -qx "SF:programs/branches.c" "$work/left.info" || fail "left: no SF record of programs/branches.c"

# Left: every line ran except turn_right's three and the call of it.
right=$(line_of right)
unrun="$((right - 1)) $right $((right + 1)) $(line_of call-right)"
got=$(counts "$work/left.info" | awk '$2 == 0 { printf "%s ", $1 }')
[ "$got" = "$unrun " ] || fail "left: lines not run '$got', expected '$unrun '"
total=$(counts "$work/left.info" | wc -l)
summary=$(lcov --summary "$work/left.info" 2>&1)
grep -q "($((total - 4)) of $total lines)" <<<"$summary" || fail "left: lcov --summary: $summary"
grep -q "(3 of 4 functions)" <<<"$summary" || fail "left: functions: $summary"
# The loop's line runs once per test of its condition, square once per pass.
grep -qx "DA:$(line_of square),3" "$work/left.info" || fail "left: square's line not counted 3 times"
grep -qx "FNDA:3,square" "$work/left.info" || fail "left: square not entered 3 times"

# Both merged: full coverage, and genhtml renders it without a complaint.
lcov --quiet -a "$work/left.info" -a "$work/right.info" -o "$work/both.info" || fail "lcov -a"
summary=$(lcov --summary "$work/both.info" 2>&1)
grep -q "($total of $total lines)" <<<"$summary" || fail "merged: $summary"
grep -q "(4 of 4 functions)" <<<"$summary" || fail "merged functions: $summary"
genhtml -o "$work/html" "$work/both.info" >"$work/genhtml.log" 2>&1 || fail "genhtml: $(cat "$work/genhtml.log")"
grep -qi "warning\|error" "$work/genhtml.log" && fail "genhtml complained: $(cat "$work/genhtml.log")"
[ -s "$work/html/index.html" ] || fail "genhtml wrote no index.html"

# The profile: instructions and entries by function, the chain of calls as folded stacks.
expect 0 "profile" run "$programs/branches.elf" --scenario scenarios/left.yaml --out "$work/profile" --profile "$work/left.prof"
grep -Eq "^ +[0-9]+ +[0-9.]+% +3  square$" "$work/left.prof" || fail "profile: square not entered 3 times: $(cat "$work/left.prof")"
grep -Eq "^_start;steer;turn_left [0-9]+$" "$work/left.prof.folded" || fail "folded: $(cat "$work/left.prof.folded")"
grep -q "turn_right" "$work/left.prof" && fail "profile: turn_right never ran"

# The JIT tells which code it translated: on this program the same lines as the reference's run,
# each counted once. Its profile would have no counts: refused.
ran() { counts "$1" | awk '$2 > 0 { printf "%s ", $1 }'; }
expect 0 "left on the JIT" run "$programs/branches.elf" --engine jit --scenario scenarios/left.yaml --out "$work/jit" \
    --coverage "$work/jit.info"
[ "$(ran "$work/jit.info")" = "$(ran "$work/left.info")" ] ||
    fail "JIT: lines run '$(ran "$work/jit.info")', the reference's '$(ran "$work/left.info")'"
counts "$work/jit.info" | awk '$2 > 1' | grep -q . && fail "JIT: a line counted more than once"
expect_says 2 "run it on the unicorn engine" run "$programs/branches.elf" --engine jit --out "$work/jit" --profile "$work/jit.prof"

# Without DWARF: --coverage is a set-up error that says why, --profile still works by symbol.
expect_says 2 "no DWARF line table" run "$programs/branches_nodwarf.elf" --out "$work/nodwarf" --coverage "$work/nodwarf.info"
expect 0 "no DWARF, profile" run "$programs/branches_nodwarf.elf" --keys 64 --out "$work/nodwarf" --profile "$work/nodwarf.prof"
grep -Eq "  turn_left$" "$work/nodwarf.prof" || fail "no DWARF profile: $(cat "$work/nodwarf.prof")"
# A raw binary has no symbols at all.
arm-none-eabi-objcopy -O binary "$programs/branches.elf" "$work/branches.bin"
expect_says 2 "not an ELF file" run "$work/branches.bin" --out "$work/raw" --profile "$work/raw.prof"
# Run from outside the sources, no file of the line table has a name in the tracefile.
cd "$work"
expect_says 2 "names no source file under" run "$programs/branches.elf" --out "$work/outside" --coverage "$work/outside.info"
cd "$here"
# An output that cannot be written is refused before the run.
expect 2 "unwritable" run "$programs/branches.elf" --out "$work/bad" --coverage "$work/no/such/folder.info"

# Every block seen where a run would fast-forward a waiting loop: the shipped app holding a key
# (run from the repository's root, where its sources are) gives what --exact gives, while the same
# run without coverage does skip, so the case tests something.
cd "$here/../.."
hold=tests/coverage/scenarios/hold.yaml
expect 0 "hold" run "$shipped" --engine unicorn --scenario "$hold" --out "$work/plain"
skips=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["fast_forward"]["skips"])' "$work/plain/summary.json")
[ "$skips" -gt 0 ] || fail "the plain run skipped nothing: the case tests nothing"
expect 0 "hold, fast-forward on" run "$shipped" --scenario "$hold" --out "$work/fast" --coverage "$work/fast.info" --profile "$work/fast.prof"
expect 0 "hold, --exact" run "$shipped" --scenario "$hold" --out "$work/exact" --coverage "$work/exact.info" --profile "$work/exact.prof" --exact
for f in info prof prof.folded; do
    cmp -s "$work/fast.$f" "$work/exact.$f" || fail "$f differs from --exact's: $(diff "$work/fast.$f" "$work/exact.$f" | head -5)"
done

[ "$failures" -eq 0 ] && echo "coverage command line: all cases pass"
exit $((failures > 0))
