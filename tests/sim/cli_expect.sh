# Sourced by the command-line tests; both run "$sim" ARGS with its output in "$work" and count a
# run that does not do what is expected in "failures".
#   expect STATUS DESCRIPTION ARGS...    the exit status must be STATUS
#   expect_says STATUS MESSAGE ARGS...   ... and stdout or stderr must hold MESSAGE (a fixed string)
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

expect_says() {
    local want=$1 message=$2 before=$failures
    shift 2
    expect "$want" "$message" "$@"
    if [ "$failures" -eq "$before" ] && ! grep -qF -- "$message" "$work/stdout" "$work/stderr"; then
        echo "FAIL: status $want as expected, but no \"$message\" in its output:"
        cat "$work/stdout" "$work/stderr"
        failures=$((failures + 1))
    fi
}

# fail MESSAGE: counts a failed check of a run's outputs in "failures".
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
