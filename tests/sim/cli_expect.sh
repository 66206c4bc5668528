# Sourced by the command-line tests: expect STATUS DESCRIPTION ARGS... runs "$sim" ARGS with its
# output in "$work", and counts a run whose exit status is not STATUS in "failures".
expect() {
    local want=$1 what=$2
    shift 2
    "$sim" "$@" >"$work/stdout" 2>"$work/stderr"
    local got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $what: status $got, expected $want"
        cat "$work/stdout" "$work/stderr"
        failures=$((failures + 1))
    fi
}
