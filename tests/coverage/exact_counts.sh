#!/usr/bin/env bash
# Coverage and profile count every instruction even where a run would fast-forward a waiting
# loop: the tracefile and the profile of the shipped app holding a key are the same as with --exact,
# and the same run without them does skip (so the case is one that tests something).
#   exact_counts.sh SIM IMAGE WORK   (run in the repository: tracefile names are relative)
set -u
sim=$(realpath "$1") image=$(realpath "$2") work=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
cd "$here/../.."
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
scenario=tests/coverage/scenarios/hold.yaml
"$sim" run "$image" --scenario "$scenario" --out "$work/plain" --quiet || fail "plain run: status $?"
skips=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["fast_forward"]["skips"])' "$work/plain/summary.json")
[ "$skips" -gt 0 ] || fail "the plain run skipped nothing: the case tests nothing"
for mode in fast exact; do
    extra=()
    [ "$mode" = exact ] && extra=(--exact)
    "$sim" run "$image" --scenario "$scenario" --out "$work/$mode" --quiet --coverage "$work/$mode.info" \
        --profile "$work/$mode.prof" "${extra[@]}" || fail "$mode: status $?"
done
cmp -s "$work/fast.info" "$work/exact.info" || fail "tracefiles differ: $(diff "$work/fast.info" "$work/exact.info" | head -5)"
cmp -s "$work/fast.prof" "$work/exact.prof" || fail "profiles differ: $(diff "$work/fast.prof" "$work/exact.prof" | head -5)"
cmp -s "$work/fast.prof.folded" "$work/exact.prof.folded" || fail "folded stacks differ"
[ "$failures" -eq 0 ] && echo "exact counts: all cases pass"
exit $((failures > 0))
